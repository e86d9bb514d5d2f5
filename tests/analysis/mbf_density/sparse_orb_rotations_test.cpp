// Half-angle helper, decoupling, localisation and orthogonalisation sweeps,
// pruning and normalisation of sparse orbital sets.
#include "analysis/mbf_density/sparse_orb_rotations.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "numeric/kernels/half_angle.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace sparse_orb_rotations_test {

using test::DenseMat;

// Three blocks of 2, 1 and 3 functions.
const std::vector<int> kOff{0, 2, 3, 6};

// Orthonormal columns: the eigenvectors of a random symmetric matrix.
DenseMat orthonormal_set(int n, unsigned seed) {
  std::vector<double> w, V;
  test::jacobi_eigen(test::packed_to_dense(test::random_symmetric(n, seed), n), n, w, &V);
  return V;
}

// max |V^T V - I| over m vectors of length n.
double orthonormality_error(const DenseMat& V, int n, int m) {
  const DenseMat S = test::dense_mul(V, V, m, n, m, true, false);
  double e = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) e = std::fmax(e, std::fabs(S[i + j * m] - (i == j ? 1.0 : 0.0)));
  return e;
}

// The block-localisation functional: sum over vectors and blocks of the
// squared block populations.
double block_functional(const DenseMat& V, const std::vector<int>& off, int m) {
  const int n = off.back();
  double f = 0.0;
  for (int k = 0; k < m; ++k)
    for (std::size_t b = 0; b + 1 < off.size(); ++b) {
      double q = 0.0;
      for (int i = off[b]; i < off[b + 1]; ++i) q += V[k * n + i] * V[k * n + i];
      f += q * q;
    }
  return f;
}

TEST(SparseOrbRotations, HalfAngleClosedForms) {
  struct Case {
    double a, b, s, c;
  };
  const double s38 = std::sin(3.0 * M_PI / 8.0), c38 = std::cos(3.0 * M_PI / 8.0);
  const Case cases[] = {
      {-1.0, -1.0, -s38, c38}, // phi = -3pi/4
      {0.0, 2.0, 0.0, 1.0},    // phi = 0
      {0.0, -2.0, 1.0, 0.0},   // phi = pi
      {0.0, 0.0, 0.0, 1.0},    // no angle
      {1.0, -1.0, s38, c38},   // phi = 3pi/4
      {3.0, 0.0, std::sqrt(0.5), std::sqrt(0.5)},
  };
  for (const Case& k : cases) {
    double s = 9.0, c = 9.0;
    oos_half_angle_sincos(&s, &c, k.a, k.b);
    EXPECT_NEAR(s, k.s, 1e-15) << k.a << " " << k.b;
    EXPECT_NEAR(c, k.c, 1e-15) << k.a << " " << k.b;
  }
  double s = 0.0, c = 0.0;
  oos_half_angle_sincos(&s, &c, -1.0, -1.0);
  EXPECT_NEAR(s, -0.9239, 5e-5);
  EXPECT_NEAR(c, 0.3827, 5e-5);
}

TEST(SparseOrbRotations, OvJacobiSweepsDecoupleAndKeepTheFockMatrix) {
  const int n = 6, No = 2;
  // Weak couplings and a gap between the first two functions and the rest
  // (the sweeps converge linearly, the faster the weaker the couplings).
  std::vector<double> F = test::random_symmetric(n, 11);
  for (double& f : F) f *= 0.3;
  for (int i = No; i < n; ++i) F[test::packed_at(i, i)] += 1.0;
  DenseMat V = test::dense_identity(n);
  std::vector<double> A = F;
  int total = 0, last = -1;
  for (int sweep = 0; sweep < 30 && last != 0; ++sweep) {
    last = oos_ov_jacobi_sweep(V.data(), A.data(), n, No, 1e-12);
    total += last;
  }
  EXPECT_EQ(last, 0);
  EXPECT_GT(total, 0);
  EXPECT_LT(orthonormality_error(V, n, n), 1e-13);
  // A is the Fock matrix in the rotated vectors.
  const DenseMat Fd = test::packed_to_dense(F, n);
  const DenseMat VFV = test::dense_mul(V, test::dense_mul(Fd, V, n, n, n), n, n, n, true);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(A[test::packed_at(i, j)], VFV[i + j * n], 1e-12);
  for (int i = 0; i < No; ++i)
    for (int j = No; j < n; ++j) EXPECT_LT(std::fabs(A[test::packed_at(i, j)]), 1e-12);
  // The occupied block then spans the No lowest eigenvectors.
  const std::vector<double> w = test::jacobi_eigenvalues(Fd, n);
  EXPECT_NEAR(A[0] + A[2], w[0] + w[1], 1e-11);
  // Nothing above the threshold: no rotation.
  EXPECT_EQ(oos_ov_jacobi_sweep(V.data(), A.data(), n, No, 1e-6), 0);
}

TEST(SparseOrbRotations, FrozenOvSweepMatchesTheJacobiRotationOfOnePair) {
  // One occupied-virtual pair: the frozen-element sweep takes the rotation
  // the Jacobi sweep takes and zeroes the coupling.
  const int n = 2, No = 1;
  const std::vector<int> off{0, 1, 2};
  const std::vector<double> A0{0.3, -0.7, 1.1};
  std::vector<double> A = A0;
  DenseMat V1 = test::dense_identity(n), V2 = V1;
  EXPECT_EQ(oos_ov_jacobi_sweep(V1.data(), A.data(), n, No, 1e-3), 1);
  EXPECT_NEAR(A[1], 0.0, 1e-15);
  const double Fvo[1] = {A0[1]}, diag[2] = {A0[0], A0[2]};
  EXPECT_EQ(oos_ov_rotation_sweep(V2.data(), Fvo, diag, off.data(), n, No, 1e-3, 0.0), 1);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(V1[k], V2[k], 1e-15);
  EXPECT_EQ(oos_ov_rotation_sweep(V2.data(), Fvo, diag, off.data(), n, No, 0.8, 0.0), 0);
}

TEST(SparseOrbRotations, PlaneRotationsPreserveOrthonormality) {
  const int n = 6, No = 3;
  DenseMat V = orthonormal_set(n, 21);
  const std::vector<double> Fvo = test::random_values((n - No) * No, 22);
  const std::vector<double> diag = test::random_values(n, 23);
  EXPECT_EQ(oos_ov_rotation_sweep(V.data(), Fvo.data(), diag.data(), kOff.data(), n, No, 0.0, 0.0),
            No * (n - No));
  EXPECT_LT(orthonormality_error(V, n, n), 1e-13);
  EXPECT_GT(oos_block_localize_sweep(V.data(), kOff.data(), 3, n, 0.0, 0.0), 0);
  EXPECT_LT(orthonormality_error(V, n, n), 1e-13);
}

TEST(SparseOrbRotations, BlockLocalizeRotationMaximisesThePairFunctional) {
  const int n = 6, m = 2;
  DenseMat V = orthonormal_set(n, 31);
  V.resize(static_cast<std::size_t>(n) * m);
  const double f0 = block_functional(V, kOff, m);
  EXPECT_EQ(oos_block_localize_sweep(V.data(), kOff.data(), 3, m, 0.0, 0.0), 1);
  const double f1 = block_functional(V, kOff, m);
  EXPECT_GT(f1, f0);
  // A maximum along the rotation angle of the pair.
  for (double t : {-1e-3, 1e-3, -0.3, 0.3}) {
    DenseMat W = V;
    for (int k = 0; k < n; ++k) {
      W[k] = std::cos(t) * V[k] + std::sin(t) * V[n + k];
      W[n + k] = std::cos(t) * V[n + k] - std::sin(t) * V[k];
    }
    EXPECT_LE(block_functional(W, kOff, m), f1 + 1e-14) << t;
  }
  // A second sweep finds nothing to rotate.
  EXPECT_EQ(oos_block_localize_sweep(V.data(), kOff.data(), 3, m, 1e-6, 0.0), 0);
}

TEST(SparseOrbRotations, OneVectorSetsDoNothing) {
  std::vector<double> v{0.6, 0.0, 0.8, 0.0, 0.0, 0.0};
  const std::vector<double> v0 = v, S{1.0};
  EXPECT_EQ(oos_block_localize_sweep(v.data(), kOff.data(), 3, 1, 0.0, 0.0), 0);
  EXPECT_EQ(oos_pair_orthogonalize_sweep(v.data(), S.data(), kOff.data(), 6, 1, 0.0, 0.0), 0);
  EXPECT_EQ(v, v0);
}

TEST(SparseOrbRotations, PairOrthogonalizationRemovesTheOverlapToFirstOrder) {
  const int n = 6, m = 3;
  DenseMat V = orthonormal_set(n, 41);
  V.resize(static_cast<std::size_t>(n) * m);
  const std::vector<double> noise = test::random_values(V.size(), 42, -1e-3, 1e-3);
  for (std::size_t k = 0; k < V.size(); ++k) V[k] += noise[k];
  std::vector<double> S(m * (m + 1) / 2);
  const DenseMat G = test::dense_mul(V, V, m, n, m, true);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) S[test::packed_at(i, j)] = G[i + j * m];
  double before = 0.0;
  for (int i = 1; i < m; ++i)
    for (int j = 0; j < i; ++j) before = std::fmax(before, std::fabs(G[i + j * m]));
  EXPECT_EQ(oos_pair_orthogonalize_sweep(V.data(), S.data(), kOff.data(), n, m, 0.0, 0.0), 3);
  const DenseMat G1 = test::dense_mul(V, V, m, n, m, true);
  for (int i = 1; i < m; ++i)
    for (int j = 0; j < i; ++j) EXPECT_LT(std::fabs(G1[i + j * m]), 20.0 * before * before);
  EXPECT_EQ(oos_pair_orthogonalize_sweep(V.data(), S.data(), kOff.data(), n, m, 1.0, 0.0), 0);
}

TEST(SparseOrbRotations, ProjectingOutAnOrthonormalSetLeavesNoOverlap) {
  const int n = 6, mo = 2, mv = 3;
  const DenseMat Q = orthonormal_set(n, 51);
  DenseMat Vv(Q.begin(), Q.begin() + n * mv);
  DenseMat Vo = test::random_values(static_cast<std::size_t>(n) * mo, 52);
  const DenseMat S = test::dense_mul(Vv, Vo, mv, n, mo, true); // element (j, i) at i mv + j
  EXPECT_EQ(oos_project_out_sweep(Vo.data(), Vv.data(), S.data(), kOff.data(), n, mo, 0.0, 0.0, mv),
            mo * mv);
  const DenseMat S1 = test::dense_mul(Vv, Vo, mv, n, mo, true);
  for (double x : S1) EXPECT_NEAR(x, 0.0, 1e-14);
  for (int k = 0; k < n * mv; ++k) EXPECT_EQ(Vv[k], Q[k]);
}

TEST(SparseOrbRotations, PruningZeroesSmallSegmentsAndNormalizationSkipsZeroVectors) {
  const int n = 6;
  const double p = 0.25;
  DenseMat V(n * n, 0.0);
  // Vector 0: block 0 below p (squared norm 0.02), block 2 kept.
  V[0] = 0.1;
  V[1] = 0.1;
  V[3] = 2.0;
  // Vector 1: every segment below p.
  V[n + 0] = 0.1;
  V[n + 2] = -0.2;
  V[n + 5] = 0.2;
  // Vector 2: a segment of squared norm exactly p^2 stays.
  V[2 * n + 2] = p;
  for (int k = 3; k < n; ++k) V[k * n + k] = 1.0;
  oos_vectors_segments_prune(V.data(), kOff.data(), n, p);
  EXPECT_EQ(V[0], 0.0);
  EXPECT_EQ(V[1], 0.0);
  EXPECT_EQ(V[3], 2.0);
  for (int k = 0; k < n; ++k) EXPECT_EQ(V[n + k], 0.0);
  EXPECT_EQ(V[2 * n + 2], p);
  std::vector<double> x{0.3, 0.0, 0.01, 0.0, 0.0, 0.0};
  oos_vector_segments_prune(x.data(), kOff.data(), n, 0.1);
  EXPECT_EQ(x[0], 0.3);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(oos_vectors_normalize(V.data(), n), 1);
  for (int k = 0; k < n; ++k) EXPECT_EQ(V[n + k], 0.0); // the zero vector stays zero
  for (int v : {0, 2, 3, 4, 5}) {
    double sq = 0.0;
    for (int k = 0; k < n; ++k) sq += V[v * n + k] * V[v * n + k];
    EXPECT_NEAR(sq, 1.0, 1e-15) << v;
  }
}

} // namespace sparse_orb_rotations_test
} // namespace talvero
