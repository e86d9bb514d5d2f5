// Angular matrices of a fitted Coulomb potential: fit functions so tight
// that they act as point charges give the nuclear-attraction angular
// matrices of those charges; a second set with twice the coefficients gives
// twice the matrices, and a second call adds to the output.
#include "integrals/coulomb_fit/fit_angular.hpp"

#include "../stage_test_support.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace fit_angular_test {
namespace {

TEST(FitAngular, TightFitFunctionsActAsTheNuclearCharges) {
  test::init_runtime(64, 16);
  test::store_stage_inputs(test::kStageWater, "6-31G");
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  // One s fit function of exponent g on every atom; its charge (pi/g)^(3/2)
  // per unit coefficient.
  const double g = 1e7;
  std::vector<shell_input_rec> s = {test::shell_input(0, {g}, {1.0})};
  const shell_set_rec* set = bas_shell_set_build(s.data(), 1, 0);
  const int index[3] = {0, 0, 0};
  basis_rec* fit = bas_build(3, index, &set, mol->coords);
  const double unit = std::pow(3.141592653589793 / g, 1.5);
  // Fit charges -Z (the nuclear attraction's sign), second set doubled.
  std::vector<double> c(6);
  for (int a = 0; a < 3; ++a) c[a] = -mol->charge[a] / unit, c[3 + a] = 2.0 * c[a];
  const int n = basis->nf;
  const std::size_t U = std::size_t(n) * (n + 1) / 2;
  std::vector<double> B(6 * U, 0.0), ref(3 * U, 0.0);
  int2e_coulomb_fit_angular(B.data(), c.data(), basis, fit, 2, 1e-14);
  int1e_nuclear_angular(ref.data(), basis, mol, 1e-14);
  double big = 0.0;
  for (double x : ref) big = std::max(big, std::fabs(x));
  ASSERT_GT(big, 0.1);
  for (std::size_t k = 0; k < 3 * U; ++k) {
    EXPECT_NEAR(B[k], ref[k], 2e-4 * big) << k;
    EXPECT_NEAR(B[3 * U + k], 2.0 * B[k], 1e-10 * big) << k;
  }
  // A second call adds: the first set now holds twice its matrices.
  const std::vector<double> once(B.begin(), B.begin() + 3 * U);
  int2e_coulomb_fit_angular(B.data(), c.data(), basis, fit, 1, 1e-14);
  for (std::size_t k = 0; k < 3 * U; ++k) EXPECT_NEAR(B[k], 2.0 * once[k], 1e-12 * big) << k;
  mem(mol, 0, -1);
}

} // namespace
}  // namespace fit_angular_test
} // namespace talvero
