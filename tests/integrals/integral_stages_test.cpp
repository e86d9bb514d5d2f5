// Integral stage drivers: the per-nucleus potentials add up to the nuclear
// attraction, the projection overlaps of a basis with itself are its
// overlap matrix, the two-electron gradient stage adds to the stored
// gradient.
#include "integrals/integral_stages.hpp"

#include "integrals/eri/eri_stage.hpp"
#include "integrals/one_electron/ecp_integrals.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "stage_test_support.hpp"
#include "report/record_names.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include "integrals/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace integral_stages_test {
namespace {

// The per-nucleus potentials of the stored molecule add up to its nuclear
// attraction.
void expect_per_nucleus_sum(double tol) {
  const std::string out =
      test::capture_stdout([] { gint_stage_vq(rec::Molecule, rec::Basis, nullptr, rec::Vq, 0, 1e-14); });
  EXPECT_EQ(out.substr(0, 17), "\n Vq Integrals:\n ");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int n = basis->nf, N = mol->natom;
  const std::int64_t U = std::int64_t(n) * (n + 1) / 2;
  std::vector<double> V(U, 0.0);
  int1e_nuclear_attraction(V.data(), basis, mol, 1e-14);
  mem(mol, 0, -1);
  const auto Vq = test::read_doubles(rec::Vq, N * U);
  for (std::int64_t k = 0; k < U; ++k) {
    double sum = 0.0;
    for (int a = 0; a < N; ++a) sum += Vq[a * U + k];
    ASSERT_NEAR(sum, V[k], tol) << k;
  }
}

class IntegralStages : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(64, 64);
    test::store_stage_inputs(test::kStageWater, "cc-pVDZ");
  }
};

TEST_F(IntegralStages, PerNucleusPotentialsAddUpToTheNuclearAttraction) {
  expect_per_nucleus_sum(1e-11);
}

// The small basis of the model-integral tests.
TEST(IntegralStagesSmallBasis, PerNucleusPotentialsAddUpToTheNuclearAttraction) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::kStageWater, "STO-3G");
  expect_per_nucleus_sum(1e-12);
}

// With an ECP record, each atom's matrix gains its own local and semi-local
// terms: the oxygen's matrix minus its nuclear potential is the whole ECP
// matrix, the hydrogens' matrices stay nuclear.
TEST_F(IntegralStages, PerNucleusPotentialsCarryEachAtomsEcp) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const int N = mol->natom;
  std::vector<ecp_atom_rec> E(N);
  for (auto& r : E) ecp_atom_clear(&r);
  E[0].kind = 1;
  E[0].ncore = 2;
  E[0].lmax = 2;
  E[0].nterms[0] = 1;
  E[0].power[0][0] = 1;
  E[0].coef[0][0] = -0.8;
  E[0].expo[0][0] = 3.0;
  E[0].nterms[1] = 1;
  E[0].power[1][0] = 2;
  E[0].coef[1][0] = 4.0;
  E[0].expo[1][0] = 2.5;
  E[0].nterms[2] = 1;
  E[0].power[2][0] = 2;
  E[0].coef[2][0] = -1.5;
  E[0].expo[2][0] = 1.2;
  rec_write(rec::ECP.text, 0, E.data(), static_cast<std::int64_t>(N) * sizeof(ecp_atom_rec));
  test::capture_stdout([] { gint_stage_vq(rec::Molecule, rec::Basis, nullptr, rec::Vq, 0, 1e-14); });
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int n = basis->nf;
  const std::int64_t U = std::int64_t(n) * (n + 1) / 2;
  const auto plain = test::read_doubles(rec::Vq, N * U);
  test::capture_stdout([] { gint_stage_vq(rec::Molecule, rec::Basis, rec::ECP, rec::Vq, 0, 1e-14); });
  const auto with = test::read_doubles(rec::Vq, N * U);
  std::vector<double> V(U, 0.0);
  ecp_semilocal_matrix(V.data(), basis, E.data(), 0);
  ecp_local_matrix(V.data(), basis, E.data());
  mem(mol, 0, -1);
  for (std::int64_t k = 0; k < U; ++k) {
    ASSERT_NEAR(with[k] - plain[k], V[k], 1e-12) << k;
    for (int a = 1; a < N; ++a) ASSERT_EQ(with[a * U + k], plain[a * U + k]) << k;
  }
}

TEST_F(IntegralStages, ProjectionOverlapOfABasisWithItselfIsItsOverlap) {
  gint_stage_projection_overlap(rec::Molecule, rec::Basis, rec::Basis, rec::proj_Sfp, rec::proj_Spp, 0, 1e-14);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int n = basis->nf;
  const std::int64_t U = std::int64_t(n) * (n + 1) / 2;
  std::vector<double> S(U);
  int1e_overlap(S.data(), basis, 1e-14);
  mem(mol, 0, -1);
  const auto cross = test::read_doubles(rec::proj_Sfp, std::int64_t(n) * n);
  EXPECT_EQ(test::read_doubles(rec::proj_Spp, U), S);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      ASSERT_NEAR(cross[p + std::int64_t(q) * n],
                  S[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p], 1e-13);
}

// Two calls add the term twice: the stage adds to the gradient record.
TEST_F(IntegralStages, TwoElectronGradientStageAddsToTheRecord) {
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::VNNNN, no_record, 0, 1e-10, 1, 1); });
  const std::vector<double> g0 = {0.1, -0.2, 0.3, 0.4, 0.5, -0.6, 0.7, 0.8, 0.9};
  rec_write(rec::Gradient, 0, g0.data(), 8 * 9);
  test::capture_stdout(
      [] { gint_stage_eri_grad(rec::Molecule, rec::Basis, rec::VNNNN, rec::Gradient, 0, 1, 1e-10); });
  const auto g1 = test::read_doubles(rec::Gradient, 9);
  test::capture_stdout(
      [] { gint_stage_eri_grad(rec::Molecule, rec::Basis, rec::VNNNN, rec::Gradient, 0, 1, 1e-10); });
  const auto g2 = test::read_doubles(rec::Gradient, 9);
  double size = 0.0;
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(g2[k] - g1[k], g1[k] - g0[k], 1e-10) << k;
    size += std::fabs(g1[k] - g0[k]);
  }
  EXPECT_GT(size, 1e-3);
}

} // namespace
}  // namespace integral_stages_test
} // namespace talvero
