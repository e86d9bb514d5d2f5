// End-to-end dynamics on the 6-12 surface: a DYNAMIC run of the 13-atom
// cluster gives the same trajectory on one and on two processes, and the
// jobs that need model surfaces not built yet stop with the message.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace dynamics_e2e {
namespace dynamics_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input, int np = 1) {
  std::string line;
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// Distorted 13-atom icosahedral cluster (bohr).
std::string cluster_input(const std::string& task, const std::string& groups) {
  return "$system memory=16 $end\n$control task=" + task + " theory=6-12 $end\n" + groups +
         "$molecule units=b cartesian\n"
         " 18  0.0100  0.0200 -0.0100\n"
         " 18  0.0000  0.5300  0.8500\n 18  0.0100 -0.5200  0.8600\n"
         " 18  0.0000  0.5200 -0.8400\n 18 -0.0200 -0.5300 -0.8500\n"
         " 18  0.5200  0.8500  0.0100\n 18 -0.5300  0.8600  0.0000\n"
         " 18  0.5100 -0.8500  0.0000\n 18 -0.5200 -0.8400  0.0200\n"
         " 18  0.8600  0.0100  0.5300\n 18  0.8500  0.0000 -0.5200\n"
         " 18 -0.8500  0.0200  0.5200\n 18 -0.8700  0.0000 -0.5300\n"
         "$end\n";
}

std::vector<std::string> step_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(" t=") || line.starts_with("  18 ")) lines.push_back(line);
  return lines;
}

TEST(DynamicsTasks, SameTrajectoryOnOneAndTwoProcesses) {
  const std::string input =
      cluster_input("DYNAMIC", "$dynamic t=0.2,0.2 e=0.01,0.02,0.02 dt=0.004 $end\n");
  const ChildResult one = run(input, 1), two = run(input, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const auto a = step_lines(one.out), b = step_lines(two.out);
  ASSERT_EQ(talvero::test::count_of(one.out, " T="), 101) << one.out.substr(0, 3000);
  EXPECT_EQ(a, b);
  // The task reads its group: no warning calls it unread.
  EXPECT_EQ(one.out.find("$dynamic"), std::string::npos) << one.out.substr(0, 2000);
}

TEST(DynamicsTasks, ThermostatSameOnOneAndTwoProcesses) {
  const std::string input =
      cluster_input("THERMOSTAT", "$dynamic n=60 i=5 m=20 e=0.05 rb=1.6,0 hb=100 $end\n");
  const ChildResult one = run(input, 1), two = run(input, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  auto points = [](const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("point ") || line.starts_with("  18 ") || line.starts_with("MOL>"))
        lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(talvero::test::count_of(one.out, "point "), 61);
  EXPECT_EQ(points(one.out), points(two.out));
}

TEST(DynamicsTasks, ModelSurfaceSamplingNeedsTheMm0OrQmTheory) {
  const ChildResult r = run(cluster_input("DYNAMIC1P", ""), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" DYNAMIC1P runs on theory MM0 or QM, not '6-12'\n"), std::string::npos)
      << r.out;
}

}  // namespace dynamics_test
} // namespace
