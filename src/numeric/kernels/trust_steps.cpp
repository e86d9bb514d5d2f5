#include "numeric/kernels/trust_steps.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <cmath>

namespace talvero {

namespace {

// Start shift from the first smallest eigenvalue: just above -h_min when it
// is negative (every h_k + mu0 > 0), 1e-12 when it is zero, else 0.
double start_shift(const double* h, int n) {
  const double hmin = h[vec_index_min(h, n)];
  if (hmin < 0.0) return -1.000000000001 * hmin;
  if (hmin == 0.0) return 1e-12;
  return 0.0;
}

// Bisection of the shift on [lo, hi], the step at lo too long and at hi
// inside: too_long(mu) computes the step at mu and tells whether it is
// outside the radius. Stops when the moving end would change by no more
// than 1e-12 of the kept end's value; the step of the last midpoint stands.
template <class TooLong>
double bisect_shift(double lo, double hi, TooLong too_long) {
  for (;;) {
    const double mid = (lo + hi) * 0.5;
    if (too_long(mid)) {
      if (hi - mid > 1e-12 * hi) lo = mid;
      else return mid;
    } else {
      if (mid - lo > 1e-12 * mid) hi = mid;
      else return mid;
    }
  }
}

} // namespace

void vec_trust_step_eigbasis(double* x, double* q, const double* g, const double* h,
                             const double* V, double* mu_out, double R, int m, int n, int b) {
  if (n < 1) {
    if (mu_out) *mu_out = 0.0;
    return;
  }
  const double mu0 = start_shift(h, n);
  const double G = vec_max_abs(g, n);
  // Step at shift mu and its largest block norm.
  auto measure = [&](double mu) {
    vec_div_shifted(q, g, h, n, mu);
    vec_scale(q, n, -1.0);
    if (V)
      mat_vec_mult(V, q, x, m, n, 1, 1.0, 0.0);
    else
      vec_copy(x, q, n);
    return vec_max_block_norm(x, m, b);
  };
  double mu = mu0;
  if (measure(mu0) > R) {
    // At hi every |q_k| <= R/n, so |x| <= R for orthonormal V.
    mu = bisect_shift(mu0, n * G / R + mu0, [&](double s) { return measure(s) > R; });
  }
  if (mu_out) *mu_out = mu;
}

void vec_trust_step_diag(double* x, const double* g, const double* h, double* mu_out,
                         double* dE_out, int n, double R) {
  if (n < 1) {
    if (mu_out) *mu_out = 0.0;
    if (dE_out) *dE_out = 0.0;
    return;
  }
  const double mu0 = start_shift(h, n);
  const double gamma = std::sqrt(vec_dot(g, g, n));
  const double R2 = R * R;
  // Step at shift mu and its squared length.
  auto length2 = [&](double mu) {
    vec_div_shifted(x, g, h, n, mu);
    vec_scale(x, n, -1.0);
    return vec_dot(x, x, n);
  };
  double mu = mu0;
  if (length2(mu0) > R2) {
    // At hi the step length is at most R.
    mu = bisect_shift(mu0, gamma / R + mu0, [&](double s) { return length2(s) > R2; });
  }
  if (mu_out) *mu_out = mu;
  if (dE_out) *dE_out = 0.5 * (vec_dot(g, x, n) - mu * vec_dot(x, x, n));
}

} // namespace talvero
