// Lagrange interpolation weights.
#include "integrals/shells/lagrange_weights.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

// Equally spaced nodes 0 ... N-1: weights and, when dw is given, their
// derivatives with respect to a.
template <int N>
void lagrange_equal(double* w, double* dw, double a, double h) {
  const double rh = 1.0 / h;
  const double x = a * rh;
  double d[N];
  for (int m = 0; m < N; ++m) d[m] = x - m;
  double fact[N];
  fact[0] = 1.0;
  for (int m = 1; m < N; ++m) fact[m] = fact[m - 1] * m;
  for (int j = 0; j < N; ++j) {
    // prod_{m != j} (j - m) = (-1)^(N-1-j) j! (N-1-j)!
    const double denom = ((N - 1 - j) % 2 ? -1.0 : 1.0) * fact[j] * fact[N - 1 - j];
    // Multiplying the differences instead of dividing a full product by d[j] keeps a on a node
    // valid: with N = 4 and x = 1, w[1] = (1)(-1)(-2) / (1! 2!) = 1 and the other weights are 0.
    double p = 1.0;
    for (int m = 0; m < N; ++m)
      if (m != j) p *= d[m];
    w[j] = p / denom;
    if (dw) {
      // Product rule: each q drops one more factor from the product, and rh turns d/dx into d/da.
      double s = 0.0;
      for (int q = 0; q < N; ++q) {
        if (q == j) continue;
        double t = 1.0;
        for (int m = 0; m < N; ++m)
          if (m != j && m != q) t *= d[m];
        s += t;
      }
      dw[j] = rh * s / denom;
    }
  }
}

} // namespace

void gint_lagrange4(double* w, double* dw, double a, double h) { lagrange_equal<4>(w, dw, a, h); }
void gint_lagrange6(double* w, double* dw, double a, double h) { lagrange_equal<6>(w, dw, a, h); }
void gint_lagrange8(double* w, double* dw, double a, double h) { lagrange_equal<8>(w, dw, a, h); }

void gint_lagrange_weights(const double* x, double* out, int i0, int n, int k) {
  if (n < 1) return;
  // The interpolant has degree n - 1, so its k-th derivative vanishes; this also keeps the read of
  // column k below inside the row.
  if (k >= n) {
    std::fill(out, out + n, 0.0);
    return;
  }
  // Row i: coefficients of l_i(t) in powers of u = t - x[i0].
  MemDoubles c(std::int64_t{n} * n);
  const double x0 = x[i0];
  for (int i = 0; i < n; ++i) {
    double* row = c.data() + std::int64_t{i} * n;
    std::fill(row, row + n, 0.0);
    row[0] = 1.0;
    int deg = 0;
    double denom = 1.0;
    for (int m = 0; m < n; ++m) {
      if (m == i) continue;
      // Multiply by (u + x0 - x_m).
      const double s = x0 - x[m];
      // p runs downwards so that row[p - 1] still holds the old coefficient; row[deg + 1] is still
      // zero from the fill.
      for (int p = deg + 1; p > 0; --p) row[p] = row[p - 1] + s * row[p];
      row[0] *= s;
      ++deg;
      denom *= x[i] - x[m];
    }
    for (int p = 0; p < n; ++p) row[p] /= denom;
  }
  if (k < 1) {
    const double h = x[i0 + 1] - x0;
    for (int i = 0; i < n; ++i) {
      const double* row = c.data() + std::int64_t{i} * n;
      double s = 0.0, hp = 1.0;
      // Integrates the powers of u from 0 to h term by term: nodes 0, 1 with i0 = 0 give 1 - 1/2 =
      // 1/2 for node 0.
      for (int m = 1; m <= n; ++m) {
        hp *= h;
        s += row[m - 1] * hp / m;
      }
      out[i] = s;
    }
  } else {
    // At u = 0 only the u^k term survives, giving k! times its coefficient: nodes -1, 0, 1 with i0
    // = 1, k = 2 give 2 * 1/2 = 1 for node 0.
    double kf = 1.0;
    for (int q = 2; q <= k; ++q) kf *= q;
    for (int i = 0; i < n; ++i) out[i] = kf * c[std::int64_t{i} * n + k];
  }
}

} // namespace talvero
