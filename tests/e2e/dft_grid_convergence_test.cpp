// With the finest grid settings the Kohn-Sham energy no longer moves as the
// grid grows: water PBE/cc-pVDZ (default fit set) with accuracy 1e-11 and
// 25 extra radial shells against accuracy 1e-12 and 40 extra shells.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using talvero::test::run_command;
using talvero::test::write_temp_file;

double energy_with_grid(const std::string& grid) {
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=dft basis=cc-pVDZ $end\n"
      "$dft functional=pbe $end\n"
      "$grid " + grid + " $end\n"
      "$scf convergence=1e-8 $end\n"
      "$molecule\n cartesian\n"
      " 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n$end\n");
  const auto r = run_command("basis=" + talvero::test::source_dir() + "/data/basis " +
                             talvero::test::talvero_exe() + " " + input);
  EXPECT_EQ(r.status, 0) << r.out;
  std::smatch m;
  if (!std::regex_search(r.out, m, std::regex("\neng> E=(\\S+)\n"))) return std::nan("");
  return std::strtod(m[1].str().c_str(), nullptr);
}

TEST(DftGridConvergence, FinestGridsAgreeToAMicrohartree) {
  const double fine = energy_with_grid("accuracy=1e-11 nadd=25");
  const double finer = energy_with_grid("accuracy=1e-12 nadd=40");
  ASSERT_FALSE(std::isnan(fine));
  ASSERT_FALSE(std::isnan(finer));
  EXPECT_LT(std::fabs(fine - finer), 1e-6) << fine << " " << finer;
}

} // namespace
