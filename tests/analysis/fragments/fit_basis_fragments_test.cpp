// Atomic fragments in the fit basis on Hartree-Fock densities: the charges
// sum to the molecular charge, charges and fragment dipoles rebuild the
// molecular dipole from the dipole integrals, the constrained fits leave no
// fragment dipole, the s-shell fit agrees with the intrinsic fragments (both
// minimise the same divergence over spherical atoms), and a trimmed basis
// keeps exactly the values of the kept shells.
#include "analysis/fragments/fit_basis_fragments.hpp"

#include "../fragment_test_support.hpp"
#include "analysis/fragments/fragment_report.hpp"
#include "analysis/fragments/intrinsic_fragments.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecules.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {
namespace fit_basis_fragments_test {
namespace {

using test::StageAtom;

std::array<double, 9> cartesian(const std::vector<double>& t, int a) {
  std::array<double, 9> c{};
  prop_fragment_cartesian(c.data(), t.data() + 9 * a);
  return c;
}

TEST(FitBasisFragments, ChargesAndDipolesRebuildTheMolecule) {
  struct Case {
    const char* name;
    std::vector<StageAtom> atoms;
    int nocc;
    double charge;
    double dipole_tol;  // the converged constrained fits' residual fragment dipoles
  } cases[] = {
      {"water", test::kStageWater, 5, 0.0, 1e-6},
      {"hydroxide", test::hf::to_bohr(test::hf::hydroxyl()), 5, -1.0, 1e-6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const int n = test::frag::closed_shell_density_and_fit_basis(c.atoms, c.nocc);
    fit_basis_fragments_result res;
    const std::string out = test::capture_stdout(
        [&] { prop_fit_basis_fragments(rec::Molecule, rec::Basis, rec::Basis2, rec::D, 0, &res); });
    iaf_result iaf;
    test::capture_stdout([&] { prop_iaf_density_analysis(rec::Molecule, rec::Basis, rec::D, 0, &iaf); });
    const std::array<double, 3> ref = test::frag::molecular_dipole(n);
    const int N = static_cast<int>(c.atoms.size());
    EXPECT_NEAR(res.electrons, 10.0, 1e-5);
    EXPECT_EQ(test::count_of(out, " Atom  Charge"), 3);
    EXPECT_EQ(test::count_of(out, "K0="), test::count_of(out, "q1:"));
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(f);
      ASSERT_EQ(res.tables[f].size(), std::size_t(9 * N));
      double q = 0.0, d[3] = {};
      for (int a = 0; a < N; ++a) {
        const auto x = cartesian(res.tables[f], a);
        q += x[0];
        const double R[3] = {c.atoms[a].x, c.atoms[a].y, c.atoms[a].z_coord};
        for (int i = 0; i < 3; ++i) d[i] += x[0] * R[i] + x[1 + i];
        // The constrained fits hold every fragment dipole at zero (to the
        // convergence of the fit); the free s fit leaves them.
        if (f > 0) {
          for (int i = 1; i < 4; ++i) EXPECT_NEAR(x[i], 0.0, c.dipole_tol) << a << " " << i;
        }
        // The s fit and the intrinsic fragments minimise the same divergence
        // over spherical atoms; they differ by the s basis' incompleteness.
        if (f == 0) {
          EXPECT_NEAR(x[0], cartesian(iaf.multipoles, a)[0], 0.03) << a;
        }
      }
      EXPECT_NEAR(q, c.charge, 1e-5);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], ref[i], 1e-4) << i;
    }
  }
}

TEST(FitBasisFragments, TrimmedBasisKeepsTheLowShells) {
  test::init_runtime(64, 64);
  test::frag::closed_shell_density_and_fit_basis(test::kStageWater, 5);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* full = bas_load(0, rec::Basis2, mol);
  for (int lmax : {0, 1, 9}) {
    SCOPED_TRACE(lmax);
    basis_rec* t = nullptr;
    const std::string out = test::capture_stdout([&] { t = prop_basis_trim_lmax(full, lmax); });
    EXPECT_EQ(test::count_of(out, "Lmax ="), 6);  // three sets before, three after
    int nf = 0;
    for (int a = 0; a < 3; ++a)
      for (int s = 0; s < full->sets[a]->ns; ++s)
        if (full->sets[a]->shell_l[s] <= lmax) nf += 2 * full->sets[a]->shell_l[s] + 1;
    ASSERT_EQ(t->nf, nf);
    EXPECT_EQ(t->lmax, std::min(lmax, full->lmax));
    bfg_shell_cutoff_radii(full, 1e-20);
    bfg_shell_cutoff_radii(t, 1e-20);
    // Values at a point: each kept function equals the full basis' function
    // at the same place within its atom.
    const double p[3] = {0.4, -0.3, 0.9};
    const int atoms[4] = {0, 1, 2, -1};
    std::vector<double> vf(full->nf), vt(t->nf);
    std::vector<int> nfl(full->nf), nt(t->nf), of(4), ot(4);
    const int cf = bfg_basis_values(full, p, atoms, vf.data(), nfl.data(), of.data());
    const int ct = bfg_basis_values(t, p, atoms, vt.data(), nt.data(), ot.data());
    ASSERT_GT(ct, 0);
    std::vector<double> byf(full->nf, 0.0);
    for (int i = 0; i < cf; ++i) byf[nfl[i]] = vf[i];
    for (int a = 0; a < 3; ++a)
      for (int i = ot[a]; i < ot[a + 1]; ++i) {
        const int local = nt[i] - t->atom_first[a];
        EXPECT_DOUBLE_EQ(vt[i], byf[full->atom_first[a] + local]) << a << " " << local;
      }
  }
  mem(mol, 0, -1);
}

} // namespace
}  // namespace fit_basis_fragments_test
} // namespace talvero
