/*
 * Checks the relativistic one-electron matrix builders against identities and finite differences
 * instead of stored numbers. Each basis fixes the small-component contraction as a known multiple
 * of the large one, so the expected blocks follow from the non-relativistic matrices. The gradient
 * tests contract a matrix with a random density, move one coordinate at a time and compare the
 * difference quotient with the analytic derivative; the second-derivative test then differences
 * those gradients. All of this relies on the basis seeing coordinate changes made in the vector it
 * was built from. Matrices are packed triangles unless noted, with the parts of a block form
 * stored one after another.
 */
#include "integrals/one_electron/relativistic_matrices.hpp"

#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <utility>
#include <vector>

namespace talvero {
namespace relativistic_matrices_test {
namespace {

class RelativisticMatrices : public ::testing::Test {
protected:
  // Runs before every test body, so the runtime is set up before the first basis is built.
  void SetUp() override { test::init_runtime(64, 4); }
};

struct RelShell {
  int L;
  double ratio; // small-component coefficient over the large one
  // Pairs of exponent and large-component coefficient, in that order.
  std::vector<std::pair<double, double>> prims;
};

// split: the j = l + 1/2 contractions (sets 3 and 4) differ from the
// j = l - 1/2 ones for l > 0; otherwise they are equal.
shell_set_rec* make_rel_set(const std::vector<RelShell>& shells, bool split = false,
                            int four = 1) {
  // Coefficient sets 0 and 1 are the large and small contractions of one j, sets 2 and 3 those of
  // the other. The small ones are always derived from the large ones through the ratio, which is
  // what makes the expected matrices computable in closed form.
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    shell_input_rec& s = in[k];
    s = shell_input_rec{};
    s.L = shells[k].L;
    s.n = static_cast<int>(shells[k].prims.size());
    for (int p = 0; p < s.n; ++p) {
      s.exponent[p] = shells[k].prims[p].first;
      s.coef[0][p] = shells[k].prims[p].second;
      s.coef[1][p] = shells[k].ratio * shells[k].prims[p].second;
      // With split on and l > 0, the first two primitives get factors 1.3 and 1.6. The factor
      // varies with p, so a contraction of several primitives changes shape and not just scale.
      // For s shells there is a single j, hence no split.
      const double f = split && s.L > 0 ? 1.0 + 0.3 * (p + 1) : 1.0;
      s.coef[2][p] = f * s.coef[0][p];
      // Built from set 1 and not from set 2, so with split on the small-to-large ratio of these
      // sets varies from primitive to primitive and the simple lambda relations no longer hold.
      s.coef[3][p] = (split && s.L > 0 ? 0.7 : 1.0) * s.coef[1][p];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), four);
}

// Three atoms, s p d shells; the small contraction of shell k is ratio_k
// times its large one (scale multiplies every ratio; uniform sets them all
// to scale).
struct RelBasis {
  // The basis is built on this storage, and the finite-difference tests write new positions here
  // and expect the next matrix build to use them. Keep the vector at its size and do not reassign
  // it while the basis is in use.
  std::vector<double> coords;
  basis_rec* basis = nullptr;
  std::vector<double> lambda; // per function, the ratio of its shell

  RelBasis(std::vector<double> xyz, double scale, double c, bool uniform = false,
           bool split = false)
      : coords(std::move(xyz)) {
    std::vector<RelShell> heavy = {{0, 0.9 * scale, {{5.0, 0.4}, {1.2, 0.7}}},
                                         {0, 1.3 * scale, {{0.35, 1.0}}},
                                         {1, 0.6 * scale, {{2.1, 0.5}, {0.5, 0.8}}},
                                         {2, 1.1 * scale, {{0.8, 1.0}}}};
    std::vector<RelShell> light = {{0, 1.2 * scale, {{3.0, 0.3}, {0.6, 0.9}}},
                                   {1, 0.8 * scale, {{0.6, 1.0}}}};
    // Replaces the per-shell ratios by one common value. This must come before the sets are built,
    // since the ratio is folded into the coefficients there.
    if (uniform) {
      for (RelShell& s : heavy) s.ratio = scale;
      for (RelShell& s : light) s.ratio = scale;
    }
    const shell_set_rec* sets[2] = {make_rel_set(heavy, split), make_rel_set(light, split)};
    // The atom count follows from the coordinates, so the same constructor serves the two-atom
    // case.
    const int natom = static_cast<int>(coords.size() / 3);
    std::vector<int> index(natom);
    // Atom 0 takes the heavy set and all others the light one. Three atoms give 10 + 4 + 4 = 18
    // functions, so a packed triangle has 171 elements.
    for (int a = 0; a < natom; ++a) index[a] = a == 0 ? 0 : 1;
    basis = bas_build(natom, index.data(), sets, coords.data());
    // The speed of light is a property of the basis; it has to be set before a matrix that depends
    // on it is built.
    basis->c137 = c;
    // Follows the order of the basis functions: atoms, then shells, then the 2l + 1 components.
    // The heavy atom gives 0.9, 1.3, three times 0.6 and five times 1.1 at scale 1. A different
    // order here would pair functions with the wrong ratio.
    for (int a = 0; a < natom; ++a) {
      const auto& list = a == 0 ? heavy : light;
      for (const RelShell& s : list)
        for (int m = 0; m < 2 * s.L + 1; ++m) lambda.push_back(s.ratio);
    }
  }
  int n() const { return basis->nf; }
  std::size_t U() const { return static_cast<std::size_t>(n()) * (n() + 1) / 2; }
};

// The atoms lie in general position, with no shared plane of symmetry along the axes, so x, y and
// z entries differ and swapped components show up.
const std::vector<double> kThree = {0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5};

// Index into a packed lower triangle stored by rows; the order of the arguments does not matter.
// For example, (2, 1) and (1, 2) both give 3 + 1 = 4.
std::size_t tri(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j
                : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

// Full-matrix trace sum D_mn A_mn of two packed symmetric matrices.
double trace_of_product(const double* D, const double* A, int n) {
  double s = 0.0;
  // Each packed element is visited once, so an off-diagonal one counts twice to stand for its
  // mirror image. For n = 2 the sum is D00 A00 + 2 D10 A10 + D11 A11.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * D[tri(i, j)] * A[tri(i, j)];
  return s;
}

// A fixed seed gives the same density on every run with a given standard library, so a failure can
// be reproduced.
std::vector<double> random_packed(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (double& x : D) x = u(g);
  return D;
}

// Every block and summed matrix against the non-relativistic overlap,
// kinetic and dipole matrices: with small contraction lambda times the large
// one, T_SL = l_m T, T_LS = T l_n, T_SS = l_m l_n T.
TEST_F(RelativisticMatrices, BlocksFollowNonRelativisticMatrices) {
  const double c = 3.7;
  RelBasis rb(kThree, 1.0, c);
  const int n = rb.n();
  const std::size_t U = rb.U();
  // Form 1 of a builder returns the sum of the parts, form 2 the parts themselves: large then
  // small for the overlap, three large then three small components for the dipoles. The kinetic
  // form 2 is a full n x n matrix because c T_LS is not symmetric when the ratios differ.
  std::vector<double> S(U), T(U), M(3 * U), Sr(2 * U), S1(U), K1(U), K2(n * n), Mr(6 * U),
      M1(3 * U);
  int1e_overlap(S.data(), rb.basis, 1e-30);
  int1e_kinetic(T.data(), rb.basis, 1e-30);
  int1e_dipole(M.data(), rb.basis, 1e-30);
  int1e_overlap_rel(Sr.data(), rb.basis, 2, 1e-30);
  int1e_overlap_rel(S1.data(), rb.basis, 1, 1e-30);
  int1e_kinetic_rel(K1.data(), rb.basis, 1, 1e-30);
  int1e_kinetic_rel(K2.data(), rb.basis, 2, 1e-30);
  int1e_moments_rel(Mr.data(), rb.basis, 2, 1e-30);
  int1e_moments_rel(M1.data(), rb.basis, 1, 1e-30);
  const auto& l = rb.lambda;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t e = tri(i, j);
      const double t = T[e];
      EXPECT_NEAR(Sr[e], S[e], 1e-13);
      // The small part of the overlap is half the kinetic matrix, scaled by both ratios. For the
      // two heavy s shells this is 0.5 * 0.9 * 1.3 = 0.585 times T.
      EXPECT_NEAR(Sr[U + e], 0.5 * l[i] * l[j] * t, 1e-12);
      EXPECT_NEAR(S1[e], Sr[e] + Sr[U + e], 1e-12);
      // The linear term comes from the two off-diagonal blocks, the quadratic one from T_SS. For
      // the heavy s pair at c = 3.7 they are 8.14 T and 16.02 T, close enough in size that an
      // error in either is visible.
      EXPECT_NEAR(K1[e], c * (l[i] + l[j]) * t - c * c * l[i] * l[j] * t, 1e-11);
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(Mr[k * U + e], M[k * U + e], 1e-12);
        EXPECT_NEAR(M1[k * U + e], Mr[k * U + e] + Mr[(3 + k) * U + e], 1e-12);
      }
    }
  // Dense c T_LS: row large, column small.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      EXPECT_NEAR(K2[p + static_cast<std::size_t>(n) * q], c * l[q] * T[tri(p, q)], 1e-11);
}

// With the small contraction 1/c times the large one, K equals T for any c
// and S tends to the non-relativistic overlap as T/(2c^2).
TEST_F(RelativisticMatrices, LargeSpeedOfLightGivesNonRelativisticMatrices) {
  for (double c : {137.0359895, 1.0e4}) {
    // The uniform ratio 1/c gives c (2/c) T - c^2 (1/c^2) T = 2T - T = T, whatever the shell.
    RelBasis rb(kThree, 1.0 / c, c, true);
    const std::size_t U = rb.U();
    std::vector<double> S(U), T(U), S1(U), K1(U);
    int1e_overlap(S.data(), rb.basis, 1e-30);
    int1e_kinetic(T.data(), rb.basis, 1e-30);
    int1e_overlap_rel(S1.data(), rb.basis, 1, 1e-30);
    int1e_kinetic_rel(K1.data(), rb.basis, 1, 1e-30);
    double dk = 0.0, ds = 0.0;
    for (std::size_t e = 0; e < U; ++e) {
      dk = std::max(dk, std::fabs(K1[e] - T[e]));
      // The T/(2c^2) term is removed explicitly instead of being neglected. At c = 1e4 it is still
      // 5e-9 T, far above the limit of 1e-13, so a missing small part would be detected.
      ds = std::max(ds, std::fabs(S1[e] - S[e] - T[e] / (2.0 * c * c)));
    }
    EXPECT_LT(dk, 1e-8);
    EXPECT_LT(ds, 1e-13);
  }
}

// Moving the molecule by v adds v_k times each overlap part to the dipoles.
TEST_F(RelativisticMatrices, TranslationShiftsDipolesByOverlap) {
  const double v[3] = {0.3, -0.7, 1.1};
  RelBasis a(kThree, 1.0, 2.0);
  std::vector<double> moved = kThree;
  // Coordinates run x, y, z per atom, so k % 3 picks the direction and every atom moves by the
  // same vector.
  for (int k = 0; k < 9; ++k) moved[k] += v[k % 3];
  RelBasis b(moved, 1.0, 2.0);
  const std::size_t U = a.U();
  std::vector<double> Sa(2 * U), Ma(6 * U), Mb(6 * U);
  int1e_overlap_rel(Sa.data(), a.basis, 2, 1e-30);
  int1e_moments_rel(Ma.data(), a.basis, 2, 1e-30);
  int1e_moments_rel(Mb.data(), b.basis, 2, 1e-30);
  // The overlap does not change under a common shift, so the one of the unmoved molecule serves.
  // Large and small dipoles are tested separately, each with its own overlap part, because errors
  // that cancel in the sum would otherwise pass.
  for (int k = 0; k < 3; ++k)
    for (std::size_t e = 0; e < U; ++e) {
      EXPECT_NEAR(Mb[k * U + e], Ma[k * U + e] + v[k] * Sa[e], 1e-11);
      EXPECT_NEAR(Mb[(3 + k) * U + e], Ma[(3 + k) * U + e] + v[k] * Sa[U + e], 1e-11);
    }
}

// Second moments: the large parts are the non-relativistic second-moment
// matrices (XX, YY, ZZ, XY, XZ, YZ), the summed form adds the small parts,
// and moving the molecule by v adds v_a M_b + v_b M_a + v_a v_b S to each
// part, with the dipole and overlap parts of the relativistic builders.
TEST_F(RelativisticMatrices, SecondMomentsFollowDipolesAndOverlap) {
  const double v[3] = {0.3, -0.7, 1.1};
  RelBasis a(kThree, 1.0, 2.0);
  std::vector<double> moved = kThree;
  for (int k = 0; k < 9; ++k) moved[k] += v[k % 3];
  RelBasis b(moved, 1.0, 2.0);
  const std::size_t U = a.U();
  std::vector<double> S(2 * U), M(6 * U), Q(12 * U), Q1(6 * U), Qb(12 * U), N(6 * U);
  int1e_overlap_rel(S.data(), a.basis, 2, 1e-30);
  int1e_moments_rel(M.data(), a.basis, 2, 1e-30);
  int1e_second_moments_rel(Q.data(), a.basis, 2, 1e-30);
  int1e_second_moments_rel(Q1.data(), a.basis, 1, 1e-30);
  int1e_second_moments_rel(Qb.data(), b.basis, 2, 1e-30);
  int1e_second_moments(a.basis, N.data(), 1e-30);
  // The two Cartesian directions of each stored component: k = 3 is (0, 1), or XY, and k = 5 is
  // (1, 2), or YZ.
  const int first[6] = {0, 1, 2, 0, 0, 1}, second[6] = {0, 1, 2, 1, 2, 2};
  double small = 0.0;
  for (int k = 0; k < 6; ++k) {
    const int p = first[k], q = second[k];
    for (std::size_t e = 0; e < U; ++e) {
      EXPECT_NEAR(Q[k * U + e], N[k * U + e], 1e-12) << k;
      EXPECT_NEAR(Q1[k * U + e], Q[k * U + e] + Q[(6 + k) * U + e], 1e-12) << k;
      for (int part = 0; part < 2; ++part) {
        // Start of the three dipole matrices of this part: offset 0 for the large one, 3U for the
        // small one.
        const double* m = M.data() + 3 * part * U;
        // Expands (r_p + v_p)(r_q + v_q). For a diagonal component p equals q, so the two middle
        // terms coincide and give 2 v_p M_p.
        const double shifted = Q[(6 * part + k) * U + e] + v[p] * m[q * U + e] +
                               v[q] * m[p * U + e] + v[p] * v[q] * S[part * U + e];
        EXPECT_NEAR(Qb[(6 * part + k) * U + e], shifted, 1e-10) << k << " " << part;
      }
      small = std::max(small, std::fabs(Q[(6 + k) * U + e]));
    }
  }
  // Ensures that the small parts really contribute; if they were all zero, the check of the summed
  // form would say nothing about them.
  EXPECT_GT(small, 0.1);
}

// Central differences of density traces of the matrix builders.
struct FiniteDifference {
  // Held by reference, because the steps must change the coordinates the basis was built on and
  // not those of a copy.
  RelBasis& rb;
  double h = 1e-4;
  // The callable takes no arguments and must rebuild its matrix on every call, twice per
  // coordinate, or 18 times for three atoms.
  template <class F>
  std::vector<double> gradient(F&& energy) {
    std::vector<double> g(rb.coords.size());
    for (std::size_t x = 0; x < g.size(); ++x) {
      const double x0 = rb.coords[x];
      rb.coords[x] = x0 + h;
      const double ep = energy();
      rb.coords[x] = x0 - h;
      const double em = energy();
      // Puts back the saved value instead of adding h again, so no rounding error builds up and
      // the next coordinate starts from the original geometry.
      rb.coords[x] = x0;
      g[x] = (ep - em) / (2 * h);
    }
    return g;
  }
};

TEST_F(RelativisticMatrices, GradientsMatchFiniteDifferences) {
  const double c = 2.5;
  RelBasis rb(kThree, 1.0, c);
  const int n = rb.n();
  const std::size_t U = rb.U();
  const std::size_t N3 = rb.coords.size();
  const std::vector<double> D = random_packed(n, 7);
  std::vector<double> D2 = D; // block form: D_LL then D_SS
  const std::vector<double> Ds = random_packed(n, 11);
  D2.insert(D2.end(), Ds.begin(), Ds.end());
  // A full random matrix, not a symmetric one, so that both triangles of T_LS are tested
  // independently.
  std::vector<double> P(static_cast<std::size_t>(n) * n);
  {
    std::mt19937 g(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (double& x : P) x = u(g);
  }
  FiniteDifference fd{rb};
  // Scratch shared by the four energies below and large enough for each: 2U elements for the block
  // overlap, n^2 for the dense kinetic block. Every energy refills it before taking its trace.
  std::vector<double> work(6 * U + static_cast<std::size_t>(n) * n);

  const auto s1 = fd.gradient([&] {
    int1e_overlap_rel(work.data(), rb.basis, 1, 1e-30);
    return trace_of_product(D.data(), work.data(), n);
  });
  const auto k1 = fd.gradient([&] {
    int1e_kinetic_rel(work.data(), rb.basis, 1, 1e-30);
    return trace_of_product(D.data(), work.data(), n);
  });
  const auto s2 = fd.gradient([&] {
    int1e_overlap_rel(work.data(), rb.basis, 2, 1e-30);
    // The trace helper handles one packed triangle, so the large and small blocks are contracted
    // separately and added.
    return trace_of_product(D2.data(), work.data(), n) + trace_of_product(D2.data() + U, work.data() + U, n);
  });
  const auto k2 = fd.gradient([&] {
    int1e_kinetic_rel(work.data(), rb.basis, 2, 1e-30);
    double e = 0.0;
    // All n^2 elements are stored, so no weight for off-diagonal elements applies here.
    for (std::size_t k = 0; k < P.size(); ++k) e += P[k] * work[k];
    return 2.0 * e; // both off-diagonal blocks of the four-component operator
  });

  std::vector<double> g(N3);
  const auto check = [&](const std::vector<double>& ref, auto&& build) {
    // Clearing first makes the result independent of whether a builder overwrites its output or
    // adds to it.
    std::fill(g.begin(), g.end(), 0.0);
    build(g.data());
    // Matrix elements depend on relative positions, so the gradient summed over the atoms must
    // vanish in each direction. This test is much tighter than the finite differences, which carry
    // an error of order h^2.
    double sum[3] = {0, 0, 0};
    for (std::size_t x = 0; x < N3; ++x) {
      EXPECT_NEAR(g[x], ref[x], 2e-7 * (1.0 + std::fabs(ref[x])));
      sum[x % 3] += g[x];
    }
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-10);
  };
  check(s1, [&](double* out) { int1e_overlap_rel_grad(out, D.data(), rb.basis, 1, 1e-30); });
  check(k1, [&](double* out) { int1e_kinetic_rel_grad(out, D.data(), rb.basis, 1, 1e-30); });
  check(s2, [&](double* out) { int1e_overlap_rel_grad(out, D2.data(), rb.basis, 2, 1e-30); });
  check(k2, [&](double* out) { int1e_kinetic_rel_grad(out, P.data(), rb.basis, 2, 1e-30); });

  // The first-derivative matrices traced with D give the same gradients;
  // a window of one atom gives that atom's rows.
  for (int which = 0; which < 2; ++which) {
    // One packed matrix per coordinate, in the order 3 * atom + direction.
    std::vector<double> dm(N3 * U);
    if (which == 0)
      int1e_overlap_rel_deriv1(dm.data(), rb.basis, 0, 3, 1e-30);
    else
      int1e_kinetic_rel_deriv1(dm.data(), rb.basis, 0, 3, 1e-30);
    const auto& ref = which == 0 ? s1 : k1;
    for (std::size_t x = 0; x < N3; ++x)
      EXPECT_NEAR(trace_of_product(D.data(), dm.data() + x * U, n), ref[x], 2e-7 * (1.0 + std::fabs(ref[x])));
    std::vector<double> one(3 * U);
    if (which == 0)
      int1e_overlap_rel_deriv1(one.data(), rb.basis, 1, 1, 1e-30);
    else
      int1e_kinetic_rel_deriv1(one.data(), rb.basis, 1, 1, 1e-30);
    // Atom 1 owns matrices 3 to 5 of the full set. The comparison is exact, so a window must not
    // change the arithmetic of any element.
    for (std::size_t e = 0; e < 3 * U; ++e) EXPECT_EQ(one[e], dm[3 * U + e]);
  }
}

TEST_F(RelativisticMatrices, SecondDerivativesMatchGradientDifferences) {
  RelBasis rb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7}, 1.0, 2.5);
  const int n = rb.n();
  const std::size_t N3 = rb.coords.size();
  const std::vector<double> D = random_packed(n, 3);
  for (int which = 0; which < 2; ++which) {
    // The packed triangle of a 6 x 6 matrix for two atoms, 21 elements.
    std::vector<double> H(N3 * (N3 + 1) / 2, 0.0);
    if (which == 0)
      int1e_overlap_rel_second_deriv(H.data(), D.data(), rb.basis, 1, 1e-30);
    else
      int1e_kinetic_rel_hess(H.data(), D.data(), rb.basis, 1, 1e-30);
    const double h = 1e-4;
    // Differences the analytic gradients, which the gradient test checks on their own. Running
    // over the full square compares each off-diagonal element twice, once for either order of
    // differentiation.
    for (std::size_t y = 0; y < N3; ++y) {
      std::vector<double> gp(N3, 0.0), gm(N3, 0.0);
      const double y0 = rb.coords[y];
      rb.coords[y] = y0 + h;
      (which == 0 ? int1e_overlap_rel_grad : int1e_kinetic_rel_grad)(gp.data(), D.data(),
                                                                      rb.basis, 1, 1e-30);
      rb.coords[y] = y0 - h;
      (which == 0 ? int1e_overlap_rel_grad : int1e_kinetic_rel_grad)(gm.data(), D.data(),
                                                                      rb.basis, 1, 1e-30);
      rb.coords[y] = y0;
      for (std::size_t x = 0; x < N3; ++x) {
        const double ref = (gp[x] - gm[x]) / (2 * h);
        EXPECT_NEAR(H[tri(static_cast<int>(x), static_cast<int>(y))], ref,
                    3e-7 * (1.0 + std::fabs(ref)));
      }
    }
  }
}

TEST_F(RelativisticMatrices, DipoleDerivativesMatchFiniteDifferences) {
  RelBasis rb(kThree, 1.0, 2.5);
  const int n = rb.n();
  const std::size_t U = rb.U();
  const std::size_t N3 = rb.coords.size();
  const std::vector<double> D = random_packed(n, 13);
  // The gradient of dipole component k fills the nine values from k * N3 on. Its sum over the
  // atoms need not vanish, since a dipole changes when the molecule moves.
  std::vector<double> out(3 * N3);
  int1e_dipole_rel_grad(out.data(), D.data(), rb.basis, 1e-30);
  std::vector<double> M(3 * U);
  FiniteDifference fd{rb};
  for (int k = 0; k < 3; ++k) {
    const auto ref = fd.gradient([&] {
      int1e_moments_rel(M.data(), rb.basis, 1, 1e-30);
      return trace_of_product(D.data(), M.data() + k * U, n);
    });
    for (std::size_t x = 0; x < N3; ++x)
      EXPECT_NEAR(out[k * N3 + x], ref[x], 2e-7 * (1.0 + std::fabs(ref[x])));
  }
}

// Two-component matrices with equal j = l -+ 1/2 contractions are unitary
// transforms of the scalar ones paired with the spin unit matrix: traces and
// Frobenius norms are twice the scalar ones.
TEST_F(RelativisticMatrices, SpinorMatricesAreTransformsOfScalarOnes) {
  // Split stays off here: the scalar relation needs equal contractions for both j of a shell.
  RelBasis rb(kThree, 1.0, 2.5);
  const int n = rb.n(), n2 = 2 * n;
  const std::size_t U = rb.U(), U2 = static_cast<std::size_t>(n2) * (n2 + 1) / 2;
  for (int which = 0; which < 2; ++which) {
    // Complex elements are stored as pairs of real and imaginary parts, hence 2 * U2 doubles.
    std::vector<double> scalar(U), spinor(2 * U2);
    if (which == 0) {
      int1e_overlap_rel(scalar.data(), rb.basis, 1, 1e-30);
      int1e_spinor_matrix(rb.basis, spinor.data(), 1e-30);
    } else {
      int1e_kinetic_rel(scalar.data(), rb.basis, 1, 1e-30);
      int1e_spinor_matrix2(rb.basis, spinor.data(), 1e-30);
    }
    double tr = 0.0, fro = 0.0, tr2 = 0.0, fro2 = 0.0;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i <= j; ++i) {
        const double v = scalar[tri(j, i)];
        if (i == j) tr += v;
        fro += (i == j ? 1.0 : 2.0) * v * v;
      }
    for (int j = 0; j < n2; ++j)
      for (int i = 0; i <= j; ++i) {
        const std::size_t e = static_cast<std::size_t>(j) * (j + 1) / 2 + i;
        const double re = spinor[2 * e], im = spinor[2 * e + 1];
        // A Hermitian matrix has a real diagonal, so the trace can be summed from the real parts.
        if (i == j) {
          tr2 += re;
          EXPECT_NEAR(im, 0.0, 1e-13);
        }
        // The stored triangle gives the full norm, as an element and its conjugate have the same
        // modulus. Trace and norm do not change under a unitary transform, so the phases and order
        // of the spinors need not be known.
        fro2 += (i == j ? 1.0 : 2.0) * (re * re + im * im);
      }
    EXPECT_NEAR(tr2, 2.0 * tr, 1e-10 * (1 + std::fabs(tr)));
    EXPECT_NEAR(fro2, 2.0 * fro, 1e-10 * (1 + fro));
  }
}

TEST_F(RelativisticMatrices, SpinorGradientsMatchFiniteDifferences) {
  // Split is on, so the two j values of each p and d shell use different contractions and a mix-up
  // of the coefficient sets changes the result.
  RelBasis rb(kThree, 1.0, 2.5, false, true);
  const int n2 = 2 * rb.n();
  const std::size_t U2 = static_cast<std::size_t>(n2) * (n2 + 1) / 2;
  std::vector<double> D = random_packed(n2, 19);
  const std::vector<double> Dim = random_packed(n2, 23);
  std::vector<double> Dc(2 * U2);
  for (int j = 0; j < n2; ++j)
    for (int i = 0; i <= j; ++i) {
      const std::size_t e = static_cast<std::size_t>(j) * (j + 1) / 2 + i;
      Dc[2 * e] = D[e];
      // The imaginary part is zero on the diagonal, as a Hermitian density requires.
      Dc[2 * e + 1] = i == j ? 0.0 : Dim[e];
    }
  std::vector<double> M(2 * U2);
  FiniteDifference fd{rb};
  for (int which = 0; which < 2; ++which) {
    const auto ref = fd.gradient([&] {
      if (which == 0)
        int1e_spinor_matrix(rb.basis, M.data(), 1e-30);
      else
        int1e_spinor_matrix2(rb.basis, M.data(), 1e-30);
      double e = 0.0;
      for (int j = 0; j < n2; ++j)
        for (int i = 0; i <= j; ++i) {
          const std::size_t k = static_cast<std::size_t>(j) * (j + 1) / 2 + i;
          // Real part of conj(D) M over the full matrix: an element and its mirror image are
          // conjugates, so their imaginary parts cancel and the real part counts twice.
          e += (i == j ? 1.0 : 2.0) * (Dc[2 * k] * M[2 * k] + Dc[2 * k + 1] * M[2 * k + 1]);
        }
      return e;
    });
    std::vector<double> g(9, 0.0);
    if (which == 0)
      int1e_spinor_grad(g.data(), Dc.data(), rb.basis, 1e-30);
    else
      int1e_spinor_grad2(g.data(), Dc.data(), rb.basis, 1e-30);
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(g[x], ref[x], 2e-7 * (1 + std::fabs(ref[x]))) << x;
  }
}

// The atomic-function metric is X^T S X with S the spinor metric and X the
// block-diagonal matrix of the atoms' atomic two-component functions (the
// first 2 K_a columns of each set's work matrix).
TEST_F(RelativisticMatrices, AtomicSpinorMetricProjectsTheSpinorMetric) {
  std::vector<double> xyz = kThree;
  shell_set_rec* heavy = make_rel_set({{0, 0.9, {{5.0, 0.4}, {1.2, 0.7}}},
                                       {1, 0.6, {{2.1, 0.5}, {0.5, 0.8}}},
                                       {2, 1.1, {{0.8, 1.0}}}},
                                      true, 2);
  shell_set_rec* light = make_rel_set({{0, 1.2, {{3.0, 0.3}, {0.6, 0.9}}}, {1, 0.8, {{0.6, 1.0}}}},
                                      true, 2);
  // Set before the basis is built, because the basis totals depend on it.
  heavy->nf_active = 5; // 10 atomic two-component functions
  light->nf_active = 2;
  const shell_set_rec* sets[2] = {heavy, light};
  const int index[3] = {0, 1, 1};
  basis_rec* basis = bas_build(3, index, sets, xyz.data());
  basis->c137 = 3.0;
  // 5 + 2 + 2 over the three atoms. A wrong count would invalidate every array size below, so the
  // test stops here.
  ASSERT_EQ(basis->nf_active, 9);
  const int n2 = 2 * basis->nf, K2 = 2 * basis->nf_active;
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // 34 rows, two for each of the 9 + 4 + 4 functions, by 18 columns.
  std::vector<double> X(static_cast<std::size_t>(n2) * K2, 0.0); // block diagonal, real
  for (int a = 0; a < 3; ++a) {
    shell_set_rec* s = basis->sets[a];
    const int r = 2 * s->nf, k = 2 * s->nf_active;
    for (int c = 0; c < k; ++c)
      for (int p = 0; p < r; ++p) {
        const double v = u(g);
        s->work[p + static_cast<std::size_t>(r) * c] = v;
        // Both offsets count functions and are doubled for the two spin components. The blocks of
        // the three atoms start at rows 0, 18 and 26 and at columns 0, 10 and 14.
        const std::size_t row = 2 * basis->atom_first[a] + p, col = 2 * basis->atom_active[a] + c;
        X[row + static_cast<std::size_t>(n2) * col] = v;
      }
  }
  std::vector<double> S(static_cast<std::size_t>(n2) * (n2 + 1));
  std::vector<double> A(static_cast<std::size_t>(K2) * (K2 + 1));
  int1e_spinor_matrix(basis, S.data(), 1e-30);
  int1e_spinor_overlap_atomic(basis, A.data(), 1e-30);
  // Reads an element of the full matrix from the stored triangle p <= q; below the diagonal it is
  // the conjugate of the mirror element.
  auto s_at = [&](int p, int q) {
    const std::size_t e = 2 * tri(p, q);
    const std::complex<double> v(S[e], S[e + 1]);
    return p <= q ? v : std::conj(v);
  };
  double worst = 0.0, largest = 0.0;
  for (int b = 0; b < K2; ++b)
    for (int a = 0; a <= b; ++a) {
      std::complex<double> ref = 0.0;
      for (int q = 0; q < n2; ++q) {
        const double xq = X[q + static_cast<std::size_t>(n2) * b];
        // Most of a column of X lies outside its atom's block, and skipping those zeros saves the
        // inner loop without changing the sum.
        if (xq == 0.0) continue;
        for (int p = 0; p < n2; ++p)
          ref += X[p + static_cast<std::size_t>(n2) * a] * s_at(p, q) * xq;
      }
      const std::size_t e = 2 * tri(a, b);
      worst = std::max(worst, std::abs(std::complex<double>(A[e], A[e + 1]) - ref));
      largest = std::max(largest, std::abs(ref));
    }
  // Rules out a vanishing metric, for which the relative limit below would mean nothing.
  EXPECT_GT(largest, 1.0);
  EXPECT_LT(worst, 1e-12 * largest);
}

} // namespace
}  // namespace relativistic_matrices_test
} // namespace talvero
