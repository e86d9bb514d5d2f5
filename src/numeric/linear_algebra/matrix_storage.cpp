#include "numeric/linear_algebra/matrix_storage.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Offset of packed column j (with diagonal) and of strictly packed column j.
inline i64 tri_matrix_storage(i64 j) { return j * (j + 1) / 2; }
inline i64 stri_matrix_storage(i64 j) { return j * (j - 1) / 2; }

// Moves len values between the packed run s[0..len) and the buffer run
// b[0], b[bs], ...; gather reads s, scatter writes s; neg negates on the way.
inline void packed_run(double* s, double* b, i64 len, i64 bs, bool neg, bool gather) {
  if (gather) {
    if (neg)
      for (i64 t = 0; t < len; ++t) b[t * bs] = -s[t];
    else
      for (i64 t = 0; t < len; ++t) b[t * bs] = s[t];
  } else {
    if (neg)
      for (i64 t = 0; t < len; ++t) s[t] = -b[t * bs];
    else
      for (i64 t = 0; t < len; ++t) s[t] = b[t * bs];
  }
}

// Codes 1 and -1.
void copy_dense(double* A, double* buf, i64 m, i64 r0, i64 c0, i64 nr, i64 nc, bool gather) {
  for (i64 j = 0; j < nc; ++j) {
    double* a = A + r0 + (c0 + j) * m;
    double* b = buf + j * nr;
    if (gather)
      std::memcpy(b, a, static_cast<std::size_t>(nr) * sizeof(double));
    else
      std::memcpy(a, b, static_cast<std::size_t>(nr) * sizeof(double));
  }
}

void copy_dense_transposed(double* A, double* buf, i64 n, i64 r0, i64 c0, i64 nr, i64 nc,
                           bool gather) {
  for (i64 i = 0; i < nr; ++i) packed_run(A + c0 + (r0 + i) * n, buf + i, nc, nr, false, gather);
}

// Packed codes 0, +-2, +-3. First pass: block columns j, the rows i of the
// block on or above the diagonal (i <= j for code 0, i < j otherwise), read
// as a contiguous run of column j; second pass: block rows i, the columns
// j < i, read as a contiguous run of row i (the mirror elements).
void copy_packed(double* S, double* buf, int code, i64 r0, i64 c0, i64 nr, i64 nc, bool gather) {
  const bool strict = code == 3 || code == -3;
  const bool anti = code != 0;
  const bool neg_upper = code == -2 || code == -3;
  const bool neg_lower = code == 2 || code == 3;
  const i64 r1 = r0 + nr, c1 = c0 + nc;
  for (i64 j = c0; j < c1; ++j) {
    const i64 col = strict ? stri_matrix_storage(j) : tri_matrix_storage(j);
    const i64 end = std::min(r1, anti ? j : j + 1);
    double* b = buf + (j - c0) * nr;
    if (end > r0) packed_run(S + col + r0, b, end - r0, 1, neg_upper, gather);
    if (anti && j >= r0 && j < r1) {
      if (gather)
        b[j - r0] = 0.0;
      else if (!strict)
        S[col + j] = 0.0;
    }
  }
  for (i64 i = r0; i < r1; ++i) {
    const i64 row = strict ? stri_matrix_storage(i) : tri_matrix_storage(i);
    const i64 end = std::min(c1, i);
    if (end > c0) packed_run(S + row + c0, buf + (i - r0), end - c0, nr, neg_lower, gather);
  }
}

inline i64 pair_index_matrix_storage(i64 a, i64 b) { return a >= b ? tri_matrix_storage(a) + b : tri_matrix_storage(b) + a; }

} // namespace

void mat_block_copy(double* A, double* buf, int m, int n, int code, int r0, int c0, int nr, int nc,
                    int dir) {
  if (nr <= 0 || nc <= 0 || code < -3 || code > 3) return;
  const bool gather = dir != 0;
  if (code == 1)
    copy_dense(A, buf, m, r0, c0, nr, nc, gather);
  else if (code == -1)
    copy_dense_transposed(A, buf, n, r0, c0, nr, nc, gather);
  else
    copy_packed(A, buf, code, r0, c0, nr, nc, gather);
}

void mat_packed_sub_block_copy(double* P, double* T, int first, int n, int dir) {
  for (i64 p = 0; p < n; ++p) {
    double* src = P + tri_matrix_storage(first + p) + first;
    double* dst = T + tri_matrix_storage(p);
    const std::size_t bytes = static_cast<std::size_t>(p + 1) * sizeof(double);
    if (dir != 0)
      std::memcpy(dst, src, bytes);
    else
      std::memcpy(src, dst, bytes);
  }
}

void mat_packed4_block_copy(double* G, double* buf, int l0, int k0, int j0, int i0, int nl, int nk,
                            int nj, int ni, int dir) {
  if (ni <= 0 || nj <= 0) return;
  i64 t = 0;
  for (i64 i = i0; i < i64{i0} + ni; ++i)
    for (i64 j = j0; j < i64{j0} + nj; ++j) {
      const i64 e = pair_index_matrix_storage(i, j);
      for (i64 k = k0; k < i64{k0} + nk; ++k)
        for (i64 l = l0; l < i64{l0} + nl; ++l, ++t) {
          const i64 slot = pair_index_matrix_storage(e, pair_index_matrix_storage(k, l));
          if (dir != 0)
            buf[t] = G[slot];
          else
            G[slot] = buf[t];
        }
    }
}

void mat_tensor4_block_copy(double* T, double* buf, int sl, int sk, int sj, int si, int l0, int k0,
                            int j0, int i0, int nl, int nk, int nj, int ni, int dir) {
  if (ni <= 0 || nj <= 0) return;
  i64 t = 0;
  for (i64 i = i0; i < i64{i0} + ni; ++i)
    for (i64 j = j0; j < i64{j0} + nj; ++j)
      for (i64 k = k0; k < i64{k0} + nk; ++k) {
        double* row = T + i * si + j * sj + k * sk;
        for (i64 l = l0; l < i64{l0} + nl; ++l, ++t) {
          if (dir != 0)
            buf[t] = row[l * sl];
          else
            row[l * sl] = buf[t];
        }
      }
}

void mat_packed_swap_indices(double* P, int i, int j, int n) {
  if (i == j) return;
  if (i > j) std::swap(i, j); // the exchange is symmetric in i and j
  const i64 ti = tri_matrix_storage(i), tj = tri_matrix_storage(j);
  std::swap(P[ti + i], P[tj + j]);
  for (i64 k = 0; k < i; ++k) std::swap(P[ti + k], P[tj + k]);
  for (i64 k = i64{i} + 1; k < j; ++k) std::swap(P[tri_matrix_storage(k) + i], P[tj + k]);
  for (i64 k = i64{j} + 1; k < n; ++k) {
    const i64 tk = tri_matrix_storage(k);
    std::swap(P[tk + i], P[tk + j]);
  }
}

double vec_sum_strided(const double* x, int stride, int n) {
  if (n <= 0) return 0.0;
  double s = x[0];
  for (i64 t = 1; t < n; ++t) s += x[t * stride];
  return s;
}

void vec_swap(void* x, void* y, i64 n) {
  // Moved as raw 8-byte words: the values need not be doubles.
  auto* a = static_cast<unsigned char*>(x);
  auto* b = static_cast<unsigned char*>(y);
  for (i64 t = 0; t < n; ++t, a += 8, b += 8) {
    unsigned char w[8];
    std::memcpy(w, a, 8);
    std::memcpy(a, b, 8);
    std::memcpy(b, w, 8);
  }
}

void vec_swap_int(int* x, int* y, int n) {
  for (int t = 0; t < n; ++t) std::swap(x[t], y[t]);
}

} // namespace talvero
