// Intrinsic atomic fragments of Hartree-Fock densities: the charges sum to
// the molecular charge, the fragment moments rebuild the molecular dipole
// from the dipole integrals, one atom's fragment is its spherical density,
// and the results follow the atoms through reordering and rigid motion.
#include "analysis/fragments/intrinsic_fragments.hpp"

#include "../fragment_test_support.hpp"
#include "analysis/fragments/fragment_report.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "molecules.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

namespace talvero {
namespace intrinsic_fragments_test {
namespace {

using test::StageAtom;

iaf_result run_analysis(std::string* out = nullptr) {
  iaf_result res;
  const std::string text =
      test::capture_stdout([&] { prop_iaf_density_analysis(rec::Molecule, rec::Basis, rec::D, 0, &res); });
  if (out) *out = text;
  return res;
}

// Charge, dipole (x, y, z) and quadrupole of atom a as printed.
std::array<double, 9> cartesian(const iaf_result& r, int a) {
  std::array<double, 9> c{};
  prop_fragment_cartesian(c.data(), r.multipoles.data() + 9 * a);
  return c;
}

TEST(IntrinsicFragments, ChargesSumToTheChargeAndMomentsRebuildTheDipole) {
  struct Case {
    const char* name;
    std::vector<StageAtom> atoms;
    int nocc;
    double charge;
  } cases[] = {
      {"water", test::kStageWater, 5, 0.0},
      {"hydroxide", test::hf::to_bohr(test::hf::hydroxyl()), 5, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(64, 64);
    const int n = test::frag::closed_shell_density(c.atoms, "STO-3G", c.nocc);
    std::string out;
    const iaf_result r = run_analysis(&out);
    const int N = static_cast<int>(c.atoms.size());
    ASSERT_EQ(r.multipoles.size(), std::size_t(9 * N));
    double q = 0.0, d[3] = {};
    for (int a = 0; a < N; ++a) {
      const auto x = cartesian(r, a);
      q += x[0];
      const double R[3] = {c.atoms[a].x, c.atoms[a].y, c.atoms[a].z_coord};
      for (int i = 0; i < 3; ++i) d[i] += x[0] * R[i] + x[1 + i];
    }
    EXPECT_NEAR(q, c.charge, 2e-6);
    const std::array<double, 3> ref = test::frag::molecular_dipole(n);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], ref[i], 2e-5) << i;
    // The heavy atom carries the negative charge.
    EXPECT_LT(cartesian(r, 0)[0], -0.1);
    EXPECT_NE(out.find(" Intrinsic Atomic Fragments of the Density:"), std::string::npos);
    EXPECT_NE(out.find("  charges dipole = "), std::string::npos);
    EXPECT_EQ(test::count_of(out, "plot>"), 76);
  }
}

TEST(IntrinsicFragments, OneAtomIsItsOwnSphericalDensity) {
  test::init_runtime(64, 64);
  const std::vector<StageAtom> neon = {{10, 0.3, -0.2, 0.5}};
  test::frag::closed_shell_density(neon, "STO-3G", 5);
  const iaf_result r = run_analysis();
  const auto x = cartesian(r, 0);
  EXPECT_NEAR(x[0], 0.0, 1e-6);  // Z minus the integrated density
  for (int i = 1; i < 9; ++i) EXPECT_NEAR(x[i], 0.0, 1e-8) << i;

  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  bfg_shell_cutoff_radii(basis, 1e-20);
  const int n = basis->nf;
  const std::vector<double> D = test::read_doubles(rec::D, std::int64_t(n) * (n + 1) / 2);
  for (int k = 0; k < 75; k += 7) {
    double rk = 0.0, dr = 0.0;
    grid_radial_logm(&rk, &dr, 3, k, 80, 7.0);
    const double p[3] = {0.3 + rk * 0.6, -0.2 + rk * 0.8, 0.5};
    double rho = 0.0;
    prop_density_on_points(&rho, p, D.data(), basis, nullptr, 1, 0.0);
    EXPECT_NEAR(r.tables[std::size_t(k)], rho, 1e-9 * (1.0 + rho)) << k;
  }
  mem(mol, 0, -1);
}

TEST(IntrinsicFragments, AtomOrderAndRigidMotionCarryTheResults) {
  test::init_runtime(64, 64);
  test::frag::closed_shell_density(test::kStageWater, "STO-3G", 5);
  const iaf_result ref = run_analysis();

  // H, O, H, turned and shifted.
  const std::vector<StageAtom>& w = test::kStageWater;
  std::vector<double> xyz = {w[1].x, w[1].y, w[1].z_coord, w[0].x, w[0].y,
                             w[0].z_coord, w[2].x, w[2].y, w[2].z_coord};
  test::move_rigidly(xyz.data(), 3, 7u, {0.4, -1.1, 0.7});
  std::vector<StageAtom> moved;
  const int z[3] = {1, 8, 1};
  for (int a = 0; a < 3; ++a) moved.push_back({z[a], xyz[3 * a], xyz[3 * a + 1], xyz[3 * a + 2]});
  test::init_runtime(64, 64);
  test::frag::closed_shell_density(moved, "STO-3G", 5);
  const iaf_result r = run_analysis();

  const int from[3] = {1, 0, 2};  // atom of the reference at each new position
  auto length = [](const std::array<double, 9>& c, int lo, int hi) {
    double s = 0.0;
    for (int i = lo; i < hi; ++i) s += c[i] * c[i];
    return std::sqrt(s);
  };
  for (int a = 0; a < 3; ++a) {
    const auto x = cartesian(r, a), y = cartesian(ref, from[a]);
    EXPECT_NEAR(x[0], y[0], 1e-6) << a;
    EXPECT_NEAR(length(x, 1, 4), length(y, 1, 4), 1e-6) << a;
    EXPECT_NEAR(length(x, 4, 9), length(y, 4, 9), 1e-6) << a;
  }
}

// The refinement decides each shell's angular count on differences of the
// converged fragments, so that the grid must not depend on the last bits of
// the density (they differ from one process count to another): a density
// changed by one unit in the last place of every element refines the same
// grid and gives the same moments.
TEST(IntrinsicFragments, LastBitsOfTheDensityRefineTheSameGrid) {
  test::init_runtime(64, 64);
  const int n = test::frag::closed_shell_density(test::kStageWater, "STO-3G", 5);
  std::string out;
  const iaf_result ref = run_analysis(&out);
  if (run_state.master) {
    std::vector<double> D = test::read_doubles(rec::D, std::int64_t(n) * (n + 1) / 2);
    for (std::size_t i = 0; i < D.size(); ++i)
      D[i] = std::nextafter(D[i], i % 2 ? HUGE_VAL : -HUGE_VAL);
    test::write_doubles(rec::D, D);
  }
  std::string changed_out;
  const iaf_result changed = run_analysis(&changed_out);
  auto grids = [](const std::string& text) {
    std::string lines;
    for (std::size_t at = text.find(" Nw="); at != std::string::npos; at = text.find(" Nw=", at + 1))
      lines += text.substr(at, text.find('\n', at) - at + 1);
    return lines;
  };
  EXPECT_GE(test::count_of(out, " Nw="), 5) << out;
  EXPECT_EQ(grids(changed_out), grids(out));
  ASSERT_EQ(changed.multipoles.size(), ref.multipoles.size());
  for (std::size_t i = 0; i < ref.multipoles.size(); ++i)
    EXPECT_NEAR(changed.multipoles[i], ref.multipoles[i], 1e-10) << i;
}

} // namespace
}  // namespace intrinsic_fragments_test
} // namespace talvero
