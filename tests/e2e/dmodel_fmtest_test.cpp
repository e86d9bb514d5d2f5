// Task FMTEST with the density-model analysis (scf print = 1000 + sub-code)
// on the minimal-basis Fock matrix of a water SCF read back from its "mbf>"
// lines: the reference report against the test's own eigen-solve, a
// converging model's closing comparison, the stop of sub-code 80, the same
// analysis output on one and three processes, and one report per spin for
// an open shell.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace dmodel_fmtest_test {

// The analysis output: from the first header to the closing statistics.
std::string analysis_part(const std::string& out) {
  return analysis_lines(out, "\n\n t =");
}

class DmodelFmtest : public WaterMbfSuite {};

TEST_F(DmodelFmtest, ReferenceEnergyAndConvergingModelOnOneAndThreeProcesses) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  std::vector<double> F = group_fock_matrix(group(), n);
  const std::vector<double> w = test::jacobi_eigenvalues(F, n);
  double E0 = 0.0;
  for (int k = 0; k < no; ++k) E0 += w[k];

  struct Case {
    int code, status;
  };
  const Case cases[] = {{1002, 0}, {1032, 0}, {1036, 0}, {1051, 0},
                        {1084, 0}, {1096, 0}, {1099, 0}, {1080, 1}};
  for (const Case& c : cases) {
    const std::string input = fmtest_input(group(), std::to_string(c.code));
    const ChildResult one = run(input), three = run(input, 3);
    EXPECT_EQ(one.status, c.status) << c.code << "\n" << one.out;
    EXPECT_EQ(three.status, c.status) << c.code << "\n" << three.out;
    const std::string a = analysis_part(one.out);
    ASSERT_FALSE(a.empty()) << c.code << "\n" << one.out;
    EXPECT_EQ(a, analysis_part(three.out)) << c.code;
    EXPECT_NE(a.find("\n No = 4  N = 6  Nc = 18"), std::string::npos) << c.code;
    EXPECT_NEAR(number_behind(a, " E0 ="), E0, 2e-7) << c.code;
    if (c.code == 1002) {
      const std::string tail = a.substr(a.find("a="));
      EXPECT_EQ(tail.find('\n'), tail.size() - 1) << tail;
    }
    if (c.code == 1096 || c.code == 1099) {
      const std::size_t at = a.rfind("  E =");
      EXPECT_NEAR(number_behind(a, " dE =", at), 0.0, 1e-5) << c.code;
      EXPECT_LE(number_behind(a, "dD: max=", at), 1e-5) << c.code;
    }
  }
}

TEST(DmodelFmtestOpenShell, OneReportPerSpin) {
  const std::string g = scf_mbf_group(kHydroxyl, 2);
  ASSERT_NE(g.find(" Fb="), std::string::npos) << g;
  const ChildResult r = run(fmtest_input(g, "1002", kHydroxyl, 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n No = 4  N = 5  Nc = 17"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n No = 3  N = 5  Nc = 17"), std::string::npos) << r.out;
}

} // namespace dmodel_fmtest_test
} // namespace talvero::test::e2e
