// Driver of the masked orbital fit: the header and the two derivative
// checks at step-squared level from the perturbed unit rows (sub-code 0) and
// from the eigenvectors (sub-code 1), and the stop for a sphere radius that
// masks every orbital out.
#include "analysis/mbf_orbitals/mbfx_masked_fit_driver.hpp"

#include "runtime/memory_stack.hpp"

#include "masked_fit_case.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace mbfx_masked_fit_driver_test {
namespace {

using test::MaskedFitCase;

std::vector<double> numbers_behind(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    v.push_back(std::stod(text.substr(at + key.size())));
  return v;
}

class MbfxMaskedFitDriver : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(); }
};

TEST_F(MbfxMaskedFitDriver, DerivativeChecksOfBothStarts) {
  const MaskedFitCase c;
  const int Z[3] = {8, 1, 1};
  const double distance[2] = {2.6, 1.4};
  const double penalty[5] = {1.3, 0.7, 0.9, 0.4, 0.6};
  for (int sub : {0, 1}) {
    const std::string out = test::capture_stdout([&] {
      mbfx_masked_fit_driver(c.F.data(), c.R.data(), Z, c.offs.data(), distance, penalty, 3,
                             c.nblk, sub);
    });
    EXPECT_NE(out.find("\n N  =   6\n No =   3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("rb =   2.600000, 1.400000\n"), std::string::npos) << out;
    const std::vector<double> gaps = numbers_behind(out, "max=");
    ASSERT_EQ(gaps.size(), 2u) << sub;
    EXPECT_LT(gaps[0], 1e-8) << sub;
    EXPECT_LT(gaps[1], 1e-5) << sub;
  }
}

TEST_F(MbfxMaskedFitDriver, RadiusZeroStopsWithReason) {
  const MaskedFitCase c;
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 8);
    const int Z[3] = {8, 1, 1};
    const double distance[2] = {0.0, 1.0};
    const double penalty[5] = {1, 1, 1, 0, 0};
    mbfx_masked_fit_driver(c.F.data(), c.R.data(), Z, c.offs.data(), distance, penalty, 3,
                           c.nblk, 0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("sphere radius"), std::string::npos) << r.out;
}

} // namespace
} // namespace mbfx_masked_fit_driver_test
} // namespace talvero
