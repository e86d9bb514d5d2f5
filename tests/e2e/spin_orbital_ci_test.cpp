// End-to-end spin-orbital CI (theory GSCI) of water STO-3G: with every
// orbital active, or with the classes spanning every determinant, the full
// CI of an established program (psi4 1.3.2 as a black box, row
// water-sto3g-fci of the reference tables); over the CAS-SCF(2,2) orbitals
// the multireference CISD of the same program; without active orbitals its
// CISD; on one and several processes; and the stops.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace spin_orbital_ci_e2e {
namespace spin_orbital_ci_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& mcscf, const std::string& control = "",
                  const std::string& integral = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=GSCI basis=STO-3G " << control << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << "$mcscf " << mcscf << " convergence=1e-9,1e-9 $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(SpinOrbitalCi, WaterAgainstReferenceProgram) {
  const double fci = -75.01257824121322;
  // Multireference CISD over the CASSCF(2,2) orbitals of the established
  // program (psi4 1.3.2 as a black box, C1: casscf restricted_docc [4],
  // active [2]; detci with ras1 [4], ras2 [3], ex_level 2): every
  // determinant of at most two holes in the four doubly occupied orbitals.
  // The CASSCF is its minimum (-74.983202345227), reached from Hartree-Fock
  // orbitals of lower symmetry (the sum and difference of orbitals 3 and 4
  // in places 5 and 3, orbital 5 in place 4, the sum and difference of 6 and
  // 7); from the symmetric ones it stops at a saddle point of the orbital
  // rotations (-74.964276770677; MRCISD -75.011936995076).
  const double mrcisd = -75.012514556699;
  struct Case {
    const char* mcscf;
    int np;
    double energy;
  } cases[] = {
      // No active orbital: the CISD of the Hartree-Fock determinant (row
      // water-sto3g-cisd).
      {"occupied=0 virtual=0", 2, -75.01187316974816},
      {"occupied=5 virtual=2", 1, fci},  // every orbital active
      {"occupied=4 virtual=1", 2, fci},  // two holes and two particles reach everything
      {"occupied=1 virtual=1", 1, mrcisd},
      {"occupied=1 virtual=1", 3, mrcisd},
  };
  // The single-process runs side by side on the two reserved cores, then
  // the others one after the other.
  std::vector<std::string> singles;
  for (const Case& c : cases)
    if (c.np == 1) singles.push_back(input(c.mcscf));
  const std::vector<ChildResult> ones = run_together(singles);
  ASSERT_EQ(ones.size(), singles.size());
  std::size_t next_one = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mcscf) + " on " + std::to_string(c.np));
    const ChildResult r = c.np == 1 ? ones[next_one++] : run(input(c.mcscf), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n CI: Nc=0 No="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" G="), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), c.energy, 1e-8);
  }
}

// The space holds every spin projection: the three lowest states of
// water's CAS(2,2) space over the single excitations of HOMO -> LUMO are
// the singlet ground state and a threefold triplet.
TEST(SpinOrbitalCi, TripletComponentsAppearThreefold) {
  const ChildResult r = run(input("occupied=1 virtual=1 core=1", "state=0,4"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string tag = " it. ";
  const std::size_t at = r.out.rfind(tag);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream line(r.out.substr(r.out.find("E=", at) + 2));
  double e[4];
  for (double& x : e) line >> x;
  EXPECT_LT(e[0], e[1] - 0.05);
  EXPECT_NEAR(e[2], e[1], 1e-7);
  EXPECT_NEAR(e[3], e[1], 1e-7);
}

TEST(SpinOrbitalCi, StopsWithAMessage) {
  struct Case {
    std::string text;
    const char* stop;
  } cases[] = {
      {input("occupied=1 virtual=1", "", "direct=1"),
       "theory GSCI: the spin-orbital CI reads the stored integrals; use direct=0"},
      {input("occupied=3 virtual=5"),
       "*** error in '$mcscf': virtual = 5 with the 5 alpha electrons (the closed and active"
       " occupied orbitals): 10 orbitals, and the basis has 7\n"},
  };
  // The spin-orbital integrals of aug-cc-pVDZ beyond the memory given, after
  // the reference.
  std::string small = input("occupied=1 virtual=1", "", "");
  {
    std::ifstream f(small);
    std::stringstream t;
    t << f.rdbuf();
    std::string text = std::regex_replace(t.str(), std::regex("memory=64"), "memory=32");
    small = write_temp_file(std::regex_replace(text, std::regex("STO-3G"), "aug-cc-pVDZ"));
  }
  const ChildResult r = run(small);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" CI: the spin-orbital integrals and vectors need "), std::string::npos)
      << r.out;
  for (const Case& c : cases) {
    const ChildResult r = run(c.text);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.stop), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Two-Electron Integrals"), std::string::npos) << r.out;
  }
}

}  // namespace spin_orbital_ci_test
} // namespace
