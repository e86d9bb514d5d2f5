// Position searches, index sorts with a fixed tie order, and the greedy
// assignment of weighted work items to bins (processes).
#pragma once

#include <cstdint>
#include <utility>

namespace talvero {

// Position of the first largest |x_i|; a later element wins only when
// strictly larger (a NaN never wins). 0 when n < 1.
std::int64_t vec_index_max_abs(const double* x, std::int64_t n);
// Position of the first smallest |x_i|; 0 when n < 1.
std::int64_t vec_index_min_abs(const double* x, std::int64_t n);
// Element number t of the first largest |x[t*stride]|; 0 when n < 1.
std::int64_t vec_index_max_abs_strided(const double* x, std::int64_t n, std::int64_t stride);
// First i with x[i] == value; n when absent (NaN never matches).
std::int64_t vec_find_double(const double* x, std::int64_t n, double value);
// Number of elements equal to 0.0 (either sign).
std::int64_t vec_count_zero(const double* x, std::int64_t n);
// First i with p[i] == value; -1 when absent.
int vec_find_int(const int* p, int value, int n);
// dst row k = src row idx[k] (rows of w ints), k < n.
void vec_gather_int_rows(int* dst, const int* src, const int* idx, int w, int n);

// idx = 0 ... n-1 ordered by ascending keys[idx[k]]: selection with exchange
// in runs of 8, then bottom-up merges through work (n ints) that take the
// right run's head only when strictly smaller. Nothing when n < 1.
void vec_sort_index_int(const int* keys, int* idx, int* work, int n);
// The same order over the records base + idx[k]*elem_bytes under cmp.
void vec_sort_index_cmp(const void* base, int* idx, int* work,
                        int (*cmp)(const void*, const void*), int elem_bytes, int n);

// Greedy dealing: repeatedly the unassigned item of largest cost (first on
// ties) goes to the bin of smallest load (first on ties). bin[i] receives
// the item's bin, load[b] the total cost of bin b. n_bins >= 1.
void vec_assign_bins_greedy(double* load, const double* cost, int* bin, int n_items, int n_bins);

// Splits n points (x, y, z each) into n_groups groups by pairwise exchanges
// that lower the within-group sum of -1/r; at most 128 passes.
void vec_partition_points(const double* points, int* group, int n, int n_groups);

namespace detail {

// The one index-sort scheme of the system, over an int array v of n
// entries. sel_before(a, b): entry a strictly before entry b (selection
// step); merge_right_first(l, r): the right head r is taken before the
// left head l.
template <class SelBefore, class MergeRightFirst>
void run_merge_sort(int* v, int* work, int n, SelBefore sel_before,
                    MergeRightFirst merge_right_first) {
  if (n < 1) return;
  constexpr int kRun = 8;
  for (int s = 0; s < n; s += kRun) {
    const int end = s + kRun < n ? s + kRun : n;
    for (int p = s; p < end - 1; ++p) {
      int best = p;
      for (int q = p + 1; q < end; ++q)
        if (sel_before(v[q], v[best])) best = q;
      std::swap(v[p], v[best]);
    }
  }
  for (std::int64_t w = kRun; w < n; w *= 2) {
    for (std::int64_t s = 0; s < n; s += 2 * w) {
      const int mid = static_cast<int>(s + w < n ? s + w : n);
      const int end = static_cast<int>(mid + w < n ? mid + w : n);
      int l = static_cast<int>(s), r = mid, o = static_cast<int>(s);
      while (l < mid && r < end) {
        if (merge_right_first(v[l], v[r])) work[o++] = v[r++];
        else work[o++] = v[l++];
      }
      while (l < mid) work[o++] = v[l++];
      while (r < end) work[o++] = v[r++];
    }
    for (int k = 0; k < n; ++k) v[k] = work[k];
  }
}

} // namespace detail

} // namespace talvero
