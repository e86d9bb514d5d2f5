// The three-variable fit: a function in the span of the fitted form (other
// exponents than the start value) is reproduced off the grid through the
// fitted-function evaluator; a grid with one s node cannot determine an s
// dependence, and the rank-deficient design is cut off and reported.
#include "models/nddo_fit/radial_fit.hpp"

#include "models/nddo_integrals/fitted_radial.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace radial_fit_test {
namespace {

using Vec = std::vector<double>;

double target_fn(double t, double s, double R) {
  return std::exp(-2 * 0.9 * s - 0.7 * R) * (1.0 + 0.5 * t - 0.3 * t * t) * (0.6 + 0.8 * s) *
         (1.0 - 0.25 * R);
}

struct Tab {
  Vec t, s, R, v, w;
};
Tab tabulate(int nt, int ns, int nR) {
  Tab g;
  for (int i = 0; i < nt; ++i) g.t.push_back(-0.95 + 1.9 * i / (nt - 1));
  for (int j = 0; j < ns; ++j) g.s.push_back(ns == 1 ? 1.0 : 0.2 + 4.0 * j / (ns - 1));
  for (int k = 0; k < nR; ++k) g.R.push_back(1.0 + 6.0 * k / (nR - 1));
  for (int k = 0; k < nR; ++k)
    for (int j = 0; j < ns; ++j)
      for (int i = 0; i < nt; ++i) {
        g.v.push_back(target_fn(g.t[i], g.s[j], g.R[k]));
        g.w.push_back(1.0);
      }
  return g;
}

TEST(NddoRadialFit, ReproducesFunctionInItsSpan) {
  test::init_runtime(8, 8);
  const Tab g = tabulate(7, 9, 9);
  nddo_radial_fit_data d{g.v, g.w, g.t, g.s, g.R, 7, 9, 9};
  d.target = 1e-9;
  d.max_t = 4;
  d.max_s = 3;
  d.max_r = 3;
  nddo_triple_term_rec out{};
  const auto res = nddo_radial_fit(&out, d);
  EXPECT_EQ(out.n[0], 3);
  EXPECT_EQ(out.n[1], 2);
  EXPECT_EQ(out.n[2], 2);
  EXPECT_NEAR(out.a[0], 0.9, 1e-7);
  EXPECT_NEAR(out.a[1], 0.7, 1e-7);
  EXPECT_LE(res.e_r, 1e-9);
  EXPECT_EQ(res.dropped, 0);
  for (double t : {-0.8, 0.1, 0.7})
    for (double s : {0.5, 2.3})
      for (double R : {1.7, 4.4}) {
        double f;
        nddo_fitted_function_3d_value(&f, &out, t, s, R);
        EXPECT_NEAR(f, target_fn(t, s, R), 1e-10) << t << " " << s << " " << R;
      }
}

TEST(NddoRadialFit, RankDeficientDesignIsReportedNotInfinite) {
  test::init_runtime(8, 8);
  const Tab g = tabulate(5, 1, 6);
  nddo_radial_fit_data d{g.v, g.w, g.t, g.s, g.R, 5, 1, 6};
  d.target = 1e-30; // unreachable: the growth runs to its limits
  d.max_t = 3;
  d.max_s = 2;
  d.max_r = 2;
  nddo_triple_term_rec out{};
  const auto res = nddo_radial_fit(&out, d);
  EXPECT_GT(res.dropped, 0);
  for (int k = 0; k < out.n[0] * out.n[1] * out.n[2]; ++k) EXPECT_TRUE(std::isfinite(out.c[k]));
  EXPECT_TRUE(std::isfinite(out.a[0]));
  EXPECT_TRUE(std::isfinite(out.a[1]));
}

} // namespace
}  // namespace radial_fit_test
} // namespace talvero
