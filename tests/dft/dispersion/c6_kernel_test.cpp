// Nonlocal C6 kernels: every pair operation against central differences of
// a direct pair sum of the energy (and of the lower operation), the local
// derivatives against differences of the local quantities, closed forms of
// small cases, the large-distance limit behind the C6 coefficient, the
// histogram and the printed self-checks.
#include "dft/dispersion/c6_forms.hpp"
#include "dft/dispersion/c6_kernel.hpp"
#include "runtime/run.hpp"

#include "c6_kernel_fixture.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace c6_kernel_test {
namespace {

using test::C6Case;
using test::C6System;

// Entries are form, local mode, pair variant. Variant -1 is there because the direct sum converts
// the variant to unsigned, which sends negative values to the same formula as variant 3; the pair
// routines have to agree with that.
const C6Case kCases[] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 1}, {2, 1, 2}, {2, 1, 3},
                         {2, 2, 1}, {2, 1, -1}, {3, 0, 0}, {4, 1, 4}, {4, 2, 4}};

std::string name_of(const C6Case& k) {
  return "form " + std::to_string(k.form) + " mode " + std::to_string(k.mode) + " variant " +
         std::to_string(k.variant);
}

double max_abs(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Every element of a within tol * max|b| of b.
void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  // Elements are judged against the largest one, so small elements carry a larger relative error.
  // The floor keeps the tolerance positive when b is all zero.
  const double scale = tol * std::max(max_abs(b), 1e-300);
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], scale) << "element " << k;
}

// The pair routines add to their output, so the vector has to start at zero. The function has the
// shape nuclear_difference expects and is passed to it directly.
std::vector<double> potential(const C6System& s) {
  std::vector<double> A(s.Q.size(), 0.0);
  xc_c6_pair_potential(A.data(), s.args());
  return A;
}

// The gradient routine forms the potential in the same pass; a caller that wants to compare it
// passes A.
std::vector<double> gradient(const C6System& s, std::vector<double>* A = nullptr) {
  std::vector<double> G(3 * s.natoms, 0.0), a(s.Q.size(), 0.0);
  xc_c6_pair_gradient(a.data(), G.data(), s.args());
  if (A) *A = a;
  return G;
}

// Moves the points of atom t along coordinate c by delta.
C6System moved(const C6System& s, int t, int c, double delta) {
  // Q stays as it is while the points move, so differences built on this are derivatives at fixed
  // local quantities.
  C6System m = s;
  for (int p = 0; p < s.n; ++p)
    if (s.atom[p] == t) m.R[3 * p + c] += delta;
  return m;
}

// Central difference of a vector function of the system along nuclear
// coordinate t (atom t/3, coordinate t%3).
template <class F>
std::vector<double> nuclear_difference(const C6System& s, int t, double h, F&& f) {
  const std::vector<double> p2 = f(moved(s, t / 3, t % 3, 2 * h)), p1 = f(moved(s, t / 3, t % 3, h));
  const std::vector<double> m1 = f(moved(s, t / 3, t % 3, -h)), m2 = f(moved(s, t / 3, t % 3, -2 * h));
  std::vector<double> d(p1.size());
  // Four-point formula with an error of order h^4. For x^3 at 0 it gives (8 * 2h^3 - 16h^3) /
  // (12h) = 0, which is exact, where the two-point formula would leave h^2.
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return d;
}

class C6PairOperations : public ::testing::TestWithParam<C6Case> {
protected:
  // 150 points: blocks of 64, 64 and 22, so that full and partial block pairs
  // and the diagonal ones all occur.
  C6System s = test::c6_make_system(GetParam(), 150, 3, 17);
};

TEST_P(C6PairOperations, PotentialIsTheDerivativeOfTheDirectEnergy) {
  SCOPED_TRACE(name_of(s.k));
  const std::vector<double> A = potential(s);
  const int np = s.k.form;
  // Bilinear in the quantities (all of them in forms 1 and 4, the first of a
  // point in forms 2 and 3): E = 1/2 sum Q . A.
  const int used = (np == 1 || np == 4) ? np : 1;
  // Differentiating a bilinear energy and multiplying back by the quantities counts it twice,
  // hence the factor 1/2. In forms 2 and 3 the other quantities sit in the denominator of the
  // kernel and must be left out of this sum.
  double half = 0.0;
  for (int i = 0; i < s.n; ++i)
    for (int m = 0; m < used; ++m) half += 0.5 * s.Q[np * i + m] * A[np * i + m];
  const double E = test::c6_direct_energy(s);
  EXPECT_NEAR(half, E, 1e-12 * std::fabs(E));
  // The points cover the first and last place of block 0, the start and inside of block 1, and the
  // inside and end of the partial block that begins at 128.
  for (int i : {0, 1, 63, 64, 100, 130, 149})
    for (int m = 0; m < np; ++m) {
      C6System t = s;
      // A step relative to the quantity keeps its sign, which matters because forms 2 to 4 drop a
      // pair once a first quantity is not positive.
      const double x = s.Q[np * i + m], h = 1e-3 * std::fabs(x);
      const double fd = test::central_difference(
          [&](double v) {
            t.Q[np * i + m] = v;
            return test::c6_direct_energy(t);
          },
          x, h);
      // The rounding error of the summed energy is divided by a step proportional to x, so E / x
      // enters the tolerance beside the derivative itself.
      EXPECT_NEAR(A[np * i + m], fd, 1e-7 * (std::fabs(fd) + std::fabs(E / x))) << i << " " << m;
    }
}

TEST_P(C6PairOperations, GradientIsTheNuclearDerivativeOfTheEnergy) {
  SCOPED_TRACE(name_of(s.k));
  std::vector<double> A;
  const std::vector<double> G = gradient(s, &A);
  expect_close(A, potential(s), 1e-13);
  // Moving all three atoms together leaves the energy unchanged, so the gradient components of a
  // direction cancel over the atoms.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(G[c] + G[3 + c] + G[6 + c], 0.0, 1e-12 * max_abs(G));
  std::vector<double> fd(G.size());
  for (int t = 0; t < 3 * s.natoms; ++t)
    fd[t] = nuclear_difference(s, t, 1e-3, [](const C6System& m) {
              // The energy is wrapped as a vector of one element to fit nuclear_difference.
              return std::vector<double>{test::c6_direct_energy(m)};
            })[0];
  expect_close(G, fd, 1e-7);
}

TEST_P(C6PairOperations, ResponseIsTheDerivativeOfThePotential) {
  SCOPED_TRACE(name_of(s.k));
  // nb is the size of a packed lower triangle per point: 1, 3, 6 or 10 for forms 1 to 4.
  const int np = s.k.form, nb = np * (np + 1) / 2, E = 5;
  std::vector<double> A(s.Q.size(), 0.0), B(static_cast<std::size_t>(s.n) * nb, 0.0);
  xc_c6_pair_response(A.data(), B.data(), s.args());
  expect_close(A, potential(s), 1e-13);
  // Five response vectors; the second derivatives applied to each must be the
  // derivative of the potential along it.
  const std::vector<double> r = test::random_values(s.Q.size() * E, 5);
  // The random directions are scaled by the size of each quantity. With factors between -1 and 1,
  // the largest step of 2e-3 changes a quantity by at most 0.2 percent, so none changes sign.
  std::vector<double> X(r.size());
  for (int i = 0; i < s.n; ++i)
    for (int e = 0; e < E; ++e)
      for (int m = 0; m < np; ++m)
        X[(i * E + e) * np + m] = r[(i * E + e) * np + m] * std::fabs(s.Q[np * i + m]);
  // The cross response couples a quantity of one point with one of its partner, the self pair
  // included. Second derivatives with both quantities on the same side of a pair are in B, and the
  // full derivative of the potential needs both parts.
  std::vector<double> Y(X.size(), 0.0);
  xc_c6_pair_cross_response(Y.data(), X.data(), E, s.args());
  for (int i = 0; i < s.n; ++i) // same-point part B_i X_i
    for (int e = 0; e < E; ++e)
      for (int m = 0; m < np; ++m)
        for (int l = 0; l < np; ++l) {
          // Packed index of a symmetric element, larger index first: m = 1, l = 3 gives 3 * 4 / 2
          // + 1 = 7.
          const int hi = std::max(m, l), lo = std::min(m, l);
          Y[(i * E + e) * np + m] += B[nb * i + hi * (hi + 1) / 2 + lo] * X[(i * E + e) * np + l];
        }
  for (int e = 0; e < E; ++e) {
    // Potential with all quantities moved together along response vector e, so that one difference
    // tests the second derivatives summed over all points.
    auto along = [&](double h) {
      C6System t = s;
      for (int i = 0; i < s.n; ++i)
        for (int m = 0; m < np; ++m) t.Q[np * i + m] += h * X[(i * E + e) * np + m];
      return potential(t);
    };
    const double h = 1e-3;
    const std::vector<double> p2 = along(2 * h), p1 = along(h), m1 = along(-h), m2 = along(-2 * h);
    std::vector<double> fd(s.Q.size()), y(s.Q.size());
    for (std::size_t k = 0; k < fd.size(); ++k)
      fd[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
    // The response vectors are interleaved point by point in Y; this picks out vector e in the
    // layout of Q.
    for (int i = 0; i < s.n; ++i)
      for (int m = 0; m < np; ++m) y[np * i + m] = Y[(i * E + e) * np + m];
    expect_close(y, fd, 1e-7);
  }
}

TEST_P(C6PairOperations, NuclearDerivativesOfPotentialAndGradient) {
  SCOPED_TRACE(name_of(s.k));
  const int np = s.k.form, nc = 3 * s.natoms;
  // Stored by point, then nuclear coordinate, then quantity: 150 * 9 * 4 = 5400 numbers for form
  // 4.
  const std::size_t nd = static_cast<std::size_t>(s.n) * nc * np;
  std::vector<double> D(nd, 0.0), D2(nd, 0.0), H(nc * (nc + 1) / 2, 0.0);
  xc_c6_pair_potential_nuc_d1(D.data(), s.args());
  xc_c6_pair_hessian(D2.data(), H.data(), s.args());
  // The Hessian routine delivers the nuclear derivative of the potential a second time, and the
  // two must agree almost to rounding.
  expect_close(D2, D, 1e-14);
  for (int t = 0; t < nc; ++t) {
    // D is taken at fixed Q, which fits this difference because moved leaves Q alone.
    const std::vector<double> fdA = nuclear_difference(s, t, 1e-3, potential);
    std::vector<double> col(s.Q.size());
    for (int i = 0; i < s.n; ++i)
      for (int m = 0; m < np; ++m) col[np * i + m] = D[(static_cast<std::size_t>(i) * nc + t) * np + m];
    expect_close(col, fdA, 1e-7);
    const std::vector<double> fdG =
        nuclear_difference(s, t, 1e-3, [](const C6System& m) { return gradient(m); });
    std::vector<double> row(nc);
    // The full row is compared, so an off-diagonal element is tested twice: as the change of
    // gradient u with coordinate t, and the other way round.
    for (int u = 0; u < nc; ++u) row[u] = H[test::pk(t, u)];
    expect_close(row, fdG, 1e-7);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, C6PairOperations, ::testing::ValuesIn(kCases));

// ---------------------------------------------------------------- local routines

class C6LocalDerivatives : public ::testing::TestWithParam<C6Case> {};

TEST_P(C6LocalDerivatives, FirstAndSecondDerivativesAgainstDifferences) {
  const C6Case k = GetParam();
  SCOPED_TRACE(name_of(k));
  const c6_params prm = test::c6_test_params();
  const int np = k.form;
  // The potential values differ in size and sign, so a mixed-up quantity would change the
  // contracted results.
  const double pot[4] = {0.7, -0.3, 0.45, 0.2};
  for (const c6_point_rec p0 : {c6_point_rec{0.3, 0.2, -0.15, 0.1}, c6_point_rec{0.05, 0.01, 0.02, -0.03},
                                c6_point_rec{1.7, -0.9, 0.4, 0.6}})
    for (double w : {1.0, 0.13}) {
      double rows[16], d1[4], o1[4], o2[10], o3[4];
      // Without a potential the routine returns four derivatives per quantity, one row each. With
      // one it returns the four sums over the quantities weighted by pot.
      xc_c6_local_d1(rows, p0, nullptr, prm, k.form, k.mode, w);
      xc_c6_local_d1(d1, p0, pot, prm, k.form, k.mode, w);
      xc_c6_local_d2(o1, o2, o3, p0, pot, prm, w, k.form, k.mode);
      for (int v = 0; v < 4; ++v) {
        // The four members of the record are addressed by number, which relies on n standing first
        // with the other three doubles directly behind it. Variable 0 is n.
        const double x0 = (&p0.n)[v];
        // The step follows the variable, but not below a tenth of the density, so a gradient
        // component near zero still gets a usable step.
        const double h = 1e-3 * std::max(std::fabs(x0), 0.1 * p0.n);
        auto at = [&](double x, double* q, double* d) {
          c6_point_rec p = p0;
          (&p.n)[v] = x;
          xc_c6_local(q, p, prm, k.form, k.mode, w);
          xc_c6_local_d1(d, p, pot, prm, k.form, k.mode, w);
        };
        for (int m = 0; m < np; ++m) {
          const double fd = test::central_difference(
              [&](double x) {
                double q[4], d[4];
                at(x, q, d);
                // The division by w fixes the convention: the rows are the derivatives of the
                // stored quantities divided by the grid weight.
                return q[m] / w;
              },
              x0, h);
          EXPECT_NEAR(rows[4 * m + v], fd, 1e-8 * (std::fabs(fd) + 1.0)) << "row " << m << " var " << v;
        }
        // o2 over the pairs (v, m), m <= v, against differences of d1.
        static const int kIndex[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 7}, {2, 5, 6, 8}, {3, 7, 8, 9}};
        // Slots 0 to 3 pair n with all four variables, and slots 4 to 9 hold the lower triangle of
        // the other three, so the pair (3, 1) is in slot 7. The loops run over both orders of a
        // pair, which tests the symmetry too.
        for (int m = 0; m < 4; ++m) {
          const double fd = test::central_difference(
              [&](double x) {
                double q[4], d[4];
                at(x, q, d);
                return d[m];
              },
              x0, h);
          EXPECT_NEAR(o2[kIndex[v][m]], fd, 1e-7 * (std::fabs(fd) + 1.0)) << "o2 " << v << " " << m;
        }
      }
      double sum[4] = {0, 0, 0, 0};
      for (int m = 0; m < np; ++m)
        for (int v = 0; v < 4; ++v) sum[v] += pot[m] * rows[4 * m + v];
      for (int v = 0; v < 4; ++v) {
        // The contracted form must equal the rows summed with pot, here to rounding because no
        // differences are involved.
        EXPECT_NEAR(d1[v], sum[v], 1e-13 * (std::fabs(sum[v]) + 1.0));
        // Exact equality ties the first derivatives of the second-order routine to the arithmetic
        // of xc_c6_local_d1.
        EXPECT_EQ(o1[v], d1[v]);
        // o3 is the change of the contracted derivatives with the grid weight. It vanishes where a
        // quantity is proportional to w, because d1 already has w divided out.
        const double fd = test::central_difference(
            [&](double x) {
              double d[4];
              xc_c6_local_d1(d, p0, pot, prm, k.form, k.mode, x);
              return d[v];
            },
            w, 1e-3 * w);
        EXPECT_NEAR(o3[v], fd, 1e-8 * (std::fabs(fd) + 1.0)) << "o3 " << v;
      }
    }
}

TEST_P(C6LocalDerivatives, EmptySpaceCarriesNothing) {
  const C6Case k = GetParam();
  const c6_params prm = test::c6_test_params();
  const double pot[4] = {1, 1, 1, 1};
  // Two ways to be empty: a vanishing density with full weight, and an ordinary density with zero
  // weight.
  for (const auto& [p, w] : {std::pair{c6_point_rec{1e-20, 0.3, 0.1, 0.2}, 1.0},
                             std::pair{c6_point_rec{0.4, 0.3, 0.1, 0.2}, 0.0}}) {
    double q[4], rows[16], o1[4], o2[10], o3[4];
    // Marks of 9 make sure that the zeros below were written and not just left over.
    std::fill(q, q + 4, 9.0);
    std::fill(rows, rows + 16, 9.0);
    xc_c6_local(q, p, prm, k.form, k.mode, w);
    if (k.form == 1 && w != 0.0) continue; // form 1 cuts on n alone
    xc_c6_local_d1(rows, p, nullptr, prm, k.form, k.mode, w);
    xc_c6_local_d2(o1, o2, o3, p, pot, prm, w, k.form, k.mode);
    for (int m = 0; m < k.form; ++m) EXPECT_EQ(q[m], 0.0);
    if (w == 0.0 && k.form == 1) continue; // the derivatives of form 1 are per unit weight
    for (int m = 0; m < 4 * k.form; ++m) EXPECT_EQ(rows[m], 0.0);
    for (int m = 0; m < 4; ++m) EXPECT_EQ(o1[m] + o3[m], 0.0);
    for (int m = 0; m < 10; ++m) EXPECT_EQ(o2[m], 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, C6LocalDerivatives,
                         ::testing::Values(C6Case{1, 0, 0}, C6Case{2, 0, 0}, C6Case{2, 1, 0},
                                           C6Case{2, 2, 0}, C6Case{3, 0, 0}, C6Case{4, 0, 4},
                                           C6Case{4, 1, 4}, C6Case{4, 2, 4}));

// An unknown form is ignored without a message: neither the local nor the pair routines may write
// to their outputs.
TEST(C6Kernel, FormOutsideOneToFourLeavesEverythingUntouched) {
  const c6_params prm = test::c6_test_params();
  const c6_point_rec p{0.3, 0.1, 0.1, 0.1};
  const double pot[4] = {1, 1, 1, 1};
  double a[16], b[16], c[16];
  std::fill(a, a + 16, 7.0);
  std::fill(b, b + 16, 7.0);
  std::fill(c, c + 16, 7.0);
  for (int form : {0, 5, -1}) {
    xc_c6_local(a, p, prm, form, 0, 1.0);
    xc_c6_local_d1(a, p, pot, prm, form, 0, 1.0);
    xc_c6_local_d2(a, b, c, p, pot, prm, 1.0, form, 0);
    C6System s = test::c6_make_system({3, 0, 0}, 70, 2, 3);
    // The system is built with form 3, so its arrays are filled; the form is replaced in the
    // arguments afterwards.
    c6_pair_args in = s.args();
    in.form = form;
    std::vector<double> A(400, 7.0), B(400, 7.0);
    xc_c6_pair_potential(A.data(), in);
    xc_c6_pair_response(A.data(), B.data(), in);
    xc_c6_pair_gradient(A.data(), B.data(), in);
    for (double x : A) EXPECT_EQ(x, 7.0);
    for (double x : B) EXPECT_EQ(x, 7.0);
  }
  // Three untouched marks of 7 add up to 21.
  for (int k = 0; k < 16; ++k) EXPECT_EQ(a[k] + b[k] + c[k], 21.0);
}

// 65 points make three block pairs, (I, J) = (0, 0), (64, 0), (64, 64),
// numbered 0, 1, 2; process p of P takes those numbered p modulo P.
TEST(C6Kernel, BlockPairsAreDealtByNumber) {
  C6System s = test::c6_make_system({1, 0, 0}, 65, 2, 41);
  // At zero distance the form 1 kernel is -1 / a^6, which gives the self pairs a closed form.
  const double a6 = std::pow(s.params.a, 6);
  auto share = [&](int rank, int nproc) {
    // The run state is global. Rank and process count are replaced for the duration of one call,
    // which plays a single process of a larger run without any messages, and are put back so that
    // later code sees the real values.
    const RunState keep = run_state;
    run_state.rank = rank;
    run_state.nproc = nproc;
    std::vector<double> A(65, 0.0);
    xc_c6_pair_potential(A.data(), s.args());
    run_state = keep;
    return A;
  };
  auto cross = [&](int i) { // point i of block 64 with all of block 0
    double sum = 0.0;
    // Form 1 is linear in Q of point i, so the pair energy divided by it is the potential this
    // partner contributes.
    for (int j = 0; j < 64; ++j) sum += test::c6_pair_energy(s, j, i, 1.0) / s.Q[i];
    return sum;
  };
  const std::vector<double> p0 = share(0, 2), p1 = share(1, 2), q2 = share(2, 3);
  // Point 64 is alone in the second block. Pair 0 does not involve it, so its potential comes from
  // pair 2, the self pair, as -Q / a^6.
  EXPECT_NEAR(p0[64], -s.Q[64] / a6, 1e-15);          // pairs 0 and 2: its self pair
  EXPECT_NEAR(p1[64], cross(64), 1e-12 * std::fabs(cross(64))); // pair 1: block 0 only
  EXPECT_NEAR(q2[64], -s.Q[64] / a6, 1e-15);          // pair 2 alone
  // Pair 2 joins block 64 with itself, so the points of block 0 get nothing.
  for (int j = 0; j < 64; ++j) EXPECT_EQ(q2[j], 0.0);
  const std::vector<double> all = share(0, 1);
  // The two shares together must give the one-process result.
  for (int j = 0; j < 65; ++j) EXPECT_NEAR(p0[j] + p1[j], all[j], 1e-13 * std::fabs(all[j]));
  // Process 3 of 4 finds no pair, as the numbers stop at 2.
  const std::vector<double> idle = share(3, 4);
  for (double x : idle) EXPECT_EQ(x, 0.0);
}

// ---------------------------------------------------------------- closed forms

TEST(C6Kernel, FormOneSmallGrids) {
  const double a = 1.3, a6 = std::pow(a, 6);
  const double Q[2] = {0.7, 1.0}, R[6] = {0.1, 0.2, 0.3, 0.1, 0.2, 2.3};
  c6_pair_args in;
  in.Q = Q;
  in.R = R;
  in.n = 1;
  in.form = 1;
  in.a = a;
  double A[2] = {0, 0}, X[2] = {0.4, -2.0}, Y[2] = {0, 0};
  xc_c6_pair_potential(A, in);
  // The self pair contributes Q^2 / 2 times the kernel -1 / a^6 to the energy, and its derivative
  // is -Q / a^6.
  EXPECT_NEAR(A[0], -0.7 / a6, 1e-15);
  // Two response values on one point: each is multiplied by the self-pair kernel -1 / a^6
  // independently of the other.
  xc_c6_pair_cross_response(Y, X, 2, in);
  EXPECT_NEAR(Y[0], -0.4 / a6, 1e-15);
  EXPECT_NEAR(Y[1], 2.0 / a6, 1e-15);
  // Two points with Q = 1 at distance r = 2, a = 1: -1 - 1/(r^2 + 1)^3 each.
  const double Q2[2] = {1.0, 1.0};
  in.Q = Q2;
  in.n = 2;
  in.a = 1.0;
  A[0] = A[1] = 0.0;
  xc_c6_pair_potential(A, in);
  // The points are 2 apart along z, so r^2 + 1 = 5 and the partner adds -1 / 125 to the -1 of the
  // self pair.
  EXPECT_NEAR(A[0], -1.0 - 1.0 / 125.0, 1e-15);
  EXPECT_NEAR(A[1], -1.0 - 1.0 / 125.0, 1e-15);
  // A point with Q <= 0 neither gives nor takes potential.
  const double Q3[2] = {1.0, -0.5};
  in.Q = Q3;
  A[0] = A[1] = 0.0;
  xc_c6_pair_potential(A, in);
  // With the second point dropped, just the self pair -1 of the first remains, and it comes out
  // exactly.
  EXPECT_EQ(A[0], -1.0);
  EXPECT_EQ(A[1], 0.0);
  // Local: one value, w times q; raw derivatives without a potential.
  const c6_params prm = test::c6_test_params();
  const c6_point_rec p{0.3, 0.2, -0.1, 0.05};
  double q[2] = {5, 5}, q0[2] = {5, 5};
  xc_c6_local(q, p, prm, 1, 0, 0.25);
  xc_c6_local(q0, p, prm, 1, 0, 0.0);
  // Form 1 has a single quantity, so the second element must keep its mark.
  EXPECT_EQ(q[1], 5.0);
  EXPECT_EQ(q0[0], 0.0);
  double w0[6];
  // Squared gradient from its components: 0.04 + 0.01 + 0.0025 = 0.0525.
  const double sigma = (0.04 + 0.01) + 0.0025;
  disp_vv10_omega0(w0, 0, 0.3, sigma, 0.0093);
  // A pair multiplies the quantities of its two points, so each carries sqrt(0.75) of the
  // prefactor 0.75.
  EXPECT_NEAR(q[0], 0.25 * std::sqrt(0.75) * 0.3 * std::pow(w0[0], -1.5), 1e-15);
  const double one = 1.0;
  double r1[4], r2[4];
  xc_c6_local_d1(r1, p, nullptr, prm, 1, 0, 0.25);
  xc_c6_local_d1(r2, p, &one, prm, 1, 0, 0.25);
  // With one quantity and a potential of 1, the contraction is the raw row itself.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(r1[k], r2[k]);
}

TEST(C6Kernel, FormThreeSelfPairAndLargeDistance) {
  const double Q[3] = {0.8, 1.3, 2.1}, R[3] = {0.5, -0.2, 0.1};
  c6_pair_args in;
  in.Q = Q;
  in.R = R;
  in.n = 1;
  in.form = 3;
  double A[3] = {0, 0, 0};
  xc_c6_pair_potential(A, in);
  const double k = Q[2];
  // At zero distance both denominator factors equal k, so the self energy is -1.5 * 0.5 Q^2 / (2
  // k^3) = -0.375 Q^2 / k^3. Its derivatives are -0.75 Q / k^3 and 1.125 Q^2 / k^4. The middle
  // quantity enters multiplied by the squared distance and therefore gets exactly zero.
  EXPECT_NEAR(A[0], -0.75 * Q[0] / (k * k * k), 1e-15);
  EXPECT_EQ(A[1], 0.0);
  EXPECT_NEAR(A[2], 1.125 * Q[0] * Q[0] / (k * k * k * k), 1e-15);
  // At large distance Phi -> -1.5/(w0_i w0_j (w0_i + w0_j) R^6).
  const double Qj[3] = {1.0, 0.9, 1.7}, Qi[3] = {1.0, 1.4, 2.2};
  const double rj[3] = {0, 0, 0}, ri[3] = {0, 0, 1e3};
  double Aj[3] = {0, 0, 0}, Ai[3] = {0, 0, 0};
  xc_c6_form3_pair_potential(Aj, Ai, Qj, Qi, rj, ri, -1.5);
  // At R = 1000 the middle quantity times R^2 is about a million times the third one. Scaling by
  // R^6 = 1e18 leaves -1.5 / 2.898 = -0.5176.
  EXPECT_NEAR(Aj[0] * 1e18, -1.5 / (0.9 * 1.4 * 2.3), 1e-5);
}

TEST(C6Kernel, FormFourAtUnitRatioIsTheDampedKernel) {
  // q0 = q1 = q2 = q3 (F = 1): q^T K q = -0.75 f q q/(R^2 + a^2)^3.
  const double rj[3] = {0.3, -1.0, 0.7}, ri[3] = {1.1, 0.4, -0.2};
  const double a2 = 16.0;
  // Squared differences of the coordinates: 0.8^2 + 1.4^2 + 0.9^2 = 3.41.
  const double R2 = 0.64 + 1.96 + 0.81;
  for (double f : {1.0, 0.5}) {
    double K[16];
    xc_c6_form4_pair_matrix(K, rj, ri, f, a2);
    // With all quantities equal to 1, the quadratic form is the plain sum of the 16 elements. The
    // correction terms cancel: 3 b1 - 2 * 1.5 b1 = 0 and (-8 + 2 + 2.8 + 3.2) b2 = 0.
    double s = 0.0;
    for (double x : K) s += x;
    EXPECT_NEAR(s, -0.75 * f / std::pow(R2 + a2, 3), 1e-18);
  }
  // With nd = 2 and s = 4 the ratio stays within (1 - 4 tanh(1/4), 5).
  c6_params prm = test::c6_test_params();
  prm.s = 4.0;
  for (double n : {1e-6, 1e-3, 0.1, 10.0})
    for (double g : {0.0, 1e-4, 1.0, 100.0}) {
      double q[4];
      xc_c6_local(q, c6_point_rec{n, g, 0.0, 0.0}, prm, 4, 2, 1.0);
      // The ratio of the second to the first quantity is the factor F. Its lower limit is 1 - 4 *
      // 0.24492 = 0.0203, so F stays positive; the small slack there allows for rounding.
      const double F = q[1] / q[0];
      EXPECT_GE(F, (1.0 - 4.0 * std::tanh(0.25)) * (1.0 - 1e-12));
      EXPECT_LE(F, 5.0);
    }
}

TEST(C6Kernel, FormTwoVariantsZeroAndOneMatchTheVv10Kernel) {
  const double rj[3] = {0, 0, 0}, ri[3] = {0.6, 1.2, -0.9};
  const double R2 = 0.36 + 1.44 + 0.81;
  const double Nj = 0.7, Ni = 1.3, w0j = 0.8, w0i = 1.5, kap = 2.2;
  // Reference kernel with separate frequencies and damping terms, including the amplitudes Nj and
  // Ni.
  auto vv10 = [&](double wj, double wi, double kj, double ki) {
    const double gj = wj * R2 + kj, gi = wi * R2 + ki;
    return Nj * Ni * -1.5 / (gj * gi * (gj + gi));
  };
  // Variant 0: q = N kappa^(-3/2), u = w0/kappa, equal kappa.
  const double qj0[2] = {Nj * std::pow(kap, -1.5), w0j / kap}, qi0[2] = {Ni * std::pow(kap, -1.5), w0i / kap};
  // Taking kappa out of the three denominator factors gives kappa^3, which splits evenly into
  // kappa^(-3/2) per point when both values are equal. For different values variant 0 is not this
  // kernel, so the test uses one kap.
  double Aj[2] = {0, 0}, Ai[2] = {0, 0};
  xc_c6_form2_pair_potential(Aj, Ai, qj0, qi0, rj, ri, 1.0, 0.0, 0);
  // The energy is linear in the first quantity, so the quantity times its potential is the pair
  // energy.
  EXPECT_NEAR(qj0[0] * Aj[0], vv10(w0j, w0i, kap, kap), 1e-15);
  // Variant 1: q = N w0^(-3/2), u = kappa/w0, equal w0.
  const double qj1[2] = {Nj * std::pow(w0j, -1.5), 1.9 / w0j}, qi1[2] = {Ni * std::pow(w0j, -1.5), 2.4 / w0j};
  Aj[0] = Aj[1] = 0.0;
  // Variant 1 takes w0 out in the same way, so here w0 must be equal while the kappa values 1.9
  // and 2.4 may differ.
  xc_c6_form2_pair_potential(Aj, Ai, qj1, qi1, rj, ri, 1.0, 0.0, 1);
  EXPECT_NEAR(qj1[0] * Aj[0], vv10(w0j, w0j, 1.9, 2.4), 1e-15);
  // Variant 0 at s = 0: K = -0.75 f and no u derivatives.
  double M[4];
  xc_c6_form2_pair_matrix(M, qj0, qi0, rj, rj, 0.5, 0.0, 0);
  // At zero distance both factors are 1 and K = -1.5 * 0.5 / (1 * 1 * 2) = -0.375. Derivatives
  // with respect to u carry the squared distance as a factor and vanish.
  EXPECT_EQ(M[0], -0.375);
  EXPECT_EQ(M[1], 0.0);
  EXPECT_EQ(M[2], 0.0);
  EXPECT_EQ(M[3], 0.0);
}

// ---------------------------------------------------------------- C6 coefficient

double coefficient(const std::vector<double>& Q, int np, int ne) {
  // np is the number of quantities per point, from which the number of points follows.
  double out = 0.0;
  xc_c6_coefficient(&out, Q.data(), static_cast<int>(Q.size()) / np, np, ne);
  return out;
}

TEST(C6Coefficient, ClosedForms) {
  // The double sum runs over ordered pairs and includes i = j: 0.36 * -1.5 / (1.7 * 1.7 * 3.4)
  // equals -0.75 * 0.36 / 1.7^3. Form 3 gives the same because its third quantity has no effect at
  // large distance.
  EXPECT_NEAR(coefficient({0.6, 1.7}, 2, 0), -0.75 * 0.36 / std::pow(1.7, 3), 1e-15);
  EXPECT_NEAR(coefficient({0.6, 1.7, 9.0}, 3, 0), -0.75 * 0.36 / std::pow(1.7, 3), 1e-15);
  // Three points with equal second quantity act as one of weight 0.6 + 0.3 + 0.4 = 1.3. The fourth
  // has a negative weight and is left out.
  EXPECT_NEAR(coefficient({0.6, 1.7, 0.3, 1.7, 0.4, 1.7, -1.0, 0.2}, 2, 0),
              -0.75 * 1.3 * 1.3 / std::pow(1.7, 3), 1e-14);
  // In variant 1 the second quantity drops out at large distance, which leaves (0.6 + 0.3)^2 =
  // 0.81.
  EXPECT_NEAR(coefficient({0.6, 1.7, 0.3, 1.0}, 2, 1), -0.75 * 0.81, 1e-15);
  EXPECT_NEAR(coefficient({0.6, 0.2}, 1, 0), -0.64, 1e-15);
  EXPECT_NEAR(coefficient({0.6, 9, 9, 9, 0.4, 9, 9, 9}, 4, 4), -0.75, 1e-15);
  const double empty = coefficient({}, 1, 0);
  EXPECT_EQ(empty, 0.0);
  // The empty sum comes out as minus zero. The comparison with 0.0 cannot tell that apart, so the
  // sign bit is tested as well.
  EXPECT_TRUE(std::signbit(empty));
  double pair[2] = {0.5, 2.0};
  // The pair is rewritten in place: the weight 0.5 becomes 0.5 sqrt(0.75) / 2^(3/2), and the old
  // weight moves to the second place. A pair with a negative weight stays as it was.
  xc_c6_separable_weight(pair);
  EXPECT_NEAR(pair[0], 0.5 * std::sqrt(0.75) / std::pow(2.0, 1.5), 1e-16);
  EXPECT_EQ(pair[1], 0.5);
  double neg[2] = {-0.5, 2.0};
  xc_c6_separable_weight(neg);
  EXPECT_EQ(neg[0], -0.5);
  EXPECT_EQ(neg[1], 2.0);
}

// Two copies of a point set far apart interact as -C6/R^6 with the C6 the
// coefficient gives.
TEST(C6Coefficient, MatchesTheLargeDistanceInteraction) {
  for (const C6Case k : {C6Case{1, 0, 0}, C6Case{2, 0, 0}, C6Case{2, 1, 1}, C6Case{3, 0, 0},
                         C6Case{4, 1, 4}}) {
    SCOPED_TRACE(name_of(k));
    const C6System one = test::c6_make_system(k, 40, 2, 11);
    // Built with 80 points to get arrays of the right size; the loop below replaces all of its
    // quantities and coordinates.
    C6System two = test::c6_make_system(k, 80, 2, 11);
    const double D = 300.0;
    for (int p = 0; p < 40; ++p) {
      std::copy(one.Q.begin() + k.form * p, one.Q.begin() + k.form * (p + 1), two.Q.begin() + k.form * p);
      std::copy(one.Q.begin() + k.form * p, one.Q.begin() + k.form * (p + 1),
                two.Q.begin() + k.form * (p + 40));
      for (int c = 0; c < 3; ++c) {
        two.R[3 * p + c] = one.R[3 * p + c];
        two.R[3 * (p + 40) + c] = one.R[3 * p + c] + (c == 2 ? D : 0.0);
      }
    }
    double inter = 0.0;
    // Pairs between the two copies are summed without a factor 1/2, which matches the full double
    // sum over one copy in the coefficient.
    for (int i = 40; i < 80; ++i)
      for (int j = 0; j < 40; ++j) inter += test::c6_pair_energy(two, j, i, 1.0);
    const double c6 = coefficient(one.Q, k.form, k.variant);
    // Corrections of first order in the size of the set cancel because the copies are identical.
    // What remains falls with the square of size over distance, and the tolerance of 2e-3 makes
    // room for it.
    EXPECT_NEAR(inter * std::pow(D, 6), c6, 2e-3 * std::fabs(c6));
  }
}

// ---------------------------------------------------------------- histogram

TEST(C6Spectrum, HistogramLines) {
  test::init_runtime();
  const double single[2] = {0.5, 3.0};
  const std::string one = test::capture_stdout([&] { xc_c6_spectrum_histogram(single, 1, 16, 128); });
  // The upper edge is the next power of 2^(1/16) at or above the value: log2(3) * 16 = 25.36 is
  // rounded up to 26, and 2^(26/16) = 3.084.
  const double top = std::exp(std::ceil(std::log(3.0) / (std::log(2.0) / 16)) * std::log(2.0) / 16);
  char line[64];
  std::snprintf(line, sizeof line, "\n %15.10lf %14.8lf\n\n", top, 0.5);
  EXPECT_EQ(one, line);
  // No pair counts when the weights, which come first, are 0 and -1, and nothing is printed, not
  // even the blank line. The same holds below when no second value is positive.
  const double none[4] = {0.0, 3.0, -1.0, 2.0};
  EXPECT_EQ(test::capture_stdout([&] { xc_c6_spectrum_histogram(none, 2, 16, 128); }), "");
  const double nonpos[4] = {1.0, 0.0, 1.0, -2.0};
  EXPECT_EQ(test::capture_stdout([&] { xc_c6_spectrum_histogram(nonpos, 2, 16, 128); }), "");
  // A value that is not positive among positive ones lands in the last bin.
  const double mixed[6] = {1.0, 3.0, 2.0, 0.0, 0.25, 1.5};
  const std::string out = test::capture_stdout([&] { xc_c6_spectrum_histogram(mixed, 3, 1, 8); });
  // One bin per factor of 2 and eight bins: 3 rounds up to the edge 4, and the edges go down from
  // there to 4 / 2^7 = 0.03125.
  const double edge[8] = {0.03125, 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0};
  // Weight 1 at 3 falls under edge 4, weight 0.25 at 1.5 under edge 2, and weight 2 at 0 goes to
  // the lowest edge.
  const double held[8] = {2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.25, 1.0};
  std::string want = "\n";
  for (int t = 0; t < 8; ++t) {
    std::snprintf(line, sizeof line, " %15.10lf %14.8lf\n", edge[t], held[t]);
    want += line;
  }
  EXPECT_EQ(out, want + "\n");
  double bins[4];
  xc_c6_spectrum_bins(bins, 4, mixed, 3, std::log(2.0), 4.0, 0.5);
  // The bins themselves run from the top edge downwards, opposite to the printed order, so the
  // value 0 is found in the last one.
  EXPECT_EQ(bins[0], 1.0);
  EXPECT_EQ(bins[3], 2.0);
  double lo, hi;
  xc_c6_spectrum_range(&lo, &hi, mixed, 3, 0.5);
  // The zero of the second pair counts for the lower limit although it is not positive.
  EXPECT_EQ(lo, 0.0);
  EXPECT_EQ(hi, 3.0);
}

// ---------------------------------------------------------------- printed self-checks

// The numbers in parentheses of the lines starting with prefix.
std::vector<double> bracketed(const std::string& out, const std::string& prefix) {
  std::vector<double> v;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    // The search starts from the end of the line because a prefix such as "Ex(" has a parenthesis
    // of its own.
    const auto open = line.rfind('(');
    if (open != std::string::npos) v.push_back(std::stod(line.substr(open + 1)));
  }
  return v;
}

TEST(C6SelfChecks, PairSumChecksReportSmallDifferences) {
  for (const C6Case k : {C6Case{1, 0, 0}, C6Case{3, 0, 0}, C6Case{4, 1, 4}}) {
    SCOPED_TRACE(name_of(k));
    const C6System s = test::c6_make_system(k, 20, 2, 23);
    const std::string g = test::capture_stdout([&] { xc_c6_pair_gradient_check(s.args()); });
    const std::vector<double> dg = bracketed(g, "Ex(");
    // Two atoms have six coordinates. Asserting the count keeps the loop from passing on an empty
    // list.
    ASSERT_EQ(dg.size(), 6u);
    for (double d : dg) EXPECT_LT(std::fabs(d), 1e-8);
    const std::string u = test::capture_stdout([&] { xc_c6_pair_potential_nuc_d1_check(s.args()); });
    const std::vector<double> du = bracketed(u, "u(");
    ASSERT_EQ(du.size(), 6u);
    for (double d : du) EXPECT_LT(std::fabs(d), 1e-7);
    const std::string h = test::capture_stdout([&] { xc_c6_pair_hessian_check(s.args()); });
    // The line of coordinate 6, the last one, shows that the check ran through to its end.
    EXPECT_EQ(test::count_of(h, "ux( 6): max="), 1);
    EXPECT_EQ(test::count_of(h, "nan"), 0);
  }
}

// Lines "<prefix>...= value (difference)": every difference within tol
// times the largest value; returns the number of lines.
int expect_small_differences(const std::string& out, const std::string& prefix, double tol) {
  std::vector<double> values, diffs;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const auto eq = line.find('='), open = line.rfind('(');
    if (eq == std::string::npos || open == std::string::npos) continue;
    values.push_back(std::stod(line.substr(eq + 1)));
    diffs.push_back(std::stod(line.substr(open + 1)));
  }
  const double scale = max_abs(values);
  for (double d : diffs) EXPECT_LE(std::fabs(d), tol * scale) << prefix;
  // Callers compare this count with the expected number of lines, since output without a matching
  // line would otherwise pass.
  return static_cast<int>(values.size());
}

TEST(C6SelfChecks, PointAndPairPrimitiveChecks) {
  const double R1[3] = {0.2, -0.4, 1.1}, R2[3] = {1.0, 0.3, -0.5};
  const std::string f1 = test::capture_stdout([&] { xc_c6_form1_pair_check(R1, R2, 1.5); });
  // Both start at 1, well above the limits tested below, so a value that was not read could not
  // pass as small.
  double max1 = 1, max2 = 1;
  ASSERT_EQ(std::sscanf(f1.substr(f1.find("max1=")).c_str(), "max1=%lf max2=%lf", &max1, &max2), 2);
  EXPECT_LT(max1, 1e-8);
  EXPECT_LT(max2, 1e-8);
  EXPECT_EQ(expect_small_differences(f1, "f", 1e-7), 12);
  // The form-4 local check sets all four potential values.
  const std::string l4 = test::capture_stdout(
      [&] { xc_c6_local_d2_check(c6_point_rec{0.3, 0.2, 0.1, -0.1}, test::c6_test_params(), 4, 2); });
  EXPECT_EQ(test::count_of(l4, "vv: d="), 1);
  EXPECT_EQ(test::count_of(l4, "nan"), 0);
  const double qj[3] = {0.7, 1.1, 2.0}, qi[3] = {0.4, 0.8, 2.5};
  double rA[3] = {0.2, -0.4, 1.1};
  for (int ne : {0, 1, 2, 3}) {
    SCOPED_TRACE(ne);
    const std::string g2 = test::capture_stdout([&] { xc_c6_form2_check_gradient(qj, qi, R1, R2, ne, 16.0); });
    // Seven lines fit two quantities on each of two points plus three coordinates; form 3 below
    // has three quantities per point and gives nine.
    EXPECT_EQ(expect_small_differences(g2, "g=", 1e-8), 7);
    const std::string s2 = test::capture_stdout([&] { xc_c6_form2_check_second(qj, qi, R1, R2, ne, 16.0); });
    EXPECT_EQ(expect_small_differences(s2, "g=", 1e-8), 4);
    EXPECT_EQ(test::count_of(s2, "h= "), 4);
    const std::string h2 = test::capture_stdout([&] { xc_c6_form2_check_hessian(qj, qi, R1, R2, ne, 16.0); });
    EXPECT_EQ(expect_small_differences(h2, "f", 1e-8), 9);
  }
  const std::string g3 = test::capture_stdout([&] { xc_c6_form3_check_gradient(qj, qi, rA, R2); });
  EXPECT_EQ(expect_small_differences(g3, "g=", 1e-8), 9);
  const std::string s3 = test::capture_stdout([&] { xc_c6_form3_check_second(qj, qi, rA, R2); });
  EXPECT_EQ(expect_small_differences(s3, "g=", 1e-8), 6);
  EXPECT_EQ(test::count_of(s3, "h= "), 6);
  const std::string h3 = test::capture_stdout([&] { xc_c6_form3_check_hessian(qj, qi, rA, R2); });
  EXPECT_EQ(expect_small_differences(h3, "f", 1e-8), 9);
  EXPECT_EQ(test::count_of(h3, "max1="), 1);
  // The coordinates passed to the form 3 checks must come back with their old value.
  EXPECT_EQ(rA[0], 0.2);
}

// ---------------------------------------------------------------- parameters

TEST(C6Kernel, NonPositiveDampingLengthStopsTheRun) {
  c6_params prm = test::c6_test_params();
  prm.a = 0.0;
  // A rejected parameter ends the process, so the check runs in a child whose exit status and
  // output can be examined.
  const test::ChildResult r = test::run_in_child([&] { xc_c6_check_params(1, 0, 0, prm); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("damping length 0 is not a positive number"), std::string::npos);
  // Form 3 and form 2 with variants 0..2 and modes 0, 1 do not read a.
  EXPECT_EQ(test::run_in_child([&] { xc_c6_check_params(3, 0, 0, prm); }).status, 0);
  EXPECT_EQ(test::run_in_child([&] { xc_c6_check_params(2, 1, 2, prm); }).status, 0);
  // Variant 3 builds its kernel from a, so the zero length that variant 2 accepts is refused here.
  EXPECT_EQ(test::run_in_child([&] { xc_c6_check_params(2, 1, 3, prm); }).status, 1);
  // The length is made valid again so that the next two results depend on s alone: mode 2 refuses
  // a negative s, mode 1 accepts it.
  prm.a = 4.0;
  prm.s = -1.0;
  EXPECT_EQ(test::run_in_child([&] { xc_c6_check_params(4, 2, 4, prm); }).status, 1);
  EXPECT_EQ(test::run_in_child([&] { xc_c6_check_params(4, 1, 4, prm); }).status, 0);
}

} // namespace
}  // namespace c6_kernel_test
} // namespace talvero
