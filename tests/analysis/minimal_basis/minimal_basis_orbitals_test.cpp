// Minimal-basis atomic orbitals: the polar rotation of a pair-wise
// symmetrised block, and on water the orbitals' orthonormality, their span
// of the occupied space and their attachment to the atoms' minimal
// functions.
#include "analysis/minimal_basis/minimal_basis_orbitals.hpp"

#include "../../scf/initial_guess_test_support.hpp"
#include "../fragment_test_support.hpp"
#include "scf/atom/atomic_calculations.hpp"
#include "scf/atom/atomic_records.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace minimal_basis_orbitals_test {
namespace {

using dvec = std::vector<double>;

TEST(MinimalBasisOrbitals, PolarRotationLeavesSymmetricPositivePairBlocks) {
  const dvec blocks[] = {
      {0.9, 0.3, -0.1, -0.2, 0.8, 0.4, 0.05, -0.3, 0.7},
      // The first pair block has a negative determinant.
      {0.1, 0.9, 0.2, 0.8, -0.1, 0.3, -0.2, 0.1, 0.6},
      // Nearly minus the identity: only sign changes are needed.
      {-0.99, -0.003, 0.0, -0.003, -0.98, 0.0, 0.0, 0.0, -0.97},
      {0.99, 0.0, 0.0, 0.0, -0.98, 0.0, 0.0, 0.0, 0.97},
  };
  for (const dvec& B0 : blocks) {
    dvec B = B0, X(9, 0.0);
    X[0] = X[4] = X[8] = 1.0;
    prop_jacobi_polar_rotation(B.data(), X.data(), 3, 3);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double xb = 0.0, xx = 0.0;
        for (int k = 0; k < 3; ++k) {
          xb += X[3 * i + k] * B0[3 * k + j];
          xx += X[3 * i + k] * X[3 * j + k];
        }
        EXPECT_NEAR(B[3 * i + j], xb, 1e-13);  // B = X B0
        EXPECT_NEAR(xx, i == j ? 1.0 : 0.0, 1e-13);
        if (i < j) {
          EXPECT_NEAR(B[3 * i + j], B[3 * j + i], 1e-12);
          EXPECT_GE(B[3 * i + i] * B[3 * j + j] - B[3 * i + j] * B[3 * j + i], -1e-12);
          EXPECT_GT(B[3 * i + i] + B[3 * j + j], 0.0);
        }
      }
  }
}

TEST(MinimalBasisOrbitals, WaterOrbitalsSpanTheOccupiedSpace) {
  test::init_runtime(64, 64);
  const int n = test::frag::closed_shell_density(test::kStageWater, "6-31G", 5);
  // The atomic solutions go into the shell sets of "Basis".
  test::store_guess_inputs(test::kStageWater, "6-31G", 2, 5, 5);
  test::capture_stdout([] { scf_atomic_calculations(0); });
  int nc = -1, nf = -1;
  const std::string out = test::capture_stdout(
      [&] { prop_minimal_atomic_orbitals(rec::Molecule, rec::Basis, rec::Cnf, rec::Ca, rec::S, &nc, &nf, 5, 1); });
  EXPECT_NE(out.find("\n N=13, Nf=6, No=5, Nc=1, Nr=3\n"), std::string::npos) << out;
  ASSERT_EQ(nc, 1);  // oxygen 1s
  ASSERT_EQ(nf, 6);  // oxygen 2s 2p, hydrogen 1s twice

  const std::size_t pk = std::size_t(n) * (n + 1) / 2;
  const dvec S = test::unpacked(test::read_doubles(rec::S, std::int64_t(pk)), n);
  const dvec C = test::read_doubles(rec::Ca, std::int64_t(n) * n);
  const dvec E = test::read_doubles(rec::Cnf, std::int64_t(n) * nf);
  auto overlap = [&](const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) s += a[i] * S[std::size_t(i) * n + j] * b[j];
    return s;
  };
  // The orbitals of one atom are orthonormal.
  const int first[4] = {0, 4, 5, 6};
  for (int A = 0; A < 3; ++A)
    for (int k = first[A]; k < first[A + 1]; ++k)
      for (int l = first[A]; l <= k; ++l)
        EXPECT_NEAR(overlap(&E[std::size_t(k) * n], &E[std::size_t(l) * n]), k == l ? 1.0 : 0.0,
                    1e-10) << k << " " << l;
  // All occupied orbitals but the one set aside lie in their span: the
  // projector onto the span, E G^-1 E^T S with G = E^T S E, keeps 4 of the
  // 5 occupied orbitals (Gauss-Jordan on the 6 x 6 metric).
  dvec G(std::size_t(nf) * nf), R(std::size_t(nf) * 5);
  for (int k = 0; k < nf; ++k) {
    for (int l = 0; l < nf; ++l)
      G[std::size_t(k) * nf + l] = overlap(&E[std::size_t(k) * n], &E[std::size_t(l) * n]);
    for (int i = 0; i < 5; ++i)
      R[std::size_t(k) * 5 + i] = overlap(&E[std::size_t(k) * n], &C[std::size_t(i) * n]);
  }
  dvec Gi = G, Y = R;
  for (int p = 0; p < nf; ++p) {
    const double d = Gi[std::size_t(p) * nf + p];
    for (int l = 0; l < nf; ++l) Gi[std::size_t(p) * nf + l] /= d;
    for (int i = 0; i < 5; ++i) Y[std::size_t(p) * 5 + i] /= d;
    for (int k = 0; k < nf; ++k) {
      if (k == p) continue;
      const double f = Gi[std::size_t(k) * nf + p];
      for (int l = 0; l < nf; ++l) Gi[std::size_t(k) * nf + l] -= f * Gi[std::size_t(p) * nf + l];
      for (int i = 0; i < 5; ++i) Y[std::size_t(k) * 5 + i] -= f * Y[std::size_t(p) * 5 + i];
    }
  }
  double inside = 0.0;
  for (int k = 0; k < nf; ++k)
    for (int i = 0; i < 5; ++i) inside += R[std::size_t(k) * 5 + i] * Y[std::size_t(k) * 5 + i];
  EXPECT_NEAR(inside, 4.0, 1e-10);

  // Orbital k overlaps minimal function k of its atom most.
  dvec M(std::size_t(n) * nf);
  scf_atomic_orbital_blocks(M.data(), nullptr, bas_load(0, rec::Basis, mol_load(0, rec::Molecule)),
                            2, 3);
  for (int A = 0; A < 3; ++A)
    for (int k = first[A]; k < first[A + 1]; ++k) {
      const double own = overlap(&E[std::size_t(k) * n], &M[std::size_t(k) * n]);
      EXPECT_GT(own, 0.0) << k;
      for (int j = first[A]; j < first[A + 1]; ++j) {
        if (j == k) continue;
        EXPECT_LT(std::fabs(overlap(&E[std::size_t(k) * n], &M[std::size_t(j) * n])), own) << k;
      }
    }
}

} // namespace
}  // namespace minimal_basis_orbitals_test
} // namespace talvero
