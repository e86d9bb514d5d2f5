// Whole-record algebra: master-only products of replicated matrices, the
// two AO <-> vo block transformations, reductions of distributed records to
// replicated matrices (sums onto the master), local updates by replicated
// matrices and the pair symmetrisation by block exchange.
#include "correlation/cc_kernels/record_algebra.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

// Returns at once off the master, so it sends no messages and the result exists only in the
// record. One buffer holds z, x and y back to back. With beta zero the old Z is not read, and mm
// is relied on to overwrite z. The first code passed to mm, -1, transposes X, giving an a x a
// result summed over b.
void drec_product_atb(const char* Z, const char* X, const char* Y, int a, int b, double alpha,
                      double beta) {
  if (!run_state.master) return;
  const i64 ab = i64(a) * b;
  MemDoubles buf(i64(a) * a + 2 * ab);
  double* z = buf.data();
  double* x = z + i64(a) * a;
  double* y = x + ab;
  rec_read(X, 0, x, 8 * ab);
  rec_read(Y, 0, y, 8 * ab);
  if (beta != 0.0) rec_read(Z, 0, z, 8 * i64(a) * a);
  cck::mm(x, y, z, a, b, a, alpha, beta, -1, 1, 1);
  rec_write(Z, 0, z, 8 * i64(a) * a);
}

// Same buffer scheme as drec_product_atb, but the transpose code sits on Y, so the sum runs over a
// and Z is b x b.
void drec_product_abt(const char* Z, const char* X, const char* Y, int a, int b, double alpha,
                      double beta) {
  if (!run_state.master) return;
  const i64 ab = i64(a) * b;
  MemDoubles buf(i64(b) * b + 2 * ab);
  double* z = buf.data();
  double* x = z + i64(b) * b;
  double* y = x + ab;
  rec_read(X, 0, x, 8 * ab);
  rec_read(Y, 0, y, 8 * ab);
  if (beta != 0.0) rec_read(Z, 0, z, 8 * i64(b) * b);
  cck::mm(x, y, z, b, a, b, alpha, beta, 1, -1, 1);
  rec_write(Z, 0, z, 8 * i64(b) * b);
}

// The names follow the formula, not the argument order: Y, the a x a factor, is passed before X.
// Only code -1 transposes Y; other values use it as stored.
void drec_product_ab(const char* Z, const char* Y, const char* X, int a, int b, int code,
                     double alpha, double beta) {
  if (!run_state.master) return;
  const i64 ab = i64(a) * b;
  MemDoubles buf(2 * ab + i64(a) * a);
  double* z = buf.data();
  double* x = z + ab;
  double* y = x + ab;
  rec_read(X, 0, x, 8 * ab);
  rec_read(Y, 0, y, 8 * i64(a) * a);
  if (beta != 0.0) rec_read(Z, 0, z, 8 * ab);
  cck::mm(x, y, z, b, a, a, alpha, beta, 1, code == -1 ? -1 : 1, 1);
  rec_write(Z, 0, z, 8 * ab);
}

// The record y is both input and output: its m old values are read, added to with factor 1 and
// written back, so it must already hold m values.
void drec_product_atv(const char* X, const char* x, const char* y, int m, int k, double alpha) {
  if (!run_state.master) return;
  MemDoubles buf(i64(k) * m + k + m);
  double* A = buf.data();
  double* u = A + i64(k) * m;
  double* w = u + k;
  rec_read(X, 0, A, 8 * i64(k) * m);
  rec_read(x, 0, u, 8 * i64(k));
  rec_read(y, 0, w, 8 * i64(m));
  mat_vec_mult(A, u, w, m, k, -1, alpha, 1.0);
  rec_write(y, 0, w, 8 * i64(m));
}

// Here code 1 is the value that transposes B, the opposite sense to drec_product_ab, where -1
// transposes. The old Z is read in all cases because the update is purely additive.
void drec_rec_times_square(const char* Z, const char* B, const char* Y, int a, int b, int code,
                           double alpha) {
  if (!run_state.master) return;
  const i64 ab = i64(a) * b;
  MemDoubles buf(2 * ab + i64(b) * b);
  double* z = buf.data();
  double* y = z + ab;
  double* s = y + ab;
  rec_read(Z, 0, z, 8 * ab);
  rec_read(Y, 0, y, 8 * ab);
  rec_read(B, 0, s, 8 * i64(b) * b);
  cck::mm(s, y, z, b, b, a, alpha, 1.0, code == 1 ? -1 : 1, 1, 1);
  rec_write(Z, 0, z, 8 * ab);
}

void drec_symmetrize_square(const char* Z, int n) {
  if (!run_state.master) return;
  MemDoubles z(i64(n) * n);
  rec_read(Z, 0, z.data(), 8 * i64(n) * n);
  // The same array serves as target and source, so the combination runs in place: off-diagonal
  // elements 1 and 3 both become 0.5 * 1 + 0.5 * 3 = 2, and the diagonal is unchanged.
  mat_transpose_combine(z.data(), z.data(), n, 0.5, 0.5);
  rec_write(Z, 0, z.data(), 8 * i64(n) * n);
}

void drec_symmetric_outer_product(const char* Z, const char* x, const char* y, int n,
                                  double alpha) {
  if (!run_state.master) return;
  MemDoubles buf(i64(n) * n + 2 * i64(n));
  double* z = buf.data();
  double* u = z + i64(n) * n;
  double* v = u + n;
  rec_read(x, 0, u, 8 * i64(n));
  rec_read(y, 0, v, 8 * i64(n));
  // The first update has old-value factor 0 and so clears z; the second has factor 1 and adds the
  // mirrored term. Swapping those factors would lose one half. When x equals y the two halves add
  // up to alpha x x^T.
  mat_rank_update(z, u, v, n, n, 1, 0.5 * alpha, 0.0);
  mat_rank_update(z, v, u, n, n, 1, 0.5 * alpha, 1.0);
  rec_write(Z, 0, z, 8 * i64(n) * n);
}

void drec_trace_replicated(const char* Z, double* out, int n) {
  double t = 0.0;
  if (run_state.master) {
    MemDoubles z(i64(n) * n);
    rec_read(Z, 0, z.data(), 8 * i64(n) * n);
    t = mat_trace(z.data(), n, 1);
  }
  // Every process must arrive here, since the master's trace is broadcast; the others enter with t
  // = 0 and leave with the master's value.
  message(&t, 1, MSG_DOUBLE, 0, 'b');
  *out = t;
}

// Works in two steps, H = A M_o (e x o) and then W_k = M_v^T H, so the full e x e transform is
// never formed. Both products are called on every process, while the records are touched by the
// master alone.
void drec_vo_block_from_ao(const char* A, const char* M, const char* W, int e, int o, int k) {
  const int v = e - o;
  const i64 ne = i64(e) * (e + 1) / 2;
  double* buf = mem_take_doubles_master(ne + i64(e) * e + i64(e) * o + i64(o) * v);
  double* a = buf;
  // The buffer may be null away from the master, so each pointer is derived only from a non-null
  // predecessor.
  double* m = a ? a + ne : nullptr;
  double* h = m ? m + i64(e) * e : nullptr;
  double* w = h ? h + i64(e) * o : nullptr;
  if (run_state.master) {
    rec_read(A, 0, a, 8 * ne);
    rec_read(M, 0, m, 8 * i64(e) * e);
  }
  mat_mult(a, m, h, e, e, o, 1.0, 0.0, 0, 1, 1);
  // Skipping e * o doubles moves past the first o columns of M to the remaining v = e - o columns.
  mat_mult(m ? m + i64(e) * o : nullptr, h, w, v, e, o, 1.0, 0.0, -1, 1, 1);
  // Blocks of W lie one after another, o * v doubles each: with e = 5, o = 2 and k = 1, v is 3 and
  // the write starts at byte 8 * 1 * 2 * 3 = 48.
  if (run_state.master) rec_write(W, 8 * i64(k) * o * v, w, 8 * i64(o) * v);
  mem_give_master(buf);
}

// Reverse direction of drec_vo_block_from_ao, with the same null-pointer handling and the same
// rule that all processes call the products. Only one of the two mirrored terms is multiplied out;
// the other is its transpose.
void drec_ao_from_vo_block(const char* Z, const char* M, const char* P, int e, int o, int k,
                           int add) {
  const int v = e - o;
  const i64 ne = i64(e) * (e + 1) / 2;
  double* buf = mem_take_doubles_master(ne + 2 * i64(e) * e + i64(o) * v + i64(e) * o);
  double* z = buf;
  double* m = z ? z + ne : nullptr;
  double* t = m ? m + i64(e) * e : nullptr;
  double* p = t ? t + i64(e) * e : nullptr;
  double* q = p ? p + i64(o) * v : nullptr;
  if (run_state.master) {
    rec_read(M, 0, m, 8 * i64(e) * e);
    rec_read(P, 8 * i64(k) * o * v, p, 8 * i64(o) * v);
    // Without add the old Z is not read and the accumulation starts from zero.
    if (add != 0) rec_read(Z, 0, z, 8 * ne);
    else vec_fill(z, ne, 0.0);
  }
  // Q = M_v P_k, T = Q M_o^T; Z gains T + T^T (its lower triangle).
  mat_mult(m ? m + i64(e) * o : nullptr, p, q, e, v, o, 1.0, 0.0, 1, 1, 1);
  mat_mult(q, m, t, e, o, e, 1.0, 0.0, 1, -1, 1);
  if (run_state.master) {
    // Packed storage keeps row r from r (r + 1) / 2 on, so element (2, 1) lands at 3 + 1 = 4. A
    // diagonal element receives t[r, r] twice, once from each of the two mirrored terms.
    for (i64 r = 0; r < e; ++r)
      for (i64 c = 0; c <= r; ++c) z[r * (r + 1) / 2 + c] += t[r + e * c] + t[c + e * r];
    rec_write(Z, 0, z, 8 * ne);
  }
  mem_give_master(buf);
}

void drec_block_traces(const char* X, const char* Z, int n, int a, int code, double alpha,
                       double beta) {
  const i64 a2 = i64(a) * a, S = a2 * n;
  MemDoubles buf(S + i64(n) * n);
  double* x = buf.data();
  double* z = x + S;
  // Must precede the loop, because the traces are added on top of what it leaves in z. Each
  // process then adds only its own i, so z is partial until finish_replicated sums it.
  cck::start_replicated(Z, z, i64(n) * n, beta);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, n}.read(i, x);
    for (int j = 0; j < n; ++j) {
      const double t = alpha * mat_trace(x + j * a2, a, 1);
      // With n = 3, i = 2 and j = 0 the trace goes to z[6] normally and to z[2] for code -1, the
      // transposed position.
      z[code == -1 ? i + i64(n) * j : j + i64(n) * i] += t;
    }
  }
  cck::finish_replicated(Z, z, i64(n) * n);
}

void drec_sum_diagonal_pair_blocks(const char* X, const char* Z, int n, int a, int code,
                                   double alpha, double beta) {
  const i64 a2 = i64(a) * a;
  MemDoubles buf(2 * a2);
  double* x = buf.data();
  double* z = x + a2;
  cck::start_replicated(Z, z, a2, beta);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    // Only the diagonal block i of slice i is read, so the work space is two blocks instead of a
    // whole slice.
    slices{X, a2 * n, n}.read_part(i, i * a2, a2, x);
    // Factors 0 and 1 turn the combination into a plain in-place transpose.
    if (code == -1) mat_transpose_combine(x, x, a, 0.0, 1.0);
    vec_axpy(z, x, a2, alpha);
  }
  cck::finish_replicated(Z, z, a2);
}

void drec_print_pair_diagonals(const char* X, const char* Z, int n, int e) {
  const i64 e2 = i64(e) * e;
  MemDoubles buf(e2 + i64(e) * n);
  double* x = buf.data();
  double* d = x + e2;
  // Columns of slices owned elsewhere must stay zero here, since the sum over processes then puts
  // each column in place exactly once.
  vec_fill(d, i64(e) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, e2 * n, n}.read_part(i, i * e2, e2, x);
    for (int p = 0; p < e; ++p) d[p + i64(e) * i] = x[p + i64(e) * p];
  }
  // The sum has to come before the print, because the master prints d itself and owns only some of
  // its columns. Z is both the record name and the printed heading.
  cck::finish_replicated(Z, d, i64(e) * n);
  if (run_state.master) {
    std::printf("%s:\n", Z);
    out_print_matrix(d, e, n, 0);
  }
}

namespace {

// The shared loop of the pair traces over slices X[., k, j, i] (a x n
// sub-blocks j): Z[., j] += 2 X[., i, j, i], Z[., i] -= X[., j, j, i].
void pair_trace(const char* X, double* z, int n, int a) {
  const i64 S = i64(a) * n * n;
  MemDoubles x(S);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, n}.read(i, x.data());
    for (int j = 0; j < n; ++j) {
      const double* blk = x.data() + i64(a) * n * j;
      // Block j contributes column i, doubled, to column j of Z, and its column j, negated, to
      // column i. For i = j both hit the same column and leave a net factor of 2 - 1 = 1.
      vec_axpy(z + i64(a) * j, blk + i64(a) * i, a, 2.0);
      vec_axpy(z + i64(a) * i, blk + i64(a) * j, a, -1.0);
    }
  }
}

} // namespace

// Starts from zero and not from the old Z, so the record is overwritten. Each process adds its own
// slices before the collective sum.
void drec_pair_trace_vo(const char* X, const char* Z, int n, int a) {
  MemDoubles z(i64(a) * n);
  vec_fill(z.data(), i64(a) * n, 0.0);
  pair_trace(X, z.data(), n, a);
  cck::finish_replicated(Z, z.data(), i64(a) * n);
}

void drec_pair_trace_oo(const char* X, const char* Z, int n, int mode) {
  const i64 n2 = i64(n) * n;
  if (mode != -1) {
    // With a = n the slices have n * n * n elements, so the vo routine serves this mode unchanged.
    drec_pair_trace_vo(X, Z, n, n);
    return;
  }
  MemDoubles buf(n2 * n + n2);
  double* x = buf.data();
  double* z = x + n2 * n;
  vec_fill(z, n2, 0.0);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, n2 * n, n}.read(i, x);
    for (int j = 0; j < n; ++j) {
      const double* blk = x + n2 * j; // X[., ., j, i], row index first
      for (int l = 0; l < n; ++l) {
        // This mode sums over the first index of X, so the values picked for successive l lie n
        // apart and cannot be taken as one contiguous column. With n = 3, j = 1 and l = 2 the
        // element is blk[1 + 3 * 2] = blk[7].
        z[l + i64(n) * i] += 2.0 * blk[j + i64(n) * l];
        z[l + i64(n) * j] -= blk[i + i64(n) * l];
      }
    }
  }
  cck::finish_replicated(Z, z, n2);
}

namespace {

// Pattern L over the own slices of Z and X (sizes sz, sx), with the
// replicated operand y (ny doubles) read by the master and broadcast; `f`
// forms the new Z slice from the old (scaled by beta or zero) and X.
template <class F>
void local_update(const char* Z, const char* X, const char* Y, i64 ny, int dealt, i64 sz, i64 sx,
                  double beta, F f) {
  MemDoubles buf(ny + sz + sx);
  double* y = buf.data();
  double* z = y + ny;
  double* x = z + sz;
  // The broadcast is collective and therefore stands before the ownership test; a process that
  // owns no slice must still take part.
  if (ny > 0) cck::read_broadcast(Y, y, ny);
  for (int i = 0; i < dealt; ++i) {
    if (!drec_owns(i)) continue;
    const slices zs{Z, sz, dealt};
    // The old slice is loaded unscaled, so f must apply beta itself. With beta zero nothing is
    // loaded and z may still hold the previous slice's result, so f must then overwrite it.
    if (beta != 0.0) zs.read(i, z);
    // X in place where possible: f only reads it, and Z is written after.
    f(i, z, X ? slices{X, sx, dealt}.view(i, x) : x, y);
    zs.write(i, z);
  }
}

} // namespace

void drec_vv_slabs_times_matrix(const char* Z, const char* X, const char* Y, int n, int e,
                                int code, double alpha, double beta) {
  const i64 e2 = i64(e) * e;
  // The slice is treated as an e^2 x n matrix: the first two indices act as one row index, and a
  // single product covers all of them.
  local_update(Z, X, Y, i64(n) * n, n, e2 * n, e2 * n, beta,
               [&](int, double* z, const double* x, const double* y) {
                 cck::mm(x, y, z, e2, n, n, alpha, beta, 1, code == -1 ? -1 : 1, 1);
               });
}

void drec_slabs_times_matrix(const char* Z, const char* X, const char* Y, int n, int a,
                             double alpha, double beta) {
  // Same product on the second index as in drec_vv_slabs_times_matrix, with a rows in place of e^2
  // and no choice of transposing Y.
  local_update(Z, X, Y, i64(n) * n, n, i64(a) * n, i64(a) * n, beta,
               [&](int, double* z, const double* x, const double* y) {
                 cck::mm(x, y, z, a, n, n, alpha, beta, 1, 1, 1);
               });
}

void drec_matrix_times_slabs(const char* Z, const char* X, const char* Y, int n, int a,
                             double alpha, double beta) {
  // Y acts on the first, fastest index and is applied transposed, so its row index is the one
  // summed over.
  local_update(Z, X, Y, i64(a) * a, n, i64(a) * n, i64(a) * n, beta,
               [&](int, double* z, const double* x, const double* y) {
                 cck::mm(y, x, z, a, a, n, alpha, beta, -1, 1, 1);
               });
}

void drec_matrix_times_vv_slabs(const char* Z, const char* X, const char* Y, int n, int a,
                                int code, double alpha, double beta) {
  const i64 S = i64(a) * a * n;
  local_update(Z, X, Y, i64(a) * a, n, S, S, beta,
               [&](int, double* z, const double* x, const double* y) {
                 // The last two slice indices are merged into a * n columns, so one product
                 // transforms the whole slice. Code 1 transposes Y, unlike in
                 // drec_vv_slabs_times_matrix, where -1 does.
                 cck::mm(y, x, z, a, a, i64(a) * n, alpha, beta, code == 1 ? -1 : 1, 1, 1);
               });
}

// Z must not be the same record as X: slice j of Z is written before X is read again for the next
// j, so later sums would pick up transformed slices.
void drec_transform_dealt_index(const char* Z, const char* X, const char* Y, int n, int e,
                                double alpha, double beta) {
  const i64 S = i64(n) * e;
  MemDoubles buf(i64(n) * n + 2 * S);
  double* y = buf.data();
  double* z = y + i64(n) * n;
  double* x = z + S;
  cck::read_broadcast(Y, y, i64(n) * n);
  const slices zs{Z, S, n}, xs{X, S, n};
  for (int j = 0; j < n; ++j) {
    // Only the owner of j starts from beta Z; the others start from zero. Otherwise the old result
    // would be counted once per process in the reduction.
    if (drec_owns(j) && beta != 0.0) {
      zs.read(j, z);
      vec_scale(z, S, beta);
    } else {
      vec_fill(z, S, 0.0);
    }
    for (int i = 0; i < n; ++i) {
      if (!drec_owns(i)) continue;
      const double w = alpha * y[i + i64(n) * j];
      // A zero coefficient skips the read of a whole slice, which pays off for sparse Y.
      if (w == 0.0) continue;
      xs.read(i, x);
      vec_axpy(z, x, S, w);
    }
    // Collective for every j, so it must be reached even by processes that own neither j nor a
    // contributing i.
    cck::reduce(z, S, drec_owner(j));
    if (drec_owns(j)) zs.write(j, z);
  }
}

// All own slices are first folded into one full slice acc, weighted by y, and the partial sums are
// combined only afterwards. The number of reductions is thus n, one per sub-block, independent of
// how many slices were added.
void drec_contract_dealt_vector(const char* Z, const char* X, const char* y, int n, int e,
                                double alpha) {
  const i64 e2 = i64(e) * e, S = e2 * n;
  MemDoubles buf(n + 2 * S);
  double* v = buf.data();
  double* acc = v + n;
  double* x = acc + S;
  cck::read_broadcast(y, v, n);
  vec_fill(acc, S, 0.0);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, n}.read(i, x);
    vec_axpy(acc, x, S, alpha * v[i]);
  }
  for (int j = 0; j < n; ++j) {
    // Sub-block j of the sum becomes slice j of Z, so it is reduced straight onto the process that
    // stores it.
    cck::reduce(acc + j * e2, e2, drec_owner(j));
    if (drec_owns(j)) slices{Z, e2, n}.write(j, acc + j * e2);
  }
}

void drec_outer_product_dealt(const char* Z, const char* x, const char* y, int n, int a,
                              double alpha, double beta) {
  const i64 S = i64(n) * a;
  MemDoubles buf(n);
  cck::read_broadcast(y, buf.data(), n);
  const double* yv = buf.data();
  // Here x takes the place of the broadcast operand, and the null X with slice size 0 means no
  // distributed input is read. y is broadcast separately beforehand because the lambda needs y_j.
  local_update(Z, nullptr, x, S, n, S, 0, beta,
               [&](int j, double* z, const double*, const double* xv) {
                 // vec_axpy has no factor for the old value, so beta is applied, or z cleared,
                 // before the addition.
                 if (beta != 0.0) vec_scale(z, S, beta);
                 else vec_fill(z, S, 0.0);
                 vec_axpy(z, xv, S, alpha * yv[j]);
               });
}

void drec_symmetrize_own_pairs(const char* X, int n, int a, double lambda, double mu,
                               double* buf) {
  const i64 a2 = i64(a) * a;
  const slices xs{X, a2 * n, n};
  double* own = buf;
  double* other = buf + a2;
  double* keep = buf + 2 * a2;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // A pair split between two processes is skipped by both. With two processes, pair (2, 0) is
      // handled on process 0, while (1, 0) is left for the exchange in symmetrize_pairs_posted.
      if (!drec_owns(i) || !drec_owns(j)) continue;
      xs.read_part(i, j * a2, a2, own); // block (j, i)
      // A diagonal block is its own partner, so it is combined with itself in place and written
      // once.
      if (i == j) {
        mat_transpose_combine(own, own, a, lambda, mu);
        xs.write_part(i, j * a2, a2, own);
        continue;
      }
      xs.read_part(j, i * a2, a2, other); // block (i, j)
      // The first combination overwrites own, yet the second still needs its old values; without
      // this copy, other would be mixed with an already updated block.
      vec_copy(keep, own, a2);
      mat_transpose_combine(own, other, a, lambda, mu);
      mat_transpose_combine(other, keep, a, lambda, mu);
      xs.write_part(i, j * a2, a2, own);
      xs.write_part(j, i * a2, a2, other);
    }
}

namespace {

// X[a,b,j,i] <- lambda X[a,b,j,i] + mu X[b,a,i,j] for every pair j <= i (both
// from the old blocks). The pairs of one owner go first; the blocks whose
// partner lies with another process then move in posted exchanges, own block
// and partner's side by side in buf, one wait per batch of at most room
// blocks each way per process. buf holds max(2 room, 3) blocks of a x a.
void symmetrize_pairs_posted(const char* X, int n, int a, double lambda, double mu, double* buf,
                             i64 room) {
  const i64 a2 = i64(a) * a;
  const slices xs{X, a2 * n, n};
  drec_symmetrize_own_pairs(X, n, a, lambda, mu, buf);
  // One process owns every slice, so the local pass has already covered all pairs.
  if (run_state.nproc == 1) return;
  // Blocks in the open batch for every process, not just this one; these counts let all processes
  // agree on where a batch ends.
  std::vector<i64> count(static_cast<std::size_t>(run_state.nproc), 0);
  struct part { int slice, block; };
  std::vector<part> mine;
  auto finish = [&]() {
    // The wait comes first: the partner block must have arrived, and the own block must not change
    // while its send is pending.
    msg_complete_posted();
    for (std::size_t k = 0; k < mine.size(); ++k) {
      double* b = buf + 2 * a2 * static_cast<i64>(k);
      // Each side updates only its own block, from its old values and the transposed old partner,
      // so no result has to be sent back.
      mat_transpose_combine(b, b + a2, a, lambda, mu);
      xs.write_part(mine[k].slice, mine[k].block * a2, a2, b);
    }
    mine.clear();
    std::fill(count.begin(), count.end(), 0);
  };
  // Every process walks the same pairs and closes the batches at the same
  // places, so the k-th exchange between two owners is the same pair on both.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int oi = drec_owner(i), oj = drec_owner(j);
      if (oi == oj) continue;
      // Tested before the pair is counted, also by processes not involved in it. With room 1, two
      // processes and n = 3, pair (1, 0) fills the batch, (2, 0) has one owner and is skipped, and
      // (2, 1) closes the batch before being posted.
      if (count[oi] == room || count[oj] == room) finish();
      ++count[oi];
      ++count[oj];
      // Must stay after the counting: leaving earlier would make the counts differ between
      // processes and the batches fall out of step.
      if (oi != run_state.rank && oj != run_state.rank) continue;
      const bool has_i = oi == run_state.rank;
      // The owner of i holds block j of slice i, and the owner of j holds block i of slice j; each
      // side reads and later rewrites only its half.
      const part p = has_i ? part{i, j} : part{j, i};
      // The size of mine equals this process's count, which is below room at this point, so the
      // two blocks fit in 2 room. This requires room to be at least 1.
      double* b = buf + 2 * a2 * static_cast<i64>(mine.size());
      xs.read_part(p.slice, p.block * a2, a2, b);
      msg_post(b, a2, MSG_DOUBLE, has_i ? oj : oi, 's');
      msg_post(b + a2, a2, MSG_DOUBLE, has_i ? oj : oi, 'r');
      mine.push_back(p);
    }
  // Completes the last, possibly partly filled batch; without it those blocks would never be
  // updated.
  finish();
}

} // namespace

void drec_symmetrize_pairs(const char* X, int n, int a, int flag) {
  const cck::term_timers timers("vvoo   terms", "Xbaji");
  // Flag 0 averages each block with its transposed partner; other flags give 0 and 1, which
  // replaces the block by that partner.
  const double lambda = flag == 0 ? 0.5 : 0.0, mu = flag == 0 ? 0.5 : 1.0;
  // One exchange per batch: a work space of three blocks.
  MemDoubles buf(3 * i64(a) * a);
  // With room 1 the exchange itself needs two blocks; the third is the saved copy used in
  // drec_symmetrize_own_pairs.
  symmetrize_pairs_posted(X, n, a, lambda, mu, buf.data(), 1);
}

// A larger room means fewer waits at the price of a larger buf. All processes must pass the same
// room, or their batches would close at different pairs.
void drec_symmetrize_pairs_posted(const char* X, int n, int a, double* buf, std::int64_t room) {
  symmetrize_pairs_posted(X, n, a, 0.5, 0.5, buf, room);
}

} // namespace talvero
