// The integral checks of the density-fitted two-spinor path (four=2 with
// fit=v) on H2: TEST_VMNN finds the two routes to the three-index integrals
// equal to rounding and the run ends normally; TEST_VNNNN passes with a fit
// set of s, p and d functions and ends with status 1 and its verdict when a
// small s, p set leaves a larger deviation (the deviation falls as the fit
// set grows), the same on two processes; a basis whose four-index array
// does not fit in the memory given is refused before any integral.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace spinor_fit_checks_e2e {
namespace spinor_fit_checks_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// Orbital shells of H (large and small contraction; large j-, small j-,
// large j+, small j+ for p), then the fit shells, one primitive each.
std::string library(const std::string& orbital, const std::string& fit) {
  return write_temp_file("$basis c137 = 137.0359895\n nuc = 0\n default = T\n" + orbital +
                             "$end\n$basis2\n default = F\n" + fit + "$end\n",
                         "library");
}

const char* kOrbital = " 1 2\n 0 2\n 3.4 0.4 0.4\n 0.6 0.7 0.7\n 1 1\n 0.8 1.0 1.0 1.0 1.0\n";
const char* kLargeOrbital = " 1 5\n 0 1\n 3.4 1.0 1.0\n 0 1\n 0.6 1.0 1.0\n"
                            " 1 1\n 1.6 1.0 1.0 1.0 1.0\n 1 1\n 0.5 1.0 1.0 1.0 1.0\n"
                            " 2 1\n 1.0 1.0 1.0 1.0 1.0\n";
const char* kSmallFit = " 1 4\n 0 1\n 4.0 1.0\n 0 1\n 1.0 1.0\n 0 1\n 0.3 1.0\n 1 1\n 1.2 1.0\n";
const char* kLargeFit = " 1 10\n 0 1\n 12.0 1.0\n 0 1\n 6.8 1.0\n 0 1\n 3.0 1.0\n 0 1\n 1.2 1.0\n"
                        " 0 1\n 0.5 1.0\n 1 1\n 4.0 1.0\n 1 1\n 1.4 1.0\n 1 1\n 0.5 1.0\n"
                        " 2 1\n 1.6 1.0\n 2 1\n 0.7 1.0\n";

std::string input(const std::string& theory, const std::string& lib) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
                         " basis=" + lib + " four=2 fit=v $end\n$guess type=skip $end\n"
                         "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
}

ChildResult run(const std::string& input, int np = 1) {
  std::string line;
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + input);
}

// The value of the last "max=" line.
double deviation(const std::string& out) {
  const std::size_t at = out.rfind("\nmax=");
  return at == std::string::npos ? -1.0 : std::stod(out.substr(at + 5));
}

TEST(SpinorFitCheckRuns, ThreeIndexRoutesAgree) {
  const ChildResult r = run(input("TEST_VMNN", library(kOrbital, kSmallFit)));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GE(deviation(r.out), 0.0) << r.out;
  EXPECT_LT(deviation(r.out), 1e-12) << r.out;
  EXPECT_NE(r.out.find(" three-index spinor integrals against the single-function Coulomb"
                       " matrices: largest deviation "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(": passed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("CPU  time"), std::string::npos) << r.out; // the end-of-run summary
}

TEST(SpinorFitCheckRuns, FourIndexVerdictFollowsTheFitSet) {
  const ChildResult good = run(input("TEST_VNNNN", library(kOrbital, kLargeFit)));
  const ChildResult poor = run(input("TEST_VNNNN", library(kOrbital, kSmallFit)));
  ASSERT_EQ(good.status, 0) << good.out;
  EXPECT_NE(good.out.find(": passed\n"), std::string::npos) << good.out;
  EXPECT_EQ(poor.status, 1) << poor.out;
  EXPECT_NE(poor.out.find(" fitted four-index spinor integrals against the exact ones: largest"
                          " deviation "),
            std::string::npos)
      << poor.out;
  EXPECT_NE(poor.out.find(": FAILED\n"), std::string::npos) << poor.out;
  EXPECT_GT(deviation(good.out), 0.0);
  EXPECT_LT(deviation(good.out), 0.2 * deviation(poor.out));
}

TEST(SpinorFitCheckRuns, FourIndexVerdictOnTwoProcesses) {
  const std::string in = input("TEST_VNNNN", library(kOrbital, kSmallFit));
  const ChildResult one = run(in);
  const ChildResult two = run(in, 2);
  EXPECT_EQ(two.status, 1) << two.out;
  EXPECT_EQ(two.status, one.status);
  EXPECT_NEAR(deviation(two.out), deviation(one.out), 1e-10) << two.out;
  EXPECT_EQ(talvero::test::count_of(two.out, ": FAILED\n"), 1) << two.out;
  EXPECT_EQ(two.out.find("BAD TERMINATION"), std::string::npos) << two.out;
}

TEST(SpinorFitCheckRuns, FourIndexArrayBeyondTheMemoryIsRefused) {
  // 2 x 13 functions: 52 spinors, 16 x 52^4 bytes (117 MB) of the 64 MiB.
  const ChildResult r = run(input("TEST_VNNNN", library(kLargeOrbital, kSmallFit)));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n the check of the fitted four-index spinor integrals needs "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("raise `$system memory=`"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Two-Electron Integrals"), std::string::npos) << r.out;
}

}  // namespace spinor_fit_checks_test
} // namespace spinor_fit_checks_e2e
