// Integral-direct Coulomb and exchange matrices against the explicit
// contraction of independent reference integrals (closed and open shell,
// with and without general contraction), the quartet counts, and a zero
// density.
#include "integrals/eri/direct_jk.hpp"

#include "../stage_test_support.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "stored_jk_test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace direct_jk_test {
namespace {

class DirectJk : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

struct Case {
  const char* basis;
  std::vector<test::StageAtom> atoms;
};

// Runs the direct build of D (and E when open) and returns J, Ka (, Kb).
std::vector<std::vector<double>> direct(const std::vector<double>& D,
                                        const std::vector<double>& E, bool closed,
                                        std::int64_t* blocks, std::int64_t* ints,
                                        double threshold) {
  const std::int64_t np = static_cast<std::int64_t>(D.size());
  rec_write(rec::Da, 0, D.data(), 8 * np);
  if (!closed) rec_write(rec::Db, 0, E.data(), 8 * np);
  gint_direct_jk(rec::Molecule, rec::Basis, rec::Da, rec::Db, rec::FJ, rec::FKa, threshold, rec::FKb, rec::QNN, blocks,
                 ints, closed ? 1 : 0);
  std::vector<std::vector<double>> out = {test::read_doubles(rec::FJ, np),
                                          test::read_doubles(rec::FKa, np)};
  if (!closed) out.push_back(test::read_doubles(rec::FKb, np));
  return out;
}

// Hydrogen fluoride in STO-3G and in cc-pVDZ (generally contracted s
// shells, d functions) and a bent H2O in STO-3G (three atoms): J and K of random
// densities equal the explicit contractions; the quartet count with a tiny
// threshold is the number of canonical shell quartets.
TEST_F(DirectJk, MatchesExplicitContractionOfReferenceIntegrals) {
  const std::vector<Case> cases = {
      {"STO-3G", {{9, 0.1, -0.2, 0.3}, {1, 0.9, 0.5, 1.6}}},
      {"cc-pVDZ", {{9, 0.0, 0.0, 0.0}, {1, 0.3, -0.4, 1.7}}},
      {"STO-3G", {{8, 0.0, 0.0, 0.2}, {1, 0.0, 1.4, -0.9}, {1, 0.1, -1.5, -0.8}}}};
  for (const Case& c : cases) {
    test::init_runtime(64, 64);
    test::store_stage_inputs(c.atoms, c.basis);
    molecule_rec* mol = mol_load(0, rec::Molecule);
    basis_rec* basis = bas_load(0, rec::Basis, mol);
    // Hydrogen fluoride in STO-3G checks against the quadrature reference,
    // the others against the in-core array (whose own test checks it
    // against that reference).
    const int S = basis->nshell;
    test::SymTensor t;
    if (c.atoms.size() == 2 && std::string(c.basis) == "STO-3G") {
      t = test::reference_tensor(basis);
    } else {
      const std::int64_t F = std::int64_t(basis->nf) * (basis->nf + 1) / 2;
      std::vector<double> ints(F * (F + 1) / 2);
      int2e_eri_full_incore(basis, ints.data(), 1e-14);
      t = test::tensor_of_incore(ints, basis->shell_first, S);
    }
    mem(mol, 0, -1);
    test::capture_stdout(
        [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, no_record, 0, 1e-14, 1, 1); });
    const auto Da = test::random_packed(t.N, 5), Db = test::random_packed(t.N, 6);
    const auto J = test::coulomb_explicit(t, Da), Ka = test::exchange_explicit(t, Da);
    const auto Jb = test::coulomb_explicit(t, Db), Kb = test::exchange_explicit(t, Db);

    std::int64_t blocks[2], ints[2];
    const auto closed = direct(Da, Da, true, blocks, ints, 1e-14);
    const auto open = direct(Da, Db, false, blocks + 0, ints + 0, 1e-14);
    std::int64_t canonical = 0;
    for (int a = 0; a < S; ++a)
      for (int b = 0; b <= a; ++b)
        for (int cc = 0; cc <= a; ++cc)
          for (int d = 0; d <= (cc < a ? cc : b); ++d) ++canonical;
    EXPECT_EQ(blocks[1], canonical) << c.basis;
    EXPECT_EQ(blocks[0], blocks[1]) << c.basis;
    for (std::size_t i = 0; i < Da.size(); ++i) {
      const std::string at = std::string(c.basis) + " at " + std::to_string(i);
      ASSERT_NEAR(closed[0][i], 2 * J[i], 1e-10) << at;
      ASSERT_NEAR(closed[1][i], -Ka[i], 1e-10) << at;
      ASSERT_NEAR(open[0][i], J[i] + Jb[i], 1e-10) << at;
      ASSERT_NEAR(open[1][i], -Ka[i], 1e-10) << at;
      ASSERT_NEAR(open[2][i], -Kb[i], 1e-10) << at;
    }
    for (const char* name :
         {rec::FKb.text, rec::Db.text, rec::FKa.text, rec::FJ.text, rec::Da.text, rec::QNN.text})
      if (rec_exists(name)) rec_free(name);
  }
}

// A zero density computes no quartet and gives zero matrices; one s shell
// on one atom is the single quartet (00|00), weighted 1/8 inside and giving
// J = 2 (ss|ss) d and K = -(ss|ss) d for the closed shell.
TEST_F(DirectJk, ZeroDensityAndSingleShell) {
  test::store_stage_inputs({{1, 0.0, 0.0, 0.0}}, "STO-3G");
  test::capture_stdout(
      [] { int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, no_record, no_record, 0, 1e-10, 1, 1); });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor t = test::reference_tensor(basis);
  mem(mol, 0, -1);
  std::int64_t blocks[2], ints[2];
  const auto zero = direct({0.0}, {0.0}, true, blocks, ints, 1e-10);
  EXPECT_EQ(blocks[1], 0);
  EXPECT_EQ(ints[1], 0);
  EXPECT_EQ(zero[0][0], 0.0);
  EXPECT_EQ(zero[1][0], 0.0);
  const auto one = direct({0.7}, {0.0}, true, blocks, ints, 1e-10);
  EXPECT_EQ(blocks[1], 1);
  EXPECT_EQ(ints[1], 1);
  EXPECT_NEAR(one[0][0], 2 * t(0, 0, 0, 0) * 0.7, 1e-13);
  EXPECT_NEAR(one[1][0], -t(0, 0, 0, 0) * 0.7, 1e-13);
}

} // namespace
}  // namespace direct_jk_test
} // namespace talvero
