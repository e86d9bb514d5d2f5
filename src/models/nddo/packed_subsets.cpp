/*
 * Copies packed symmetric matrices between the full function space and a subset, and holds two
 * vector helpers. Scatter and gather each build a short-lived nddo_subset_list, whose constructor
 * takes memory-stack space and whose destructor gives it back, then walk the lower triangle of the
 * subset.
 */
#include "models/nddo/packed_subsets.hpp"

#include "models/nddo_integrals/dense_helpers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using nddo_dense::i64;
using nddo_dense::packed;

} // namespace

nddo_subset_list::nddo_subset_list(const int* start, const int* len, int count) {
  for (int k = 0; k < count; ++k) m_ += len[k] > 0 ? len[k] : 0;
  // At least one int is requested, so an empty subset still has a block for the destructor to
  // release.
  r_ = static_cast<int*>(mem(nullptr, static_cast<i64>(m_ > 0 ? m_ : 1) * sizeof(int), 1));
  int at = 0;
  for (int k = 0; k < count; ++k)
    for (int t = 0; t < len[k]; ++t) r_[at++] = start[k] + t;
}

nddo_subset_list::~nddo_subset_list() { mem(r_, 0, -1); }

void nddo_packed_scatter_add(double* big, const double* small, const int* start, const int* len,
                             int count, double x) {
  // Ranges need not ascend: start {4, 0} with len {2, 1} gives r = 4, 5, 0, and small(2, 0), at
  // index 3, goes to big(0, 4), at index 10.
  const nddo_subset_list r(start, len, count);
  for (int j = 0; j < r.size(); ++j)
    for (int k = 0; k <= j; ++k) big[packed(r[j], r[k])] += x * small[packed(j, k)];
}

void nddo_packed_gather(const double* big, double* small, const int* start, const int* len,
                        int count) {
  const nddo_subset_list r(start, len, count);
  for (int j = 0; j < r.size(); ++j)
    for (int k = 0; k <= j; ++k) small[packed(j, k)] = big[packed(r[j], r[k])];
}

void nddo_vec_add_scaled_squares(double* y, const double* x, int n, double a) {
  for (int i = 0; i < n; ++i) y[i] += a * x[i] * x[i];
}

void nddo_distinct_values(const double* v, double* distinct, int* pairs, int* n_pairs,
                          int* n_distinct, int n, double tol) {
  int kept = 0, found = 0;
  for (int j = 0; j < n; ++j) {
    if (std::fabs(v[j]) <= tol) continue;
    int k = 0;
    while (k < found && std::fabs(v[j] - distinct[k]) > tol) ++k;
    // The first value of a group stays its representative: with tol 0.1, entries 1, 1.08, 1.16
    // give distinct 1, 1.16 and pairs (0, 0), (1, 0), (2, 1).
    if (k == found) distinct[found++] = v[j];
    pairs[2 * kept] = j;
    pairs[2 * kept + 1] = k;
    ++kept;
  }
  *n_pairs = kept;
  *n_distinct = found;
}

} // namespace talvero
