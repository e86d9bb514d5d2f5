// Task FMTEST with the localised-vector analysis (scf print = 401) on the
// minimal-basis Fock matrix of a water SCF read back from its "mbf>" lines:
// the occupied energy and eigenvalues against the test's own eigen-solve,
// both solver runs ending with their closing report, every outer step
// below two capped inner steps, the same analysis output on one and three
// processes (with and without sphere masks), and the sphere variant with wide spheres ending at the
// eigenvectors of F and at the occupied energy.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace loc_vectors_fmtest_test {

// The analysis output: from its first "E=" line to the end of the last
// report before the closing statistics.
std::string analysis_part(const std::string& out) {
  const std::string lines = analysis_lines(out, "\nE=");
  return lines.empty() ? lines : lines.substr(1);
}

// The n x n packed matrix printed after the label line that starts at `at`.
std::vector<double> packed_after(const std::string& a, std::size_t at, int n) {
  const std::vector<std::string> lines = test::lines_of(a.substr(at));
  std::vector<double> P;
  for (int i = 1; i <= n; ++i)
    for (double x : test::numbers_of(lines[i])) P.push_back(x);
  return P;
}

class LocVectorsFmtest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    group_ = new std::string(scf_mbf_group(kWater, 1));
    w_ = new std::vector<double>(eigenvalues(*group_));
    distorted_ = new std::string(scf_mbf_group(kWaterDistorted, 1));
    wd_ = new std::vector<double>(eigenvalues(*distorted_));
  }
  // Eigenvalues of the alpha matrix of a water group.
  static std::vector<double> eigenvalues(const std::string& group) {
    const int n = 6;
    std::istringstream in(group.substr(group.find("Fa=") + 3));
    std::vector<double> F(n * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        in >> F[i + n * j];
        F[j + n * i] = F[i + n * j];
      }
    return test::jacobi_eigenvalues(F, n);
  }
  static void TearDownTestSuite() {
    delete group_;
    delete w_;
    delete distorted_;
    delete wd_;
  }
  static const std::string& group() { return *group_; }
  static std::string* group_;
  static std::vector<double>* w_; // eigenvalues of the alpha Fock matrix
  // Water without symmetry: no mirror-image pair of start vectors that the
  // solver could not separate.
  static std::string* distorted_;
  static std::vector<double>* wd_;
};
std::string* LocVectorsFmtest::distorted_ = nullptr;
std::vector<double>* LocVectorsFmtest::wd_ = nullptr;
std::string* LocVectorsFmtest::group_ = nullptr;
std::vector<double>* LocVectorsFmtest::w_ = nullptr;

TEST_F(LocVectorsFmtest, EnergiesAndReportsAlikeOnOneAndThreeProcesses) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  const std::vector<double>& w = *w_;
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

  // The sphere variant (radius 25) alike on both process counts.
  const std::string sphere = fmtest_input(group(), "499");
  const ChildResult s1 = run(sphere), s3 = run(sphere, 3);
  ASSERT_EQ(s1.status, 0) << s1.out;
  ASSERT_EQ(s3.status, 0) << s3.out;
  EXPECT_FALSE(analysis_part(s1.out).empty());
  EXPECT_EQ(analysis_part(s1.out), analysis_part(s3.out));
}

TEST_F(LocVectorsFmtest, SphereVariantWithWideSpheresReachesTheEigenvectors) {
  // Radius 25 bohr, the default: every mask of water is 1 and there is no
  // leakage, so the first run (no energy term) ends at the eigenvectors and
  // the second at the occupied space. Any code of the range runs the same.
  const int n = 6, no = 4;
  const std::vector<double>& w = *wd_;
  const ChildResult one = run(fmtest_input(*distorted_, "455", kWaterDistorted));
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string a = analysis_part(one.out);
  const std::size_t f1 = a.find("\nF:\n"), f2 = a.rfind("\nF:\n");
  ASSERT_NE(f1, f2) << a;
  std::vector<double> P = packed_after(a, f1 + 1, n), e;
  for (int i = 0; i < n; ++i) {
    e.push_back(P[i * (i + 3) / 2]);
    for (int j = 0; j < i; ++j) EXPECT_NEAR(P[i * (i + 1) / 2 + j], 0.0, 1e-6);
  }
  std::sort(e.begin(), e.end());
  for (int i = 0; i < n; ++i) EXPECT_NEAR(e[i], w[i], 1e-6) << i;
  P = packed_after(a, f2 + 1, no);
  double trace = 0.0, E0 = 0.0;
  for (int i = 0; i < no; ++i) {
    trace += P[i * (i + 3) / 2];
    E0 += w[i];
  }
  EXPECT_NEAR(trace, E0, 1e-6) << a;
}

TEST_F(LocVectorsFmtest, HardAndTightSpheresStayFinite) {
  // Width 0: hard masks; radius 1 bohr: the hydrogen functions of a vector
  // centred on oxygen lie outside its sphere.
  for (const char* code : {"401 distance=2.5,0", "401 distance=1,0.5"}) {
    const ChildResult one = run(fmtest_input(group(), code));
    EXPECT_EQ(one.status, 0) << code << "\n" << one.out;
    const std::string a = analysis_part(one.out);
    EXPECT_NE(a.find("D:"), std::string::npos) << code << "\n" << one.out;
    EXPECT_EQ(a.find("nan"), std::string::npos) << code << "\n" << a;
  }
}

} // namespace loc_vectors_fmtest_test
} // namespace talvero::test::e2e
