// Eigenpair ordering and sign convention, row permutation, index lists.
#include "numeric/linear_algebra/eigen_sort.hpp"

#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

void eig_sort_vectors(double* V, double* w, int len, int n, int mode) {
  const i64 ln = len;
  // Sign rule: the first largest-magnitude component of each vector made
  // non-negative (only a sign; for complex vectors real and imaginary parts
  // are searched alike).
  if (mode >= -3 && mode <= 3) {
    for (i64 k = 0; k < n; ++k) {
      double* v = V + k * ln;
      const i64 t = vec_index_max_abs(v, ln);
      if (ln > 0 && v[t] < 0.0) vec_scale(v, ln, -1.0);
    }
  }
  mode = mode >= 0 ? mode % 4 : -((-mode) % 4);
  if (n < 2) return;

  for (int i = 0; i + 1 < n; ++i) {
    const int rest = n - i;
    i64 l;
    switch (mode) {
    case 1:
      l = i + vec_index_min(w + i, rest);
      break;
    case -1:
      l = i + vec_index_max(w + i, rest);
      break;
    case -2:
      l = i + vec_index_max_abs(w + i, rest);
      break;
    default:
      // Pivot order: the remaining vector with the largest |component i|.
      // Positions past the vector length have no component to rank by.
      l = i < len ? i + vec_index_max_abs_strided(V + i * ln + i, rest, ln) : i;
      break;
    }
    if (l != i) {
      const double t = w[i];
      w[i] = w[l];
      w[l] = t;
      vec_swap(V + i * ln, V + l * ln, ln);
    }
  }
}

void mat_permute_rows(double* M, const int* order, int len, int n) {
  if (n <= 0) return;
  const i64 ln = len;
  // pos[k]: the old row now at position k.
  auto* pos = static_cast<int*>(mem(nullptr, static_cast<i64>(n) * 4, 1));
  for (int k = 0; k < n; ++k) pos[k] = k;
  for (int i = 0; i < n; ++i) {
    int j = i;
    while (j < n && pos[j] != order[i]) ++j;
    if (j == n) {
      std::printf("\n row permutation: entry %d of the order, %d, is out of range or repeated\n", i,
                  order[i]);
      run_abort();
    }
    if (j != i) {
      vec_swap(M + i * ln, M + j * ln, ln);
      pos[j] = pos[i];
    }
  }
  mem(pos, 0, -1);
}

void vec_sort_index_select(int n, int* idx, const double* v) {
  for (int i = 0; i + 1 < n; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (v[idx[j]] < v[idx[best]]) best = j;
    if (best != i) {
      const int t = idx[i];
      idx[i] = idx[best];
      idx[best] = t;
    }
  }
}

void vec_index_lists_union_mpi(int* out, int* out_cnt, const int* in, const int* in_cnt, int c,
                               int g) {
  const i64 cc = c > 0 ? c : 0;
  const i64 ng = g > 0 ? g : 0;
  const i64 total = cc * ng;
  // Own lists as a 0/1 mask, summed onto the master.
  for (i64 k = 0; k < ng && cc > 0; ++k) {
    int* row = out + k * cc;
    vec_fill_int(row, 0, c);
    const int* list = in + k * cc;
    for (int t = 0; t < in_cnt[k]; ++t) row[list[t]] = 1;
  }
  message(out, static_cast<int>(total), MSG_INT, 0, '+');
  if (run_state.master) {
    for (i64 k = 0; k < ng; ++k) {
      int* row = out + k * cc;
      int cnt = 0;
      for (int i = 0; i < cc; ++i)
        if (row[i] != 0) row[cnt++] = i; // cnt <= i: compaction in place is safe
      for (int i = cnt; i < cc; ++i) row[i] = 0;
      out_cnt[k] = cnt;
    }
  }
  message(out_cnt, static_cast<int>(ng), MSG_INT, 0, 'b');
  message(out, static_cast<int>(total), MSG_INT, 0, 'b');
}

void eig_align_degenerate_vectors(double* C, const double* e, int rows, int count, double tol) {
  const std::size_t n = static_cast<std::size_t>(std::max(rows, 0));
  std::vector<double> block, R, W;
  for (int b = 0; b < count;) {
    int end = b + 1;
    while (end < count && e[end] - e[end - 1] <= tol * std::max(1.0, std::fabs(e[end]))) ++end;
    const std::size_t d = static_cast<std::size_t>(end - b);
    double* V = C + n * static_cast<std::size_t>(b);
    b = end;
    if (d < 2) continue;
    W.assign(V, V + n * d); // the run's rows, reduced as directions are taken
    R.assign(d * d, 0.0);
    std::vector<std::size_t> pivot(d, 0);
    const auto weight = [&](std::size_t i) {
      double t = 0.0;
      for (std::size_t j = 0; j < d; ++j) t += W[j * n + i] * W[j * n + i];
      return t;
    };
    for (std::size_t k = 0; k < d; ++k) {
      double best = 0.0;
      for (std::size_t i = 0; i < n; ++i) best = std::max(best, weight(i));
      std::size_t p = 0;
      while (weight(p) < best * (1.0 - 1e-8)) ++p;
      pivot[k] = p;
      const double len = std::sqrt(weight(p));
      double* r = R.data() + k * d;
      for (std::size_t j = 0; j < d; ++j) r[j] = W[j * n + p] / len;
      // Direction r removed from every row.
      for (std::size_t i = 0; i < n; ++i) {
        double dot = 0.0;
        for (std::size_t j = 0; j < d; ++j) dot += W[j * n + i] * r[j];
        for (std::size_t j = 0; j < d; ++j) W[j * n + i] -= dot * r[j];
      }
    }
    // New vector k = V r_k, positive at its coordinate.
    block.assign(n * d, 0.0);
    for (std::size_t k = 0; k < d; ++k) {
      double* out = block.data() + k * n;
      for (std::size_t j = 0; j < d; ++j)
        vec_axpy(out, V + n * j, static_cast<std::int64_t>(n), R[k * d + j]);
      if (out[pivot[k]] < 0.0) vec_scale(out, static_cast<std::int64_t>(n), -1.0);
    }
    std::copy(block.begin(), block.end(), V);
  }
}

} // namespace talvero
