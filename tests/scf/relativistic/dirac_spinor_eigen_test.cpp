// Eigen step of the four-component test SCF on one-electron ions: with the
// nuclear potential alone, the electronic spinor energies are the Dirac
// levels E = c^2 ([1 + (Z/c / (n - |k| + sqrt(k^2 - (Z/c)^2)))^2]^(-1/2) - 1)
// of the point nucleus, to the error of the even-tempered basis (exponents
// scaled with Z^2). Without the spin-orbit blocks every level is a
// degenerate alpha/beta pair of pure-spin spinors.
#include "scf/relativistic/dirac_spinor_eigen.hpp"

#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace talvero {
namespace dirac_spinor_eigen_test {
namespace {

using Vec = std::vector<double>;

constexpr double kC = 137.035999084;

double dirac_level(double Z, int n, int kappa) {
  const double a = Z / kC, g = std::sqrt(kappa * kappa - a * a);
  const double q = a / (n - std::abs(kappa) + g);
  return kC * kC * (1.0 / std::sqrt(1.0 + q * q) - 1.0);
}

struct Ion {
  int n = 0;  // functions per component
  // Writes the test records "f5", "p", "s2" of the ion of charge Z.
  Ion(int Z, bool spin_orbit) {
    test::init_runtime(64, 64);
    test::store_model_molecule({Z}, {0.0, 0.0, 0.0});
    molecule_rec* mol = mol_load(0, rec::Molecule);
    mol->charge[0] = Z;  // point nucleus
    std::vector<shell_input_rec> shells;
    for (int k = 0; k < 38; ++k)
      shells.push_back(test::shell_input(0, {Z * Z * 0.005 * std::pow(2.0, k)}, {1.0}, {1.0, 1.0}));
    for (int k = 0; k < 22; ++k)
      shells.push_back(test::shell_input(1, {Z * Z * 0.006 * std::pow(2.0, k)}, {1.0}, {1.0, 1.0}));
    const int count = static_cast<int>(shells.size());
    const shell_set_rec* set = bas_shell_set_build(shells.data(), count, 1);
    const int index = 0;
    basis_rec* basis = bas_build(1, &index, &set, mol->coords);
    basis->c137 = kC;
    n = basis->nf;
    const std::size_t t = static_cast<std::size_t>(n) * (n + 1) / 2;
    Vec F(5 * t), P(static_cast<std::size_t>(n) * n), S(2 * t);
    int1e_nuclear_attraction_rel(F.data(), basis, mol, 5, 1e-16);
    if (!spin_orbit) std::fill(F.begin() + 2 * t, F.end(), 0.0);
    int1e_kinetic_rel(P.data(), basis, 2, 1e-16);
    int1e_overlap_rel(S.data(), basis, 2, 1e-16);
    mem(mol, 0, -1);
    test::write_doubles(rec::test::f5, F);
    test::write_doubles(rec::p, P);
    test::write_doubles(rec::test::s2, S);
    rec_alloc(rec::qm_C, 256 * static_cast<std::int64_t>(n) * n);
    rec_alloc(rec::test::e, 32 * static_cast<std::int64_t>(n));
  }
  Vec solve() {
    test::capture_stdout([&] { scf_dirac_spinor_eigen(rec::test::f5, rec::p, rec::test::s2, rec::qm_C, rec::test::e, n, kC); });
    return test::read_doubles(rec::test::e, 4 * n);
  }
};

// Relative basis errors: 1s below 1e-8, the n = 2 levels (whose fine
// structure is large at Z = 20 and 80) below 1e-5.
TEST(DiracSpinorEigen, HydrogenLikeIonsGiveTheDiracLevels) {
  for (const int Z : {1, 20, 80}) {
    SCOPED_TRACE(Z);
    Ion ion(Z, true);
    const Vec e = ion.solve();
    const double s12 = dirac_level(Z, 1, -1), p12 = dirac_level(Z, 2, 1);
    const double p32 = dirac_level(Z, 2, -2);
    // 1s1/2 twice, 2s1/2 and 2p1/2 twice each, 2p3/2 four times.
    const double expect[10] = {s12, s12, p12, p12, p12, p12, p32, p32, p32, p32};
    for (int k = 0; k < 10; ++k)
      EXPECT_NEAR(e[k], expect[k], (k < 2 ? 2e-8 : 1e-5) * std::fabs(expect[k])) << k;
    // Electronic solutions first, then the negative-energy ones.
    EXPECT_LT(e[2 * ion.n], -2.0 * kC * kC * 0.9);
  }
}

TEST(DiracSpinorEigen, WithoutSpinOrbitBlocksLevelsArePureSpinPairs) {
  Ion ion(20, false);
  const Vec e = ion.solve();
  const int n = ion.n, N4 = 4 * n;
  const Vec C = test::read_doubles(rec::qm_C, 2 * N4 * N4);
  for (int k = 0; k < 2 * n; k += 2) EXPECT_NEAR(e[k], e[k + 1], 1e-9 * std::fabs(e[k])) << k;
  // 2s and 2p are no longer degenerate; the four 2p spinors are.
  EXPECT_GT(e[4] - e[2], 1e-3);
  for (int k = 0; k < 2 * n; ++k) {
    double alpha = 0.0, beta = 0.0;
    for (int r = 0; r < 2 * n; ++r) {
      alpha += std::norm(std::complex<double>(C[2 * (k * N4 + r)], C[2 * (k * N4 + r) + 1]));
      beta += std::norm(
          std::complex<double>(C[2 * (k * N4 + 2 * n + r)], C[2 * (k * N4 + 2 * n + r) + 1]));
    }
    EXPECT_LT(std::min(alpha, beta), 1e-10 * std::max(alpha, beta)) << k;
  }
}

} // namespace
}  // namespace dirac_spinor_eigen_test
} // namespace talvero
