// Settings of the grid potential-integral check: the default radial step in
// closed form, the refused settings naming their key, and the master's
// quadrature block of both schemes.
#include "selfcheck/grid_potential_check.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace talvero {
namespace grid_potential_check_test {
namespace {

TEST(GridPotentialCheckSettings, DefaultRadialStep) {
  // 0.91 up to -log2 e = 4.2, then 0.91 + 0.0608 (-log2 e - 4.2)^1.59.
  EXPECT_DOUBLE_EQ(grid_default_radial_step(0.0625), 0.91);
  EXPECT_DOUBLE_EQ(grid_default_radial_step(std::exp2(-4.2)), 0.91);
  EXPECT_NEAR(grid_default_radial_step(std::exp2(-24.0)), 0.91 + 0.0608 * std::pow(19.8, 1.59),
              1e-13);
}

TEST(GridPotentialCheckSettings, RefusedSettingsNameTheirKey) {
  EXPECT_EQ(grid_check_settings_fault(grid_check_settings{}), nullptr);
  struct Case {
    void (*change)(grid_check_settings&);
    const char* key;
  } cases[] = {
      {[](grid_check_settings& s) { s.m = 0; }, "gtest: m = 0"},
      {[](grid_check_settings& s) { s.e[0] = 0.0; }, "gtest: e "},
      {[](grid_check_settings& s) { s.e[0] = 1.0; }, "gtest: e "},
      {[](grid_check_settings& s) { s.nr = -1; }, "gtest: nr "},
  };
  for (const Case& c : cases) {
    grid_check_settings s;
    c.change(s);
    const char* fault = grid_check_settings_fault(s);
    ASSERT_NE(fault, nullptr) << c.key;
    EXPECT_EQ(std::string(fault).rfind(c.key, 0), 0u) << fault;
  }
  // Positive and negative batches and a factor of 0 or below run.
  grid_check_settings s;
  s.m = 7;
  s.e[1] = -2.0;
  EXPECT_EQ(grid_check_settings_fault(s), nullptr);
}

TEST(GridPotentialCheckSettings, QuadratureBlockOfBothSchemes) {
  // N = 2: NP = 3, NPP = 6.
  EXPECT_EQ(grid_check_quadrature_doubles(2, 100, 0), 6 + 2 * 3 * 100);
  EXPECT_EQ(grid_check_quadrature_doubles(2, 100, 10), 6 + 2 * 3 * 10);
  // N = 100, Nw = 1e5 with all points: about 8 GB.
  EXPECT_EQ(grid_check_quadrature_doubles(100, 100000, 0),
            std::int64_t{5050} * 5051 / 2 + 2 * std::int64_t{5050} * 100000);
}

} // namespace
}  // namespace grid_potential_check_test
} // namespace talvero
