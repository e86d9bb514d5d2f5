// Finite-difference checks of analytic derivatives.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <vector>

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

// Functions of a 3-vector d that return value sets with their derivatives:
// F(out, d, nderiv) writes `sets` sets for nderiv 0, 1 or 2; component c
// (0 value, 1-3 the gradient, 4-9 the second derivatives xx, xy, yy, xz, yz,
// zz) of set s is at out[s * set_stride + c * comp_stride]; a set_stride of
// 0 stands for the width of the order (1, 4 or 10 values per set).
using VectorSetFn = std::function<void(double* out, const double* d, int nderiv)>;
struct VectorSetLayout {
  int sets = 1;
  int set_stride = 0;
  int comp_stride = 1;
};

// The gradient against five-point central differences of the value and the
// second derivatives against those of the gradient, step h, to
// tol (1 + |derivative|); the leading values of the lower orders must equal
// those of order 2.
inline void expect_vector_set_derivatives(const VectorSetFn& F, const double* d,
                                          VectorSetLayout lay, double tol, double h = 1e-3) {
  const int widest = lay.set_stride > 0 ? lay.set_stride : 10;
  const int size = (lay.sets - 1) * widest + 9 * lay.comp_stride + 1;
  std::vector<double> full(size), low(size);
  F(full.data(), d, 2);
  auto at_order = [&](int s, int c, int order) {
    const int stride = lay.set_stride > 0 ? lay.set_stride : order == 0 ? 1 : order == 1 ? 4 : 10;
    return s * stride + c * lay.comp_stride;
  };
  auto at = [&](int s, int c) { return at_order(s, c, 2); };
  for (int order = 0; order < 2; ++order) {
    std::fill(low.begin(), low.end(), 0.0);
    F(low.data(), d, order);
    const int ncomp = order == 0 ? 1 : 4;
    for (int s = 0; s < lay.sets; ++s)
      for (int c = 0; c < ncomp; ++c)
        EXPECT_NEAR(low[at_order(s, c, order)], full[at(s, c)], 1e-14 * (1 + std::fabs(full[at(s, c)])))
            << s << " " << c;
  }
  // Component c of set s at d moved by u along axis k.
  auto moved = [&](int s, int c, int k, double u) {
    double e[3] = {d[0], d[1], d[2]};
    e[k] = u;
    std::vector<double> o(size);
    F(o.data(), e, c == 0 ? 0 : 1);
    return o[at_order(s, c, c == 0 ? 0 : 1)];
  };
  for (int s = 0; s < lay.sets; ++s)
    for (int k = 0; k < 3; ++k) {
      const double g = central_difference([&](double u) { return moved(s, 0, k, u); }, d[k], h);
      EXPECT_NEAR(full[at(s, 1 + k)], g, tol * (1 + std::fabs(g))) << "set " << s << " axis " << k;
      for (int a = 0; a < 3; ++a) {
        const int lo = a < k ? a : k, hi = a < k ? k : a;
        const double hd =
            central_difference([&](double u) { return moved(s, 1 + a, k, u); }, d[k], h);
        EXPECT_NEAR(full[at(s, 4 + hi * (hi + 1) / 2 + lo)], hd, tol * (1 + std::fabs(hd)))
            << "set " << s << " " << a << k;
      }
    }
}

// An analytic gradient against five-point central differences of the
// energy E(x) in the listed coordinates of x (step h), to tol (1 + |g|).
inline void expect_gradient_coordinates(const std::function<double(const std::vector<double>&)>& E,
                                        const std::vector<double>& x,
                                        const std::vector<double>& gradient,
                                        const std::vector<int>& coordinates, double tol,
                                        double h = 1e-3) {
  for (int k : coordinates) {
    const double g = central_difference(
        [&](double u) {
          std::vector<double> y = x;
          y[k] = u;
          return E(y);
        },
        x[k], h);
    EXPECT_NEAR(gradient[k], g, tol * (1 + std::fabs(g))) << "coordinate " << k;
  }
}

// Five-point central difference of a vector function f(s) at s = 0 (step
// h): the derivative of every component, error O(h^4).
inline std::vector<double> central_difference_vector(
    const std::function<std::vector<double>(double)>& f, double h = 1e-3) {
  const std::vector<double> p1 = f(h), m1 = f(-h), p2 = f(2 * h), m2 = f(-2 * h);
  std::vector<double> d(p1.size());
  for (std::size_t k = 0; k < d.size(); ++k)
    d[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return d;
}

// Largest |a_k - b_k| over two vectors of equal length.
inline double max_abs_difference(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0;
  for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return a.size() == b.size() ? m : INFINITY;
}

} // namespace talvero::test
