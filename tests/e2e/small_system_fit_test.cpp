// End-to-end fitted small-system path ("direct" = -2047 with RIHF and
// RIMP2): the in-memory fitted integrals, the fitted SCF and the closed-shell
// RI-MP2 equal the regular density-fitted route of the same input (exact
// metric inverse there, invert=0), and an open-shell RI-MP2 stops.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace small_system_fit_e2e {
namespace small_system_fit_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis,
                  const std::string& integral, const Geometry& g = kWater, int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 invert=0 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

// The in-core SCF stops at an orbital gradient of 1e-6: the SCF energy is
// then exact to about 1e-9, but MP2 is not stationary in the orbitals, so
// its energy carries an error of order 1e-8 in the larger basis.
TEST(SmallSystemFit, EqualsTheRegularFittedRoute) {
  struct Case {
    const char* theory;
    const char* basis;
    double tolerance;
  } cases[] = {{"RIHF", "STO-3G", 1e-8}, {"RIHF", "6-31G", 1e-8}, {"RIMP2", "STO-3G", 1e-8},
               {"RIMP2", "6-31G", 5e-8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult small = run(input(c.theory, c.basis, "direct=-2047"));
    const ChildResult regular = run(input(c.theory, c.basis, ""));
    ASSERT_EQ(small.status, 0) << small.out;
    ASSERT_EQ(regular.status, 0) << regular.out;
    EXPECT_NE(small.out.find(" vmin="), std::string::npos) << small.out;
    EXPECT_NEAR(energy(small.out), energy(regular.out), c.tolerance);
    if (std::string(c.theory) == "RIMP2") {
      const double e2 = number_after(small.out, "\n E2 = +(-?[0-9.]+)");
      // Printed to 7 and 8 decimals.
      EXPECT_NEAR(e2, number_after(regular.out, "\n E2 += +(-?[0-9.]+)"), 1e-7);
      EXPECT_LT(e2, -0.01);
    }
  }
}

TEST(SmallSystemFit, OpenShellRiMp2Stops) {
  const ChildResult r = run(input("RIMP2", "STO-3G", "direct=-2047", kHydroxyl, 2));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("theory RIMP2: the small-system path computes closed-shell RI-MP2 only"),
            std::string::npos)
      << r.out;
}

}  // namespace small_system_fit_test
} // namespace
