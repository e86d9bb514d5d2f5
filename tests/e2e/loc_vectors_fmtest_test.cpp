// Task FMTEST with the localised-vector analysis (scf print = 401) on the
// minimal-basis Fock matrix of a water SCF read back from its "mbf>" lines:
// the occupied energy and eigenvalues against the test's own eigen-solve,
// both solver runs ending with their closing report, every outer step
// below two capped inner steps, and the same analysis output on one and three processes.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace loc_vectors_fmtest_test {

// The analysis output: from its first "E=" line to the end of the last
// report before the closing statistics.
std::string analysis_part(const std::string& out) {
  const std::size_t a = out.find("\nE=");
  if (a == std::string::npos) return "";
  return out.substr(a + 1, out.find("\n ====", a) - a - 1);
}

class LocVectorsFmtest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { group_ = new std::string(scf_mbf_group(kWater, 1)); }
  static void TearDownTestSuite() { delete group_; }
  static const std::string& group() { return *group_; }
  static std::string* group_;
};
std::string* LocVectorsFmtest::group_ = nullptr;

TEST_F(LocVectorsFmtest, EnergiesAndReportsAlikeOnOneAndThreeProcesses) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  std::istringstream in(group().substr(group().find("Fa=") + 3));
  std::vector<double> F(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      in >> F[i + n * j];
      F[j + n * i] = F[i + n * j];
    }
  const std::vector<double> w = test::jacobi_eigenvalues(F, n);
  double E0 = 0.0;
  for (int k = 0; k < no; ++k) E0 += w[k];

  // Radius 0: the unmasked objective.
  const std::string input = fmtest_input(group(), "401 distance=0,1");
  const ChildResult one = run(input), three = run(input, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  const std::string a = analysis_part(one.out);
  ASSERT_FALSE(a.empty()) << one.out;
  EXPECT_EQ(a, analysis_part(three.out));

  const std::vector<std::string> lines = test::lines_of(a);
  ASSERT_GT(lines.size(), 8u);
  EXPECT_NEAR(test::value_after(lines[0], "E="), E0, 1e-8);
  ASSERT_EQ(lines[1], "e:");
  for (int k = 0; k < n; ++k) EXPECT_NEAR(test::numbers_of(lines[2 + k])[0], w[k], 1e-8) << k;
  int reports = 0;
  for (const std::string& line : lines) {
    if (line == "D:") ++reports;
    // Each inner step moves a vector by at most 1/16, and the inner loop
    // ends once the sum moved more than that: below two steps in all.
    if (line.rfind("x=", 0) == 0) {
      EXPECT_LT(test::value_after(line, "x="), 0.125);
    }
  }
  EXPECT_EQ(reports, 2) << a;
  // The second run's Fock matrix over the No vectors: with the energy term
  // they span the occupied space, so its trace is the occupied energy.
  const std::size_t f = a.rfind("\nF:\n");
  ASSERT_NE(f, std::string::npos);
  const std::vector<std::string> flines = test::lines_of(a.substr(f + 4));
  double trace = 0.0;
  for (int i = 0; i < no; ++i) trace += test::numbers_of(flines[i])[i];
  EXPECT_NEAR(trace, E0, 1e-2) << a;
}

} // namespace loc_vectors_fmtest_test
} // namespace talvero::test::e2e
