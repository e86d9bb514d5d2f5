// Task FMTEST with the masked orbital fit (scf print = 600 + sub-code) on the
// minimal-basis Fock matrix of a water SCF: the derivative checks at
// step-squared level, the conjugate-direction runs ending on orbitals that
// span the occupied eigenvectors (dE = 0 against the test's own
// eigen-solve), the Newton runs reporting the trace of F as the energy of
// all n eigenvectors, the same output on one and three processes, and the
// block rotation of sub-code bit 2 keeping the eigenvalues, and one run per
// spin for an open shell.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace masked_fit_fmtest_test {

// The analysis output: from the header to the closing statistics.
std::string analysis_part(const std::string& out) {
  return analysis_lines(out, "\n\nn:\n");
}

// Every number printed behind key, in order.
std::vector<double> numbers_behind(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    v.push_back(std::stod(text.substr(at + key.size())));
  return v;
}

// The line after a label line.
std::string line_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find("\n" + label + "\n");
  if (at == std::string::npos) return "";
  const std::size_t from = at + label.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

class MaskedFitFmtest : public WaterMbfSuite {};

TEST_F(MaskedFitFmtest, ChecksConjugateAndNewtonRunsOnOneAndThreeProcesses) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  std::vector<double> F = group_fock_matrix(group(), n);
  const std::vector<double> w = test::jacobi_eigenvalues(F, n);
  double E0 = 0.0, trace = 0.0;
  for (int k = 0; k < no; ++k) E0 += w[k];
  for (int k = 0; k < n; ++k) trace += F[k * (n + 1)];

  // Sphere radius 2.5 bohr, width 1: the O-H distance (1.81 bohr) lies in
  // the switching zone.
  const char* const codes[] = {"600", "664", "696"};
  std::vector<std::string> inputs;
  for (const char* code : codes)
    inputs.push_back(fmtest_input(group(), std::string(code) + " distance=2.5,1"));
  // The single-process runs two at a time on the two reserved cores.
  const std::vector<ChildResult> ones = run_in_pairs(inputs);
  ASSERT_EQ(ones.size(), inputs.size());
  for (std::size_t c = 0; c < inputs.size(); ++c) {
    const char* const code = codes[c];
    const ChildResult& one = ones[c];
    const ChildResult three = run(inputs[c], 3);
    ASSERT_EQ(one.status, 0) << code << "\n" << one.out;
    ASSERT_EQ(three.status, 0) << code << "\n" << three.out;
    const std::string a = analysis_part(one.out);
    ASSERT_FALSE(a.empty()) << code << "\n" << one.out;
    EXPECT_EQ(a, analysis_part(three.out)) << code;
    const std::vector<double> e0 = numbers_behind(a, " E0 =");
    ASSERT_FALSE(e0.empty()) << code;
    EXPECT_NEAR(e0[0], E0, 2e-7) << code;
    if (std::string(code) == "600") {
      // Gradient check, then the Hessian product along the gradient.
      const std::vector<double> gaps = numbers_behind(a, "max=");
      ASSERT_EQ(gaps.size(), 2u);
      EXPECT_LT(gaps[0], 1e-8);
      EXPECT_LT(gaps[1], 1e-7);
    } else if (std::string(code) == "664") {
      // Report over n rows (E0 = trace of F), then over the No occupied.
      ASSERT_EQ(e0.size(), 3u);
      EXPECT_NEAR(e0[1], trace, 1e-7);
      EXPECT_NEAR(e0[2], E0, 2e-7);
      EXPECT_NEAR(numbers_behind(a, " dE =").back(), 0.0, 1e-6);
    } else {
      // Three Newton runs, each followed by a report over n rows.
      ASSERT_EQ(e0.size(), 4u);
      for (int k = 1; k < 4; ++k) EXPECT_NEAR(e0[k], trace, 1e-7);
      // The first run converges well within its 256 iterations.
      const std::size_t first_report = a.find("Atomic Coordinates");
      EXPECT_LT(test::count_of(a.substr(0, first_report), "\nIt="), 100);
    }
  }
}

TEST_F(MaskedFitFmtest, BlockRotationKeepsEigenvaluesAndChangesVectors) {
  const ChildResult r[2] = {run(fmtest_input(group(), "600")), run(fmtest_input(group(), "604"))};
  ASSERT_EQ(r[0].status, 0) << r[0].out;
  ASSERT_EQ(r[1].status, 0) << r[1].out;
  const std::string a = analysis_part(r[0].out), b = analysis_part(r[1].out);
  EXPECT_EQ(line_after(a, "e:"), line_after(b, "e:"));
  EXPECT_FALSE(line_after(a, "e:").empty());
  EXPECT_NE(line_after(a, "C:"), line_after(b, "C:"));
}

// An open shell runs the fit once per spin, with each spin's occupied count;
// the second call starts from the same memory state as the first.
TEST_F(MaskedFitFmtest, OpenShellRunsOncePerSpin) {
  const std::string hydroxyl = scf_mbf_group(kHydroxyl, 2);
  const ChildResult r = run(fmtest_input(hydroxyl, "600 distance=2.5,1", kHydroxyl, 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::count_of(r.out, "\n\nn:\n"), 2);
  const std::size_t alpha = r.out.find("\n No =   4\n"), beta = r.out.find("\n No =   3\n");
  ASSERT_NE(alpha, std::string::npos) << r.out;
  ASSERT_NE(beta, std::string::npos) << r.out;
  EXPECT_LT(alpha, beta);
  const std::vector<double> gaps = numbers_behind(r.out, "max=");
  ASSERT_EQ(gaps.size(), 4u);
  for (double g : gaps) EXPECT_LT(g, 1e-6);
}

} // namespace masked_fit_fmtest_test
} // namespace talvero::test::e2e
