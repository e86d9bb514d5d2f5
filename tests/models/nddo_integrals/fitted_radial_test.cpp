// Fitted radial functions: closed forms of the plain, Coulomb and tail
// evaluators, their derivatives against central differences, the limits of
// the tail, and the three-variable function with its derivative check.
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <string>

namespace talvero {
namespace fitted_radial_test {
namespace {

TEST(NddoFittedRadial, OneVariableForms) {
  const nddo_fit_term_rec one{1, 0, 0.0, 0.9, {1.7}};
  double f, d;
  nddo_radial_fit_eval(&f, &d, &one, 1.3);
  EXPECT_NEAR(f, 1.7 * std::exp(-0.9 * 1.3), 1e-15);
  EXPECT_NEAR(d, -0.9 * f, 1e-15);
  const nddo_fit_term_rec t{3, 0, 2.5, 0.7, {0.4, -0.3, 0.05}};
  for (auto eval : {nddo_radial_fit_eval, nddo_radial_fit_eval_coulomb, nddo_radial_fit_eval_tail}) {
    for (double r : {0.4, 1.9, 5.0}) {
      eval(&f, &d, &t, r);
      const double fd = test::central_difference(
          [&](double x) {
            double v;
            eval(&v, nullptr, &t, x);
            return v;
          },
          r, 1e-3);
      EXPECT_NEAR(d, fd, 1e-9 * std::fabs(d)) << r;
    }
  }
  // m = 0: the tail evaluator is the plain one; m = 1: q (1 - e^(-ar))/r.
  double plain, tail;
  nddo_radial_fit_eval(&plain, nullptr, &t, 1.4);
  nddo_radial_fit_eval_tail(&tail, nullptr, &t, 1.4);
  EXPECT_DOUBLE_EQ(tail, plain);
  nddo_fit_term_rec m1 = t;
  m1.m = 1;
  nddo_radial_fit_eval_tail(&tail, nullptr, &m1, 1.4);
  EXPECT_NEAR(tail - plain, 2.5 * (1 - std::exp(-0.7 * 1.4)) / 1.4, 1e-14);
  // Large r: q/r^m and -m q/r^(m+1); r = 0: q a^m / m!.
  nddo_fit_term_rec m3 = t;
  m3.m = 3;
  nddo_radial_fit_eval_tail(&f, &d, &m3, 200.0);
  EXPECT_NEAR(f, 2.5 / std::pow(200.0, 3), 1e-15);
  EXPECT_NEAR(d, -3 * 2.5 / std::pow(200.0, 4), 1e-17);
  nddo_radial_fit_eval_tail(&f, nullptr, &m3, 0.0);
  EXPECT_NEAR(f, 0.4 + 2.5 * std::pow(0.7, 3) / 6, 1e-14);
}

TEST(NddoFittedRadial, ThreeVariableFunction) {
  auto t = std::make_unique<nddo_triple_term_rec>();
  t->n[0] = 3;
  t->n[1] = 2;
  t->n[2] = 4;
  t->a[0] = 0.35;
  t->a[1] = 0.6;
  for (int k = 0; k < 24; ++k) t->c[k] = std::sin(1.0 + k);
  // Against a direct sum.
  const double tv = -0.3, sv = 0.8, rv = 2.2;
  double direct = 0.0;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 3; ++i)
        direct += t->c[(k * 2 + j) * 3 + i] * std::pow(tv, i) * std::pow(sv, j) * std::pow(rv, k);
  direct *= std::exp(-(2 * 0.35 * sv + 0.6 * rv));
  double f;
  nddo_fitted_function_3d_value(&f, t.get(), tv, sv, rv);
  EXPECT_NEAR(f, direct, 1e-14);
  // The developer check prints analytic derivatives and their differences
  // to central differences, which must be of the order of the step squared.
  const std::string out =
      test::capture_stdout([&] { nddo_fitted_function_3d_check(t.get(), tv, sv, rv); });
  const std::regex line(R"((ft|fs|fr)= *(-?[0-9.]+) \( *(-?[0-9.]+)\))");
  int seen = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it, ++seen)
    EXPECT_LT(std::fabs(std::stod((*it)[3])), 1e-7) << (*it)[0];
  EXPECT_EQ(seen, 3);
  // One coefficient: c_0 exp(...) and no t dependence.
  t->n[0] = t->n[1] = t->n[2] = 1;
  double ft, fs, fr;
  nddo_fitted_function_3d(&f, &ft, &fs, &fr, t.get(), tv, sv, rv);
  EXPECT_DOUBLE_EQ(ft, 0.0);
  EXPECT_NEAR(fs, -0.7 * f, 1e-15);
  EXPECT_NEAR(fr, -0.6 * f, 1e-15);
}

} // namespace
}  // namespace fitted_radial_test
} // namespace talvero
