// Intrinsic atomic fragments and the fit-basis fragments across processes:
// the shells dealt over any number of processes give the sum rule and the
// molecular dipole.
#include "../fragment_test_support.hpp"
#include "analysis/fragments/fit_basis_fragments.hpp"
#include "analysis/fragments/fragment_report.hpp"
#include "analysis/fragments/intrinsic_fragments.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace talvero {
namespace intrinsic_fragments_mpi_test {
namespace {

// Every process runs the density, the analysis and the reference dipole, and only then do the
// others drop out. The checks compare each atom's charge and dipole with the dipole from the
// integrals.
TEST(IntrinsicFragmentsMpi, SumRuleAndDipoleOnEveryProcessCount) {
  test::init_runtime(64, 64);
  const int n = test::frag::closed_shell_density(test::kStageWater, "STO-3G", 5);
  iaf_result r;
  test::capture_stdout([&] { prop_iaf_density_analysis(rec::Molecule, rec::Basis, rec::D, 0, &r); });
  const std::array<double, 3> ref = test::frag::molecular_dipole(n);
  // The return must stay below molecular_dipole, which is collective and gives zeros off the
  // master.
  if (!run_state.master) return;
  // Three atoms with nine components each; the loop below reads at offsets 0, 9 and 18.
  ASSERT_EQ(r.multipoles.size(), 27u);
  double q = 0.0, d[3] = {};
  for (int a = 0; a < 3; ++a) {
    double c[9];
    prop_fragment_cartesian(c, r.multipoles.data() + 9 * a);
    const test::StageAtom& A = test::kStageWater[a];
    const double R[3] = {A.x, A.y, A.z_coord};
    q += c[0];
    // A fragment adds its charge times its position plus its own dipole, c[1] to c[3].
    for (int i = 0; i < 3; ++i) d[i] += c[0] * R[i] + c[1 + i];
  }
  // Five doubly occupied orbitals hold 10 electrons, which cancel the nuclear charges 8 + 1 + 1.
  EXPECT_NEAR(q, 0.0, 2e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], ref[i], 2e-5) << i;
}

TEST(FitBasisFragmentsMpi, SumRuleAndDipoleOnEveryProcessCount) {
  test::init_runtime(64, 64);
  // This helper also stores "Basis2", which the fit below takes by name.
  const int n = test::frag::closed_shell_density_and_fit_basis(test::kStageWater, 5);
  fit_basis_fragments_result r;
  test::capture_stdout(
      [&] { prop_fit_basis_fragments(rec::Molecule, rec::Basis, rec::Basis2, rec::D, 0, &r); });
  const std::array<double, 3> ref = test::frag::molecular_dipole(n);
  if (!run_state.master) return;
  for (int f = 0; f < 3; ++f) {
    ASSERT_EQ(r.tables[f].size(), 27u);
    double q = 0.0, d[3] = {};
    for (int a = 0; a < 3; ++a) {
      double c[9];
      prop_fragment_cartesian(c, r.tables[f].data() + 9 * a);
      const test::StageAtom& A = test::kStageWater[a];
      const double R[3] = {A.x, A.y, A.z_coord};
      q += c[0];
      for (int i = 0; i < 3; ++i) d[i] += c[0] * R[i] + c[1 + i];
      // Table 0 is the free s fit and may keep fragment dipoles; tables 1 and 2 are constrained to
      // none, so there the charges alone must give the molecular dipole.
      if (f > 0) {
        for (int i = 1; i < 4; ++i) EXPECT_NEAR(c[i], 0.0, 1e-5) << f << " " << a;
      }
    }
    EXPECT_NEAR(q, 0.0, 1e-5) << f;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], ref[i], 1e-4) << f << " " << i;
  }
}

} // namespace
}  // namespace intrinsic_fragments_mpi_test
} // namespace talvero
