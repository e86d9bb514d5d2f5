// The VV10 derivative printers: the values match the closed forms and every
// deviation from the central differences is at the size of the step squared.
#include "selfcheck/vv10_derivative_printers.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace vv10_derivative_printers_test {
namespace {

struct Line {
  std::string label;
  double value, deviation;
};

std::vector<Line> parse(const std::string& out) {
  std::vector<Line> lines;
  std::istringstream in(out);
  std::string s;
  while (std::getline(in, s)) {
    Line l{s.substr(0, 3), std::stod(s.substr(s.find('=') + 1)), 0.0};
    const auto open = s.find('(');
    if (open != std::string::npos) l.deviation = std::stod(s.substr(open + 1));
    lines.push_back(l);
  }
  return lines;
}

TEST(Vv10DerivativePrinters, ValuesAndDeviations) {
  test::init_runtime(32, 16);
  const double n = 0.37, s = 0.21, c = 0.0093, b = 5.9;
  auto lines = parse(test::capture_stdout([&] { test_vv10_omega0_fd(n, s, c); }));
  ASSERT_EQ(lines.size(), 6u);
  const char* labels[] = {"f  ", "fd ", "fs ", "fdd", "fds", "fss"};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(lines[k].label, labels[k]);
  EXPECT_NEAR(lines[0].value, std::sqrt(c * s * s / std::pow(n, 4) + 4 * std::numbers::pi / 3 * n), 1e-14);
  // Relative step 2^-16: the central differences err by about 1e-10 of the
  // derivative.
  for (int k = 1; k < 6; ++k) EXPECT_LT(std::fabs(lines[k].deviation), 1e-8 * (1 + std::fabs(lines[k].value))) << k;

  lines = parse(test::capture_stdout([&] { test_vv10_kappa_fd(n, b); }));
  ASSERT_EQ(lines.size(), 3u);
  const double kappa = b * std::pow(3 * std::numbers::pi * std::numbers::pi, 2.0 / 3) / std::sqrt(4 * std::numbers::pi) * std::pow(n, 1.0 / 6);
  EXPECT_NEAR(lines[0].value, kappa, 1e-13);
  EXPECT_NEAR(lines[1].value, kappa / (6 * n), 1e-13);
  EXPECT_NEAR(lines[2].value, -5 * kappa / (36 * n * n), 1e-12);
  for (int k = 1; k < 3; ++k) EXPECT_LT(std::fabs(lines[k].deviation), 1e-8 * (1 + std::fabs(lines[k].value))) << k;
}

} // namespace
}  // namespace vv10_derivative_printers_test
} // namespace talvero
