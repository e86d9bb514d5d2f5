/*
 * Updates, reads and distributes symmetric matrices held as a packed lower triangle, finding
 * elements from the row start i(i+1)/2 and swapping the indices where they may come in either
 * order. Many kernels are plain loops over the caller's arrays with no state between calls. The
 * row-cyclic routines belong together: scatter gives each process its rows, the product and the
 * rank-two update walk that store in the same order, and gather returns the rows to the master.
 * Scatter and gather pair their messages row by row, so the processes must enter them together
 * with equal n.
 */
#include "numeric/linear_algebra/packed_matrix.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Start of row i, which is also the number of elements in the rows before it: row 3 starts at 1 +
// 2 + 3 = 6.
inline i64 tri_packed_matrix(i64 i) { return i * (i + 1) / 2; }
// Packed position of (i, j) in either order.
inline i64 pk_packed_matrix(i64 i, i64 j) { return i >= j ? tri_packed_matrix(i) + j : tri_packed_matrix(j) + i; }
inline i64 diag_packed_matrix(i64 i) { return tri_packed_matrix(i) + i; }

} // namespace

void mat_add_diag_scalar(double* M, int n, int full, double a) {
  for (i64 i = 0; i < n; ++i) M[full ? i * (n + 1) : diag_packed_matrix(i)] += a;
}

void mat_packed_add_diag_range(double* P, int first, int count, double a) {
  // The cast comes before the addition, so first + count cannot overflow an int.
  for (i64 i = first; i < static_cast<i64>(first) + count; ++i) P[diag_packed_matrix(i)] += a;
}

void mat_add_diag_vec(double* M, const double* v, int first, int count, int ld, double a) {
  for (i64 k = 0; k < count; ++k) {
    const i64 i = first + k;
    // v is indexed from 0 and not from first, and any non-zero ld selects the full layout.
    M[ld ? i * (ld + 1) : diag_packed_matrix(i)] += a * v[k];
  }
}

void mat_get_diag(const double* M, double* v, int first, int count, int ld) {
  for (i64 k = 0; k < count; ++k) {
    const i64 i = first + k;
    v[k] = M[ld ? i * (ld + 1) : diag_packed_matrix(i)];
  }
}

void mat_packed_add_block(double* P, const double* Q, int first, int count) {
  for (i64 i = 0; i < count; ++i) {
    // Points at column first of row first + i. With first = 2, i = 1 this is 6 + 2 = 8, the
    // element (3, 2).
    double* row = P + tri_packed_matrix(first + i) + first;
    const double* q = Q + tri_packed_matrix(i);
    for (i64 j = 0; j <= i; ++j) row[j] += q[j];
  }
}

void mat_packed_add_sum_weighted(double* P, const double* Q, const double* v, int first,
                                 int count, double a) {
  for (i64 i = first; i < static_cast<i64>(first) + count; ++i) {
    const i64 r = tri_packed_matrix(i);
    const double vi = v[i];
    // v is indexed by matrix position here, not from the start of the range. A diagonal element
    // gets 2*a*v_i*Q_ii, as i and j coincide.
    for (i64 j = first; j <= i; ++j) P[r + j] += a * (vi + v[j]) * Q[r + j];
  }
}

void mat_packed_add_col_weighted(double* P, const double* Q, const double* v, int c0, int nc,
                                 int r0, int nr, double a) {
  for (i64 i = r0; i < static_cast<i64>(r0) + nr; ++i)
    for (i64 j = c0; j < static_cast<i64>(c0) + nc; ++j) {
      // If the row and column ranges overlap, (i, j) and (j, i) reach the same element, which then
      // collects both weights. With both ranges 0 ... 1, element (1, 0) gets a*(v_0 + v_1)*Q, but
      // a diagonal element gets a*v_i*Q once.
      const i64 p = pk_packed_matrix(i, j);
      P[p] += a * v[j] * Q[p];
    }
}

void mat_packed_scatter_add_sub(double* P, const double* B, const int* idx, int n, double a) {
  for (i64 i = 0; i < n; ++i) {
    const double* b = B + tri_packed_matrix(i);
    // idx need not ascend: idx = (4, 1) sends the B element (1, 0) to position 10 + 1 = 11, which
    // is (4, 1) of P.
    for (i64 j = 0; j <= i; ++j) P[pk_packed_matrix(idx[i], idx[j])] += a * b[j];
  }
}

void mat_packed_gather_sub(double* B, const double* P, const int* idx, int n) {
  for (i64 i = 0; i < n; ++i) {
    double* b = B + tri_packed_matrix(i);
    for (i64 j = 0; j <= i; ++j) b[j] = P[pk_packed_matrix(idx[i], idx[j])];
  }
}

void mat_packed_gather_sub_raw(void* B, const void* P, const int* idx, int n) {
  // Copying as integers keeps each 8-byte pattern unchanged, whatever type the words hold.
  auto* b = static_cast<std::uint64_t*>(B);
  const auto* p = static_cast<const std::uint64_t*>(P);
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) b[tri_packed_matrix(i) + j] = p[pk_packed_matrix(idx[i], idx[j])];
}

void mat_add_pair_sums(double* M, const double* v, const double* w, int n, int m, int mode,
                       double a) {
  if (mode != 0) {
    for (i64 i = 0; i < m; ++i) {
      double* row = M + i * n;
      const double wi = w[i];
      for (i64 j = 0; j < n; ++j) row[j] += a * (v[j] + wi);
    }
    return;
  }
  // Packed mode reads neither w nor m, and the diagonal gets 2*a*v_i.
  for (i64 i = 0; i < n; ++i) {
    double* row = M + tri_packed_matrix(i);
    const double vi = v[i];
    for (i64 j = 0; j <= i; ++j) row[j] += a * (vi + v[j]);
  }
}

void mat_add_block_scaled(double* M, const double* B, int c0, int r0, int nc, int nr, double a,
                          int ld) {
  if (nc < 1) return;
  // In the full layout only the addressed block changes; its mirror image needs a call of its own.
  if (ld >= 1) {
    for (i64 k = 0; k < nr; ++k) {
      double* row = M + (r0 + k) * ld + c0;
      const double* b = B + k * nc;
      for (i64 l = 0; l < nc; ++l) row[l] += a * b[l];
    }
    return;
  }
  // The starts alone choose the case, so an off-diagonal block must lie wholly on one side. Here
  // c0 + nc - 1 may not exceed r0, or the column offset would run past the diagonal into the next
  // packed row.
  if (c0 < r0) {
    for (i64 k = 0; k < nr; ++k) {
      double* row = M + tri_packed_matrix(r0 + k) + c0;
      const double* b = B + k * nc;
      for (i64 l = 0; l < nc; ++l) row[l] += a * b[l];
    }
  } else if (r0 < c0) {
    for (i64 k = 0; k < nr; ++k) {
      const double* b = B + k * nc;
      // Element (r0+k, c0+l) lies above the diagonal and is stored as (c0+l, r0+k). For r0 = 0, c0
      // = 2, k = 1, l = 0 the position is 3 + 0 + 1 = 4, the element (2, 1).
      for (i64 l = 0; l < nc; ++l) M[tri_packed_matrix(c0 + l) + r0 + k] += a * b[l];
    }
  } else {
    for (i64 k = 0; k < nc; ++k) {
      double* row = M + tri_packed_matrix(r0 + k) + r0;
      const double* b = B + k * nc;
      for (i64 l = 0; l <= k; ++l) row[l] += a * b[l];
    }
  }
}

void mat_sym_add_convert(double* dst, const double* src, int n, int dir, double a) {
  const i64 nn = n;
  if (dir == 0) {
    // Halving makes the pair sum a mean: src values 3 and 5 with a = 1 add 4. On the diagonal both
    // terms are the same element, which gives a*src_ii.
    const double half = a / 2;
    for (i64 i = 0; i < n; ++i) {
      double* row = dst + tri_packed_matrix(i);
      for (i64 j = 0; j <= i; ++j) row[j] += half * (src[i * nn + j] + src[j * nn + i]);
    }
    return;
  }
  for (i64 i = 0; i < n; ++i) {
    const double* row = src + tri_packed_matrix(i);
    for (i64 j = 0; j < i; ++j) {
      dst[i * nn + j] += a * row[j];
      dst[j * nn + i] += a * row[j];
    }
    // The diagonal has no mirror element, so it stays outside the inner loop, where it would be
    // added twice.
    dst[i * nn + i] += a * row[i];
  }
}

void mat_orbital_energy_diff(double* D, const double* W, const double* e_occ,
                             const double* e_virt, int n_occ, int n_virt) {
  if (n_occ < 1 || n_virt < 1) return;
  for (i64 i = 0; i < n_occ; ++i) {
    double* d = D + i * n_virt;
    const double ei = e_occ[i];
    if (W) {
      const double* w = W + i * n_virt;
      for (i64 a = 0; a < n_virt; ++a) d[a] += (e_virt[a] - ei) * w[a];
    } else {
      // Without W the array is overwritten, so D need not be set beforehand; with W the caller
      // must have initialised it.
      for (i64 a = 0; a < n_virt; ++a) d[a] = e_virt[a] - ei;
    }
  }
}

void mat_add_orbital_energy_diff_shifted(double* D, const double* W, const double* e_occ,
                                         const double* e_virt, int n_occ, int n_virt,
                                         double shift) {
  if (n_occ < 1 || n_virt < 1) return;
  for (i64 i = 0; i < n_occ; ++i) {
    double* d = D + i * n_virt;
    // W is required here, unlike in mat_orbital_energy_diff, where null selects another result.
    const double* w = W + i * n_virt;
    const double ei = e_occ[i];
    for (i64 a = 0; a < n_virt; ++a) d[a] += (e_virt[a] - ei + shift) * w[a];
  }
}

void mat_div_orbital_energy_diff(double* D, const double* R, const double* e_occ,
                                 const double* e_virt, int n_occ, int n_virt, double shift) {
  if (n_occ < 1 || n_virt < 1) return;
  for (i64 i = 0; i < n_occ; ++i) {
    double* d = D + i * n_virt;
    const double* r = R + i * n_virt;
    const double ei = e_occ[i];
    // Each element depends only on the same position of R, so D may be R itself.
    for (i64 a = 0; a < n_virt; ++a) d[a] = r[a] / (e_virt[a] - ei + shift);
  }
}

void mat_packed_energy_diff(double* D, const double* W, const double* e, int n) {
  for (i64 i = 0; i < n; ++i) {
    double* d = D + tri_packed_matrix(i);
    const double ei = e[i];
    if (W) {
      const double* w = W + tri_packed_matrix(i);
      for (i64 j = 0; j <= i; ++j) d[j] += (ei - e[j]) * w[j];
    } else {
      // The sign is row minus column, so ascending energies give values >= 0, with zeros on the
      // diagonal.
      for (i64 j = 0; j <= i; ++j) d[j] = ei - e[j];
    }
  }
}

void mat_gather_rows(double* dst, const double* src, const int* idx, int w, int n) {
  // An index may occur more than once, which simply copies that source row again.
  for (i64 k = 0; k < n; ++k) vec_copy(dst + k * w, src + static_cast<i64>(idx[k]) * w, w);
}

void mat_scatter_rows(double* dst, const double* src, const int* idx, int w, int n) {
  // Rows of dst not named in idx keep their values, and for a repeated index the last k wins.
  for (i64 k = 0; k < n; ++k) vec_copy(dst + static_cast<i64>(idx[k]) * w, src + k * w, w);
}

void mat_permute_columns(double* dst, const double* src, const int* idx, int n) {
  const i64 nn = n;
  // idx gives the destination, not the source: idx = (2, 0, 1) moves column 0 to column 2. It must
  // be a permutation for each column of dst to be set, and dst must not be src.
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j < n; ++j) dst[i * nn + idx[j]] = src[i * nn + j];
}

namespace {

// Sum of |A_ij| over j != i (packed row i, then the column below the diagonal).
double off_diagonal_abs_sum(const double* A, i64 i, i64 n) {
  const double* row = A + tri_packed_matrix(i);
  double s = 0;
  for (i64 j = 0; j < i; ++j) s += std::fabs(row[j]);
  for (i64 j = i + 1; j < n; ++j) s += std::fabs(A[tri_packed_matrix(j) + i]);
  return s;
}

} // namespace

void mat_packed_symv_compensated(const double* A, const double* x, double* y, int n) {
  std::vector<double> row(static_cast<std::size_t>(std::max(n, 0)));
  for (i64 i = 0; i < n; ++i) {
    // A packed row continues down a column after the diagonal, so it is unpacked into contiguous
    // storage for the dot product.
    for (i64 j = 0; j < n; ++j) row[static_cast<std::size_t>(j)] = A[pk_packed_matrix(i, j)];
    y[i] = vec_dot_compensated(row.data(), x, n);
  }
}

double mat_packed_gershgorin_max(const double* A, int n) {
  if (n < 1) return 0;
  double best = 0;
  for (i64 i = 0; i < n; ++i) {
    const double b = A[diag_packed_matrix(i)] + off_diagonal_abs_sum(A, i, n);
    // The first row seeds the bound, otherwise the initial 0 would hide a negative maximum: the 1
    // x 1 matrix -5 returns -5.
    if (i == 0 || b > best) best = b;
  }
  return best;
}

double mat_packed_gershgorin_min(const double* A, int n) {
  if (n < 1) return 0;
  double best = 0;
  for (i64 i = 0; i < n; ++i) {
    // No eigenvalue lies below the smallest of these values. For rows (2, -1) and (-1, 3) they are
    // 1 and 2, so the result is 1, while the smallest eigenvalue is about 1.38.
    const double b = A[diag_packed_matrix(i)] - off_diagonal_abs_sum(A, i, n);
    if (i == 0 || b < best) best = b;
  }
  return best;
}

void mat_gram_from_sq_distances(double* G, const double* D, int n) {
  if (n < 1) return;
  auto* r = static_cast<double*>(mem(nullptr, static_cast<i64>(n) * 8, 1));
  vec_fill(r, n, 0.0);
  for (i64 i = 1; i < n; ++i)
    for (i64 j = 0; j < i; ++j) {
      const double d = D[i * (i - 1) / 2 + j];
      r[i] += d;
      r[j] += d;
    }
  // Dividing by n and not n - 1 counts the zero distance of a point to itself, as the centring
  // formula needs.
  for (i64 i = 0; i < n; ++i) r[i] /= n;
  const double mu = vec_sum(r, n) / n;
  for (i64 i = 0; i < n; ++i) {
    double* g = G + tri_packed_matrix(i);
    for (i64 j = 0; j < i; ++j) g[j] = (r[i] + r[j] - mu - D[i * (i - 1) / 2 + j]) / 2;
    // The off-diagonal formula with j = i and D = 0. Two points with squared distance 4 give r =
    // (2, 2), mu = 2, diagonal 1 and off-diagonal -1, which matches coordinates +1 and -1.
    g[i] = r[i] - mu / 2;
  }
  mem(r, 0, -1);
}

double* mat_packed_rows_scatter_mpi(const double* P, int n) {
  const int np = run_state.nproc;
  const int me = run_state.rank;
  i64 size = 0;
  // Sums the lengths of the local rows: rank 1 of 3 with n = 6 owns rows 1 and 4, so 2 + 5 = 7
  // values.
  for (i64 i = me; i < n; i += np) size += i + 1;
  auto* local = static_cast<double*>(mem(nullptr, size * 8, 1));
  double* next = local;
  // All processes walk the rows in the same order, so the master's sends to an owner meet its
  // receives in sequence. The owners receive from process 0, so the master must have rank 0.
  for (i64 i = 0; i < n; ++i) {
    const int owner = static_cast<int>(i % np);
    const int len = static_cast<int>(i + 1);
    if (owner == me) {
      if (run_state.master) vec_copy(next, P + tri_packed_matrix(i), len);
      else message(next, len, MSG_DOUBLE, 0, 'r');
      next += len;
    } else if (run_state.master) {
      message(const_cast<double*>(P + tri_packed_matrix(i)), len, MSG_DOUBLE, owner, 's');
    }
  }
  return local;
}

void mat_packed_rows_gather_mpi(double* P, const double* local, int n) {
  const int np = run_state.nproc;
  const int me = run_state.rank;
  const double* next = local;
  // Mirrors the scatter loop, with owners sending and the master receiving. The row order must
  // match the one used to fill the store.
  for (i64 i = 0; i < n; ++i) {
    const int owner = static_cast<int>(i % np);
    const int len = static_cast<int>(i + 1);
    if (owner == me) {
      if (run_state.master) vec_copy(P + tri_packed_matrix(i), next, len);
      else message(const_cast<double*>(next), len, MSG_DOUBLE, 0, 's');
      next += len;
    } else if (run_state.master) {
      message(P + tri_packed_matrix(i), len, MSG_DOUBLE, owner, 'r');
    }
  }
}

void mat_packed_rows_matvec_mpi(const double* local, const double* x, double* y, int n) {
  // The whole of y is cleared, as a local row also adds to elements whose rows belong to other
  // processes. x must therefore be a separate array.
  vec_fill(y, n, 0.0);
  const double* row = local;
  for (i64 c = run_state.rank; c < n; c += run_state.nproc) {
    y[c] += vec_dot(row, x, c + 1);
    // Length c leaves out the diagonal, which the dot product has already counted. For rows (1)
    // and (2, 3) on one process with x = (1, 1), row 1 gives y_1 = 5 and adds 2 to y_0, so y = (3,
    // 5).
    vec_axpy(y, row, c, x[c]);
    row += c + 1;
  }
}

void mat_packed_rows_rank2_mpi(double* local, const double* x, const double* y, int n) {
  double* row = local;
  for (i64 b = run_state.rank; b < n; b += run_state.nproc) {
    // No messages are needed, but each process must hold x and y complete up to its last row. The
    // two halves meet on the diagonal: x_b = 2, y_b = 3 adds 3 + 3 = 6 = x_b*y_b.
    vec_axpy(row, x, b + 1, 0.5 * y[b]);
    vec_axpy(row, y, b + 1, 0.5 * x[b]);
    row += b + 1;
  }
}

} // namespace talvero
