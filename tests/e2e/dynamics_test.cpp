// End-to-end dynamics on the 6-12 surface: a DYNAMIC run of the 13-atom
// cluster gives the same trajectory on one and on two processes, the tasks
// that read `$geometry` when they start do not call it unread, and the
// jobs that need model surfaces not built yet stop with the message.
#include "records.hpp"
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

// Water at HF/STO-3G, THERMOSTAT with the default step (dx = 1/32 bohr):
// the walk falls into a cycle of six points (each turning back along its
// way) within twenty points, and the run says so and stops (status 1)
// instead of averaging the cycle; a quarter of the step walks on.
TEST(DynamicsTasks, ThermostatCaughtInACycleIsStopped) {
  auto water = [](const std::string& dynamic) {
    return "basis=" + talvero::test::source_dir() + "/data/basis " + talvero::test::talvero_exe() +
           " " +
           write_temp_file("$system memory=32 disk=-32 $end\n"
                           "$control task=thermostat theory=hf basis=STO-3G $end\n"
                           "$scf convergence=1e-10 $end\n$dynamic " + dynamic + " $end\n"
                           "$molecule cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n"
                           " 1 0 -0.7572 -0.4692\n$end\n");
  };
  const ChildResult r = run_command(water("n=200 e=0.0005 i=7"));
  EXPECT_EQ(r.status, 1) << r.out;
  const std::size_t at = r.out.find(" THERMOSTAT: points ");
  ASSERT_NE(at, std::string::npos) << r.out;
  long a = 0, b = 0, c = 0, d = 0, period = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, " THERMOSTAT: points %ld and %ld repeat points %ld and %ld:", &a,
                        &b, &c, &d),
            4);
  ASSERT_NE(r.out.find("caught in a cycle of\n", at), std::string::npos);
  std::sscanf(r.out.c_str() + r.out.find("cycle of\n", at) + 9, " %ld", &period);
  EXPECT_EQ(b - d, period);
  EXPECT_LT(b, 40);
  EXPECT_NE(r.out.find("dx=0.0078125 (a quarter of 0.03125)", at), std::string::npos);
  // The printed energies of the repeated points are the same, and no
  // averages are reported.
  std::vector<double> E;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("point ")) E.push_back(std::stod(line.substr(line.find(" E ") + 3)));
  ASSERT_EQ(static_cast<long>(E.size()), b);  // points 0 .. b - 1; point b is not evaluated
  EXPECT_EQ(E[a], E[c]);
  EXPECT_EQ(r.out.find("<E>"), std::string::npos);
  const ChildResult small = run_command(water("n=200 e=0.0005 i=7 dx=0.0078125"));
  EXPECT_EQ(small.status, 0) << small.out;
  EXPECT_EQ(small.out.find("cycle"), std::string::npos);
  EXPECT_NE(small.out.find("<E>"), std::string::npos);
}

// THERMOSTAT without a seed starts down a gradient given with the input;
// without one it stops asking for a seed (the gradient record of the job
// exists before the first evaluation, but holds no gradient).
TEST(DynamicsTasks, ThermostatWithoutASeedNeedsAGivenGradient) {
  const ChildResult r = run(cluster_input("THERMOSTAT", "$dynamic n=5 e=0.05 $end\n"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" THERMOSTAT: no stored gradient for the start direction: give a seed i > 0"
                       " in the group dynamic\n"),
            std::string::npos)
      << r.out;
  const ChildResult g = run(cluster_input("GRADIENT print=energy", ""));
  ASSERT_EQ(g.status, 0) << g.out;
  const std::size_t from = g.out.rfind("eng>$Energy"), to = g.out.find("eng>$end", from);
  ASSERT_NE(to, std::string::npos) << g.out;
  const std::string energy = talvero::test::untagged(g.out.substr(from, to + 8 - from), "eng>");
  const ChildResult w = run(cluster_input("THERMOSTAT", energy + "$dynamic n=5 e=0.05 $end\n"));
  ASSERT_EQ(w.status, 0) << w.out;
  std::vector<double> E;
  std::istringstream in(w.out);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("point ")) E.push_back(std::stod(line.substr(line.find(" E ") + 3)));
  ASSERT_EQ(E.size(), 6u);
  EXPECT_LT(E[1], E[0]);  // downhill along the given gradient
}

// The tasks that hold the coordinates of `$geometry` fixed read the group
// when they start, after the report of unread groups: it does not call the
// group unread. A task that does not read it still names it there.
TEST(DynamicsTasks, TasksWithFixedCoordinatesDoNotCallTheirGroupUnread) {
  const struct {
    const char* task;
    const char* groups;
    bool reads;
  } cases[] = {
      {"DYNAMIC", "$dynamic t=0,0 $end\n", true},
      {"THERMOSTAT", "$dynamic n=4 i=5 e=0.05 $end\n", true},
      {"WALK", "$walk n=4 $end\n", true},
      {"OPT_N1", "$optimize tolerance=1e-4 trust=0.2 $end\n", true},
      {"OPTIMIZE", "", false},
  };
  const std::string unread = "\n warning: input groups that nothing read (misspelt, or not used by"
                             " this job): $geometry\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    const ChildResult r = run("$system memory=16 $end\n$control task=" + std::string(c.task) +
                              " theory=6-12 $end\n" + c.groups +
                              "$geometry fix=1,1,2,0,0 $end\n$molecule units=b cartesian\n"
                              " 18 0.0 0.0 0.0\n 18 1.12 0.0 0.0\n 18 0.56 0.97 0.0\n"
                              " 18 0.56 0.323 0.915\n$end\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(unread) == std::string::npos, c.reads) << r.out;
  }
}

TEST(DynamicsTasks, ModelSurfaceSamplingNeedsTheMm0OrQmTheory) {
  const ChildResult r = run(cluster_input("DYNAMIC1P", ""), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" DYNAMIC1P runs on theory MM0 or QM, not '6-12'\n"), std::string::npos)
      << r.out;
}

}  // namespace dynamics_test
} // namespace
