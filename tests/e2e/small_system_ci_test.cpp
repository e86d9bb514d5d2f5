// End-to-end small-system path ("direct" = -2047 of the integral group):
// in-core integrals, the small SCF and the spin-orbital methods of water in
// STO-3G against the reference program (psi4 1.3.2 rows water-sto3g-cisd,
// -cisdt, -cisdtq, -ccd of the reference tables) to 1e-8. Bad levels, the
// string CI of another version, words of no method of the path, gradients,
// vectors beyond the memory given and several processes stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace small_system_ci_e2e {
namespace small_system_ci_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& task = "energy",
                  const std::string& basis = "STO-3G", int core = 0) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 core=" << core << " $end\n"
    << "$integral direct=-2047 cutij=1e-14 $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

// The first line "E = <number>" after the last occurrence of marker.
double energy_after(const std::string& out, const std::string& marker) {
  const std::size_t at = out.rfind(marker);
  if (at == std::string::npos) return std::nan("");
  const std::string tail = out.substr(at);
  std::smatch m;
  if (!std::regex_search(tail, m, std::regex("\n +E = +(-?[0-9]+\\.[0-9]+)"))) return std::nan("");
  return std::stod(m[1]);
}

TEST(SmallSystemCi, WaterMethodsAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* marker;
    double energy;
    int core = 0;
  } cases[] = {
      {"CISD", "ITERATION", -75.01187316974816},
      {"CISDT", " iter = ", -75.01196347762246},
      {"CCD", " iter = ", -75.01221377044861},
      {"CI(4)", " iteration ", -75.0125782412133},
      // Frozen oxygen 1s: the frozen-core full CI of the reference program
      // (the determinant CI tests' value).
      {"CI(4)", " iteration ", -75.01250015407925, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "energy", "STO-3G", c.core));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("E[0] = "), std::string::npos);
    EXPECT_NEAR(energy_after(r.out, c.marker), c.energy, 1e-8);
    EXPECT_NEAR(energy(r.out), c.energy, 1e-8); // the result section
  }
}

// CID of the small-system path is the CI doubles of the stored-integral
// route (CID_OLD), a separate implementation, for the same water.
TEST(SmallSystemCi, CidIsTheDoublesOfTheStoredIntegrals) {
  const ChildResult small = run(input("CID"));
  ASSERT_EQ(small.status, 0) << small.out;
  std::string stored = input("CID");
  {
    std::ifstream f(stored);
    std::stringstream text;
    text << f.rdbuf();
    std::string s = text.str();
    s.replace(s.find("theory=CID"), 10, "theory=CID_OLD");
    s.replace(s.find("direct=-2047 "), 13, "");
    stored = write_temp_file(s);
  }
  const ChildResult conventional = run(stored);
  ASSERT_EQ(conventional.status, 0) << conventional.out;
  EXPECT_NEAR(energy(small.out), energy(conventional.out), 1e-8);
  // Below the reference by the correlation energy.
  EXPECT_LT(energy(small.out),
            number_after(conventional.out, "\n SCF Total Energy = +(\\S+)\n") - 0.01);
}

// Open shell: the hydroxyl radical from its unrestricted orbitals. CI(3)
// spans every determinant of 9 electrons in 12 spin orbitals, so its lowest
// state is the full CI that the determinant engine of the conventional path
// finds from the restricted open-shell orbitals.
TEST(SmallSystemCi, OpenShellFullLevelEqualsDeterminantFullCi) {
  auto oh = [](const std::string& theory, const std::string& scf, const std::string& integral) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G $end\n"
      << "$scf convergence=1e-9 core=0 " << scf << " $end\n"
      << "$integral cutij=1e-14 " << integral << " $end\n"
      << molecule_group(kHydroxyl, 2);
    return write_temp_file(s.str());
  };
  const ChildResult a = run(oh("CI(3)", "", "direct=-2047"));
  ASSERT_EQ(a.status, 0) << a.out;
  const ChildResult b = run(oh("CI(10)", "restrict=1", ""));
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_NEAR(energy(a.out), energy(b.out), 1e-8);
}

// The unrestricted determinant CI: water at every level against the
// reference program (CISD and full CI rows, the frozen-core full CI), and
// the hydroxyl radical at its full level against the determinant engine.
TEST(SmallSystemCi, UnrestrictedCiAgainstReferences) {
  struct Case {
    const char* theory;
    double energy;
    int core = 0;
  } cases[] = {
      {"UCI(2)", -75.01187316974816},
      {"UCI(4)", -75.0125782412133},
      {"UCI(4)", -75.01250015407925, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "energy", "STO-3G", c.core));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" NK = "), std::string::npos);
    EXPECT_NEAR(energy_after(r.out, " iteration "), c.energy, 1e-8);
    EXPECT_NEAR(energy(r.out), c.energy, 1e-8);
  }
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=UCI(3) basis=STO-3G $end\n"
    << "$scf convergence=1e-9 core=0 $end\n"
    << "$integral cutij=1e-14 direct=-2047 $end\n"
    << molecule_group(kHydroxyl, 2);
  const ChildResult a = run(write_temp_file(s.str()));
  ASSERT_EQ(a.status, 0) << a.out;
  std::ostringstream t;
  t << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=CI(10) basis=STO-3G $end\n"
    << "$scf convergence=1e-9 core=0 restrict=1 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(kHydroxyl, 2);
  const ChildResult b = run(write_temp_file(t.str()));
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_NEAR(energy(a.out), energy(b.out), 1e-8);
}

TEST(SmallSystemCi, StopsWithAMessage) {
  struct Case {
    const char* theory;
    int np;
    const char* text;
    const char* task = "energy";
    const char* basis = "STO-3G";
  } cases[] = {
      {"CI(4)", 1, "small-system CI: the vectors of the method needs", "energy", "cc-pVDZ"},
      {"MP3", 1, "theory MP3: the small-system path ($integral direct=-2047) computes HF, RIHF"},
      {"CISD", 1, "not available in this version: derivatives of the small-system CI",
       "gradient"},
      {"CI(0)", 1, "CI(n): the excitation level must be at least 1 (got 0)"},
      {"UCI(0)", 1, "theory UCI(0): the excitation level of UCI(n) must be at least 1"},
      {"CISD", 2, "the small-system CI and MP2 path runs on one process only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, c.task, c.basis), c.np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

}  // namespace small_system_ci_test
} // namespace
