// Finite-difference checks of analytic derivatives.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace talvero::test {

// Five-point central difference of f at x with step h,
// (8 (f(x+h) - f(x-h)) - (f(x+2h) - f(x-2h))) / 12h: error O(h^4).
// T may be double or long double; f is any callable of one T.
template <class T, class F>
T central_difference(const F& f, T x, T h) {
  return (8 * (f(x + h) - f(x - h)) - (f(x + 2 * h) - f(x - 2 * h))) / (12 * h);
}

// Richardson extrapolation of central differences with steps h (dh) and
// h/2 (dh2): (4 dh2 - dh) / 3, error O(h^4).
inline double richardson(double dh, double dh2) { return (4.0 * dh2 - dh) / 3.0; }

// A function of two variables with its derivatives up to second order:
// F(out, x, y) fills out[0..5] = f, f_x, f_y, f_xx, f_xy, f_yy.
using SecondOrderFn = std::function<void(double* out, double x, double y)>;

// Every derivative of F at (x, y) against central differences of the order
// below (the mixed one both ways), steps 1e-3 x and 1e-3 sy, where sy is
// the scale on which F varies in y. The tolerance of a derivative of
// x-order i and y-order j is tol (|derivative| + |f| / (x^i sy^j)).
inline void expect_second_order_derivatives(const SecondOrderFn& F, double x, double y,
                                            double sy, double tol) {
  double d[6];
  F(d, x, y);
  const double hx = 1e-3 * x, hy = 1e-3 * sy;
  auto in_x = [&](int k) {
    return central_difference(
        [&](double u) {
          double o[6];
          F(o, u, y);
          return o[k];
        },
        x, hx);
  };
  auto in_y = [&](int k) {
    return central_difference(
        [&](double u) {
          double o[6];
          F(o, x, u);
          return o[k];
        },
        y, hy);
  };
  const double f = std::fabs(d[0]);
  EXPECT_NEAR(d[1], in_x(0), tol * (std::fabs(d[1]) + f / x));
  EXPECT_NEAR(d[2], in_y(0), tol * (std::fabs(d[2]) + f / sy));
  EXPECT_NEAR(d[3], in_x(1), tol * (std::fabs(d[3]) + f / (x * x)));
  EXPECT_NEAR(d[4], in_y(1), tol * (std::fabs(d[4]) + f / (x * sy)));
  EXPECT_NEAR(d[4], in_x(2), tol * (std::fabs(d[4]) + f / (x * sy)));
  EXPECT_NEAR(d[5], in_y(2), tol * (std::fabs(d[5]) + f / (sy * sy)));
}

} // namespace talvero::test
