// The in-core array of all electron-repulsion integrals: against the
// independent quadrature reference of a three-atom molecule, and the closed
// form of one normalised s function.
#include "integrals/eri/eri_incore.hpp"

#include "../stage_test_support.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "stored_jk_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace eri_incore_test {
namespace {

// Bent water in STO-3G: every canonical element equals the reference.
TEST(EriIncore, MatchesReferenceIntegrals) {
  test::init_runtime(64, 64);
  test::store_stage_inputs({{8, 0.0, 0.0, 0.2}, {1, 0.0, 1.4, -0.9}, {1, 0.1, -1.5, -0.8}},
                           "STO-3G");
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const test::SymTensor ref = test::reference_tensor(basis);
  const std::int64_t F = std::int64_t(basis->nf) * (basis->nf + 1) / 2;
  std::vector<double> ints(F * (F + 1) / 2, -1.0);
  int2e_eri_full_incore(basis, ints.data(), 1e-14);
  const test::SymTensor got = test::tensor_of_incore(ints, basis->shell_first, basis->nshell);
  mem(mol, 0, -1);
  for (std::size_t i = 0; i < ref.T.size(); ++i)
    ASSERT_NEAR(got.T[i], ref.T[i], 1e-11) << i;
}

// One normalised s function of exponent a: (ss|ss) = 2 sqrt(a/pi), the only
// element.
TEST(EriIncore, SingleSFunctionClosedForm) {
  test::init_runtime(16, 16);
  const double a = 1.3;
  std::vector<double> xyz = {0.2, -0.1, 0.4};
  // The coefficient multiplies the raw primitive: (2a/pi)^(3/4) normalises
  // it.
  const double c = std::pow(2.0 * a / std::numbers::pi, 0.75);
  const shell_input_rec s = test::shell_input(0, {a}, {c});
  const shell_set_rec* set = bas_shell_set_build(&s, 1, 0);
  const int index = 0;
  const basis_rec* basis = bas_build(1, &index, &set, xyz.data());
  std::vector<double> ints(1, -1.0);
  int2e_eri_full_incore(basis, ints.data(), 1e-14);
  ASSERT_EQ(ints.size(), 1u);
  EXPECT_NEAR(ints[0], 2.0 * std::sqrt(a / std::numbers::pi), 1e-13);
}

} // namespace
}  // namespace eri_incore_test
} // namespace talvero
