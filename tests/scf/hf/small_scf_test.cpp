// Small in-core SCF: water in cc-pVDZ against the peer program's exact RHF
// energy, unrestricted orbitals of the closed shell giving the same energy,
// and the density-fitted solver with an exact factorisation of the
// integrals (B B^T = the pair-space integral matrix, M = 1) giving it too.
#include "scf/hf/small_scf.hpp"

#include "../../integrals/stage_test_support.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace small_scf_test {
namespace {

using i64 = std::int64_t;

constexpr double kBohr = 0.52917721067;
// Peer program, water RHF/cc-pVDZ (values.tsv, water-ccpvdz-rhf).
constexpr double kWaterRhf = -76.02677205337217;

struct Problem {
  int n = 0;
  double enuc = 0.0;
  std::vector<double> S, H, eri, C; // C: core-Hamiltonian orbitals
};

// Water of the reference geometries: one-electron matrices, all integrals
// and core-Hamiltonian starting orbitals.
Problem water_problem() {
  test::init_runtime(64, 64);
  test::store_stage_inputs({{8, 0.0, 0.0, 0.1173 / kBohr},
                            {1, 0.0, 0.7572 / kBohr, -0.4692 / kBohr},
                            {1, 0.0, -0.7572 / kBohr, -0.4692 / kBohr}},
                           "cc-pVDZ");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  Problem p;
  const int n = p.n = basis->nf;
  const i64 np = i64{n} * (n + 1) / 2;
  p.S.resize(np);
  p.H.resize(np);
  std::vector<double> T(np);
  p.eri.resize(np * (np + 1) / 2);
  test::capture_stdout([&] {
    int1e_stv_incore(mol, basis, &p.enuc, p.S.data(), T.data(), p.H.data(), p.eri.data());
  });
  mem(mol, 0, -1);
  std::vector<double> U(i64{n} * n, 0.0), X(i64{n} * n), Hp(np), V(i64{n} * n), e(n);
  for (int k = 0; k < n; ++k) U[k * (n + 1)] = 1.0;
  orth_gram_schmidt_drop(p.S.data(), U.data(), n, n, 0.0);
  mat_mult_blocked(p.H.data(), U.data(), X.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U.data(), X.data(), Hp.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym(Hp.data(), V.data(), e.data(), n);
  p.C.resize(i64{n} * n);
  mat_mult_blocked(U.data(), V.data(), p.C.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  return p;
}

TEST(SmallScf, WaterMatchesReferenceClosedAndUnrestricted) {
  const Problem p = water_problem();
  const int n = p.n;
  std::vector<double> Ca = p.C, Cb = p.C, ea(n), eb(n);
  double e = 0.0;
  std::string out = test::capture_stdout([&] {
    scf_small_loop(p.S.data(), p.H.data(), p.eri.data(), Ca.data(), nullptr, ea.data(), nullptr,
                   &e, n, 5, 5, 1);
  });
  EXPECT_NEAR(e + p.enuc, kWaterRhf, 1e-8) << out;
  EXPECT_NE(out.find("\n it.       energy       energy change    gradient     time\n"),
            std::string::npos);

  Ca = p.C;
  double eu = 0.0;
  out = test::capture_stdout([&] {
    scf_small_loop(p.S.data(), p.H.data(), p.eri.data(), Ca.data(), Cb.data(), ea.data(),
                   eb.data(), &eu, n, 5, 5, 0);
  });
  EXPECT_NEAR(eu, e, 1e-9) << out;
  for (int k = 0; k < n; ++k) EXPECT_NEAR(ea[k], eb[k], 1e-6) << k;
}

// B from the eigenpairs of the pair-space integral matrix V (pairs of
// eigenvalue above 1e-12), so that B B^T = V to rounding: the fitted solvers
// reproduce the exact energy with M = 1.
TEST(SmallScf, ExactlyFactorisedFitGivesTheExactEnergy) {
  const Problem p = water_problem();
  const int n = p.n;
  const i64 F = i64{n} * (n + 1) / 2;
  std::vector<double> Vp(p.eri), W(F * F), lam(F);
  eig_sym(Vp.data(), W.data(), lam.data(), static_cast<int>(F));
  std::vector<int> kept;
  for (int k = 0; k < F; ++k)
    if (lam[k] > 1e-12) kept.push_back(k);
  const int naux = static_cast<int>(kept.size());
  std::vector<double> B(F * naux), M(i64{naux} * (naux + 1) / 2, 0.0);
  for (int P = 0; P < naux; ++P) {
    const double s = std::sqrt(lam[kept[P]]);
    for (i64 x = 0; x < F; ++x) B[x * naux + P] = s * W[kept[P] * F + x];
    M[i64{P} * (P + 1) / 2 + P] = 1.0;
  }
  std::vector<double> Ca = p.C, Cb = p.C, ea(n), eb(n);
  double e = 0.0, eu = 0.0;
  const std::string out = test::capture_stdout([&] {
    scf_small_loop_ri(p.S.data(), p.H.data(), M.data(), B.data(), Ca.data(), nullptr, ea.data(),
                      nullptr, &e, n, 5, 5, 1, naux);
  });
  EXPECT_NEAR(e + p.enuc, kWaterRhf, 1e-8);
  EXPECT_NE(out.find("EJ="), std::string::npos);
  EXPECT_NE(out.find("FK:"), std::string::npos);
  Ca = p.C;
  test::capture_stdout([&] {
    scf_small_loop_ri(p.S.data(), p.H.data(), M.data(), B.data(), Ca.data(), Cb.data(), ea.data(),
                      eb.data(), &eu, n, 5, 5, 0, naux);
  });
  EXPECT_NEAR(eu, e, 1e-9);
}

// Six electrons in the water basis with the two-electron integrals scaled
// by ten, from the core orbitals: the iterations wander and the gradient
// stays far above 1e-6 after all 48 (the closed shell of ten electrons
// converges in 24). The run stops with status 1 and hands on no orbitals.
TEST(SmallScf, MissedThresholdAtTheLimitStops) {
  Problem p = water_problem();
  for (double& v : p.eri) v *= 10.0;
  const int n = p.n;
  std::vector<double> Ca = p.C, ea(n);
  double e = 0.0;
  const test::ChildResult r = test::run_in_child([&] {
    scf_small_loop(p.S.data(), p.H.data(), p.eri.data(), Ca.data(), nullptr, ea.data(), nullptr,
                   &e, n, 3, 3, 1);
    std::printf("returned\n");
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n small SCF equations not converged in 48 iterations, residual "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" (fixed limit of the small in-core SCF): no result is reported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("returned"), std::string::npos) << r.out;
}

} // namespace
}  // namespace small_scf_test
} // namespace talvero
