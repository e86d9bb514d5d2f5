/*
 * Checks a set of independent numeric helpers against closed forms, residuals, replayed random
 * sequences and finite differences. The random tests share the generator state behind
 * spf_random_uniform48, so they seed it before drawing. The Sylvester test puts each solution of
 * its dense systems back through sylvester_lhs, which does not depend on the solver. For the grid
 * density, GridCase turns atom positions into derivative blocks with derivative_block and hands
 * them to the kernel, so moving an atom and evaluating again gives a numerical derivative.
 */
#include "numeric/kernels/small_utilities.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace small_utilities_test {
namespace {

constexpr double kBohr = 1.0 / 0.529177249; // bohr per angstrom

TEST(BondThreshold, CovalentAndHydrogenBondDistances) {
  const double x = 0.3;
  const double rH = 0.35 * kBohr, rC = 0.70 * kBohr, rO = 0.60 * kBohr;
  // With the third argument 1 the threshold is the sum of the radii plus 4x times their product
  // over their sum. Here, in angstrom, 1.3 + 1.2 * 0.42 / 1.3 is about 1.688, which kBohr converts
  // to bohr.
  EXPECT_NEAR(spf_bond_threshold(6, 8, 1, x), rC + rO + 4 * x * rC * rO / (rC + rO), 1e-12);
  EXPECT_NEAR(spf_bond_threshold(8, 6, 1, x), spf_bond_threshold(6, 8, 1, x), 1e-15);
  // With the third argument 0 the radius of element 1 enters as 2 x rH, and the partner adds its
  // own distance: 1.89 for 8, 1.91 for 7, 1.78 for 9 and 2.44 for 16. The order of the two
  // elements does not matter.
  EXPECT_NEAR(spf_bond_threshold(1, 8, 0, x), 2 * x * rH + 1.89 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(7, 1, 0, x), 2 * x * rH + 1.91 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(1, 9, 0, x), 2 * x * rH + 1.78 * kBohr, 1e-12);
  EXPECT_NEAR(spf_bond_threshold(1, 16, 0, x), 2 * x * rH + 2.44 * kBohr, 1e-12);
  // Partner 6 adds no distance, so 2 x rH = 0.21 angstrom is left. The next two pairs, one without
  // element 1 and one with it twice, give exactly 0.
  EXPECT_NEAR(spf_bond_threshold(1, 6, 0, x), 2 * x * rH, 1e-12);
  EXPECT_EQ(spf_bond_threshold(6, 8, 0, x), 0.0);
  EXPECT_EQ(spf_bond_threshold(1, 1, 0, x), 0.0);
  // x = 0 removes the product term and leaves the plain sum of the radii. Element 200 below gives
  // the same sum with 105 as 92 does here.
  EXPECT_NEAR(spf_bond_threshold(105, 92, 1, 0.0), 2.8 * kBohr, 1e-12);
  EXPECT_EQ(spf_bond_threshold(0, 0, 1, x), 0.0); // radius 0 for both, no division by zero
  EXPECT_NEAR(spf_bond_threshold(200, 105, 1, 0.0), 2.8 * kBohr, 1e-12); // beyond the table
}

TEST(CubicRoots, WorkedCases) {
  double x[3] = {9, 9, 9};
  // (x - 1)(x - 2)(x - 3) = x^3 - 6x^2 + 11x - 6: three roots as 3, 2, 1.
  ASSERT_EQ(spf_cubic_roots(x, -6, 11, -6, 1), 3);
  // The coefficients go in from the constant term upward, and three roots come back in descending
  // order.
  EXPECT_NEAR(x[0], 3.0, 1e-14);
  EXPECT_NEAR(x[1], 2.0, 1e-14);
  EXPECT_NEAR(x[2], 1.0, 1e-14);
  ASSERT_EQ(spf_cubic_roots(x, -1, 0, 0, 1), 1); // x^3 - 1
  EXPECT_EQ(x[0], 1.0);
  ASSERT_EQ(spf_cubic_roots(x, 0, 0, 0, 2), 1); // 2x^3
  EXPECT_EQ(x[0], 0.0);
  // Double root 1 and simple root -2: h^2 = g^3 exactly, one root.
  ASSERT_EQ(spf_depressed_cubic_roots(x, -3, 2), 1);
  EXPECT_EQ(x[0], -2.0);
}

TEST(CubicRoots, RootsSolveTheirEquations) {
  // Scaled so that a3 != 1 and every branch runs: p > 0, p ~ 0, and p < 0
  // with one or three roots.
  const struct {
    double a0, a1, a2, a3;
    int nroots;
  } cases[] = {{5, 2, -1, 2, 1}, {-3, 0, 0, 0.5, 1}, {1, -7, 0, 1, 3}, {10, -3, 0, 1, 1},
               {-4, 6, 6, -4, 3}};
  for (const auto& c : cases) {
    double x[3];
    const int k = spf_cubic_roots(x, c.a0, c.a1, c.a2, c.a3);
    ASSERT_EQ(k, c.nroots);
    for (int i = 0; i < k; ++i) {
      const double f = ((c.a3 * x[i] + c.a2) * x[i] + c.a1) * x[i] + c.a0;
      // The sum of the term magnitudes measures how much cancels at the root, so the bound on f
      // stays at rounding level whatever the size of the coefficients.
      const double scale = std::fabs(c.a3 * x[i] * x[i] * x[i]) + std::fabs(c.a2 * x[i] * x[i]) +
                           std::fabs(c.a1 * x[i]) + std::fabs(c.a0);
      EXPECT_LT(std::fabs(f), 1e-14 * scale) << c.a0 << " root " << x[i];
    }
    if (k == 3) {
      // For the last case the roots 2, 0.5 and -1 add up to 1.5 = -6 / -4, which also shows that
      // no root was returned twice.
      EXPECT_NEAR(x[0] + x[1] + x[2], -c.a2 / c.a3, 1e-13); // Vieta
    }
  }
  // The developer check prints one line per root and a summary per p.
  const std::string out = test::capture_stdout([] { spf_test_cubic_roots(1, 0, 2, 3, 2); });
  // Near a double root (mode 2) each q has one root: per p one "p=" line,
  // four root lines and the summary.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 * (1 + 4 + 1)) << out;
  // The values are printed as hexadecimal floats: -0x1p+1 is -2, the first p.
  EXPECT_EQ(out.rfind("p=-0x1p+1\nq=", 0), 0u) << out;
}

// The rejection sampler exactly as the unit-ball routine runs it for small n.
void reference_rejection(double* x, int n) {
  for (;;) {
    double s = 0;
    // A rejected point is replaced in all n components, so each attempt uses n draws. The origin
    // is rejected too, through s > 0.
    for (int i = 0; i < n; ++i) x[i] = 2 * spf_random_uniform48(0) - 1, s += x[i] * x[i];
    if (s > 0 && s <= 1) return;
  }
}

TEST(RandomInUnitBall, SmallDimensionsKeepTheRejectionSequence) {
  for (int n = 1; n <= 4; ++n) {
    std::vector<double> a(n), b(n);
    // Both loops start from the same seed. Only the fifth sample is compared, but it also depends
    // on the first four having used the same number of draws.
    spf_random_uniform48(12345);
    for (int k = 0; k < 5; ++k) reference_rejection(a.data(), n);
    spf_random_uniform48(12345);
    for (int k = 0; k < 5; ++k) vec_random_in_unit_ball(b.data(), n);
    EXPECT_EQ(a, b) << n;
  }
}

TEST(RandomInUnitBall, UniformInTheBallForEveryDimension) {
  // |x|^n is uniform on (0, 1] for a uniform point of the n-ball, each
  // component has mean 0 and variance 1/(n + 2).
  spf_random_uniform48(777);
  for (int n : {3, 20, 101}) {
    const int samples = 6000;
    std::vector<double> x(n);
    double mean_rn = 0, mean_x0 = 0, var_x0 = 0;
    for (int k = 0; k < samples; ++k) {
      vec_random_in_unit_ball(x.data(), n);
      double s = 0;
      for (double v : x) s += v * v;
      ASSERT_GT(s, 0.0);
      ASSERT_LE(s, 1.0 + 1e-15);
      // s is |x|^2, so s^(n/2) is |x|^n, whose mean is 1/2. The bound 0.015 is about four standard
      // errors for 6000 samples.
      mean_rn += std::pow(s, 0.5 * n) / samples;
      // The index k % n cycles through the components, so a bias in any one of them enters the
      // mean and the variance.
      mean_x0 += x[k % n] / samples;
      var_x0 += x[k % n] * x[k % n] / samples;
    }
    EXPECT_NEAR(mean_rn, 0.5, 0.015) << n;
    // One component has standard deviation 1/sqrt(n + 2), so this allows four standard errors of
    // the mean, about 0.023 for n = 3.
    EXPECT_NEAR(mean_x0, 0.0, 4.0 / std::sqrt((n + 2.0) * samples)) << n;
    EXPECT_NEAR(var_x0 * (n + 2), 1.0, 0.08) << n;
  }
  double untouched = 4.0;
  vec_random_in_unit_ball(&untouched, 0);
  EXPECT_EQ(untouched, 4.0);
}

TEST(SmallUtilities, RadialMapLabelsSortAndGeometricTests) {
  EXPECT_NEAR(spf_radial_map(3.0, 2.0, 0.5), std::cbrt(1 - std::exp(-4.0)), 1e-15);
  // Here the exponent is about 1e-30, where a plain 1 - exp(-t) rounds to 0 and the result would
  // be 0 instead of 1e-10.
  EXPECT_NEAR(spf_radial_map(2.0, 1e-20, 1.0), 1e-10, 1e-24); // no cancellation

  const int idx[3] = {4, 1, 2}, mask[3] = {1, 1, 0};
  const struct {
    int l4, l1, result;
  } groups[] = {{-1, -1, 0}, {3, -1, -1}, {-1, 3, -1}, {3, 3, 1}, {3, 4, -2}};
  // The mask leaves entries 4 and 1 in play. Two unset labels (-1) both become the new label 6 and
  // return 0, one set and one unset return -1, two equal labels return 1, and two different ones
  // return -2.
  for (const auto& g : groups) {
    int label[5] = {-1, g.l1, 8, -1, g.l4};
    EXPECT_EQ(vec_label_group(idx, label, mask, 3, 6), g.result);
    if (g.result == 0) {
      EXPECT_EQ(label[4] * 10 + label[1], 66);
    }
    EXPECT_EQ(label[2], 8); // masked out
  }
  int none[1] = {-1};
  EXPECT_EQ(vec_label_group(idx, none, mask, 0, 6), 0);

  const double v[3] = {1, 1, 2};
  int order[3];
  vec_index_sort_descending(v, order, 3);
  // The two equal values come out with the later index first, so the sort must not be taken as
  // stable.
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{2, 1, 0}));
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> r(37);
  std::vector<int> o(37);
  for (double& t : r) t = u(gen);
  vec_index_sort_descending(r.data(), o.data(), 37);
  for (int k = 0; k + 1 < 37; ++k) EXPECT_GE(r[o[k]], r[o[k + 1]]);
  // Descending values alone would also accept a repeated index; sorting the indices shows that
  // each of 0 to 36 occurs once.
  std::sort(o.begin(), o.end());
  for (int k = 0; k < 37; ++k) EXPECT_EQ(o[k], k);

  const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {2.5, 0, 0}, d[3] = {1, 1, 0};
  // The middle argument is the vertex. Opposite arms give 1 even with unequal lengths 1 and 1.5,
  // arms folded onto each other give -1, and a right angle gives 0 even at the wide tolerance
  // 0.99.
  EXPECT_EQ(vec_linear_angle_test(a, b, c, 0.1), 1);
  EXPECT_EQ(vec_linear_angle_test(a, b, a, 0.1), -1);
  EXPECT_EQ(vec_linear_angle_test(a, b, d, 0.5), 0);
  EXPECT_EQ(vec_linear_angle_test(a, b, d, 0.99), 0);
  const double e[3] = {2, 1, 0}, up[3] = {2, 1, 1}, down[3] = {2, 1, -1};
  EXPECT_EQ(vec_planarity_test(a, b, d, e, 0.1), -1); // coplanar: e = 0
  // The points a, b and d lie in the plane z = 0, and the side of the fourth point matters: up
  // gives 0 while its mirror image down gives -1. Raising the threshold to 0.9 turns the result
  // for up into 1.
  EXPECT_EQ(vec_planarity_test(a, b, d, up, 0.1), 0);
  EXPECT_EQ(vec_planarity_test(a, b, d, down, 0.1), -1);
  EXPECT_EQ(vec_planarity_test(a, b, d, up, 0.9), 1);
}

// X A - B X with A (m x m) and B (n x n) packed symmetric, X n x m.
std::vector<double> sylvester_lhs(const std::vector<double>& X, const std::vector<double>& A,
                                  const std::vector<double>& B, int m, int n) {
  // Reads a symmetric matrix stored as the row-packed lower triangle, swapping the indices for the
  // upper half: element (0, 2) is read at 2 * 3 / 2 + 0 = 3.
  auto pk = [](const std::vector<double>& P, int i, int j) {
    return i >= j ? P[i * (i + 1) / 2 + j] : P[j * (j + 1) / 2 + i];
  };
  std::vector<double> r(n * m, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0;
      for (int k = 0; k < m; ++k) s += X[j + n * k] * pk(A, k, i);
      for (int k = 0; k < n; ++k) s -= pk(B, j, k) * X[k + n * i];
      r[j + n * i] = s;
    }
  return r;
}

TEST(SylvesterPcg, DiagonalConvergesInOneStepAndGeneralToTolerance) {
  test::init_runtime(16, 4);
  const int m = 3, n = 4;
  std::vector<double> A(m * (m + 1) / 2, 0.0), B(n * (n + 1) / 2, 0.0), Q(n * m), X(n * m, 9.0);
  const double ad[3] = {2.0, 3.0, 5.0}, bd[4] = {-1.0, -0.5, 0.25, 0.75};
  // i(i + 3)/2 is the packed position of diagonal element i: 0, 2, 5.
  for (int i = 0; i < m; ++i) A[i * (i + 3) / 2] = ad[i];
  for (int j = 0; j < n; ++j) B[j * (j + 3) / 2] = bd[j];
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (double& q : Q) q = u(gen);
  std::string out = test::capture_stdout(
      [&] { mat_solve_sylvester_pcg(X.data(), Q.data(), A.data(), B.data(), m, n, 1e-12, 10); });
  EXPECT_EQ(out, " it= 0: g=0.000000000000\n");
  // Diagonal A and B decouple the elements, so each is Q divided by a difference of diagonal
  // entries. That makes a diagonal preconditioner exact, hence the single iteration line with
  // residual 0 above. The smallest divisor is 2 - 0.75 = 1.25.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) EXPECT_NEAR(X[j + n * i], Q[j + n * i] / (ad[i] - bd[j]), 1e-15);

  // Dense symmetric A and B with separated spectra.
  for (int i = 0; i < m; ++i)
    for (int k = 0; k <= i; ++k) A[i * (i + 1) / 2 + k] = i == k ? 4.0 + i : 0.3 * u(gen);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= j; ++k) B[j * (j + 1) / 2 + k] = j == k ? -1.0 - 0.5 * j : 0.3 * u(gen);
  out = test::capture_stdout(
      [&] { mat_solve_sylvester_pcg(X.data(), Q.data(), A.data(), B.data(), m, n, 1e-11, 50); });
  const std::vector<double> lhs = sylvester_lhs(X, A, B, m, n);
  for (int k = 0; k < n * m; ++k) EXPECT_NEAR(lhs[k], Q[k], 1e-10);
  // The solver prints one line per iteration, so the newlines give the iteration count. In exact
  // arithmetic conjugate gradients need at most as many steps as there are unknowns, here 12.
  const int used = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  EXPECT_GT(used, 1);
  EXPECT_LE(used, n * m);

  // The verdict: missed one iteration short of the count it needs, met on
  // the last iteration allowed; the residual is the last max |g|.
  for (const int maxit : {used - 1, used}) {
    double residual = -1.0;
    bool converged = false;
    test::capture_stdout([&] {
      // X already holds a converged solution at this point. The run with used - 1 iterations is
      // still expected to miss the tolerance, so the solver must not take the incoming X as its
      // starting guess.
      converged = mat_solve_sylvester_pcg(X.data(), Q.data(), A.data(), B.data(), m, n, 1e-11,
                                          maxit, &residual);
    });
    SCOPED_TRACE(maxit);
    EXPECT_EQ(converged, maxit == used);
    EXPECT_EQ(residual <= 1e-11, maxit == used) << residual;
    const std::vector<double> r = sylvester_lhs(X, A, B, m, n);
    double worst = 0.0;
    for (int k = 0; k < n * m; ++k) worst = std::max(worst, std::abs(r[k] - Q[k]));
    // The reported residual must agree with the one recomputed from X; the small absolute part
    // covers rounding once the residual itself is near 1e-11.
    EXPECT_NEAR(worst, residual, 1e-6 * residual + 1e-13);
  }
}

// Separable test functions at a point d relative to their atom: the
// Gaussian e = exp(-al |d|^2) times 1 (kind 0) or d_x (kind 1); derivative
// block by the 20-value order.
void derivative_block(double* f, const double* d, double al, int kind) {
  double g[3][4]; // 1-D factors and their first three derivatives
  for (int c = 0; c < 3; ++c) {
    const double x = d[c], e = std::exp(-al * x * x);
    // Kind 1 puts the factor x into the first coordinate only; the y and z factors stay plain
    // Gaussians. Each row of g holds a value followed by its first, second and third derivative.
    if (kind == 1 && c == 0) {
      g[c][0] = x * e;
      g[c][1] = (1 - 2 * al * x * x) * e;
      g[c][2] = (-6 * al * x + 4 * al * al * x * x * x) * e;
      g[c][3] = (-6 * al + 24 * al * al * x * x - 8 * al * al * al * x * x * x * x) * e;
    } else {
      g[c][0] = e;
      g[c][1] = -2 * al * x * e;
      g[c][2] = (4 * al * al * x * x - 2 * al) * e;
      g[c][3] = (-8 * al * al * al * x * x * x + 12 * al * al * x) * e;
    }
  }
  // Powers of x, y, z: value; x, y, z; xx, yy, zz, xy, xz, yz; xxx, yyy, zzz,
  // xxy, xxz, xyy, yyz, xzz, yzz, xyz.
  const int pw[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                         {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1},
                         {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1},
                         {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};
  // The functions are separable, so a mixed derivative is a product of 1-D derivatives. Entry 13
  // has the powers {2, 1, 0} and becomes g[0][2] * g[1][1] * g[2][0], the xxy derivative.
  for (int k = 0; k < 20; ++k) f[k] = g[0][pw[k][0]] * g[1][pw[k][1]] * g[2][pw[k][2]];
}

// Three atoms with five entries in all, where first delimits the entries of each atom and idx
// scrambles the coefficients. The blocks are rebuilt from atoms at each evaluation, so a copy with
// one coordinate shifted is all a finite difference needs.
struct GridCase {
  std::vector<double> atoms{0.3, -0.2, 0.1, -0.4, 0.5, 0.2, 0.1, 0.2, -0.6};
  std::vector<double> coef{0.7, -1.3, 0.4, 0.9, 1.1};
  std::vector<int> idx{3, 0, 4, 1, 2}; // entry e uses coef[idx[e]]
  std::vector<int> first{0, 2, 3, 5};  // atom 0: entries 0-1, atom 1: 2, atom 2: 3-4
  std::vector<double> al{0.8, 1.4, 0.6, 1.1, 0.9};
  std::vector<int> kind{0, 1, 1, 0, 1};
  double point[3] = {0.15, 0.05, -0.1};
  static constexpr int natom = 3, stride = 23;

  std::vector<double> blocks() const {
    // A block has 20 values but the stride is 23. The three padding slots keep -99, so a kernel
    // that steps by 20 or reads past a block gives visibly wrong sums.
    std::vector<double> F(5 * stride, -99.0);
    for (int i = 0; i < natom; ++i)
      for (int e = first[i]; e < first[i + 1]; ++e) {
        const double d[3] = {point[0] - atoms[3 * i], point[1] - atoms[3 * i + 1],
                             point[2] - atoms[3 * i + 2]};
        derivative_block(F.data() + e * stride, d, al[e], kind[e]);
      }
    return F;
  }
  void eval(double* v, double* G, double* H, int gradient) const {
    const std::vector<double> F = blocks();
    vec_grid_density_atom_derivs(v, G, H, coef.data(), F.data(), idx.data(), first.data(), stride,
                                 natom, gradient);
  }
};

TEST(GridDensityAtomDerivs, DerivativesMatchFiniteDifferencesOfAtomMoves) {
  GridCase gc;
  const int na = GridCase::natom, row = 24 * na;
  for (int gradient = 0; gradient < 2; ++gradient) {
    double v[4];
    // Each atom takes 24 columns, three directions of 8 slots, with the value in slot 0 and the
    // point gradient in slots 1 to 3. H has one such row per atom coordinate and starts at 7 to
    // reveal the slots that are never written.
    std::vector<double> G(row), H(3 * na * row, 7.0);
    gc.eval(v, G.data(), H.data(), gradient);
    const double h = 1e-5;
    double worst = 0;
    for (int i = 0; i < na; ++i)
      for (int a = 0; a < 3; ++a) {
        GridCase p = gc, m = gc;
        p.atoms[3 * i + a] += h;
        m.atoms[3 * i + a] -= h;
        double vp[4], vm[4];
        std::vector<double> Gp(row), Gm(row), Hs(3 * na * row);
        p.eval(vp, Gp.data(), Hs.data(), gradient);
        m.eval(vm, Gm.data(), Hs.data(), gradient);
        const int nk = gradient ? 4 : 1;
        for (int k = 0; k < nk; ++k)
          worst = std::max(worst, std::fabs(G[24 * i + 8 * a + k] - (vp[k] - vm[k]) / (2 * h)));
        // Only b <= a is compared, because the kernel fills just the lower triangle of each atom's
        // 3 x 3 direction block.
        for (int b = 0; b <= a; ++b)
          for (int k = 0; k < nk; ++k) {
            const double hv = H[(3 * i + a) * row + 24 * i + 8 * b + k];
            const double fd = (Gp[24 * i + 8 * b + k] - Gm[24 * i + 8 * b + k]) / (2 * h);
            worst = std::max(worst, std::fabs(hv - fd));
          }
      }
    EXPECT_LT(worst, 1e-8) << gradient;
    if (!gradient) {
      EXPECT_EQ(v[1] + v[2] + v[3], 0.0);
    }
    // Unused and off-block slots.
    for (int r = 0; r < 3 * na; ++r)
      for (int col = 0; col < row; ++col) {
        // Splits a column into atom j, direction b and slot k: column 35 is atom 1, direction 1,
        // slot 3.
        const int j = col / 24, b = (col % 24) / 8, k = col % 8, i = r / 3, a = r % 3;
        const double hv = H[r * row + col];
        if (k >= (gradient ? 4 : 1)) {
          EXPECT_EQ(hv, 7.0);
        } else if (j != i || b > a) {
          // An entry depends on the position of its own atom alone, so second derivatives between
          // two atoms vanish. The upper directions are expected to be written as 0, not left at 7.
          EXPECT_EQ(hv, 0.0);
        }
      }
    for (int col = 0; col < row; ++col)
      if (col % 8 >= (gradient ? 4 : 1)) {
        EXPECT_EQ(G[col], 0.0);
      }
  }
  // Value and point gradient against the plain sum.
  double v[4];
  // Null G and H ask for the value and the point gradient alone.
  gc.eval(v, nullptr, nullptr, 1);
  const std::vector<double> F = gc.blocks();
  double ref[4] = {0, 0, 0, 0};
  for (int e = 0; e < 5; ++e)
    for (int k = 0; k < 4; ++k) ref[k] += gc.coef[gc.idx[e]] * F[e * GridCase::stride + k];
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], ref[k], 1e-15);
  double z[4] = {1, 1, 1, 1};
  // With no atoms the input arrays may be null, and v must still be cleared.
  vec_grid_density_atom_derivs(z, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 20, 0, 1);
  for (double t : z) EXPECT_EQ(t, 0.0);
}

} // namespace
}  // namespace small_utilities_test
} // namespace talvero
