// End-to-end RI-MP2 energies: the fit set of the molecule serves both the
// RI-HF reference and the fitted pair integrals; against the density-fitted
// MP2 of an established program (psi4 1.3.2, run as a black box with the
// same set for its SCF and MP2 fits, all electrons or frozen core), the same
// energies on several processes, and the stops of what is not available.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const Geometry& g, int mult, const std::string& set, const std::string& scf,
                  const std::string& integral = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=rimp2 basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 " << integral << " $end\n"
    << molecule_group(g, mult, "cc-pVDZ&" + set);
  return write_temp_file(s.str());
}

double e2_of(const std::string& out) { return number_after(out, "\n E2   = *(\\S+)\n"); }

TEST(RiMp2Energy, AgainstReferenceProgram) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* set;
    const char* scf;
    double e2, total;
    int np;
  } cases[] = {
      {"water cc-pVDZ-RI", &kWater, 1, "cc-pVDZ-RI", "core=0", -0.20397240556226934,
       -76.23182202333054, 1},
      {"water cc-pVDZ-RI frozen core", &kWater, 1, "cc-pVDZ-RI", "", -0.20163515762469636,
       -76.22948477539296, 2},
      {"water cc-pVDZ-JKFIT", &kWater, 1, "cc-pVDZ-JKFIT", "core=0", -0.20396066927236323,
       -76.23071180979457, 3},
      {"OH unrestricted", &kHydroxyl, 2, "cc-pVDZ-RI", "core=0 restrict=0",
       -0.15098520468146914, -75.54592530913735, 1},
      {"OH unrestricted frozen core", &kHydroxyl, 2, "cc-pVDZ-RI", "restrict=0",
       -0.1489623418071249, -75.54390244626299, 2},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(*c.g, c.mult, c.set, c.scf), c.np);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_NEAR(e2_of(r.out), c.e2, 1e-7) << c.name;
    EXPECT_NEAR(energy(r.out), c.total, 1e-7) << c.name;
  }
}

// Spin parts of the closed shell: E2aa is half the same-spin energy, E2ab
// the opposite-spin one; the same on one and four processes.
TEST(RiMp2Energy, SpinPartsOnSeveralProcesses) {
  const std::string in = input(kWater, 1, "cc-pVDZ-RI", "core=0");
  for (int np : {1, 4}) {
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(2.0 * number_after(r.out, "\n E2aa = *(\\S+)\n"), -0.05157667252110415, 1e-7)
        << np;
    EXPECT_NEAR(number_after(r.out, "\n E2ab = *(\\S+)\n"), -0.1523957330411652, 1e-7) << np;
  }
}

TEST(RiMp2Energy, StopsWhatIsNotAvailable) {
  // A restricted open shell says so and fails instead of ending silently.
  ChildResult r = run(input(kHydroxyl, 2, "cc-pVDZ-RI", "restrict=1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("restricted open-shell reference is not supported"), std::string::npos)
      << r.out;
  r = run(input(kWater, 1, "cc-pVDZ-RI", "", "direct=1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("lri_rimp2_direct"), std::string::npos) << r.out;
}

} // namespace
