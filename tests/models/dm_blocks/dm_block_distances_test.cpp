// Rotation-invariant block distances: the frame rotation against closed
// forms (a p function along the vector becomes p_z, a d_z2 function about
// the vector becomes d_z2), the objective's derivatives against central
// differences, the global searches against blocks built by known rotations
// (distance 0, or the rotation-invariant s difference squared), and the
// start counts of the search.
#include "models/dm_blocks/dm_block_distances.hpp"
#include "models/dm_blocks/dm_block_frame.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace dm_block_distances_test {

// Dense D X D^T of a packed w x w block, repacked.
std::vector<double> rotate_packed(const std::vector<double>& A, const double* R, int L) {
  const int w = (L + 1) * (L + 1);
  std::vector<double> D(w * w), out(w * (w + 1) / 2);
  dm_harmonic_rotation(D.data(), R, L);
  auto a = [&](int i, int j) { return i >= j ? A[i * (i + 1) / 2 + j] : A[j * (j + 1) / 2 + i]; };
  for (int i = 0, at = 0; i < w; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = 0;
      for (int k = 0; k < w; ++k)
        for (int l = 0; l < w; ++l) s += D[i + w * k] * a(k, l) * D[j + w * l];
      out[at] = s;
    }
  return out;
}
std::vector<double> some_block(int L, double seed) {
  const int w = (L + 1) * (L + 1);
  std::vector<double> A(w * (w + 1) / 2);
  for (std::size_t k = 0; k < A.size(); ++k) A[k] = std::sin(seed + 1.7 * k) + (k % 3 == 0 ? 0.5 : 0);
  return A;
}
// A rotation: z to the unit vector u, then an angle about z.
void rotation(double* R, double angle) {
  const double u[3] = {0.48, -0.6, 0.64};
  mol_rotation_axis_angle(R, u, angle);
}

TEST(DmBlockDistances, FrameOfABondVector) {
  const double v[3] = {0.3, -1.2, 0.7};
  const double n = std::sqrt(0.09 + 1.44 + 0.49), u[3] = {0.3 / n, -1.2 / n, 0.7 / n};
  // p along v: coefficients (z, x, y) = (u_z, u_x, u_y), against d_z2 about
  // v (from a rotation taking z to u): c1 c2^T becomes the unit at (p_z, d_z2).
  double R[9], D2[81];
  mol_rotation_axis_angle(R, u, 0.0);
  dm_harmonic_rotation(D2, R, 2);
  double X[4 * 9] = {};
  const double c1[4] = {0, u[2], u[0], u[1]};
  for (int i = 0; i < 4; ++i)
    for (int j = 4; j < 9; ++j) X[i + 4 * j] = c1[i] * D2[j + 9 * 4];
  dm_rotate_block_to_axis(X, v, 1, 2);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 9; ++j) EXPECT_NEAR(X[i + 4 * j], i == 1 && j == 4 ? 1.0 : 0.0, 1e-14);
}

TEST(DmBlockDistances, RotationObjectiveDerivatives) {
  for (const int L : {1, 2})
    for (const int inv : {0, 1}) {
      const std::vector<double> A = some_block(L, 0.3), B = some_block(L, 1.9);
      const double q[4] = {0.8, 0.2, -0.4, 0.4};
      double U[16];
      orth_complement_basis(U, q, 4);
      auto value = [&](const std::vector<double>& r) {
        double res[10];
        dm_block_rotation_objective(res, A.data(), B.data(), U, r.data(), inv, L, 0);
        return std::vector<double>{res[0]};
      };
      auto gradient = [&](const std::vector<double>& r) {
        double res[10];
        dm_block_rotation_objective(res, A.data(), B.data(), U, r.data(), inv, L, 1);
        return std::vector<double>(res + 1, res + 4);
      };
      const std::vector<double> r0 = {0.05, -0.1, 0.08};
      double res[10];
      dm_block_rotation_objective(res, A.data(), B.data(), U, r0.data(), inv, L, 2);
      test::mm_expect_close(std::vector<double>(res + 1, res + 4),
                            test::mm_fd_jacobian(value, r0), 1e-8, "gradient");
      const std::vector<double> H = test::mm_fd_jacobian(gradient, r0);
      const double Hp[6] = {H[0], H[1], H[4], H[2], H[5], H[8]};
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(res[4 + k], Hp[k], 1e-7 * (1 + std::fabs(Hp[k])));
      // The developer check agrees to the order of its step squared (its
      // second differences lose about 1e-8 of the value to rounding).
      double worst = 0;
      const std::string out = test::capture_stdout(
          [&] { worst = dm_check_rotation_objective(A.data(), B.data(), U, r0.data(), inv, L); });
      EXPECT_LT(worst, 1e-6 * (1 + res[0]));
      EXPECT_NE(out.find("fxx="), std::string::npos);
    }
}

TEST(DmBlockDistances, AtomBlocksUnderRotationAndInversion) {
  const int counts[4] = {84, 600, 1980, 4656};
  for (int L = 0; L < 4; ++L) EXPECT_EQ(dm_atom_block_start_count(L), counts[L]);
  // L = 0: the squared difference.
  const double a0 = 0.7, b0 = -0.2;
  EXPECT_NEAR(dm_atom_block_distance(nullptr, &a0, &b0, 0, 0), 0.81, 1e-15);
  const int L = 1;
  const std::vector<double> A = some_block(L, 0.4);
  double R[9], mR[9];
  rotation(R, 1.3);
  for (int k = 0; k < 9; ++k) mR[k] = -R[k];
  const std::vector<double> B = rotate_packed(A, R, L), C = rotate_packed(A, mR, L);
  std::string out;
  double d[4];
  out = test::capture_stdout([&] {
    d[0] = dm_atom_block_distance(nullptr, A.data(), A.data(), 0, L);
    d[1] = dm_atom_block_distance(nullptr, A.data(), B.data(), 0, L);
    d[2] = dm_atom_block_distance(nullptr, A.data(), C.data(), 1, L);
    // The s element is invariant: shifting it by 0.3 leaves 0.09.
    std::vector<double> Bs = B;
    Bs[0] += 0.3;
    d[3] = dm_atom_block_distance(nullptr, A.data(), Bs.data(), 0, L);
  });
  EXPECT_NEAR(d[0], 0.0, 1e-12);
  EXPECT_NEAR(d[1], 0.0, 1e-11);
  EXPECT_NEAR(d[2], 0.0, 1e-11);
  EXPECT_NEAR(d[3], 0.09, 1e-11);
}

TEST(DmBlockDistances, BondBlocksAboutTheAxis) {
  // Derivatives in t for every mode (bit 1 needs square blocks).
  struct Case {
    int mode, La, Lb;
  };
  for (const Case c : {Case{0, 1, 2}, Case{1, 1, 2}, Case{2, 1, 1}, Case{3, 2, 2}}) {
    const int n = (c.La + 1) * (c.La + 1) * (c.Lb + 1) * (c.Lb + 1);
    std::vector<double> A(n), B(n);
    for (int k = 0; k < n; ++k) A[k] = std::cos(0.3 + 1.1 * k), B[k] = std::sin(0.5 + 0.7 * k);
    auto f = [&](const std::vector<double>& t) {
      double r[3];
      dm_bond_rotation_distance_d2(r, A.data(), B.data(), c.mode, c.La, c.Lb, t[0]);
      return std::vector<double>{r[0], r[1]};
    };
    const std::vector<double> t0 = {0.4};
    const std::vector<double> J = test::mm_fd_jacobian(f, t0);
    double r[3];
    dm_bond_rotation_distance_d2(r, A.data(), B.data(), c.mode, c.La, c.Lb, 0.4);
    EXPECT_NEAR(r[1], J[0], 1e-8 * (1 + std::fabs(J[0]))) << c.mode;
    EXPECT_NEAR(r[2], J[1], 1e-8 * (1 + std::fabs(J[1]))) << c.mode;
    EXPECT_NEAR(dm_bond_rotation_distance(nullptr, A.data(), B.data(), c.mode, c.La, c.Lb, 0.4),
                r[0], 1e-15);
    double worst = 0;
    test::capture_stdout(
        [&] { worst = dm_check_bond_rotation(A.data(), B.data(), c.mode, c.La, c.Lb, 0.4); });
    EXPECT_LT(worst, 1e-6);
  }
  // A block against itself turned about the axis (by pi, and by 2.2): 0.
  const int La = 1, Lb = 2, n = 4 * 9;
  std::vector<double> A(n), B(n);
  for (int k = 0; k < n; ++k) A[k] = std::cos(0.3 + 1.1 * k);
  for (const double t : {std::numbers::pi, 2.2}) {
    dm_rotate_bond_block_about_axis(B.data(), A.data(), 0, La, Lb, 0, t);
    EXPECT_NEAR(dm_bond_block_distance(nullptr, A.data(), B.data(), 0, La, Lb), 0.0, 1e-14);
    EXPECT_NEAR(dm_bond_block_distance(nullptr, B.data(), A.data(), 0, La, Lb), 0.0, 1e-14);
  }
  // s-s blocks: the one sample at t = 0.
  const double a = 0.4, b = 1.1;
  EXPECT_NEAR(dm_bond_block_distance(nullptr, &a, &b, 0, 0, 0), 0.49, 1e-15);
}

} // namespace dm_block_distances_test
} // namespace talvero
