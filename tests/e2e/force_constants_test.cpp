// FORCECONST through the program: the H0 model Hessian of water, read back
// from its result section as the group `energy`, is represented without
// residual by the two bonds and the angle, with equal bond constants.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace force_constants_e2e {
namespace force_constants_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  return "env -u basis " + talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " +
         talvero::test::talvero_exe() + " " + input;
}

TEST(ForceConstantsJob, ModelHessianOfWaterOverBondsAndAngle) {
  const std::string head = "$system memory=16 disk=-64 $end\n";
  const std::string water = "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
                            " 1 0 -1.4309 -0.8867\n$end\n";
  const ChildResult h0 = run_command(run_line(
      2, write_temp_file(head + "$control task=hessian theory=h0 print=energy $end\n" + water)));
  ASSERT_EQ(h0.status, 0) << h0.out;
  // The result section without its tags is the group `energy`.
  std::istringstream in(h0.out.substr(h0.out.find("eng>$Energy\n")));
  std::string line, energy;
  while (std::getline(in, line) && line.starts_with("eng>")) {
    energy += line.substr(4) + "\n";
    if (line == "eng>$end") break;
  }
  const ChildResult r = run_command(run_line(
      2, write_temp_file(head + "$control task=forceconst theory=h0 $end\n" + water +
                         "$coord index=1 1 2 0 0 1 1 3 0 0 2 2 1 3 0 0 0 0 0 0 $end\n" + energy)));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("    3 bend       2   1   3   0   104.4"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nm=0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nhh= 0.0000000\n"), std::string::npos) << r.out;
  // The force constants: the last "A:" block (packed 3 x 3).
  const std::size_t at = r.out.rfind("A:\n");
  std::istringstream f(r.out.substr(at + 3, r.out.find("H:\n", at) - at - 3));
  std::vector<double> F;
  for (double v; f >> v;) F.push_back(v);
  ASSERT_EQ(F.size(), 6u) << r.out;
  EXPECT_EQ(F[0], F[2]);
  EXPECT_EQ(F[3], F[4]);
  EXPECT_GT(F[0], 0.1);
  EXPECT_GT(F[5], 0.1);
}

}  // namespace force_constants_test
} // namespace
