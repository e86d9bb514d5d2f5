// End-to-end configuration-class CI over a single-determinant reference (no
// active orbitals): CISD of water against the determinant CISD of an
// established program (psi4 1.3.2, run as a black box: the rows
// water-sto3g-cisd, water-631g-cisd and water-631gs-sph-cisd of the
// reference tables, all electrons correlated), the sigma-vector and
// stored-list solvers agreeing on 1, 2 and 4 processes, the contracted CI
// (which on a single-determinant reference is the same CISD), the missing size
// consistency of CISD for two distant waters, the classes over a CAS-SCF
// reference of several determinants against the full CI, and the stops for
// what is not part of this version.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <cstddef>
#include <string>
#include <vector>

namespace configuration_class_ci_e2e {
namespace configuration_class_ci_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string input(const Geometry& g, const std::string& theory, const std::string& basis,
                  const std::string& mcscf = "occupied=0 virtual=0", const std::string& control = "",
                  int mult = 1, const std::string& core = "core=0") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 " << core << (mult > 1 ? " restrict=1" : "") << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf " << mcscf << " convergence=1e-9,1e-9 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(ConfigurationClassCi, CisdOfWaterAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* basis;
    int np;
    double energy;
  } cases[] = {
      {"GCI2", "STO-3G", 1, -75.01187316974816},
      {"CCI2", "STO-3G", 2, -75.01187316974816},  // contracted on a single determinant
      {"GCI", "6-31G", 2, -76.11408649838343},
      {"GCI_DISK", "6-31G*", 1, -76.19671813595237},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult r = run(input(kWater, c.theory, c.basis), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.energy, 1e-8);
  }
}

// Without active orbitals the classes beyond double excitations are empty,
// so GCI, GCI2, GCI_DISK and CCI2 are the same CISD, whatever the process
// count.
TEST(ConfigurationClassCi, SolversAndProcessCountsAgree) {
  const ChildResult ref = run(input(kWater, "GCI", "6-31G"));
  ASSERT_EQ(ref.status, 0) << ref.out;
  const double e = energy(ref.out);
  EXPECT_NEAR(e, -76.11408649838343, 1e-8);
  struct Case {
    const char* theory;
    int np;
  } cases[] = {{"GCI", 4}, {"GCI2", 2}, {"GCI_DISK", 1}, {"GCI_DISK", 2}, {"GCI_DISK", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " on " + std::to_string(c.np));
    const ChildResult r = run(input(kWater, c.theory, "6-31G"), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), e, 1e-10);
    if (std::string(c.theory) == "GCI_DISK") {
      EXPECT_NE(r.out.find(" NH="), std::string::npos) << r.out;
    }
  }
}

// A restricted open-shell doublet with its singly occupied orbital as the
// one active orbital: the reference is still one determinant. The classes
// up to double excitations span the CISD of the determinant CI(2), and the
// contracted CI on a one-determinant reference is the uncontracted one.
TEST(ConfigurationClassCi, OpenShellDoubletWithOneActiveOrbital) {
  const std::string active = "occupied=1 virtual=0";
  const ChildResult ci2 = run(input(kHydroxyl, "CI(2)", "STO-3G", active, "", 2));
  ASSERT_EQ(ci2.status, 0) << ci2.out;
  struct Case {
    const char* theory;
    int np;
    double tolerance;
  } cases[] = {{"GCI2", 1, 1e-10}, {"GCI2", 3, 1e-10}, {"CCI2", 2, 1e-9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(kHydroxyl, c.theory, "STO-3G", active, "", 2), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), energy(ci2.out), c.tolerance);
  }
  const ChildResult gci1 = run(input(kHydroxyl, "GCI1", "STO-3G", active, "", 2));
  const ChildResult cci1 = run(input(kHydroxyl, "CCI1", "STO-3G", active, "", 2));
  ASSERT_EQ(gci1.status, 0) << gci1.out;
  ASSERT_EQ(cci1.status, 0) << cci1.out;
  EXPECT_NEAR(energy(cci1.out), energy(gci1.out), 1e-9);
  EXPECT_GT(energy(gci1.out), energy(ci2.out));
}

// A frozen core from the `mcscf` group: the same CISD as the determinant
// CI(2) above the frozen core of the reference.
TEST(ConfigurationClassCi, FrozenCoreAsTheDeterminantCi) {
  const ChildResult ci2 = run(input(kWater, "CI(2)", "STO-3G", "", "", 1, "core=1"));
  const ChildResult gci = run(input(kWater, "GCI_DISK", "STO-3G", "core=1 occupied=0 virtual=0"));
  ASSERT_EQ(ci2.status, 0) << ci2.out;
  ASSERT_EQ(gci.status, 0) << gci.out;
  EXPECT_NE(gci.out.find(" Nc=1 No=4 Nf=0"), std::string::npos) << gci.out;
  EXPECT_NEAR(energy(gci.out), energy(ci2.out), 1e-10);
}

// CISD is not size consistent: two waters 100 angstrom apart lie above
// twice one water (the Hartree-Fock energies do add up).
TEST(ConfigurationClassCi, TwoDistantWatersAreNotTwiceOne) {
  Geometry two = kWater;
  for (const Atom& a : kWater) two.push_back({a.z, a.x + 100.0, a.y, a.z_});
  const ChildResult one = run(input(kWater, "GCI2", "STO-3G"));
  const ChildResult pair = run(input(two, "GCI2", "STO-3G"), 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(pair.status, 0) << pair.out;
  const double ec1 = number_after(one.out, "Ec = +(\\S+)");
  const double ec2 = number_after(pair.out, "Ec = +(\\S+)");
  const double e1 = energy(one.out), e2 = energy(pair.out);
  EXPECT_NEAR((e2 - ec2) - 2.0 * (e1 - ec1), 0.0, 1e-7);
  EXPECT_GT(e2 - 2.0 * e1, 1e-4);
  EXPECT_LT(ec2, ec1);
}

// Every sigma vector prints one '.' per class on a line of its own, and the
// end-of-run timer report holds the class pairs under their labels (virtual
// alpha and beta electrons of the two classes), on one and on two processes.
TEST(ConfigurationClassCi, SigmaSweepReportsClassesAndPairTimers) {
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input(kWater, "GCI2", "STO-3G"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::regex class_line(" no=\\d+,\\d+ nv=\\d+,\\d+ NT=");
    const long classes = std::distance(
        std::sregex_iterator(r.out.begin(), r.out.end(), class_line), std::sregex_iterator());
    ASSERT_GT(classes, 1);
    const std::string dots = "\n" + std::string(static_cast<std::size_t>(classes), '.') + "\n";
    EXPECT_NE(r.out.find(dots), std::string::npos) << r.out;
    for (const char* label : {"00:00", "00:10", "00:01", "00:11", "10:10", "11:11", "20:20",
                              "02:02", "20:02"})
      EXPECT_TRUE(std::regex_search(r.out, std::regex(std::string(" time: ") + label + " +:")))
          << label << "\n" << r.out;
  }
}

// Several reference determinants: the CAS-SCF of the active space comes
// first and the classes are built over its orbitals. Where the classes span
// every determinant (all seven orbitals active; or one doubly occupied and
// one virtual orbital around five active ones, where at most two holes and
// two particles is no restriction) the result is the full CI of water
// STO-3G (row water-sto3g-fci of the reference tables), whatever the
// orbitals. Truncated classes lie in between the CAS-SCF and the full CI, in
// the order of their spaces; the contracted CI lies above the uncontracted.
TEST(ConfigurationClassCi, CasScfReferenceSpaces) {
  const double fci = -75.01257824121322;
  struct Case {
    const char* theory;
    const char* mcscf;
    int np;
  } full[] = {{"GCI", "occupied=5 virtual=2", 1},
              {"GCI", "occupied=4 virtual=1", 2},
              {"GCI_DISK", "occupied=4 virtual=1", 1}};
  for (const Case& c : full) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.mcscf);
    const ChildResult r = run(input(kWater, c.theory, "STO-3G", c.mcscf), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), fci, 1e-8);
  }
  // The second state (the CAS-SCF averages two) against the second root of
  // the determinant full CI.
  const ChildResult ci = run(input(kWater, "CI(10)", "STO-3G", "", "state=1,2"));
  const ChildResult gci =
      run(input(kWater, "GCI", "STO-3G", "occupied=4 virtual=1", "state=1,2"), 2);
  ASSERT_EQ(ci.status, 0) << ci.out;
  ASSERT_EQ(gci.status, 0) << gci.out;
  EXPECT_GT(energy(ci.out), fci + 0.1);
  EXPECT_NEAR(energy(gci.out), energy(ci.out), 1e-8);

  // CAS(2,2) with four doubly occupied and two virtual orbitals.
  const char* words[] = {"GCI1", "CCI1", "GCI2", "CCI2", "GCI"};
  std::vector<std::string> inputs;
  for (const char* word : words) inputs.push_back(input(kWater, word, "STO-3G", "occupied=1 virtual=1"));
  // The single-process runs two at a time on the two reserved cores.
  const std::vector<ChildResult> runs = run_in_pairs(inputs);
  double e[5];
  for (int k = 0; k < 5; ++k) {
    const ChildResult& r = runs[static_cast<std::size_t>(k)];
    ASSERT_EQ(r.status, 0) << r.out;
    e[k] = energy(r.out);
    const double ec = number_after(r.out, "Ec = +(\\S+)");
    // Below the CAS-SCF (single excitations barely: its orbitals are
    // stationary).
    EXPECT_LT(ec, k < 2 ? 1e-9 : -1e-3) << words[k];
  }
  EXPECT_GT(e[1], e[0] - 1e-10);  // contracted above uncontracted
  EXPECT_GT(e[3], e[2] - 1e-10);
  EXPECT_GT(e[0], e[2]);
  EXPECT_GT(e[2], e[4] - 1e-10);
  EXPECT_GT(e[4], fci);
  // Here the classes are every determinant with at most two holes in the
  // doubly occupied orbitals (one virtual orbital takes any two electrons):
  // the multireference CISD of an established program over its own
  // CASSCF(2,2) orbitals (psi4 1.3.2 as a black box, C1, pk integrals:
  // casscf with restricted_docc [4], active [2] from Hartree-Fock orbitals of
  // lower symmetry, the sum and difference of orbitals 3 and 4 in places 5
  // and 3, orbital 5 in place 4, the sum and difference of 6 and 7, gives
  // the minimum -74.983202345227 (from the symmetric ones the saddle point
  // -74.964276770677, MRCISD -75.011936995076); then detci on that wave
  // function with ras1 [4], ras2 [3], ex_level 2).
  EXPECT_NEAR(e[4], -75.012514556699, 1e-8);
  // The stored-list solver and other process counts give the same space.
  const struct {
    const char* theory;
    int np;
  } same[] = {{"GCI_DISK", 2}, {"GCI", 3}};
  for (const auto& c : same) {
    const ChildResult r = run(input(kWater, c.theory, "STO-3G", "occupied=1 virtual=1"), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), e[4], 1e-9) << c.theory << " on " << c.np;
  }
}

// The contracted CI of water 6-31G over CAS-SCF(2,1) orbitals (two doubly
// occupied and one virtual active orbital): its subspace iteration grew by
// raw residuals and stopped at a residual of 1e-5 in coefficients, where the
// energy was still 2e-5 hartree high and different on other process counts.
// At the threshold of the settings (1e-6 on the residual of normalised
// functions) the energy is within 1e-7 of that of a far tighter threshold
// over the same CAS-SCF orbitals (both converged to 1e-8: the minimum of
// this space has lower symmetry and soft rotations, where the CAS-SCF
// threshold of the settings leaves 1e-7 in the reference)
// and the same on one and two processes, between the uncontracted classes
// and the CAS-SCF.
TEST(ConfigurationClassCi, ContractedCiConvergesOnOneAndTwoProcesses) {
  auto in = [](const char* theory, const char* convergence) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=6-31G $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf occupied=2 virtual=1 " << convergence << " $end\n"
      << molecule_group(kWater, 1);
    return write_temp_file(s.str());
  };
  const std::vector<ChildResult> limits =
      run_in_pairs({in("CCI2", "convergence=1e-8,1e-10"), in("GCI2", "")});
  for (const ChildResult& r : limits) ASSERT_EQ(r.status, 0) << r.out;
  const double tight = energy(limits[0].out), uncontracted = energy(limits[1].out);
  std::vector<double> e;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in("CCI2", "convergence=1e-8,1e-6"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    e.push_back(energy(r.out));
    EXPECT_NEAR(e.back(), tight, 1e-7);
    EXPECT_GT(e.back(), uncontracted + 1e-4);
    EXPECT_LT(number_after(r.out, "Ec = +(\\S+)"), -0.1);
  }
  EXPECT_NEAR(e[0], e[1], 1e-9);
}

// The residual threshold (the second $mcscf convergence value) is reached
// or the run stops: the CISD of water at 1e-12 by both solvers on one and
// two processes is the reference program's (psi4 1.3.2, row
// water-631g-cisd); at 1e-15, below what the 32 subspace vectors of one
// state reach, each stops with "not converged" and prints no energy.
TEST(ConfigurationClassCi, ResidualThresholdIsReachedOrTheRunStops) {
  struct Case {
    const char* theory;
    const char* threshold;
    int np;
    bool converges;
  } cases[] = {{"GCI", "1e-12", 1, true},     {"GCI", "1e-12", 2, true},
               {"GCI_DISK", "1e-12", 2, true}, {"GCI", "1e-15", 1, false},
               {"GCI_DISK", "1e-15", 2, false}};
  const std::string text = read_file(input(kWater, "THEORY", "6-31G"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.threshold + " on " + std::to_string(c.np));
    std::string job = std::regex_replace(text, std::regex("THEORY"), c.theory);
    job = std::regex_replace(job, std::regex("convergence=1e-9,1e-9"),
                             std::string("convergence=1e-9,") + c.threshold);
    const ChildResult r = run(write_temp_file(job), c.np);
    if (c.converges) {
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(energy(r.out), -76.11408649838343, 1e-9);
    } else {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find("\n CI: state 1 not converged (residual "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("above the threshold 1.0e-15"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    }
  }
}

TEST(ConfigurationClassCi, StopsForWhatThisVersionLacks) {
  struct Case {
    const char* theory;
    const char* mcscf;
    const char* control;
    const char* stop;
  } cases[] = {
      {"GCI", "occupied=3 virtual=5", "",
       "*** error in '$mcscf': virtual = 5 with the 5 alpha electrons (the closed and active"
       " occupied orbitals): 10 orbitals, and the basis has 7\n"},
      {"GCI2", "core=6 occupied=0 virtual=0", "",
       "*** error in '$mcscf' reading variable 'core'\n 'core' takes 0 to 5, not 6\n"},
      {"GCI2", "occupied=0 virtual=0", "state=1,2",
       "CI: the space of 141 determinants (reference class 1, 2 states) cannot be solved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(kWater, c.theory, "STO-3G", c.mcscf, c.control));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.stop), std::string::npos) << r.out;
  }
  // No analytic gradient and no integral-direct route: stops before any
  // integral.
  std::string text = read_file(input(kWater, "GCI2", "STO-3G"));
  const std::string gradient = std::regex_replace(text, std::regex("task=energy"), "task=gradient");
  const std::string direct =
      std::regex_replace(text, std::regex("cutij=1e-14"), "cutij=1e-14 direct=1");
  const struct {
    std::string text;
    const char* stop;
  } more[] = {{gradient, "theory GCI2: the configuration-class CI has no analytic derivatives"},
              {direct, "theory GCI2: the configuration-class CI reads the stored integrals"}};
  for (const auto& m : more) {
    const ChildResult r = run(write_temp_file(m.text));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(m.stop), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Two-Electron Integrals"), std::string::npos) << r.out;
  }
}

}  // namespace configuration_class_ci_test
} // namespace
