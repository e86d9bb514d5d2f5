// The stand-alone four-component Fock build on the converged spin-free
// water SCF (dirac4_spin_free.hpp): the Coulomb term from stored fit
// coefficients, without any grid record, must equal the route through the
// density, its fit and the exchange-correlation potential on the stored
// grid; J of the fitted coefficients d gives the fitted Coulomb energy
// Re Tr(D J) = d^T A d with the plain Coulomb metric A of the fit basis.
#include "dirac4_spin_free.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "dft/record_names.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace dirac4_fock_build_test {
namespace {

using Vec = std::vector<double>;

class Dirac4FockBuild : public ::testing::Test, public test::dc4::SpinFreeWater {};

TEST_F(Dirac4FockBuild, StoredCoefficientsGiveTheDensityRouteWithoutAGrid) {
  const std::string out = iterate(40);
  ASSERT_NE(out.find(" converged!"), std::string::npos) << out;
  const std::size_t P = static_cast<std::size_t>(ns) * (ns + 1);
  for (const char* r : {rec::test::t_F, rec::test::t_Fb, rec::test::t_V, rec::test::t_T})
    if (!rec_exists(r)) rec_alloc(r, 8 * static_cast<std::int64_t>(P));

  grid_rel4_fock_names names{rec::test::t_F, rec::test::t_V,    rec::test::t_T, rec::test::t_S,
                             rec::df4_D,     rec::invA,         nullptr,        rec::Grid,
                             rec::grid_W,    rec::Molecule,     rec::Basis,     rec::Basis2};
  test::capture_stdout(
      [&] { grid_rel4_fock_build(names, scf.cutij[0], &functional, test::dc4::kSpinFree); });
  const Vec F_density = test::read_doubles(rec::test::t_F, P);
  const Vec D = test::read_doubles(rec::df4_D, P);
  // The converged spinors are S-orthonormal: Re Tr(D S) = Nel.
  EXPECT_NEAR(mat_cpacked_trace_product(D.data(), test::read_doubles(rec::test::t_S, P).data(), ns),
              scf.na + scf.nb, 1e-8);

  // Without a density: the SCF's last combined vector "fa"; the build is
  // given no grid, weight, metric or density name.
  names.fock = rec::test::t_Fb;
  names.density = names.metric = names.grid = names.weights = nullptr;
  names.coefficients = rec::fa;
  test::capture_stdout([&] { grid_rel4_fock_build(names, scf.cutij[0], nullptr, test::dc4::kSpinFree); });
  const Vec F_stored = test::read_doubles(rec::test::t_Fb, P);
  double worst = 0.0, size = 0.0;
  for (std::size_t k = 0; k < P; ++k) {
    worst = std::max(worst, std::fabs(F_stored[k] - F_density[k]));
    size = std::max(size, std::fabs(F_density[k]));
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_GT(size, 1.0);

  // The fitted coefficients d alone: F - V = J(d), Re Tr(D J(d)) = d^T A d.
  names.coefficients = rec::d;
  test::capture_stdout([&] { grid_rel4_fock_build(names, scf.cutij[0], nullptr, test::dc4::kSpinFree); });
  Vec J = test::read_doubles(rec::test::t_Fb, P);
  const Vec V = test::read_doubles(rec::test::t_V, P);
  for (std::size_t k = 0; k < P; ++k) J[k] -= V[k];
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int nfit = fit->nf;
  Vec A(static_cast<std::size_t>(nfit) * (nfit + 1) / 2);
  int2e_aux_coulomb_metric(A.data(), fit, 0, 0.0);
  mem(mol, 0, -1);
  const Vec d = test::read_doubles(rec::d, static_cast<std::size_t>(nfit));
  double dAd = 0.0;
  for (int p = 0; p < nfit; ++p)
    for (int q = 0; q < nfit; ++q) {
      const int i = std::max(p, q), j = std::min(p, q);
      dAd += d[p] * A[static_cast<std::size_t>(i) * (i + 1) / 2 + j] * d[q];
    }
  EXPECT_GT(dAd, 10.0);
  EXPECT_NEAR(mat_cpacked_trace_product(D.data(), J.data(), ns), dAd, 1e-8 * dAd);
}

// The build over the real functions on the same converged density, given
// as its real spin-free block with zero spin-orbit blocks: the basis has no
// small components, so its Coulomb and exchange-correlation term is the
// spinor route's F - V taken back from the rotated spinors, and its
// spin-orbit blocks vanish.
TEST_F(Dirac4FockBuild, SpinBlockDensityRouteGivesTheSpinorCoulombTerm) {
  const std::string out = iterate(40);
  ASSERT_NE(out.find(" converged!"), std::string::npos) << out;
  const std::size_t P = static_cast<std::size_t>(ns) * (ns + 1), t = test::dc4::pk(n, 0);
  for (const char* r : {rec::test::t_F, rec::test::t_Fb, rec::test::t_V, rec::test::t_T,
                        rec::test::t_D, rec::test::t_W})
    if (!rec_exists(r)) rec_alloc(r, 8 * static_cast<std::int64_t>(P));
  grid_rel4_fock_names names{rec::test::t_F, rec::test::t_V, rec::test::t_T, rec::test::t_S,
                             rec::df4_D,     rec::invA,      nullptr,        rec::Grid,
                             rec::grid_W,    rec::Molecule,  rec::Basis,     rec::Basis2};
  test::capture_stdout(
      [&] { grid_rel4_fock_build(names, scf.cutij[0], &functional, test::dc4::kSpinFree); });
  Vec spinor_J = test::read_doubles(rec::test::t_F, P);
  const Vec spinor_V = test::read_doubles(rec::test::t_V, P);
  for (std::size_t k = 0; k < P; ++k) spinor_J[k] -= spinor_V[k];

  Vec blocks(4 * t, 0.0);
  const Vec R = test::dc4::real_density(test::read_doubles(rec::df4_D, P).data(), n);
  std::copy(R.begin(), R.end(), blocks.begin());
  test::write_doubles(rec::test::t_D, blocks);
  names.fock = rec::test::t_Fb;
  names.potential = rec::test::t_W;
  names.density = rec::test::t_D;
  test::capture_stdout(
      [&] { grid_rel4_fock_build(names, scf.cutij[0], &functional, rel4_spin_blocks); });
  const Vec F = test::read_doubles(rec::test::t_Fb, 4 * t);
  const Vec V = test::read_doubles(rec::test::t_W, 4 * t);
  Vec J(t);
  for (std::size_t k = 0; k < t; ++k) J[k] = F[k] - V[k];
  Vec embedded(P, 0.0);
  test::dc4::add_spinor_matrix(embedded.data(), J, n);
  double worst = 0.0, size = 0.0;
  for (std::size_t k = 0; k < P; ++k) {
    worst = std::max(worst, std::fabs(embedded[k] - spinor_J[k]));
    size = std::max(size, std::fabs(spinor_J[k]));
  }
  EXPECT_LT(worst, 1e-9);
  EXPECT_GT(size, 1.0);
  for (std::size_t k = t; k < 4 * t; ++k) EXPECT_EQ(F[k], 0.0) << k;
}

} // namespace
}  // namespace dirac4_fock_build_test
} // namespace talvero
