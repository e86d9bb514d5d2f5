// The derivative checks of the eigenbasis-fit objectives print agreement
// at truncation level for consistent derivatives; the tests read their
// reports back.
#include "analysis/mbf_density/eigfit_checks.hpp"

#include "block_model_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace eigfit_checks_test {

using test::BlockModel;
using Vec = std::vector<double>;

// The fixture runs init_runtime before each test body, so the check routines, which print their
// reports to stdout, are called on an initialised runtime.
class EigfitChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// getline drops the newline and yields no extra entry after a final one, but a leading newline
// does give an empty first entry. The size of 2 expected at the end of the block quartic test
// relies on that.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Largest magnitude of the numbers in a line of numbers.
double max_in(const std::string& line) {
  std::istringstream in(line);
  double m = 0.0;
  // Reading stops at the first token that is not a number, and a line with none gives 0. A small
  // result is therefore no proof that numbers were read, which is why the callers also count rows.
  for (double x; in >> x;) m = std::fmax(m, std::fabs(x));
  return m;
}

// The number printed after tag (first occurrence).
double value_after(const std::string& text, const std::string& tag) {
  const std::size_t p = text.find(tag);
  EXPECT_NE(p, std::string::npos) << tag;
  // A missing tag yields NAN, for which every comparison is false, so the caller's bound fails as
  // well instead of passing on a default of 0. strtod skips the blanks between tag and number.
  return p == std::string::npos ? NAN : std::strtod(text.c_str() + p + tag.size(), nullptr);
}

// The differences in parentheses of the per-variable lines.
double max_bracketed(const std::string& text, const std::string& start) {
  double m = 0.0;
  for (const std::string& l : lines_of(text))
    if (l.rfind(start, 0) == 0) {
      // The search begins behind start, so the parenthesis that belongs to "g(" itself is passed
      // over and the one opening the difference is found.
      const std::size_t p = l.find('(', start.size());
      m = std::fmax(m, std::fabs(std::strtod(l.c_str() + p + 1, nullptr)));
    }
  return m;
}

TEST_F(EigfitChecks, DenominatorFitCheckAgrees) {
  const BlockModel m({2, 1, 3}, 61);
  // A is an arbitrary symmetric matrix and not a density of the model, so the residual stays
  // nonzero and the second-derivative terms it multiplies are checked too.
  const Vec A = test::random_symmetric(m.N, 62);
  const std::string out = test::capture_stdout([&] {
    oos_denominator_fit_check(A.data(), m.F.data(), m.U.data(), m.eps.data(), m.offs.data(), m.nblk);
  });
  EXPECT_LT(value_after(out, "gmax = "), 1e-8);
  EXPECT_LT(value_after(out, "hmax = "), 1e-7);
  EXPECT_EQ(test::count_of(out, "gc("), m.nU);
  EXPECT_EQ(test::count_of(out, "ga("), m.N);
  // The letter switches after the last transform entry and numbering restarts.
  const std::string last_c = "gc( " + std::to_string(m.nU) + ")";
  // Both tags depend on indices being padded to three characters: the transform count has two
  // digits here and takes one blank, while index 1 takes two. Other block sizes may need another
  // padding.
  EXPECT_LT(out.find(last_c), out.find("ga(  1)"));
  EXPECT_NE(out.find(" h ="), std::string::npos);
  EXPECT_EQ(out.rfind("f = ", 0), 0u);
}

TEST_F(EigfitChecks, DenominatorPotentialCheckAgrees) {
  const int N = 4, c = N * (N + 1) / 2;
  const Vec x = test::random_values(N, 63, 0.6, 1.2), F = test::random_symmetric(N, 64);
  const Vec W = test::random_values(c, 65, 0.3, 1.0), V = test::random_values(c, 66, 0.0, 0.5);
  // The solver tests read the widths back as x for a negative s and as x * x + s otherwise; for
  // example x = 0.6 with s = 1/32 gives 0.39125. One value of each kind is run.
  for (const double s : {-1.0, 1.0 / 32}) {
    const std::string out = test::capture_stdout(
        [&] { oos_denominator_potential_check(x.data(), F.data(), W.data(), V.data(), N, 1.6, s); });
    EXPECT_LT(value_after(out, "Hn("), 1e-6);
    EXPECT_LT(value_after(out, "max="), 1e-6);
    EXPECT_LT(max_bracketed(out, "g("), 1e-6);
    EXPECT_EQ(test::count_of(out, "g("), N);
  }
}

// Each "g(" line is followed by the analytic column and by analytic minus
// the symmetric part of the difference matrix.
TEST_F(EigfitChecks, BlockQuarticCheckAgrees) {
  const BlockModel m({4, 1, 3}, 67);
  const std::string out = test::capture_stdout(
      [&] { oos_block_quartic_check(m.U.data(), m.F.data(), m.offs.data(), m.nblk, 0.7, 0.3); });
  const std::vector<std::string> ls = lines_of(out);
  int rows = 0;
  double dmax = 0.0, hmax = 0.0;
  // The bound is written as k + 2 < size because size() - 2 would wrap around for an output of
  // fewer than two lines.
  for (std::size_t k = 0; k + 2 < ls.size(); ++k)
    if (ls[k].rfind("g(", 0) == 0) {
      hmax = std::fmax(hmax, max_in(ls[k + 1]));
      dmax = std::fmax(dmax, max_in(ls[k + 2]));
      ++rows;
    }
  EXPECT_EQ(rows, m.nth);
  // The analytic column has to contain a sizeable number; otherwise a zero Hessian, or lines
  // without numbers, would satisfy the bound on the differences.
  EXPECT_GT(hmax, 1e-2);
  EXPECT_LT(dmax, 1e-7);
  EXPECT_LT(max_bracketed(out, "g("), 1e-8);
  // Without angles only the value line.
  const BlockModel ones({1, 1}, 68);
  const std::string one = test::capture_stdout(
      [&] { oos_block_quartic_check(ones.U.data(), ones.F.data(), ones.offs.data(), 2, 0.7, 0.3); });
  EXPECT_EQ(lines_of(one).size(), 2u);
  EXPECT_EQ(one.rfind("\nf = ", 0), 0u);
}

TEST_F(EigfitChecks, DensityPenaltyCheckAgrees) {
  const std::vector<int> offs{0, 1, 3};
  const int N = 3, c = 6;
  const Vec Q = test::random_symmetric(N, 69), q{0.6, 1.1};
  for (int mode = 0; mode < 4; ++mode) {
    // P is drawn again for each mode because the check leaves it displaced. Each packed element
    // may end at most 1/16 away from its input, and at least one must have moved.
    Vec P = test::random_symmetric(N, 70);
    const Vec P0 = P;
    const std::string out = test::capture_stdout(
        [&] { oos_density_penalty_check(P.data(), Q.data(), q.data(), offs.data(), mode, 2, 0.8, 0.5); });
    double moved = 0.0;
    for (int k = 0; k < c; ++k) moved = std::fmax(moved, std::fabs(P[k] - P0[k]));
    EXPECT_GT(moved, 0.0);
    EXPECT_LE(moved, 1.0 / 16);
    EXPECT_LT(max_bracketed(out, "g("), 1e-7) << "mode " << mode;
    double dmax = 0.0;
    int rows = 0;
    for (const std::string& l : lines_of(out))
      if (l.rfind(std::string(42, ' '), 0) == 0) {
        dmax = std::fmax(dmax, max_in(l));
        ++rows;
      }
    EXPECT_EQ(rows, c);
    EXPECT_LT(dmax, 1e-7) << "mode " << mode;
    EXPECT_NE(out.find("G:\n"), std::string::npos);
  }
}

} // namespace eigfit_checks_test
} // namespace talvero
