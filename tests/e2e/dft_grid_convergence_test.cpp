// The Kohn-Sham energy converges as the grid accuracy tightens (its radial
// shells follow the accuracy): water PBE/cc-pVDZ (default fit set) on the
// default grid against accuracy 1e-11. With the radial shells fixed, the
// energy moved away as the accuracy tightened (3e-6 at 1e-8, 1.3e-5 at
// 1e-12 from the limit).
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

namespace dft_grid_convergence_e2e {
namespace dft_grid_convergence_test {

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

TEST(DftGridConvergence, DefaultGridIsWithinAFewTenthsOfAMicrohartree) {
  const double standard = energy_with_grid("");
  const double fine = energy_with_grid("accuracy=1e-11");
  ASSERT_FALSE(std::isnan(standard));
  ASSERT_FALSE(std::isnan(fine));
  EXPECT_LT(std::fabs(standard - fine), 3e-7) << standard << " " << fine;
}

}  // namespace dft_grid_convergence_test
} // namespace
