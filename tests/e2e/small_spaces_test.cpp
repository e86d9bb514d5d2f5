// End-to-end CI singles, CAS-SCF, MCSCF, configuration-class CI and coupled
// cluster on the smallest spaces each admits: a spin without electrons (the
// hydrogen atom and H2+, unrestricted), no virtual orbital (helium in a
// minimal basis), no single excitation at all (the hydrogen atom in a
// minimal basis), a one-determinant active space (no active electrons) and
// one active electron. A one-electron system has no correlation: its CI
// singles states and the roots of a CAS of every orbital are the exact
// states of the basis, and coupled cluster gives the Hartree-Fock energy.
// The values come from an established program (psi4 1.3.2, run by hand as a
// black box: full CI roots with diag_method rsp of the hydrogen atom and
// H2+ in 6-31G and H2 in STO-3G over ROHF or RHF orbitals, helium STO-3G
// SCF) or from the reference tables (rows water-631g-cisd). Spaces with no
// state stop with one line and status 1.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace small_spaces_e2e {
namespace small_spaces_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydrogenAtom = {{1, 0.0, 0.0, 0.0}};
const Geometry kHeliumAtom = {{2, 0.0, 0.0, 0.0}};
const Geometry kHydrogenMolecule = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}};

// psi4 1.3.2, run by hand: the hydrogen atom 6-31G (roots 0 and 1), H2+
// 6-31G at 0.74 angstrom (root 3), H2 STO-3G at 0.74 angstrom (root 2, the
// singlet of the one single excitation, which no other configuration of
// the minimal basis couples to by symmetry), helium STO-3G SCF.
constexpr double kHydrogenGround = -0.498232910729070, kHydrogenExcited = 0.460934730953871;
constexpr double kHydrogenCationThird = 0.983070899646747;
constexpr double kHydrogenSinglesSinglet = -0.168352433358940;
constexpr double kHeliumScf = -2.8077839575399741;
// Reference tables, water-631g-cisd: RHF and CISD of every electron.
constexpr double kWaterRhf = -75.98397447271533, kWaterCisd = -76.11408649838343;

std::string input(const std::string& control, const std::string& groups, const Geometry& g,
                  int mult, int charge = 0) {
  std::string molecule = molecule_group(g, mult);
  if (charge != 0) molecule.insert(molecule.find(" mult="), " charge=" + std::to_string(charge));
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy " << control << " $end\n"
    << "$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n"
    << groups << molecule;
  return write_temp_file(s.str());
}

// One row: the energy of the job against its independent value, or (stop
// not empty) status 1 with that line.
struct Case {
  const char* what;
  std::string control, groups;
  const Geometry* geometry;
  int mult, charge, np;
  double energy;
  const char* stop;
};

TEST(SmallSpaces, ResultsOrClearStopsOnOneAndTwoProcesses) {
  const std::string core0 = "$scf core=0 $end\n";
  const Case cases[] = {
      {"CIS of the hydrogen atom: no beta electron", "theory=cis basis=6-31G state=1,4", "",
       &kHydrogenAtom, 2, 0, 1, kHydrogenExcited, ""},
      {"the same on two processes", "theory=cis basis=6-31G state=1,4", "", &kHydrogenAtom, 2,
       0, 2, kHydrogenExcited, ""},
      {"CIS of H2+, its third state", "theory=cis basis=6-31G state=3,4", "",
       &kHydrogenMolecule, 2, 1, 1, kHydrogenCationThird, ""},
      {"CIS of H2 in a minimal basis: one excitation, no orbital response",
       "theory=cis basis=STO-3G state=1,1", "", &kHydrogenMolecule, 1, 0, 2,
       kHydrogenSinglesSinglet, ""},
      {"CIS of helium in a minimal basis: no virtual orbital", "theory=cis basis=STO-3G state=1,1",
       "", &kHeliumAtom, 1, 0, 1, 0.0,
       "\n theory CIS: the reference has no single excitation (1 alpha and 1 beta electrons in 1"
       " orbitals): there is no CI singles state\n"},
      {"CIS of the hydrogen atom in a minimal basis: no excitation in either spin",
       "theory=cis basis=STO-3G state=1,1", "", &kHydrogenAtom, 2, 0, 2, 0.0,
       "theory CIS: the reference has no single excitation (1 alpha and 0 beta electrons"},
      {"spin-flip CIS of helium in a minimal basis: no beta virtual orbital",
       "theory=cism basis=STO-3G", "", &kHeliumAtom, 1, 0, 1, 0.0,
       "theory CISM: the reference has no single excitation of an alpha electron into a beta"
       " virtual orbital"},
      {"CAS-SCF without active electrons: one determinant", "theory=casscf basis=6-31G",
       "$mcscf occupied=0 virtual=2 $end\n", &kWater, 1, 0, 1, kWaterRhf, ""},
      {"CAS-SCF of one active electron, its excited state", "theory=casscf basis=6-31G state=1,2",
       "$mcscf occupied=1 virtual=1 $end\n", &kHydrogenAtom, 2, 0, 2, kHydrogenExcited, ""},
      {"MCSCF of one active electron, its excited state", "theory=mcscf basis=6-31G state=1,2",
       "$mcscf occupied=1 virtual=1 $end\n", &kHydrogenAtom, 2, 0, 1, kHydrogenExcited, ""},
      {"a one-electron active space beyond the electrons", "theory=casscf basis=6-31G", "",
       &kHydrogenAtom, 2, 0, 1, 0.0,
       "the active occupied orbitals (2) outnumber the 1 alpha electrons: `occupied` takes 1 to 1"
       " here"},
      {"configuration-class CI without active electrons: CISD", "theory=gci basis=6-31G",
       core0 + "$mcscf occupied=0 virtual=2 $end\n", &kWater, 1, 0, 2, kWaterCisd, ""},
      {"the same from the stored matrix", "theory=gci_disk basis=6-31G",
       core0 + "$mcscf occupied=0 virtual=2 $end\n", &kWater, 1, 0, 1, kWaterCisd, ""},
      {"CCSD of the hydrogen atom: no beta electron", "theory=ccsd basis=6-31G", "",
       &kHydrogenAtom, 2, 0, 2, kHydrogenGround, ""},
      {"CCSD of helium in a minimal basis: no virtual orbital", "theory=ccsd basis=STO-3G", "",
       &kHeliumAtom, 1, 0, 1, 0.0,
       "\n theory CCSD: the reference has no virtual orbital (0 core, 1 correlated occupied and"
       " 0 virtual orbitals): there is nothing to correlate\n"},
      {"unrestricted spin-flip CIS of helium in a minimal basis", "theory=u_cism basis=STO-3G",
       "$scf restrict=0 $end\n", &kHeliumAtom, 1, 0, 1, 0.0,
       "\n spin-flip CIS (U_CISM): the reference has no single excitation: there is no state\n"},
      {"unrestricted CCSD of helium in a minimal basis: no virtual orbital",
       "theory=u_ccsd basis=STO-3G", "$scf restrict=0 $end\n", &kHeliumAtom, 1, 0, 1, kHeliumScf,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r =
        run(input(c.control, c.groups, *c.geometry, c.mult, c.charge), c.np);
    if (*c.stop) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.stop), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.out;
    // A positive energy prints with a blank after "E=".
    EXPECT_NEAR(number_after(r.out, "\neng> E= ?(\\S+)\n"), c.energy, 1e-8) << r.out;
  }
}

} // namespace small_spaces_test
} // namespace small_spaces_e2e
