// DIIS history of one iterated state of the U_ family's state solvers:
// K slots of trial vectors and residuals, their residual overlaps in the
// metric of the state's vector space, and the combination of the kept pairs
// whose combined residual is smallest.
#pragma once

#include "correlation/unrestricted/ucc_blocks.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

// Metric: double(const double* x, const double* y), the inner product of two
// vectors of L doubles. label is printed before the coefficients of every
// extrapolation.
template <class Metric>
class ucc_state_history {
public:
  ucc_state_history(std::int64_t L, int K, Metric metric, const char* label)
      : L_(L), K_(K), metric_(std::move(metric)), label_(label),
        store_(2 * std::int64_t(K) * L + K * (K + 1) / 2 + K) {}
  void clear() { m_ = p_ = 0; }
  // Keeps (x, r), then replaces them by the combination of the kept pairs
  // whose combined residual is smallest, printing its coefficients.
  void extrapolate(double* x, double* r) {
    double* xs = store_.data();
    double* rs = xs + std::int64_t(K_) * L_;
    double* M = rs + std::int64_t(K_) * L_;
    double* c = M + K_ * (K_ + 1) / 2;
    vec_copy(xs + std::int64_t(p_) * L_, x, L_);
    vec_copy(rs + std::int64_t(p_) * L_, r, L_);
    if (m_ < K_) ++m_;
    p_ = (p_ + 1) % K_;
    for (int i = 0; i < m_; ++i)
      for (int j = 0; j <= i; ++j) M[i * (i + 1) / 2 + j] = metric_(rs + i * L_, rs + j * L_);
    diis_coefficients(M, c, m_);
    std::printf("%s", label_);
    out_print_matrix(c, 1, m_, 0);
    std::fflush(stdout);
    vec_fill(x, L_, 0.0);
    vec_fill(r, L_, 0.0);
    for (int i = 0; i < m_; ++i) {
      vec_axpy(x, xs + i * L_, L_, c[i]);
      vec_axpy(r, rs + i * L_, L_, c[i]);
    }
  }

private:
  std::int64_t L_;
  int K_, m_ = 0, p_ = 0;
  Metric metric_;
  const char* label_;
  MemDoubles store_;
};

// Iterates one state of a state solver from the start vector in x and
// returns its energy. apply(y, z) forms the trial vector y from x and z as
// the operator on y; inner(u, v) is the inner product of the state's space;
// step(x, z) takes the preconditioned step. Each pass prints its energy and
// residual norm; x is normalised after every step, so that the residual norm
// measures the state and a vector shrinking towards zero cannot pass for a
// converged one. A state that misses the threshold in `cycles` passes stops
// the run, named by `what`. Vec: a view with the base pointer `a` of its L
// doubles.
template <class Vec, class Metric, class Apply, class Inner, class Step>
double ucc_iterate_state(ucc_state_history<Metric>& history, const Vec& x, const Vec& y,
                         const Vec& z, std::int64_t L, int cycles, double threshold,
                         const char* what, Apply&& apply, Inner&& inner, Step&& step) {
  history.clear();
  double g = 0.0;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    apply(y, z);
    const double E = inner(y, z) / inner(y, y);
    vec_axpy(z.a, y.a, L, -E);
    g = std::sqrt(inner(z, z));
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", cycle, E, g);
    std::fflush(stdout);
    if (g <= threshold) return E;
    history.extrapolate(x.a, z.a);
    step(x, z);
    vec_scale(x.a, L, 1.0 / std::sqrt(inner(x, x)));
  }
  ucc_stop_not_converged(what, cycles, g, threshold);
}

} // namespace talvero
