// Derivative of the regularised inverse of a symmetric matrix.
#include "integrals/coulomb_fit/regularised_inverse.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// f(v) = (1 - exp(-c v)) / v, f(0) = c.
double f_of(double v, double c) { return v > 0.0 ? -std::expm1(-c * v) / v : c; }

// f'(o) at the midpoint, -c^2/2 at 0.
double df_of(double o, double c) {
  // Quotient rule on f, with its own branch at 0 to avoid 0/0. For c = 1 and o = 1 it gives
  // (-0.632 + 0.368) / 1 = -0.264.
  return o > 0.0 ? (std::expm1(-c * o) / o + c * std::exp(-c * o)) / o : -0.5 * c * c;
}

} // namespace

double ri_regularised_inverse_weight(double a, double b, double c) {
  // The negated test also turns a NaN into 0, which a plain a <= 0 would let through.
  if (!(a > 0.0)) a = 0.0;
  if (!(b > 0.0)) b = 0.0;
  const double fa = f_of(a, c), fb = f_of(b, c);
  // At a = b the quotient would be 0/0, and for nearly equal f the difference loses its digits, so
  // the derivative at the midpoint takes over. For a = b = 0, fa = fb = c and m = -c^2/2, which
  // makes the weight 1/2.
  const double m = std::fabs(fa - fb) > 1e-7 * (std::fabs(fa) + std::fabs(fb))
                       ? (fa - fb) / (a - b)
                       : df_of(0.5 * (a + b), c);
  // Follows from g = 1/f: (1/fa - 1/fb) / (a - b) = -(fa - fb) / ((a - b) fa fb).
  return m / (-fa * fb);
}

void ri_regularised_inverse_weights_packed(double* P, const double* v, int n, double c) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) P[i64{i} * (i + 1) / 2 + j] *= ri_regularised_inverse_weight(v[j], v[i], c);
}

void ri_regularised_inverse_derivative(const char* matrix_rec, const char* eigen_rec, int n,
                                       double t) {
  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  const bool master = run_state.master != 0;
  const i64 np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  // The other processes enter the products below with empty arrays.
  std::vector<double> P(master ? np : 0), v(master ? n : 0), U(master ? nn : 0),
      W(master ? nn : 0);
  if (master && n > 0) {
    rec_read(matrix_rec, 0, P.data(), 8 * np);
    // Offsets are in bytes: with n = 2, np = 3, the eigenvalues start at 24 and U at 40.
    rec_read(eigen_rec, 8 * np, v.data(), 8 * i64{n});
    rec_read(eigen_rec, 8 * (np + n), U.data(), 8 * nn);
  }
  if (n > 0) {
    // P in the eigenbasis: U^T (P U), packed.
    mat_mult(P.data(), U.data(), W.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(U.data(), W.data(), P.data(), n, n, n, 1.0, 0.0, -1, 1, 0);
    if (master) ri_regularised_inverse_weights_packed(P.data(), v.data(), n, 1.0 / t);
    // Back: (U P') U^T, packed.
    mat_mult(U.data(), P.data(), W.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
    mat_mult(W.data(), U.data(), P.data(), n, n, n, 1.0, 0.0, 1, -1, 0);
    if (master) rec_write(matrix_rec, 0, P.data(), 8 * np);
  }
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

} // namespace talvero
