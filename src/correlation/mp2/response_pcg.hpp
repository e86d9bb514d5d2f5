// Preconditioned conjugate gradients for the orbital-response equations
// H z = b of the density-fitted MP2 gradients, the same on every process:
// diagonal preconditioner, at most 64 iterations. report(it, g) prints the
// caller's progress line (g the largest residual element); without
// convergence the master prints `failure` and the run stops, because an
// unconverged response would give a gradient that is silently wrong.
#pragma once

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

template <class Apply, class Report>
std::vector<double> corr_response_pcg(const Apply& apply, const std::vector<double>& diagonal,
                                      const std::vector<double>& b, double conv,
                                      const Report& report, const char* failure) {
  using i64 = std::int64_t;
  const i64 n = static_cast<i64>(b.size());
  std::vector<double> x(b.size(), 0.0), r = b, y(b.size()), p;
  double bmax = 0.0;
  for (double q : b) bmax = std::max(bmax, std::fabs(q));
  if (bmax <= conv) return x;
  auto precondition = [&] {
    for (i64 q = 0; q < n; ++q) y[q] = r[q] / diagonal[q];
  };
  precondition();
  p = y;
  double ry = vec_dot(r.data(), y.data(), n);
  for (int it = 1; it <= 64; ++it) {
    const std::vector<double> Ap = apply(p);
    const double alpha = ry / vec_dot(p.data(), Ap.data(), n);
    vec_axpy(x.data(), p.data(), n, alpha);
    vec_axpy(r.data(), Ap.data(), n, -alpha);
    double g = 0.0;
    for (double q : r) g = std::max(g, std::fabs(q));
    report(it, g);
    if (g <= conv) return x;
    precondition();
    const double ry1 = vec_dot(r.data(), y.data(), n);
    for (i64 q = 0; q < n; ++q) p[q] = y[q] + (ry1 / ry) * p[q];
    ry = ry1;
  }
  if (run_state.master) {
    std::printf("%s", failure);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace talvero
