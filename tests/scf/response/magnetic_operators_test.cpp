// The magnetic-perturbation operator sets against the integral drivers they
// are made of: the angular-momentum set, the one-electron Fock derivative
// plus the Coulomb angular term of each spin's fit vector; without a beta
// name no beta set is written.
#include "scf/response/magnetic_operators.hpp"

#include "../../support/test_support.hpp"
#include "../dft_iterations_test_support.hpp"
#include "integrals/coulomb_fit/fit_angular.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace magnetic_operators_test {
namespace {

using i64 = std::int64_t;

std::vector<double> read_all(const char* name, i64 count) {
  std::vector<double> v(count);
  rec_read(name, 0, v.data(), 8 * count);
  return v;
}

TEST(MagneticOperators, SetsAreTheirIntegralTerms) {
  test::init_runtime(64, 128);
  const std::vector<test::StageAtom> water = {
      {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.3, -1.4309, -0.8867}};
  const auto [n, m] = test::dft::prepare(water, "cc-pVDZ");
  const i64 set = 3 * test::dft::packed(n);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<double> ca(m), cb(m);
  for (double& x : ca) x = u(gen);
  for (double& x : cb) x = u(gen);
  rec_write(rec::test::fit_a, 0, ca.data(), 8 * static_cast<i64>(m));
  rec_write(rec::test::fit_b, 0, cb.data(), 8 * static_cast<i64>(m));
  const double thr = 1e-14;

  scf_magnetic_operators(rec::Molecule, rec::Basis, rec::Basis2, rec::test::L1, rec::test::F1, no_record, thr, rec::test::fit_a,
                         no_record);
  EXPECT_EQ(rec_exists(rec::F1b), 0);
  scf_magnetic_operators(rec::Molecule, rec::Basis, rec::Basis2, rec::test::L2, rec::test::F2, rec::test::F2b, thr, rec::test::fit_a,
                         rec::test::fit_b);
  const auto L1 = read_all(rec::test::L1, set), F1 = read_all(rec::test::F1, set);
  const auto L2 = read_all(rec::test::L2, set), F2 = read_all(rec::test::F2, set), F2b = read_all(rec::test::F2b, set);

  // The same terms assembled here.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  std::vector<double> L(set, 0.0), H(set, 0.0), Ja(set, 0.0), Jb(set, 0.0);
  int1e_angmom(L.data(), basis, thr);
  int1e_angmom_deriv(H.data(), basis, thr);
  int1e_nuclear_angular(H.data(), basis, mol, thr);
  int2e_coulomb_fit_angular(Ja.data(), ca.data(), basis, fit, 1, thr);
  int2e_coulomb_fit_angular(Jb.data(), cb.data(), basis, fit, 1, thr);
  mem(mol, 0, -1);

  double size = 0.0;
  for (i64 k = 0; k < set; ++k) {
    EXPECT_EQ(L1[k], L[k]);
    EXPECT_EQ(L2[k], L[k]);
    EXPECT_NEAR(F1[k], H[k] + Ja[k], 1e-12);
    EXPECT_EQ(F2[k], F1[k]);
    // The spins share the one-electron part and differ by their Coulomb term.
    EXPECT_NEAR(F2b[k] - F2[k], Jb[k] - Ja[k], 1e-12);
    size = std::max(size, std::fabs(Jb[k] - Ja[k]));
  }
  EXPECT_GT(size, 1e-3);
}

} // namespace
}  // namespace magnetic_operators_test
} // namespace talvero
