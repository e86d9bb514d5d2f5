// End-to-end synchronous transit on the 6-12 surface: the 7-atom cluster
// between its pentagonal bipyramid and its capped octahedron. Every interior
// point converges on its hypersurface; the saddle search started from the
// highest point ends at a structure whose Hessian has exactly one imaginary
// frequency. Two points evaluate the ends only; a step limit of 0 only
// interpolates. Two processes keep their evaluations in step.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace transit_e2e {
namespace transit_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input, int np = 1) {
  std::string line;
  if (np > 1)
    line = talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

const char* kHeader = "$system memory=32 disk=-64 $end\n";

// The two minima (reduced units), the atoms of the second numbered to match
// the first.
const char* kEnds = "$molecule units=b\n cartesian\n"
                    " 18 0.8518829746 0.0000000061 0.0000000009\n"
                    " 18 0.2632463234 0.8101888609 -0.0000000027\n"
                    " 18 -0.6891877976 0.5007242424 0.0000000018\n"
                    " 18 -0.6891878110 -0.5007242580 -0.0000000003\n"
                    " 18 0.2632463091 -0.8101888524 -0.0000000001\n"
                    " 18 -0.0000000002 -0.0000000005 0.5112601983\n"
                    " 18 0.0000000018 0.0000000016 -0.5112601978\n$end\n"
                    "$molecule units=b\n cartesian\n"
                    " 18 0.8139299717 -0.0239035722 -0.0510711405\n"
                    " 18 0.2287845445 0.7814800137 -0.0510711408\n"
                    " 18 -0.5534237753 0.2143669968 0.1811579485\n"
                    " 18 -0.7837270854 -0.5694110587 -0.3887068854\n"
                    " 18 0.0328577781 -0.5925803327 0.1811579488\n"
                    " 18 0.2616213292 0.1900790224 0.7490566644\n"
                    " 18 -0.0000427629 -0.0000310693 -0.6205233951\n$end\n";

// The lines with the tag, the tag removed.
std::string tagged(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.starts_with(tag))
      text += line.substr(tag.size()) + "\n";
  return text;
}

// The energies of the profile table.
std::vector<double> profile(const std::string& out) {
  std::vector<double> E;
  const std::size_t at = out.find("E(s) - E(0)");
  if (at == std::string::npos)
    return E;
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  while (std::getline(in, line) && line.find("===") == std::string::npos) {
    std::istringstream f(line);
    double s = 0.0, e = 0.0;
    if (f >> s >> e)
      E.push_back(e);
  }
  return E;
}

// The n-th "$molecule" group of a tagged text.
std::string nth_group(const std::string& text, int n) {
  std::istringstream in(text);
  std::string line, group;
  int k = -1;
  while (std::getline(in, line)) {
    if (line.starts_with("$molecule"))
      ++k;
    if (k == n)
      group += line + "\n";
    if (k == n && line.starts_with("$end"))
      break;
  }
  return group;
}

TEST(Transit, SevenAtomClusterRearrangementSaddle) {
  const ChildResult path = run(std::string(kHeader) +
                               "$control task=transit theory=6-12 $end\n"
                               "$optimize points=7 tolerance=1e-5 $end\n" + kEnds);
  ASSERT_EQ(path.status, 0) << path.out;
  EXPECT_EQ(count_of(path.out, " CONVERGED in "), 5);
  const std::vector<double> E = profile(path.out);
  ASSERT_EQ(E.size(), 7u) << path.out;
  // The ends are the two known minima of the 7-atom 6-12 cluster.
  EXPECT_NEAR(E[0], -16.505384, 1e-6);
  EXPECT_NEAR(E[6], -15.935043, 1e-6);
  int top = 1;
  for (int p = 2; p < 6; ++p)
    if (E[p] > E[top])
      top = p;
  const std::string guess = nth_group(tagged(path.out, "PATH>"), top);
  ASSERT_FALSE(guess.empty());

  // The saddle search from the highest point, with its Hessian.
  const std::string control = "$control task=hessian theory=6-12 $end\n";
  const ChildResult h = run(std::string(kHeader) + control + guess);
  ASSERT_EQ(h.status, 0) << h.out;
  const ChildResult ts =
      run(std::string(kHeader) + "$control task=optimize theory=6-12 $end\n"
          "$optimize saddle=1 tolerance=1e-6 $end\n" + guess + tagged(h.out, "eng>"));
  ASSERT_EQ(ts.status, 0) << ts.out;
  ASSERT_NE(ts.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << ts.out;
  const std::string saddle = tagged(ts.out, "MOL>");
  const ChildResult check =
      run(std::string(kHeader) + control + saddle.substr(0, saddle.find(" Energy")));
  ASSERT_EQ(check.status, 0) << check.out;
  const std::size_t table = check.out.find("| Mode | Freq.");
  ASSERT_NE(table, std::string::npos) << check.out;
  const std::string rows = check.out.substr(table, check.out.find("Normal Modes", table) - table);
  EXPECT_EQ(count_of(rows, "i|"), 1) << rows;
}

TEST(Transit, EndsOnlyAndInterpolationOnly) {
  const struct {
    const char* optimize;
    int profile_rows, cycles, np;
  } cases[] = {
      {"points=2", 2, 0, 2}, // the two ends, each evaluated once
      {"points=3 steps=3", 3, 3, 2},
      {"points=5 steps=0", 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optimize);
    const ChildResult r = run(std::string(kHeader) + "$control task=transit theory=6-12 $end\n" +
                                  "$optimize " + c.optimize + " $end\n" + kEnds,
                              c.np);
    // The middle point of three does not converge in 3 cycles: the path
    // has no result, and the job says so.
    const bool unconverged = c.cycles > 0;
    ASSERT_EQ(r.status, unconverged ? 1 : 0) << r.out;
    EXPECT_EQ(r.out.find(" 1 point of the transit path did not converge in 3 cycles: 1\n") !=
                  std::string::npos,
              unconverged)
        << r.out;
    EXPECT_EQ(profile(r.out).size(), static_cast<std::size_t>(c.profile_rows));
    // The step limit bounds the evaluations of the middle point.
    EXPECT_EQ(count_of(r.out, "Optimization Cycle"), c.cycles);
    EXPECT_EQ(count_of(r.out, "no optimization"), c.profile_rows > 0 ? 2 : 0);
  }
  // Every point of the path is written, also when nothing is evaluated.
  const ChildResult r = run(std::string(kHeader) + "$control task=transit theory=6-12 $end\n" +
                            "$optimize points=5 steps=0 $end\n" + kEnds);
  EXPECT_EQ(count_of(r.out, "PATH>$molecule"), 5);
}

TEST(Transit, StopsWithAReason) {
  const ChildResult one = run(std::string(kHeader) + "$control task=transit theory=6-12 $end\n" +
                              "$optimize points=1 $end\n" + kEnds);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(one.out.find("TRANSIT needs at least 2 points"), std::string::npos) << one.out;
}

}  // namespace transit_test
} // namespace
