// Finite-difference checks of the block-model products and residual
// derivatives: the printed differences sit at rounding and truncation
// level for both residual representations, the displaced copies leave R
// and e untouched, the slopes agree with differences of an independent
// dense model density, and a model without blocks prints one line.
#include "analysis/mbf_fock/oos_model_checks.hpp"

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace oos_model_checks_test {

using dvec = std::vector<double>;
using test::BlockModel;

class OosModelChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

using test::lines_of;
using test::numbers_of;
using test::parenthesised;

// Tr(P M) of the dense reference density with targets c.
double dense_energy(const BlockModel& m, const dvec& c) {
  BlockModel w = m;
  w.c = c;
  const dvec P = test::block_model_density(w, w.U, w.eps, false);
  const dvec Fd = test::packed_to_dense(w.F, w.N);
  double s = 0.0;
  for (int k = 0; k < w.N * w.N; ++k) s += P[k] * Fd[k];
  return s;
}

TEST_F(OosModelChecks, DensityDotCheckMatchesDenseSlopes) {
  const BlockModel m;
  const std::string out = test::capture_stdout([&] {
    oos_density_dot_check(m.U.data(), m.eps.data(), m.F.data(), m.c.data(), m.offs.data(), m.nblk);
  });
  const auto L = lines_of(out);
  ASSERT_EQ(static_cast<int>(L.size()), 1 + m.nblk);
  ASSERT_EQ(L[0].rfind("E = ", 0), 0u);
  EXPECT_NEAR(std::strtod(L[0].c_str() + 4, nullptr), dense_energy(m, m.c), 1e-9);
  EXPECT_LT(std::fabs(parenthesised(L[0])), 1e-12);
  for (int b = 0; b < m.nblk; ++b) {
    char head[32];
    std::snprintf(head, sizeof head, "g(%2d) = ", b + 1);
    ASSERT_EQ(L[1 + b].rfind(head, 0), 0u) << L[1 + b];
    EXPECT_LT(std::fabs(parenthesised(L[1 + b])), 1e-8) << L[1 + b];
    // The slope against a five-point difference of the dense reference.
    const double h = 1e-3;
    auto at = [&](double s) {
      dvec c = m.c;
      c[b] += s;
      return dense_energy(m, c);
    };
    const double fd = (8 * (at(h) - at(-h)) - (at(2 * h) - at(-2 * h))) / (12 * h);
    EXPECT_NEAR(std::strtod(L[1 + b].c_str() + 8, nullptr), fd, 1e-8);
  }
}

TEST_F(OosModelChecks, DensityDotCheckWithoutBlocks) {
  const int offs[] = {0};
  const std::string out = test::capture_stdout(
      [&] { oos_density_dot_check(nullptr, nullptr, nullptr, nullptr, offs, 0); });
  EXPECT_EQ(out, "E =    0.0000000000 ( 0.0000000000)\n");
}

// Parses the residual check: per parameter the "%3d:" line, the Jacobian
// column, its differences, "     ux:", the slope derivatives and their
// differences; then "max = ".
struct ResidualCheckOutput {
  int params = 0;
  double grad_diff = 0.0, jac_diff = 0.0, ux_diff = 0.0, max_line = -1.0;
  dvec jac_first;
};

ResidualCheckOutput parse_residual_check(const std::string& out, int len, int nblk) {
  ResidualCheckOutput r;
  const auto L = lines_of(out);
  std::size_t k = 0;
  while (k < L.size() && L[k].find(':') != 3) ++k; // skip the residual blocks
  for (; k + 6 < L.size(); k += 6) {
    char head[24];
    std::snprintf(head, sizeof head, "%3d:", r.params + 1);
    if (L[k].rfind(head, 0) != 0) break;
    ++r.params;
    r.grad_diff = std::max(r.grad_diff, std::fabs(parenthesised(L[k])));
    const dvec J = numbers_of(L[k + 1]), dJ = numbers_of(L[k + 2]);
    EXPECT_EQ(static_cast<int>(J.size()), len);
    if (r.params == 1) r.jac_first = J;
    for (double x : dJ) r.jac_diff = std::max(r.jac_diff, std::fabs(x));
    EXPECT_EQ(L[k + 3], "     ux:");
    const dvec ux = numbers_of(L[k + 4]), dux = numbers_of(L[k + 5]);
    EXPECT_EQ(static_cast<int>(ux.size()), nblk);
    for (double x : dux) r.ux_diff = std::max(r.ux_diff, std::fabs(x));
  }
  if (k < L.size() && L[k].rfind("max = ", 0) == 0) r.max_line = std::strtod(L[k].c_str() + 6, nullptr);
  return r;
}

TEST_F(OosModelChecks, ResidualDerivsCheckAtRoundingLevelInBothRepresentations) {
  const BlockModel m;
  const int len = m.nth + m.N;
  for (int flag : {1, 0}) {
    dvec U = m.U, eps = m.eps;
    const std::string out = test::capture_stdout([&] {
      oos_residual_derivs_check(U.data(), eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                                m.nblk, flag);
    });
    EXPECT_EQ(U, m.U);
    EXPECT_EQ(eps, m.eps);
    EXPECT_EQ(test::count_of(out, "d( "), m.nblk);
    const ResidualCheckOutput r = parse_residual_check(out, len, m.nblk);
    EXPECT_EQ(r.params, len) << "flag " << flag;
    // Central differences of step 2^-16: truncation about 1e-10, rounding
    // about 1e-16 * 2^16.
    EXPECT_LT(r.grad_diff, 1e-8);
    EXPECT_LT(r.jac_diff, 1e-7);
    EXPECT_LT(r.ux_diff, 1e-7);
    EXPECT_GE(r.max_line, 0.0);
    EXPECT_LT(r.max_line, 1e-7);
    // The first angle moves the residual: the printed column is not zero.
    double s = 0.0;
    for (double x : r.jac_first) s += std::fabs(x);
    EXPECT_GT(s, 1e-3);
  }
}

// Differences that are not numbers never show as a small maximum.
TEST_F(OosModelChecks, ResidualDerivsCheckReportsNaN) {
  BlockModel m;
  m.F[test::packed_at(4, 1)] = std::nan("");
  const std::string out = test::capture_stdout([&] {
    oos_residual_derivs_check(m.U.data(), m.eps.data(), m.F.data(), m.c.data(), m.offs.data(),
                              m.nblk, 1);
  });
  const auto L = lines_of(out);
  ASSERT_FALSE(L.empty());
  ASSERT_EQ(L.back().rfind("max = ", 0), 0u);
  EXPECT_TRUE(std::isnan(std::strtod(L.back().c_str() + 6, nullptr))) << L.back();
}

TEST_F(OosModelChecks, MissingTargetsStopCleanly) {
  const BlockModel m;
  const auto child = test::run_in_child([&] {
    oos_residual_derivs_check(m.U.data(), m.eps.data(), m.F.data(), nullptr, m.offs.data(), m.nblk, 1);
  });
  EXPECT_EQ(child.status, 1);
  EXPECT_NE(child.out.find("per-block trace targets are required"), std::string::npos);
}

} // namespace oos_model_checks_test
} // namespace talvero
