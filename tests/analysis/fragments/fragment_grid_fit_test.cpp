// Atomic fragments fitted on the grid: the radial functions are orthonormal
// over space, and one atom's density, non-relativistic or with small
// components, is fitted with the electron count of the grid and a
// vanishing residual.
#include "analysis/fragments/fragment_grid_fit.hpp"

#include "../fragment_test_support.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace fragment_grid_fit_test {
namespace {

TEST(FragmentGridFit, RadialFunctionsAreOrthonormal) {
  // Radial quadrature on the map r = -a ln(1 - q^3) with many points,
  // reaching past the outermost node of chi_199 (x near 800).
  const int n = 6000;
  const double centre[3] = {0.3, -0.1, 0.2};
  std::vector<std::vector<double>> chi(n, std::vector<double>(200));
  std::vector<double> W(n);
  for (int k = 0; k < n; ++k) {
    double r = 0.0, dr = 0.0;
    grid_radial_logm(&r, &dr, 3, k, n, 8.0);
    W[k] = 4.0 * M_PI * r * r * dr;
    const double p[3] = {centre[0] + 0.6 * r, centre[1], centre[2] + 0.8 * r};
    prop_fragment_radial_basis(chi[k].data(), p, centre);
  }
  for (int i : {0, 1, 7, 40, 120, 199})
    for (int j : {0, 1, 7, 40, 120, 199}) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += W[k] * chi[k][i] * chi[k][j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-9) << i << " " << j;
    }
  // Far out every function vanishes instead of overflowing.
  const double far[3] = {0.3, -0.1, 120.0};
  prop_fragment_radial_basis(chi[0].data(), far, centre);
  for (double v : chi[0]) EXPECT_EQ(v, 0.0);
}

// four = 1: the basis gets small contractions, and the grid holds the
// electrons of the trace with the relativistic metric, tr(D (S_LL + 1/2
// T_SS)) from the integrals (the large components alone hold tr(D S_LL)).
TEST(FragmentGridFit, OneAtomIsFittedExactly) {
  for (const int four : {0, 1}) {
    SCOPED_TRACE(four);
    test::init_runtime(64, 64);
    const int nb = test::frag::closed_shell_density({{2, 0.2, 0.1, -0.4}}, "6-31G", 1);
    double electrons = 2.0;
    if (four) {
      test::make_stored_basis_relativistic();
      molecule_rec* mol = mol_load(0, rec::Molecule);
      basis_rec* basis = bas_load(0, rec::Basis, mol);
      const std::vector<double> D = test::read_doubles(rec::D, std::int64_t(nb) * (nb + 1) / 2);
      std::vector<double> S(D.size()), SL(D.size());
      int1e_overlap_rel(S.data(), basis, 1, 1e-20);
      int1e_overlap(SL.data(), basis, 1e-20);
      double large = 0.0;
      electrons = 0.0;
      for (int i = 0, k = 0; i < nb; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
          electrons += (i == j ? 1.0 : 2.0) * D[k] * S[k];
          large += (i == j ? 1.0 : 2.0) * D[k] * SL[k];
        }
      mem(mol, 0, -1);
      ASSERT_GT(std::fabs(electrons - large), 1e-3);
    }
    fragment_fit_result res;
    const std::string out = test::capture_stdout(
        [&] { prop_fit_fragments_grid(rec::Molecule, rec::Basis, rec::D, four, &res); });
    EXPECT_NEAR(res.electrons, electrons, 1e-9);
    if (!four) {
      EXPECT_NE(out.find(" charge= 2.000000000"), std::string::npos);
      EXPECT_NE(out.find(" It=0 E=1.0000000000"), std::string::npos);  // half the electrons at c = 0
    }
    EXPECT_LT(res.E, 1e-10);
    ASSERT_EQ(res.c.size(), 200u);
    // The fitted density holds the electrons: sum c_i times the integral of chi_i.
    double q = 0.0;
    const int n = 4000;
    const double centre[3] = {0.0, 0.0, 0.0};
    std::vector<double> chi(200);
    for (int k = 0; k < n; ++k) {
      double r = 0.0, dr = 0.0;
      grid_radial_logm(&r, &dr, 3, k, n, 2.0);
      const double p[3] = {r, 0.0, 0.0};
      prop_fragment_radial_basis(chi.data(), p, centre);
      double rho = 0.0;
      for (int i = 0; i < 200; ++i) rho += res.c[i] * chi[i];
      q += 4.0 * M_PI * r * r * dr * rho;
    }
    EXPECT_NEAR(q, electrons, 1e-6);
  }
}

} // namespace
}  // namespace fragment_grid_fit_test
} // namespace talvero
