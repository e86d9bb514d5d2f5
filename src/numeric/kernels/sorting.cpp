/*
 * Sorts, groups, merges and selects values, mostly through index lists that leave the data in
 * place, and adds helpers for surface sums, block printing, record copying and load balancing. The
 * merge sorts pass their comparisons to detail::run_merge_sort and take scratch space from the
 * caller. The two top-k selections share one insertion routine, and the pair list sorts negated
 * keys through an index array. No state survives a call.
 */
#include "numeric/kernels/sorting.hpp"

#include "numeric/kernels/index_search.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <queue>
#include <utility>

namespace talvero {

void vec_sort_index_double(const double* x, int* idx, int* work, int n) {
  for (int i = 0; i < n; ++i) idx[i] = i;
  // The second test is true only when the right value is strictly smaller, so equal values do not
  // ask for the right one first.
  detail::run_merge_sort(
      idx, work, n, [x](int a, int b) { return x[a] < x[b]; },
      [x](int l, int r) { return x[r] < x[l]; });
}

void vec_sort_int(int* v, int* work, int n) {
  detail::run_merge_sort(
      v, work, n, [](int a, int b) { return a < b; }, [](int l, int r) { return r < l; });
}

// A counting sort that keeps equal keys in index order. Keys must lie in 0 ... nkeys-1 and start
// needs nkeys + 1 entries. Keys 1, 0, 1 with nkeys = 2 give order 1, 0, 2 and start 0, 1, 3.
void vec_group_by_key(int* order, int* start, const int* key, int count, int nkeys) {
  if (nkeys < 0) return;
  for (int g = 0; g <= nkeys; ++g) start[g] = 0;
  for (int i = 0; i < count; ++i) ++start[key[i] + 1];
  for (int g = 1; g <= nkeys; ++g) start[g] += start[g - 1];
  for (int i = 0; i < count; ++i) order[start[key[i]]++] = i;
  // Filling moved each start[g] to the end of its group, which is where the next group begins.
  // Shifting from the top down restores the starts without overwriting one still to be read.
  for (int g = nkeys; g > 0; --g) start[g] = start[g - 1];
  start[0] = 0;
}

// The strict comparison returns the first of equal maxima; n <= 0 returns 0, which is then no
// valid index.
int vec_index_max(const double* x, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] > x[best]) best = i;
  return best;
}

int vec_index_min(const double* x, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] < x[best]) best = i;
  return best;
}

int vec_index_min_int(const int* v, int n) {
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (v[i] < v[best]) best = i;
  return best;
}

// Both lists must be ascending. A value present in both is written once per matched pair, so out
// needs up to na + nb places for the union. Lists 1, 3, 5 and 3, 4 give 1, 3, 4, 5 or,
// intersected, 3.
int vec_sorted_list_merge(int* out, const int* a, const int* b, int na, int nb, int intersect) {
  int i = 0, j = 0, k = 0;
  if (intersect) {
    while (i < na && j < nb) {
      if (a[i] < b[j]) ++i;
      else if (b[j] < a[i]) ++j;
      else {
        out[k++] = a[i];
        ++i;
        ++j;
      }
    }
    return k;
  }
  while (i < na && j < nb) {
    if (a[i] < b[j]) out[k++] = a[i++];
    else if (b[j] < a[i]) out[k++] = b[j++];
    else {
      out[k++] = a[i];
      ++i;
      ++j;
    }
  }
  while (i < na) out[k++] = a[i++];
  while (j < nb) out[k++] = b[j++];
  return k;
}

int vec_count_ge(const double* x, int n, double v) {
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (x[i] >= v) ++c;
  return c;
}

namespace {

// Keeps the k entries that come first under `before` (strict), in that
// order; an entry equal to a kept one goes after it.
template <class Before>
void select_first_k(const double* x, double* vals, int* idx, int n, int k, Before before) {
  if (k < 1) return;
  // With n < k the unused places keep index -1, and their vals are never written.
  for (int t = 0; t < k; ++t) idx[t] = -1;
  int c = 0;
  for (int j = 0; j < n; ++j) {
    int t = 0;
    while (t < c && !before(x[j], vals[t])) ++t;
    if (t < c) {
      const int last = c < k ? c : k - 1; // the entry at k-1 drops out when full
      // Runs from the back so that each entry is copied before its place is overwritten. With k =
      // 2, the largest of 1, 3, 2 evolve as 1, then 3, 1, then 3, 2.
      for (int s = last; s > t; --s) {
        vals[s] = vals[s - 1];
        idx[s] = idx[s - 1];
      }
      vals[t] = x[j];
      idx[t] = j;
      if (c < k) ++c;
    } else if (c < k) {
      vals[c] = x[j];
      idx[c] = j;
      ++c;
    }
  }
}

} // namespace

// Only the comparison uses magnitudes; vals receives the entries with their signs.
void vec_select_largest_abs(const double* x, double* vals, int* idx, int n, int k) {
  select_first_k(x, vals, idx, n, k,
                 [](double a, double b) { return std::fabs(a) > std::fabs(b); });
}

void vec_select_smallest(const double* x, double* vals, int* idx, int n, int k) {
  select_first_k(x, vals, idx, n, k, [](double a, double b) { return a < b; });
}

void mat_pair_list_by_key(int* pairs, const int* T, int n) {
  if (n <= 1) return;
  const std::int64_t np = static_cast<std::int64_t>(n) * (n - 1) / 2;
  const std::int64_t nn = n;
  int* space = static_cast<int*>(mem(nullptr, (5 * np + n) * static_cast<std::int64_t>(sizeof(int)), 1));
  int* list = space;        // 2 np
  int* keys = list + 2 * np; // np
  int* idx = keys + np;     // np
  int* work = idx + np;     // np (+ n spare)
  std::int64_t e = 0;
  for (std::int64_t i = 1; i < n; ++i)
    for (std::int64_t j = 0; j < i; ++j, ++e) {
      list[2 * e] = static_cast<int>(j);
      list[2 * e + 1] = static_cast<int>(i);
      // Negated so that an ascending sort puts the largest sum first. Both triangles enter, so T
      // need not be symmetric, and its diagonal is not read.
      keys[e] = -(T[i + j * nn] + T[j + i * nn]);
    }
  vec_sort_index_int(keys, idx, work, static_cast<int>(np));
  for (std::int64_t k = 0; k < np; ++k) {
    pairs[2 * k] = list[2 * static_cast<std::int64_t>(idx[k])];
    pairs[2 * k + 1] = list[2 * static_cast<std::int64_t>(idx[k]) + 1];
  }
  mem(space, 0, -1);
}

// Treats w as solid-angle weights around o: a point at distance rho adds w rho^3 / 3 to the volume
// and w rho^3 / (d.u) to the area. On a sphere of radius 2 about o, dA is 4w. nrm is overwritten
// with reversed unit vectors, so it must point inwards on entry for positive areas, and its
// vectors must not be zero.
void vec_surface_area_volume(double* vol, double* area, double* dA, const double* o,
                             const double* pts, double* nrm, const double* w, int n) {
  double v = 0, s = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    double* u = nrm + 3 * i;
    const double len = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (int c = 0; c < 3; ++c) u[c] = -u[c] / len;
    const double d[3] = {pts[3 * i] - o[0], pts[3 * i + 1] - o[1], pts[3 * i + 2] - o[2]};
    const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double cone = w[i] * rho * rho * rho;
    v += cone;
    dA[i] = cone / (d[0] * u[0] + d[1] * u[1] + d[2] * u[2]);
    s += dA[i];
  }
  *vol = v / 3;
  *area = s;
}

// Blocks lie one after another in M, so the pointers advance by L * L and L per block; only the
// differences of seg are used. e may be null.
void mat_print_seg_blocks(const double* M, const double* e, const int* seg, int n) {
  for (int p = 0; p < n; ++p) {
    const int L = seg[p + 1] - seg[p];
    out_print_columns(M, e, L, L);
    if (L > 0) {
      M += static_cast<std::int64_t>(L) * L;
      if (e) e += L;
    }
  }
}

void vec_int_triple_store(IntTripleRec* rec, const int* two, const unsigned* one) {
  rec->first = two[0];
  rec->second = two[1];
  rec->third = one[0];
}

void vec_int_triple_load(const IntTripleRec* rec, int* two, unsigned* one) {
  two[0] = rec->first;
  two[1] = rec->second;
  one[0] = rec->third;
}

// Gives each item, costliest first, to the bin with the least load. Costs 5, 4, 3, 3 in two bins
// give items 0, 3 and 1, 2 with loads 8 and 7. Ties go to the lower item and bin number, so the
// result is reproducible.
std::vector<std::vector<std::int64_t>> vec_bins_by_cost(const std::int64_t* cost, std::int64_t n,
                                                        std::int64_t bins) {
  std::vector<std::int64_t> order(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::int64_t a, std::int64_t b) { return cost[a] > cost[b]; });
  // There are never more bins than items, so callers should rely on the size of the result rather
  // than on bins.
  const std::int64_t k = std::min(bins, n);
  std::vector<std::vector<std::int64_t>> out(static_cast<std::size_t>(std::max<std::int64_t>(k, 0)));
  // (cost so far, bin): the smallest first.
  using Load = std::pair<std::int64_t, std::int64_t>;
  std::priority_queue<Load, std::vector<Load>, std::greater<Load>> load;
  for (std::int64_t b = 0; b < k; ++b) load.push({0, b});
  for (const std::int64_t t : order) {
    Load l = load.top();
    load.pop();
    out[static_cast<std::size_t>(l.second)].push_back(t);
    l.first += cost[t];
    load.push(l);
  }
  return out;
}

} // namespace talvero
