// Second-order folding of the second function set.
#include "models/qm_scf/qm_second_set_fold.hpp"

#include "models/qm_scf/qm_denominator_terms.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvero {

namespace {

// Packed lower-triangle index, the same for (r, c) and (c, r): (2, 1) and (1, 2) both give 3 + 1 =
// 4.
std::size_t qm_second_set_fold_pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

} // namespace

// F2 and W are overwritten, not added to. F2 is filled before P is read, so the two must not
// overlap.
void qm_fold_second_set(double* F2, double* W, const double* G, const double* P, const double* levels,
                        const int* shells, int n, int n2) {
  const std::size_t m = static_cast<std::size_t>(n) * n2;
  std::vector<double> X(m), w(static_cast<std::size_t>(n), 0.0), t(static_cast<std::size_t>(n), 0.0);
  auto gap = [&](int i, int a) { return levels[n + a] - levels[i]; };
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < n2; ++a) {
      // The division needs levels[n + a] != levels[i] for every pair.
      X[i * n2 + a] = G[i * n2 + a] / gap(i, a);
      w[i] += X[i * n2 + a] * X[i * n2 + a];
    }
  // Averaging gives all functions of a shell one common weight, so w does not depend on how the
  // shell is oriented.
  qm_block_average(w.data(), w.data(), shells);
  qm_inverse_one_plus(w.data(), nullptr, n);
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < n2; ++a) X[i * n2 + a] *= w[i];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int a = 0; a < n2; ++a) s += X[i * n2 + a] * G[j * n2 + a] + G[i * n2 + a] * X[j * n2 + a];
      F2[qm_second_set_fold_pk(i, j)] = -0.5 * s;
    }
  std::fill(W, W + m, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double p = -0.5 * P[qm_second_set_fold_pk(i, j)];
      for (int a = 0; a < n2; ++a) W[i * n2 + a] += p * G[j * n2 + a];
    }
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < n2; ++a) {
      W[i * n2 + a] *= w[i] / gap(i, a);
      // t must be summed here, while W holds only the P G part: 2 sum_i t_i is then Tr(F2 P),
      // which the last loop needs.
      t[i] += G[i * n2 + a] * W[i * n2 + a];
    }
  qm_block_average(t.data(), t.data(), shells);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double p = -0.5 * P[qm_second_set_fold_pk(i, j)];
      for (int a = 0; a < n2; ++a) W[i * n2 + a] += p * X[j * n2 + a];
    }
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < n2; ++a) {
      const double d = gap(i, a);
      // Weight term, from dw = -w^2 ds and ds = 2 G dG / d^2, with t_i / w_i as half the trace's
      // derivative in w_i.
      W[i * n2 + a] -= 2.0 * t[i] * w[i] * G[i * n2 + a] / (d * d);
    }
}

} // namespace talvero
