// One-electron excitation list: the merge order of the pairs, and the
// transition dipole of the two orbitals of a two-centre, two-function
// molecule against its closed form.
#include "properties/one_electron_excitations.hpp"

#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace one_electron_excitations_test {
namespace {

TEST(OneElectronExcitations, PairsMergeByEnergyDifferenceLowerOccupiedFirst) {
  const double eo[3] = {-1.0, -0.5, -0.5};
  const double ev[2] = {0.1, 0.3};
  int pairs[12];
  prop_order_excitation_pairs(pairs, eo, ev, 3, 2);
  const int expect[12] = {0, 1, 0, 2, 1, 1, 1, 2, 0, 0, 1, 0}; // (a, i) per pair
  for (int k = 0; k < 12; ++k) EXPECT_EQ(pairs[k], expect[k]) << k;
}

TEST(OneElectronExcitations, TwoCentreTransitionDipoleMatchesClosedForm) {
  test::init_runtime(16, 16);
  const double R = 1.4, alpha = 0.9;
  test::store_molecule_and_basis("$molecule units=b\n cartesian\n 1 0 0 0.7\n 1 0 0 -0.7\n$end\n",
                                 {{test::shell_input(0, {alpha}, {1.0})}}, {0, 0});
  // Bonding and antibonding combinations normalised with the basis's own
  // overlap (the functions' normalisation then drops out).
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  double S[3];
  int1e_overlap(S, basis, 1e-14);
  mem(mol, 0, -1);
  const double g = 1.0 / std::sqrt(2.0 * (S[0] + S[1])), u = 1.0 / std::sqrt(2.0 * (S[0] - S[1]));
  test::write_doubles(rec::Ca, {g, g, u, -u});
  test::write_doubles(rec::ea, {-0.6, 0.2});
  const std::string out = test::capture_stdout(
      [] { prop_one_electron_excitations(rec::Molecule, rec::Basis, rec::Ca, rec::ea, 1, 0, 1e-10); });
  // <u| z |g> = R / (2 sqrt(1 - s^2)), s = exp(-alpha R^2 / 2) the overlap
  // ratio of the two normalised Gaussians.
  const double s = std::exp(-alpha * R * R / 2.0);
  char line[128];
  std::snprintf(line, sizeof line, " %3d %4d %12.6lf %12.8lf %12.8lf %12.8lf\n", 1, 2, 0.8, 0.0,
                0.0, R / (2.0 * std::sqrt(1.0 - s * s)));
  EXPECT_NE(out.find("\n one-electron approximation to excitation energies\n"
                     " and transition dipole moments:\n"
                     "  io   iv      ev - eo    x            y            z        \n" +
                     std::string(line)),
            std::string::npos)
      << out << line;
  // No virtual orbitals: the headings only.
  const std::string none = test::capture_stdout(
      [] { prop_one_electron_excitations(rec::Molecule, rec::Basis, rec::Ca, rec::ea, 2, 0, 1e-10); });
  EXPECT_EQ(none.substr(none.find("  io")),
            "  io   iv      ev - eo    x            y            z        \n");
}

} // namespace
}  // namespace one_electron_excitations_test
} // namespace talvero
