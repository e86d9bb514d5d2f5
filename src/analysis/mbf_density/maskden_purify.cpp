// Canonical purification inside a mask.
#include "analysis/mbf_density/maskden_purify.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace talvero {

namespace {

using i64 = std::int64_t;

void purify_apply_mask(double* P, const double* mask, i64 len) {
  for (i64 k = 0; k < len; ++k) P[k] *= mask[k];
}

// P = (lambda/n)(fn I - F) + (N/n) I: the spectrum of F mapped linearly into
// [0, 1] with trace N. A Gershgorin bound that does not lie above the mean
// diagonal beyond rounding (F a multiple of I) sets no limit on lambda;
// with neither limit P is (N/n) I.
void purify_start(double* P, const double* F, int n, int N) {
  const double fmin = mat_packed_gershgorin_min(F, n);
  const double fmax = mat_packed_gershgorin_max(F, n);
  const double fn = mat_trace(F, n, 0) / n;
  std::printf("fm=%13.10lf /%13.10lf fn=%13.10lf\n", fmin, fmax, fn);
  const double tiny = 1e-12 * std::max({1.0, std::fabs(fmin), std::fabs(fmax)});
  double lambda = std::numeric_limits<double>::infinity();
  if (fmax - fn > tiny) lambda = std::min(lambda, N / (fmax - fn));
  if (fn - fmin > tiny) lambda = std::min(lambda, (n - N) / (fn - fmin));
  if (!std::isfinite(lambda)) lambda = 0.0;
  const double a = lambda / n, d = static_cast<double>(N) / n;
  for (int i = 0; i < n; ++i) {
    double* row = P + i64{i} * (i + 1) / 2;
    const double* frow = F + i64{i} * (i + 1) / 2;
    for (int j = 0; j < i; ++j) row[j] = -a * frow[j];
    row[i] = a * (fn - frow[i]) + d;
  }
}

} // namespace

void mbfx_masked_purification(double* P, const double* F, const double* mask, int n, int N,
                              double E_ref, double c) {
  if (n < 1) return;
  const bool master = run_state.master != 0;
  const i64 len = i64{n} * (n + 1) / 2;
  double* P2 = mem_take_doubles_master(2 * len);
  double* P3 = master ? P2 + len : nullptr;
  if (master) {
    purify_start(P, F, n, N);
    purify_apply_mask(P, mask, len);
  }
  double U_prev = 0.0;
  for (int i = 0; i < 32; ++i) {
    mat_mult(P, P, P2, n, n, n, 1.0, 0.0, 0, 0, 0);
    mat_mult(P, P2, P3, n, n, n, 1.0, 0.0, 0, 0, 0);
    int stop = 0;
    double q = 0.0;
    if (master) {
      const double t1 = mat_trace(P, n, 0), t2 = mat_trace(P2, n, 0), t3 = mat_trace(P3, n, 0);
      const double t4 = mat_trace_product(P2, P2, n, 0, 0);
      const double E =
          3.0 * mat_trace_product(F, P2, n, 0, 0) - 2.0 * mat_trace_product(F, P3, n, 0, 0);
      const double Q = t2 - 2.0 * t3 + t4;
      const double U = E + c * Q;
      std::printf("it=%2d:\n", i);
      std::printf("dN=%14.10lf\n", 3.0 * t2 - 2.0 * t3 - N);
      std::printf("dE=%14.10lf\n", E - E_ref);
      std::printf("Q =%14.10lf\n", Q);
      std::printf("dU=%14.10lf\n", U - E_ref);
      std::fflush(stdout);
      if (i > 0 && U >= U_prev) stop = 1;
      // Tr P = Tr P^2 (P = 0, P = I, or any projector): the step's
      // coefficient is 0/0; the density is already idempotent.
      const double den = t1 - t2;
      q = den != 0.0 ? (t2 - t3) / den : 0.0;
      if (den == 0.0 || !std::isfinite(q)) stop = 1;
      U_prev = U;
    }
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
    if (master) {
      if (q <= 0.5) {
        const double a = (1.0 - 2.0 * q) / (1.0 - q), b = (1.0 + q) / (1.0 - q),
                     d = -1.0 / (1.0 - q);
        for (i64 k = 0; k < len; ++k) P[k] = a * P[k] + b * P2[k] + d * P3[k];
      } else {
        const double b = (1.0 + q) / q, d = -1.0 / q;
        for (i64 k = 0; k < len; ++k) P[k] = b * P2[k] + d * P3[k];
      }
      std::printf("c=%13.10lf\n", q);
      purify_apply_mask(P, mask, len);
    }
  }
  mem_give_master(P2);
}

} // namespace talvero
