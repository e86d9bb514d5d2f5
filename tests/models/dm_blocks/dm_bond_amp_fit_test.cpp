// Bond amplitude fit: residual blocks built from known amplitudes, pi
// vectors and angles (atom blocks A + T B T of the pair sums) are fitted
// back exactly, for every pair kind from any start and for a molecule at
// its fixed point; closed-form cases of the s-s update; the canonical form.
#include "models/dm_blocks/dm_bond_amp_fit.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_hybrid_angles.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_bond_amp_fit_test {

// Atom blocks of the bond parameters t at the angles theta.
std::vector<double> atom_blocks(const std::vector<double>& t, const double* theta,
                                const double* R, const int* L, int n) {
  int lb = 0;
  for (int a = 0; a < n; ++a) lb += L[a] ? 10 : 1;
  std::vector<double> S(2 * lb, 0.0), H(lb);
  dm_hybrid_pair_sums(S.data(), t.data(), R, L, n);
  for (int a = 0, o = 0, p = 0; a < n; o += L[a] ? 10 : 1, ++a) {
    if (L[a])
      dm_hybrid_block(H.data() + o, S.data() + 2 * o, S.data() + 2 * o + 10, theta[p++]);
    else
      H[o] = S[2 * o];
  }
  return H;
}
// Pi part of a on the bond from R1 to R2.
std::vector<double> pi_part(const double* a, const double* R1, const double* R2) {
  double u[3];
  dm_bond_unit_zxy(u, R1, R2);
  std::vector<double> X(10, 0.0);
  dm_pi_part_add(X.data(), a, u);
  return X;
}

TEST(DmBondAmpFit, TwoAtomPairsRecoverTheirParameters) {
  const double R[6] = {0.1, -0.2, 0.3, 0.9, 1.1, 2.0};
  const double theta[2] = {0.9, 1.2};
  struct Case {
    int L[2];
    std::vector<double> truth, start;
  };
  const Case cases[] = {
      {{0, 0}, {0.8}, {0.3}},
      {{1, 0}, {0.7}, {1.4}},
      {{0, 1}, {0.6}, {0.2}},
      {{1, 1}, {0.9, 0.3, -0.4, 0.2}, {0.5, -0.1, 0.2, 0.6}},
      {{1, 1}, {0.9, 0.0, 0.0, 0.0}, {0.5, 0.3, 0.2, 0.1}}};
  for (const Case& c : cases) {
    const bool pp = c.L[0] && c.L[1];
    // Residuals: the blocks of the start minus those of the truth.
    const double* th = c.L[0] ? theta : theta + 1;
    const std::vector<double> Y = atom_blocks(c.truth, th, R, c.L, 2),
                              M = atom_blocks(c.start, th, R, c.L, 2);
    std::vector<double> Hr(Y.size());
    for (std::size_t e = 0; e < Y.size(); ++e) Hr[e] = M[e] - Y[e];
    const double u[2] = {0.7, 1.3}, T[2] = {5.0, 0.0}, w[3] = {0.0, 0.0, 0.0};
    std::vector<double> t = c.start;
    dm_bond_amp_sweep(Hr.data(), t.data(), th, T, R, u, w, c.L, 2);
    EXPECT_NEAR(t[0], c.truth[0], 1e-13);
    if (!pp) continue;
    const std::vector<double> X = pi_part(t.data() + 1, R + 3, R),
                              X0 = pi_part(c.truth.data() + 1, R + 3, R);
    for (int e = 0; e < 10; ++e) EXPECT_NEAR(X[e], X0[e], 1e-13);
    // Aligned with the truth, the vector itself comes back.
    dm_bond_params_canonical(t.data(), c.truth.data(), R, c.L, 2);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(t[k], c.truth[k], 1e-12);
  }
}

TEST(DmBondAmpFit, MoleculeAtItsFixedPoint) {
  // O, H, O, H: pairs (1,0), (2,0) with a pi vector, (2,1), (3,0), (3,1),
  // (3,2); amplitude targets at the true squares with weight.
  const int L[4] = {1, 0, 1, 0};
  const double R[12] = {0.0, 0.1, -0.05, 1.75, 0.2, 0.1, 0.3, 2.55, 0.4, -0.5, 2.9, 1.6};
  const double theta[2] = {1.0, 0.95};
  const std::vector<double> truth = {0.7, 0.9, 0.2, -0.3, 0.25, 0.1, 0.6, 0.15, 0.3};
  const std::vector<double> Hr(22, 0.0);
  const double u[4] = {1.0, 0.5, 0.8, 1.2};
  std::vector<double> T, w;
  for (int k : {0, 1, 5, 6, 7, 8}) T.push_back(truth[k] * truth[k]);
  T.insert(T.begin() + 2, 0.0);
  w = {0.3, 0.4, 0.0, 0.0, 0.2, 0.1, 0.5, 0.6};
  std::vector<double> t = truth;
  dm_bond_amp_sweep(Hr.data(), t.data(), theta, T.data(), R, u, w.data(), L, 4);
  for (int k : {0, 1, 5, 6, 7, 8}) EXPECT_NEAR(t[k], truth[k], 1e-13) << k;
  const std::vector<double> X = pi_part(t.data() + 2, R + 6, R), X0 = pi_part(truth.data() + 2, R + 6, R);
  for (int e = 0; e < 10; ++e) EXPECT_NEAR(X[e], X0[e], 1e-13);
}

TEST(DmBondAmpFit, ClosedFormsAndCanonicalForm) {
  // s-s pair: no atom weights gives sqrt(T), or 0 for a negative target;
  // no pair weight and residuals -c gives sqrt(c) or 0, whatever t was.
  double t = 3.0;
  dm_amp_ss(&t, 0.49, 1.0, 2.0, -1.0, 0.0, 0.0);
  EXPECT_NEAR(t, 0.7, 1e-15);
  dm_amp_ss(&t, -0.49, 1.0, 2.0, -1.0, 0.0, 0.0);
  EXPECT_EQ(t, 0.0);
  for (const double c : {0.36, -0.2}) {
    const int L[2] = {0, 0};
    const double R[6] = {0, 0, 0, 0, 0, 1.5}, u[2] = {1, 2}, T[1] = {9.0}, w[1] = {0.0};
    double tt = 2.5;
    const double Hr[2] = {tt * tt - c, tt * tt - c};
    dm_bond_amp_sweep(Hr, &tt, nullptr, T, R, u, w, L, 2);
    EXPECT_NEAR(tt, c > 0 ? 0.6 : 0.0, 1e-15);
  }
  // Canonical form: non-negative amplitudes; with a reference both
  // products become non-negative and the pi part is kept.
  const int L[3] = {1, 1, 0};
  const double R[9] = {0, 0, 0, 0.4, -0.3, 1.9, 1.5, 0.2, 0.1};
  std::vector<double> p = {-0.8, 0.3, -0.5, 0.2, -0.4, 0.6};
  const std::vector<double> ref = {0.1, -0.2, 0.6, 0.1, 0.0, 0.0};
  const std::vector<double> X0 = pi_part(p.data() + 1, R + 3, R);
  dm_bond_params_canonical(p.data(), nullptr, R, L, 3);
  EXPECT_EQ(p[0], 0.8);
  EXPECT_EQ(p[4], 0.4);
  dm_bond_params_canonical(p.data(), ref.data(), R, L, 3);
  double uu[3];
  dm_bond_unit_zxy(uu, R, R + 3);
  const double au = p[1] * uu[0] + p[2] * uu[1] + p[3] * uu[2],
               ru = ref[1] * uu[0] + ref[2] * uu[1] + ref[3] * uu[2];
  EXPECT_GE(ru * au, 0.0);
  EXPECT_GE(ref[1] * p[1] + ref[2] * p[2] + ref[3] * p[3] - ru * au, 0.0);
  const std::vector<double> X = pi_part(p.data() + 1, R + 3, R);
  for (int e = 0; e < 10; ++e) EXPECT_NEAR(X[e], X0[e], 1e-15);
}

TEST(DmBondAmpFit, UpdateFromStoredDensityBlocks) {
  // An s-p pair whose stored blocks D = 0.2 h h^T (p-atom) and 0.2 (s-atom)
  // make 2D - D^2 the blocks of t = 0.6 (h the hybrid at angle 0.9): with
  // F = D^2 - 2D the update recovers 0.6 from any start, also with the
  // traces imposed (they are those of D); without flags it sees no
  // residual and, with no pair weight, gives 0.
  test::init_runtime(4, 1);
  const int L[2] = {1, 0};
  const double R[6] = {0.2, 0.1, -0.3, 1.0, -0.4, 1.5}, theta = 0.9;
  double u[3], h[4];
  dm_bond_unit_zxy(u, R, R + 3);
  h[0] = std::cos(theta);
  for (int k = 0; k < 3; ++k) h[k + 1] = std::sin(theta) * u[k];
  const double n_el[2] = {0.2, 0.2}, wa[2] = {1.0, 0.6}, T[1] = {2.0}, w[1] = {0.0};
  for (const int mode : {2, 10, 0}) {
    std::vector<double> p = {theta, 1.1};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j) p.push_back(0.2 * h[i] * h[j]);
    p.push_back(0.2);
    dm_bond_amp_update(p.data(), T, n_el, R, wa, w, L, 2, mode);
    EXPECT_NEAR(p[1], mode ? 0.6 : 0.0, 1e-14) << mode;
  }
  // Only s-atoms: hard traces give the targets; with a penalty x each atom
  // solves b X^3 + (1 + b h) X = n - 1, b = 2x/w, h the sum of its t^2.
  const int Ls[3] = {0, 0, 0};
  const double Rs[9] = {0, 0, 0, 1.4, 0, 0, 0, 1.6, 0.3}, ps[3] = {0.5, 0.3, 0.8},
               ns[3] = {1.2, 0.7, 0.9}, ws[3] = {1.0, 2.0, 0.5};
  double D[3];
  dm_density_blocks(D, ps, ns, Rs, ws, Ls, 0.0, 3);
  for (int a = 0; a < 3; ++a) EXPECT_EQ(D[a], ns[a]);
  dm_density_blocks(D, ps, ns, Rs, ws, Ls, 0.25, 3);
  const double hs[3] = {0.25 + 0.09, 0.25 + 0.64, 0.09 + 0.64};
  for (int a = 0; a < 3; ++a) {
    const double b = 0.5 / ws[a], X = D[a] - 1;
    EXPECT_NEAR(b * X * X * X + (1 + b * hs[a]) * X, ns[a] - 1, 1e-14) << a;
  }
}

TEST(DmBondAmpFit, ParametersFromPairMoments) {
  // O, H, O: pairs (1,0) s-p, (2,0) p-p, (2,1) s-p; moments 1, 2, 1.
  test::init_runtime(4, 1);
  const int L[3] = {1, 0, 1};
  const double R[9] = {0, 0, 0, 1.8, 0.3, 0, 0.2, 0.4, 2.4}, m[4] = {0.49, 0.81, 0.3, 0.36};
  const double third = 1.0471975511965976;
  // Mode 0: two angles, then t, (t, a), t.
  std::vector<double> p0 = {0.9, 1.2, 0.5, 0.8, 0.1, -0.2, 0.3, 0.4};
  dm_params_convert(p0.data(), m, R, L, 3, 0);
  EXPECT_EQ(p0[0], third);
  EXPECT_EQ(p0[1], third);
  EXPECT_NEAR(p0[2], 0.7, 1e-15);
  EXPECT_NEAR(p0[3], 0.9, 1e-15);
  EXPECT_NEAR(p0[7], 0.6, 1e-15);
  // Mode 1: (t, theta), (t, theta_j, theta_i, a), (t, theta).
  std::vector<double> p1 = {0.5, 0.9, 0.8, 1.1, 1.3, 0.1, -0.2, 0.3, 0.4, 1.0};
  dm_params_convert(p1.data(), m, R, L, 3, 1);
  for (int k : {1, 3, 4, 9}) EXPECT_EQ(p1[k], third) << k;
  EXPECT_NEAR(p1[0], 0.7, 1e-15);
  EXPECT_NEAR(p1[2], 0.9, 1e-15);
  EXPECT_NEAR(p1[8], 0.6, 1e-15);
}

} // namespace dm_bond_amp_fit_test
} // namespace talvero
