// The developer task words through the program on one and two processes:
// MULTIPLY times a small product whose element sum matches a naive triple
// loop, and a TEST word that names no test ends the run with its line and
// status 1 (never like a passed test).
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace developer_tasks_e2e {
namespace developer_tasks_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  std::string line;
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

TEST(DeveloperTasks, MultiplyOnOneAndTwoProcesses) {
  const int na = 20, nb = 16, nc = 12;
  double ref = 0;
  for (int i = 0; i < na; ++i)
    for (int l = 0; l < nc; ++l)
      for (int k = 0; k < nb; ++k) ref += 1.0 / (i + 1.0 + k * k) / (k * k + 1.0 + l);
  const std::string input = write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=multiply $end\n"
      "$multiply nabc=20,16,12 nnn=1 $end\n");
  for (int np : {1, 2}) {
    const ChildResult r = run_command(run_line(np, input));
    ASSERT_EQ(r.status, 0) << np << r.out;
    // M = floor(2^20 / 3840); the triple is too large to be shown.
    const std::size_t at = r.out.find(" NA=  20, NB=  16, NC=  12, M=  273: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nA:\n"), std::string::npos) << r.out;
    const std::size_t sum = r.out.find(" sum=", at);
    ASSERT_NE(sum, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(sum + 5)), ref, 1e-10 * ref) << np;
    EXPECT_NE(r.out.find("matrix multiply"), std::string::npos) << r.out;  // timer report
  }
}

TEST(DeveloperTasks, TestWordThatNamesNoTestEndsWithStatusOneOnTwoProcesses) {
  const std::string input = write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=test_vx theory=none $end\n"
      "$molecule cartesian\n 2 0 0 0\n$end\n");
  for (int np : {1, 2}) {
    const ChildResult r = run_command(run_line(np, input));
    EXPECT_EQ(r.status, 1) << np << r.out;
    EXPECT_EQ(talvero::test::count_of(r.out, "\n unknown developer test 'TEST_VX':"), 1) << r.out;
    // No end-of-run summary, and no launcher report of an abort.
    EXPECT_EQ(r.out.find("CPU  time"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BAD TERMINATION"), std::string::npos) << r.out;
  }
}

}  // namespace developer_tasks_test
} // namespace developer_tasks_e2e
