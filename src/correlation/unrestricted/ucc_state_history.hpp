// DIIS history of one iterated state of the U_ family's state solvers:
// K slots of trial vectors and residuals, their residual overlaps in the
// metric of the state's vector space, and the combination of the kept pairs
// whose combined residual is smallest.
#pragma once

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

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

} // namespace talvero
