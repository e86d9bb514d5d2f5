/*
 * Turns the environment blocks H of the atoms into density blocks D = I + X. dm_density_blocks
 * builds H and passes it to dm_density_blocks_from_h, which walks the atoms with a running offset
 * and picks a 4 x 4 or a scalar solve for each. The 4 x 4 solve diagonalises H, finds four shifts
 * by a damped Newton iteration and rotates them back into a packed triangle. The offset follows
 * from the flags L, so H, D and L must describe the same atoms in the same order.
 */
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_pair/dm_blocks.hpp"

#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

[[noreturn]] void negative_block_stop(double lambda) {
  std::printf("dm: atom block with eigenvalue %.3e below zero\n", lambda);
  run_abort();
}

constexpr double kTiny = 5.421010862427522e-20; // 2^-64
constexpr double kHuge = 1.8446744073709552e19; // 2^64

} // namespace

int dm_block_vector_length(const int* L, int n) {
  int m = 0;
  for (int a = 0; a < n; ++a) m += L[a] ? 10 : 1;
  return m;
}

// At the minimum (lambda_k + x_k^2) x_k equals one common mu = (a - sum x) / b; each pass
// linearises this about the current x. On failure x keeps the last iterate.
int dm_occ_shift_solve(double* x, const double* lambda, int count, double a, double b,
                       double tol) {
  const double kappa = b > 0 ? 2.0 / b : 0.0;
  for (int k = 0; k < 4; ++k) x[k] = 0.25 * a;
  for (int it = 0; it < count; ++it) {
    double h[4], u[4], d[4];
    double sx = 0, shu = 0, sh = 0;
    for (int k = 0; k < 4; ++k) {
      const double g = 3 * x[k] * x[k] + lambda[k];
      // The curvature g vanishes for lambda = 0 at x = 0; the cap keeps h finite so that mu and d
      // can still be formed.
      h[k] = g <= kTiny ? kHuge : 1.0 / g;
      u[k] = (lambda[k] + x[k] * x[k]) * x[k];
      sx += x[k];
      shu += h[k] * u[k];
      sh += h[k];
    }
    // Follows from asking sum (x + d) + b mu = a of the full step. For b = 0 the start x = a/4
    // already has trace a, so d sums to zero and scaling it in the line search keeps the trace.
    const double mu = -(sx - a - shu) / (b + sh);
    double X = 0;
    for (int k = 0; k < 4; ++k) {
      d[k] = h[k] * (mu - u[k]);
      X = std::max(X, std::fabs(d[k]));
    }
    if (X <= 0) return 0;
    // Steps below sqrt(tol) are taken in full; for tol = 2^-32 that means below 2^-16.
    if (X * X > tol) {
      // Exact line search on the quartic change of the objective along d.
      double p4 = 0, p3 = 0, p2 = 0, p1 = 0, S = 0;
      for (int k = 0; k < 4; ++k) {
        const double d2 = d[k] * d[k];
        p4 += d2 * d2;
        p3 += 4 * x[k] * d2 * d[k];
        p2 += 2 * (3 * x[k] * x[k] + lambda[k]) * d2;
        p1 += 4 * u[k] * d[k];
        S += d[k];
      }
      p2 += kappa * S * S;
      p1 += 2 * kappa * (sx - a) * S;
      double t[3], P[3];
      // Roots of the derivative of p4 t^4 + p3 t^3 + p2 t^2 + p1 t; the one with the lowest
      // quartic value becomes the step length.
      const int m = spf_cubic_roots(t, p1, 2 * p2, 3 * p3, 4 * p4);
      for (int r = 0; r < m; ++r)
        P[r] = ((p4 * t[r] + p3) * t[r] + p2) * t[r] * t[r] + p1 * t[r];
      const double s = t[vec_index_min(P, m)];
      for (int k = 0; k < 4; ++k) d[k] *= s;
      X *= std::fabs(s);
    }
    for (int k = 0; k < 4; ++k) x[k] += d[k];
    if (X <= tol) return 0;
  }
  return -1;
}

int dm_occ_shift_solve_alt(double* x, const double* lambda, int count, double a, double b,
                           double tol) {
  auto shifts_at = [&](double mu) {
    for (int k = 0; k < 4; ++k) {
      double r[3];
      spf_depressed_cubic_roots(r, lambda[k], -mu);
      x[k] = r[0];
    }
  };
  auto residual = [&](double mu) {
    shifts_at(mu);
    return x[0] + x[1] + x[2] + x[3] + b * mu - a;
  };
  // The start replaces the four eigenvalues by their mean c, where equal shifts d satisfy 4 d + b
  // (d^3 + c d) = a.
  double c = 0.25 * (lambda[0] + lambda[1] + lambda[2] + lambda[3]), d = 0.25 * a;
  if (b != 0) {
    double r[3];
    spf_depressed_cubic_roots(r, 4.0 / b + c, -a / b);
    d = r[0];
  }
  double mu = d * d * d + c * d;
  double f = residual(mu);
  for (int it = 0; it < count; ++it) {
    double v = b, s3 = 0;
    for (int k = 0; k < 4; ++k) {
      const double g = 3 * x[k] * x[k] + lambda[k];
      const double h = g <= kTiny ? kHuge : 1.0 / g;
      v += h;
      s3 += x[k] * h * h * h;
    }
    // The residual has slope v and second derivative -6 s3, so the step solves f + v step - 3 s3
    // step^2 = 0, written to avoid cancellation. Without a positive discriminant a Newton step is
    // used.
    const double q = v * v + 12 * f * s3;
    double step = q > 0 ? -2 * f / (v + std::copysign(std::sqrt(q), v)) : -f / v;
    mu += step;
    double fn = residual(mu);
    for (int half = 0; half < 8 && std::fabs(fn) >= std::fabs(f); ++half) {
      step *= 0.5;
      // step is already halved here, so subtracting it leaves mu at its old value plus the new
      // step.
      mu -= step;
      fn = residual(mu);
    }
    f = fn;
    if (std::fabs(step) <= tol) return 0;
  }
  return -1;
}

void dm_block_density(double* X, const double* H, double a, double b) {
  double A[10], V[16], w[4], x[4];
  std::copy(H, H + 10, A);
  eig_jacobi(A, V, w, 4, 0);
  for (int k = 0; k < 4; ++k) {
    // The test has to precede the clamp, or a clearly negative eigenvalue would pass as 0.
    if (w[k] < kDmBlockEigenFloor) negative_block_stop(w[k]);
    if (w[k] < 0) w[k] = 0;
  }
  if (dm_occ_shift_solve(x, w, 10, a, b, 2.3283064365386963e-10) != 0) {
    std::printf("qw4d !\n");
    run_abort();
  }
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += x[k] * V[4 * k + i] * V[4 * k + j];
      X[at] = s;
    }
}

double dm_scalar_density(double* X, const double* H, double a, double b) {
  // A hard trace fixes the single entry, so H is not read.
  if (b == 0) return *X = a;
  double h = *H;
  if (h < kDmBlockEigenFloor) negative_block_stop(h);
  if (h < 0) h = 0;
  double r[3];
  spf_depressed_cubic_roots(r, h + 1.0 / b, -a / b);
  return *X = r[0];
}

void dm_density_blocks_from_h(double* D, const double* H, const double* n_el, const double* w,
                              const int* L, int n, double x) {
  for (int a = 0, at = 0; a < n; ++a) {
    if (x != 0 && w[a] == 0) {
      std::printf("dm: trace penalty on atom %d, whose weight is 0\n", a + 1);
      run_abort();
    }
    const double b = x != 0 ? 2 * x / w[a] : 0.0;
    if (L[a]) {
      // The identity holds trace 4 and X gets the rest: with n_el = 4 and x = 0 the target is 0, X
      // vanishes and D is the identity.
      dm_block_density(D + at, H + at, n_el[a] - 4, b);
      D[at] += 1, D[at + 2] += 1, D[at + 5] += 1, D[at + 9] += 1;
      at += 10;
    } else {
      dm_scalar_density(D + at, H + at, n_el[a] - 1, b);
      D[at] += 1;
      at += 1;
    }
  }
}

void dm_density_blocks(double* D, const double* p, const double* n_el, const double* R,
                       const double* w, const int* L, double x, int n) {
  MemDoubles H(dm_block_vector_length(L, n));
  dm_blocks(H.data(), p, R, L, n);
  // n comes before x here, the reverse of this function's own list; int and double convert
  // silently, so a swap would still compile.
  dm_density_blocks_from_h(D, H.data(), n_el, w, L, n, x);
}

double dm_blocks_dot(double* sum, const double* A, const double* B, const int* L, int n) {
  double s = 0;
  for (int a = 0, at = 0; a < n; ++a) {
    if (L[a]) {
      s += mat_trace_product(A + at, B + at, 4, 0, 0);
      at += 10;
    } else {
      s += A[at] * B[at];
      at += 1;
    }
  }
  if (sum) *sum = s;
  return s;
}

} // namespace talvero
