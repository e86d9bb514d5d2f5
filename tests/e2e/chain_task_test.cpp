// End-to-end CHAIN on the 6-12 surface: the move step of the restrained bond
// target (p0 over the weighted length of the direction), the second point
// starting from the values reached and the change of the first, and the
// settings that cannot run.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace chain_task_e2e {
namespace chain_task_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& confine, int np = 1) {
  const std::string input = "$system memory=16 disk=-8 $end\n"
                            "$control task=chain theory=6-12 $end\n" +
                            confine +
                            "$chain points=2 $end\n$molecule units=b\n cartesian\n"
                            " 18 0.0 0.0 0.0\n 18 7.1 0.0 0.0\n 18 0.6 6.6 0.0\n$end\n";
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// The value columns of the one-row table after each heading ("move:" ...).
std::vector<std::vector<double>> rows(const std::string& out, const std::string& heading) {
  std::vector<std::vector<double>> all;
  const std::regex row("stretch +1 +2 +0 +0((?: +-?[0-9.]+)+)\n");
  for (std::size_t at = out.find("\n " + heading + ":"); at != std::string::npos;
       at = out.find("\n " + heading + ":", at + 1)) {
    std::smatch m;
    const std::string tail = out.substr(at, 1000);
    if (!std::regex_search(tail, m, row)) break;
    std::vector<double> v;
    std::istringstream in(m[1].str());
    for (double x; in >> x;) v.push_back(x);
    all.push_back(v);
  }
  return all;
}

TEST(ChainTask, StepsAlongTheRestrainedBondAndContinuesFromTheValuesReached) {
  const std::string confine = "$confine m=2 k=1,1,2,0,0 o=3.9,0.1 h=4 p=0.1,1,0 $end\n";
  const ChildResult r = run(confine), r2 = run(confine, 2);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r2.status, 0) << r2.out;
  const auto move = rows(r.out, "move"), relax = rows(r.out, "relax"), next = rows(r.out, "next");
  ASSERT_EQ(move.size(), 2u) << r.out;
  ASSERT_EQ(relax.size(), 2u);
  ASSERT_EQ(next.size(), 2u);
  // Step p0 / sqrt(h u^2) along u: the target moves by p0 / sqrt(h) bohr.
  const double bohr = 0.529177210903;
  EXPECT_NEAR(move[0][0], 3.9 + 0.1 / 2 * bohr, 2e-6);
  // Relax puts the target back; next holds r, o, d = r - o and u.
  EXPECT_NEAR(relax[0][0], 3.9, 1e-6);
  EXPECT_NEAR(relax[0][1], 0.1, 1e-6);
  EXPECT_NEAR(next[0][2], next[0][0] - next[0][1], 2e-6);
  // The second point starts from the first one's values reached and change.
  EXPECT_EQ(relax[1][0], next[0][0]);
  EXPECT_EQ(relax[1][1], next[0][2]);
  EXPECT_NEAR(move[1][0], next[0][0] + 0.1 / 2 * bohr, 2e-6);
  // The same tables on two processes.
  EXPECT_EQ(rows(r2.out, "next"), next);
}

TEST(ChainTask, SettingsThatCannotRunStopWithAMessage) {
  const ChildResult one = run("$confine m=1 k=1,1,2,0,0 o=3.9 h=1 $end\n");
  EXPECT_EQ(one.status, 1) << one.out;
  EXPECT_NE(one.out.find("CHAIN needs restrained coordinates with two value sets"),
            std::string::npos)
      << one.out;
  const ChildResult flat = run("$confine m=2 k=1,1,2,0,0 o=3.9,0 h=1 $end\n");
  EXPECT_EQ(flat.status, 1) << flat.out;
  EXPECT_NE(flat.out.find("direction of the restrained coordinates has no weighted length"),
            std::string::npos)
      << flat.out;
}

}  // namespace chain_task_test
} // namespace
