/*
 * Finds positions in arrays, sorts through index lists and distributes items or points over
 * groups. The sorts leave the keys or records in place and permute only idx, both through the one
 * merge scheme in detail, so that equal inputs give the same order. The two grouping routines work
 * differently: one deals out items by cost in a single go, the other starts from a fixed deal and
 * improves it by exchanges.
 */
#include "numeric/kernels/index_search.hpp"

#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

using i64 = std::int64_t;

i64 vec_index_max_abs(const double* x, i64 n) {
  // An empty array gives the same 0 as a hit on the first element, so a caller that must tell them
  // apart has to test n.
  if (n < 1) return 0;
  i64 best = 0;
  double big = std::fabs(x[0]);
  for (i64 i = 1; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (a > big) {
      big = a;
      best = i;
    }
  }
  return best;
}

i64 vec_index_min_abs(const double* x, i64 n) {
  if (n < 1) return 0;
  i64 best = 0;
  double small = std::fabs(x[0]);
  for (i64 i = 1; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (a < small) {
      small = a;
      best = i;
    }
  }
  return best;
}

// The result counts elements, not doubles: the value found sits at x[result * stride].
i64 vec_index_max_abs_strided(const double* x, i64 n, i64 stride) {
  if (n < 1) return 0;
  i64 best = 0;
  double big = std::fabs(x[0]);
  for (i64 i = 1; i < n; ++i) {
    const double a = std::fabs(x[i * stride]);
    if (a > big) {
      big = a;
      best = i;
    }
  }
  return best;
}

i64 vec_find_double(const double* x, i64 n, double value) {
  i64 i = 0;
  while (i < n && !(x[i] == value)) ++i;
  // The loop does not run for negative n and leaves i at 0; returning n keeps "result == n" as the
  // test for absence.
  return n < 0 ? n : i;
}

i64 vec_count_zero(const double* x, i64 n) {
  i64 c = 0;
  for (i64 i = 0; i < n; ++i)
    if (x[i] == 0.0) ++c;
  return c;
}

int vec_find_int(const int* p, int value, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] == value) return i;
  return -1;
}

void vec_gather_int_rows(int* dst, const int* src, const int* idx, int w, int n) {
  for (i64 k = 0; k < n; ++k) {
    // The offset is formed in 64 bits, since idx[k] * w may exceed the int range in a large table.
    const int* s = src + static_cast<i64>(idx[k]) * w;
    int* d = dst + k * w;
    for (int c = 0; c < w; ++c) d[c] = s[c];
  }
}

// Equal keys need not keep their input order, because the exchange inside a run can carry an entry
// past its equals: keys {2, 2, 1} give idx {2, 1, 0}.
void vec_sort_index_int(const int* keys, int* idx, int* work, int n) {
  for (int i = 0; i < n; ++i) idx[i] = i;
  detail::run_merge_sort(
      idx, work, n, [keys](int a, int b) { return keys[a] < keys[b]; },
      [keys](int l, int r) { return keys[r] < keys[l]; });
}

void vec_sort_index_cmp(const void* base, int* idx, int* work,
                        int (*cmp)(const void*, const void*), int elem_bytes, int n) {
  const char* b = static_cast<const char*>(base);
  const i64 size = elem_bytes;
  auto at = [b, size](int k) { return b + k * size; };
  for (int i = 0; i < n; ++i) idx[i] = i;
  detail::run_merge_sort(
      idx, work, n, [&](int cand, int cur) { return cmp(at(cand), at(cur)) < 0; },
      [&](int l, int r) { return cmp(at(l), at(r)) > 0; });
}

// Costs {3, 5, 4} on two bins: 5 goes to bin 0, 4 to bin 1, then 3 to bin 1 as 4 < 5, which gives
// bin = {1, 0, 1} and loads 5 and 7.
void vec_assign_bins_greedy(double* load, const double* cost, int* bin, int n_items, int n_bins) {
  for (int b = 0; b < n_bins; ++b) load[b] = 0;
  for (int i = 0; i < n_items; ++i) bin[i] = -1;
  if (n_bins < 1) return;
  for (int step = 0; step < n_items; ++step) {
    int item = -1;
    for (int i = 0; i < n_items; ++i) {
      if (bin[i] >= 0) continue;
      if (item < 0 || cost[i] > cost[item]) item = i;
    }
    int target = 0;
    for (int b = 1; b < n_bins; ++b)
      if (load[b] < load[target]) target = b;
    bin[item] = target;
    load[target] += cost[item];
  }
}

void vec_partition_points(const double* points, int* group, int n, int n_groups) {
  if (n < 1 || n_groups < 1) return;
  const i64 nn = n;
  auto* W = static_cast<double*>(mem(nullptr, nn * nn * static_cast<i64>(sizeof(double)), 1));
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j < n; ++j) {
      if (i == j) {
        W[i * nn + j] = 0;
        continue;
      }
      const double* p = points + 3 * i;
      const double* q = points + 3 * j;
      const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      W[i * nn + j] = -1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
    }
  // Group sizes differ by at most one here, and they stay as they are because later steps only
  // swap two labels.
  for (int i = 0; i < n; ++i) group[i] = i % n_groups;

  // Sum of W[p][m] over the members m of group g other than j and l.
  auto group_sum = [&](i64 p, int g, i64 j, i64 l) {
    double s = 0;
    for (i64 m = 0; m < n; ++m)
      if (m != j && m != l && group[m] == g) s += W[p * nn + m];
    return s;
  };
  for (int pass = 0; pass < 128; ++pass) {
    bool exchanged = false;
    for (i64 j = 1; j < n; ++j)
      for (i64 l = 0; l < j; ++l) {
        const int D = group[j];
        const int E = group[l];
        if (D == E) continue;
        // The pair (j, l) itself is left out of all four sums: its points are in different groups
        // both before and after the exchange.
        const double lD = group_sum(l, D, j, l), jE = group_sum(j, E, j, l);
        const double lE = group_sum(l, E, j, l), jD = group_sum(j, D, j, l);
        // The margin makes an exchange pay by at least 1e-10, so ties and rounding noise do not
        // swap labels back and forth. Points at 0, 1, 10, 11 on a line in two groups go from {0,
        // 1, 0, 1} to {0, 0, 1, 1}.
        if (lD + jE + 1e-10 <= lE + jD) {
          group[j] = E;
          group[l] = D;
          exchanged = true;
        }
      }
    if (!exchanged) break;
  }
  mem(W, 0, -1);
}

} // namespace talvero
