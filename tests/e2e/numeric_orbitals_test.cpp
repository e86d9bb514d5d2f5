// Task NUMERIC on water (HF/STO-3G): the parameter count of the three
// radial grids (O 102 intervals, H 80), one overlap matrix per inner radius
// of every atom, the same shell matrices on one and two processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace numeric_orbitals_e2e {
namespace numeric_orbitals_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The shell lines: from the first "r=" line on, up to the next empty line.
std::string shells(const std::string& out) {
  const std::size_t a = out.find("\nr=");
  if (a == std::string::npos) return {};
  return out.substr(a, out.find("\n\n", a + 1) - a);
}

TEST(NumericOrbitalsTask, WaterGridsAndShellOverlaps) {
  const std::string file = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=numeric theory=hf basis=STO-3G $end\n"
      "$scf convergence=1e-9 $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.221664\n"
      " 1 0.0 1.430901 -0.886665\n 1 0.0 -1.430901 -0.886665\n$end\n");
  const ChildResult r1 = run(file), r2 = run(file, 2);
  ASSERT_EQ(r1.status, 0) << r1.out;
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r1.out.find("\n Numeric Parameters:   4240\n"), std::string::npos) << r1.out;
  EXPECT_NE(r1.out.find(" center  2: atom =   1, origin =   0.000000,  1.430901, -0.886665\n"),
            std::string::npos);
  EXPECT_EQ(count_of(r1.out, "\nr="), 101 + 79 + 79);
  EXPECT_EQ(count_of(r1.out, "\n r="), 103 + 81 + 81);
  const std::string s1 = shells(r1.out);
  ASSERT_FALSE(s1.empty());
  // The SCF orbitals of the two runs agree to rounding (signs of zeros may
  // differ): the printed numbers agree to their last digit.
  std::istringstream a(s1), b(shells(r2.out));
  std::string x, y;
  int n = 0;
  while (a >> x) {
    ASSERT_TRUE(static_cast<bool>(b >> y));
    if (x.rfind("r=", 0) == 0) {
      EXPECT_EQ(x, y);
      continue;
    }
    EXPECT_NEAR(std::stod(x), std::stod(y), 2e-8) << n;
    ++n;
  }
  EXPECT_FALSE(static_cast<bool>(b >> y));
}

}  // namespace numeric_orbitals_test
} // namespace
