// The fit metric under several processes: the master's V holds the metric
// (its s-s elements checked against the closed form), every other process's
// V is left exactly as it was.
#include "integrals/coulomb_fit/coulomb_metric.hpp"

#include "../estimate_test_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace coulomb_metric_mpi_test {
namespace {

TEST(CoulombMetricMpi, OnlyTheMasterWritesTheMetric) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, 0.4, 0.2, -0.5, 1.1, 0.9}, true);
  const basis_rec* fit = tb.basis;
  const int n = fit->nf;
  std::vector<double> V(static_cast<std::size_t>(n) * (n + 1) / 2, -4.5);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  if (!run_state.master) {
    for (double x : V) EXPECT_EQ(x, -4.5);
  } else {
    // The uncontracted s shell of exponent 0.35 (function 1 of atom 0) and
    // the same function against itself on atom 0: (s|s) = pi^3/(a b)^(3/2)
    // 2 sqrt(rho/pi) for coinciding centres.
    const double pi = 3.14159265358979323846, a = 0.35;
    const double self = std::pow(pi * pi / (a * a), 1.5) * 2 * std::sqrt(a / 2 / pi);
    EXPECT_NEAR(V[2], self, 1e-12 * self);
    for (double x : V) EXPECT_NE(x, -4.5);
  }
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace coulomb_metric_mpi_test
} // namespace talvero
