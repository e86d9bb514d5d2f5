// Task FMTEST with the block-rotation solver runs (scf print = 800 +
// sub-code) on the minimal-basis Fock matrix of a water SCF read back from
// its "mbf>" lines: the exact occupied energy against the test's own
// eigen-solve, the Newton run and the pair-rotation search from the
// identity reaching it (dE = 0 without a sparsity penalty), the pair fit
// and the pair diagnostics of every function pair, and the same analysis
// output on one and three processes.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace rotation_solver_runs_fmtest_test {

// The analysis output: from the exact energy to the end of the run's own
// lines (the closing statistics start with " ====").
std::string analysis_part(const std::string& out) {
  return analysis_lines(out, "\n\n E0 =");
}

class RotationRunsFmtest : public WaterMbfSuite {};

TEST_F(RotationRunsFmtest, SolverRunsOfWaterOnOneAndThreeProcesses) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  std::vector<double> F = group_fock_matrix(group(), n);
  const std::vector<double> w = test::jacobi_eigenvalues(F, n);
  double E0 = 0.0;
  for (int k = 0; k < no; ++k) E0 += w[k];

  // 802 with a weak smooth penalty; 804 and 805 with none, so that the
  // orbitals found are the exact ones.
  const char* codes[] = {"801", "802 penalty=1,0.01,0,0.1,0", "804 penalty=1,0,0,0,0",
                         "805 penalty=1,0,0,0,0", "816", "832"};
  for (const char* code : codes) {
    const std::string input = fmtest_input(group(), code);
    const ChildResult one = run(input), three = run(input, 3);
    EXPECT_EQ(one.status, 0) << code << "\n" << one.out;
    EXPECT_EQ(three.status, 0) << code << "\n" << three.out;
    const std::string a = analysis_part(one.out);
    ASSERT_FALSE(a.empty()) << code << "\n" << one.out;
    EXPECT_EQ(a, analysis_part(three.out)) << code;
    EXPECT_NEAR(number_behind(a, " E0 ="), E0, 2e-8) << code;
    const std::string c = code;
    if (c.rfind("804", 0) == 0 || c.rfind("805", 0) == 0) {
      const std::size_t at = a.rfind(" E  =");
      EXPECT_NEAR(number_behind(a, " E  =", at), E0, 1e-8) << code;
      EXPECT_NEAR(number_behind(a, " dE =", at), 0.0, 1e-8) << code;
    }
    if (c == "832") {
      EXPECT_EQ(test::count_of(a, "\ni="), n * (n - 1) / 2) << a;
    } else if (c == "816") {
      EXPECT_NE(a.find("\ni:\n"), std::string::npos) << a;
      EXPECT_NE(a.find("Nc = "), std::string::npos) << a;
    } else if (c == "801") {
      EXPECT_EQ(a.find("It="), std::string::npos) << a;
    } else if (c.rfind("802", 0) == 0) {
      EXPECT_NE(a.find("It= -1:"), std::string::npos) << a;
    }
  }
}

} // namespace rotation_solver_runs_fmtest_test
} // namespace talvero::test::e2e
