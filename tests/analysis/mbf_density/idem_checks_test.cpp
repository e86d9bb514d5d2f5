// The derivative checks of the density models: their printed maxima are at
// rounding level for the quadratic Lagrangians and the explicit Hessian, at
// finite-difference level for the solved densities and the dual energies;
// the transpose identity prints two equal "tr=" values; n = 0 prints only
// the headers.
#include "analysis/mbf_density/idem_checks.hpp"

#include "idem_density_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace idem_checks_test {

namespace ic = test::idemc;
using ic::dvec;
using ic::packed_at;

class IdemChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// Every number that follows an occurrence of key.
std::vector<double> values_after(const std::string& out, const std::string& key) {
  std::vector<double> v;
  // The search is by plain substring: "max = " also matches inside "diff: max = ", but not "max2 =
  // " or "max=". strtod skips leading blanks and yields 0 where no number follows, so such an
  // occurrence still adds an entry.
  for (std::size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + 1))
    v.push_back(std::strtod(out.c_str() + p + key.size(), nullptr));
  return v;
}

// The largest of the values after key, and how many there were.
double largest_after(const std::string& out, const std::string& key, int expected_count) {
  const std::vector<double> v = values_after(out, key);
  // Without this count a missing line would go unnoticed: with no match m stays 0 and passes any
  // upper bound the caller sets.
  EXPECT_EQ(static_cast<int>(v.size()), expected_count) << key;
  double m = 0.0;
  for (double x : v) m = std::max(m, x);
  return m;
}

// Fixed seeds give each test the same matrices. For n = 3 a packed triangle has 3 * 4 / 2 = 6
// elements, the same number as the six maxima expected in several tests.
struct Inputs {
  int n = 3;
  dvec F = test::random_symmetric(3, 1);
  dvec Y = ic::shifted_random(3, 2, 0.5, 0.3);
  dvec A = ic::shifted_random(3, 3, 0.8, 0.2);
  dvec W = ic::mask_weights(3, true);
  dvec V = ic::shifted_random(3, 4, 0.2, 0.05);
};

TEST_F(IdemChecks, QuadraticLagrangiansAndExplicitHessianAtRoundingLevel) {
  const Inputs in;
  std::string out = test::capture_stdout([&] {
    oos_idem_lagrangian_fd_check(in.F.data(), in.Y.data(), in.A.data(), in.W.data(), in.n, 1.2, 0.3, 0.6);
  });
  EXPECT_LT(largest_after(out, "max2 = ", 6), 1e-9);
  EXPECT_LT(largest_after(out, "diff: max = ", 1), 1e-9);
  // The printed indices count from 1, so 3 is the last one for n = 3.
  EXPECT_EQ(test::count_of(out, "G( 1, 3) = "), 1);
  out = test::capture_stdout([&] {
    oos_dual_lagrangian_fd_check(in.F.data(), in.Y.data(), in.A.data(), in.W.data(), in.V.data(), in.n, 1.2, 0.3);
  });
  EXPECT_LT(largest_after(out, "max2 = ", 6), 1e-9);
  EXPECT_LT(largest_after(out, "max = ", 1), 1e-9);
  for (const double s : {0.0, 0.8}) {
    // This check takes neither F nor Y, only the multiplier, the weights and s; s = 0 covers the
    // limit in which that parameter drops out.
    out = test::capture_stdout(
        [&] { oos_idem_hessian_matrix_check(in.A.data(), in.W.data(), in.n, s); });
    EXPECT_LT(largest_after(out, "asymm = ", 1), 1e-14);
    EXPECT_LT(largest_after(out, "max = ", 1), 1e-14) << s;
  }
}

TEST_F(IdemChecks, ResponseAndDirectDerivativeChecks) {
  const Inputs in;
  std::string out = test::capture_stdout([&] {
    oos_idem_response_fd_check(in.F.data(), in.A.data(), in.W.data(), in.n, 1.2, 0.6);
  });
  const std::vector<double> tr = values_after(out, "tr=");
  // A fatal assertion, because tr[0] and tr[1] are read next and would be out of range if a line
  // were missing.
  ASSERT_EQ(tr.size(), 2u);
  EXPECT_NEAR(tr[0], tr[1], 1e-10);
  EXPECT_LT(largest_after(out, "max=", 1), 1e-7);
  for (const int flag : {0, 1}) {
    out = test::capture_stdout([&] {
      oos_idem_direct_deriv_fd_check(in.F.data(), in.A.data(), in.W.data(), in.n, flag, 1.2, 0.6);
    });
    // The heading shows which variant ran: "Y:" for flag 1 and "D:" for flag 0.
    EXPECT_NE(out.find(flag ? "Y:\n" : "D:\n"), std::string::npos);
    EXPECT_LT(largest_after(out, "max = ", 6), 1e-6) << flag;
  }
}

TEST_F(IdemChecks, DualEnergyChecks) {
  const Inputs in;
  dvec V = in.V;
  // The inputs are const, so the diagonal is cleared in a copy; the off-diagonal elements keep
  // their random values.
  for (int i = 0; i < in.n; ++i) V[packed_at(i, i)] = 0.0;
  const dvec S = ic::shifted_random(3, 5, 0.9, 0.1);
  std::string out = test::capture_stdout([&] {
    oos_dual_energy_fd_check(in.F.data(), S.data(), in.W.data(), V.data(), in.n, 100, 1.2, 0.25, 1e-14, 1);
  });
  EXPECT_LT(largest_after(out, "max = ", 1), 1e-7);
  // The key ends with the opening parenthesis so that strtod starts directly at the first number
  // inside it. The bound is looser than for the gradient above.
  EXPECT_LT(largest_after(out, "H: (", 1), 1e-5); // the numeric Hessian is symmetric
  EXPECT_EQ(test::count_of(out, "h: "), 1);
  out = test::capture_stdout([&] {
    oos_dual_energy_mu_fd_check(in.F.data(), S.data(), in.W.data(), V.data(), in.n, 100, 0.2, 1.2, 1e-14);
  });
  EXPECT_LT(largest_after(out, "max = ", 1), 1e-7);
  const std::vector<double> gu = values_after(out, "gu = ");
  ASSERT_EQ(gu.size(), 3u); // analytic, numeric, difference
  EXPECT_NEAR(gu[0], gu[1], 1e-7);
  // The third value is a signed difference, hence the absolute value; largest_after would hide a
  // negative one behind its starting 0.
  EXPECT_LT(std::fabs(gu[2]), 1e-7);
}

TEST_F(IdemChecks, EmptyMatricesPrintOnlyTheHeaders) {
  // One element rather than none, so that data() is a valid non-null pointer even though a matrix
  // of order 0 has no elements.
  const dvec none(1, 0.0);
  const std::string out = test::capture_stdout([&] {
    oos_idem_lagrangian_fd_check(none.data(), none.data(), none.data(), none.data(), 0, 0.0, 0.0, 0.5);
    oos_idem_hessian_matrix_check(none.data(), none.data(), 0, 0.5);
  });
  EXPECT_EQ(test::count_of(out, "G("), 0);
  EXPECT_NE(out.find("E = "), std::string::npos);
  // The maxima over no elements must print as exactly zero, so the text itself is compared.
  EXPECT_NE(out.find("diff: max = 0e+00"), std::string::npos);
  EXPECT_NE(out.find("asymm = 0e+00"), std::string::npos);
}

} // namespace idem_checks_test
} // namespace talvero
