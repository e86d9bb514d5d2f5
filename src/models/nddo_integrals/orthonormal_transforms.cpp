#include "models/nddo_integrals/orthonormal_transforms.hpp"

#include "models/nddo_integrals/dense_helpers.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using nddo_dense::i64;

// C (packed n) = A^T B of two dense n x n matrices whose product is symmetric.
void packed_product(double* C, const double* A, bool ta, const double* B, bool tb, int n,
                    double alpha) {
  mat_mult_blocked(A, B, C, n, n, n, alpha, 0.0, ta ? -1 : 1, tb ? -1 : 1, 0);
}

// First column of process p's share of the dealt o-o products. A share of
// the columns [j0, j1) costs two full products of n w and two of j1 w (the
// stored triangle of the symmetric ones), so the split evens the integral of
// n + j over the shares: j = n (sqrt(1 + 3 p / P) - 1).
int dealt_first_column(int p, int P, int n) {
  if (p >= P) return n;
  const double j = n * (std::sqrt(1.0 + 3.0 * p / P) - 1.0);
  return std::clamp(static_cast<int>(std::lround(j)), 0, n);
}

// Packed columns [j0, j1) of a symmetric matrix from its rows < j1 of those
// columns (block j1 x (j1 - j0), column-major): one contiguous stretch.
void pack_columns(double* packed_stretch, const double* block, int j0, int j1) {
  double* out = packed_stretch;
  for (int j = j0; j < j1; ++j)
    for (int i = 0; i <= j; ++i) *out++ = block[i + i64{j1} * (j - j0)];
}

// The master's array of count doubles on every process: the master sends
// its own array (a broadcast leaves the root's buffer as it is), the others
// receive into copy.
const double* master_array_everywhere(const double* mine, MemDoubles& copy, i64 count) {
  double* at = run_state.master ? const_cast<double*>(mine) : copy.data();
  message_long(at, count, MSG_DOUBLE, 0, 'b');
  return at;
}

// Collective: F_oo = X H_oo X and R0_oo = Q diag(occ/2) Q with Q = S_oo X,
// each process forming its share of the columns with the serial kernel; the
// master receives the packed columns. H_oo, S_oo and C_oo are read on the
// master; half_occupations on every process.
void oo_products_dealt(double* F_oo, double* R0_oo, const double* H_oo, const double* S_oo,
                       const double* half, const double* C_oo, int n) {
  const int P = run_state.nproc, me = run_state.rank;
  const bool master = run_state.master;
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  MemDoubles X_copy(master ? 0 : nn), S_copy(master ? 0 : np), H_copy(master ? 0 : np);
  MemDoubles Q(nn), W(nn);
  const double* X = master_array_everywhere(C_oo, X_copy, nn);
  const double* S = master_array_everywhere(S_oo, S_copy, np);
  const double* H = master_array_everywhere(H_oo, H_copy, np);
  const int j0 = dealt_first_column(me, P, n), j1 = dealt_first_column(me + 1, P, n);
  const int w = j1 - j0;
  MemDoubles T(i64{n} * w), block(i64{j1} * w);
  // Q = S_oo X: the share's columns, then every share to every process.
  if (w > 0) mat_mult_blocked(S, X + i64{n} * j0, Q.data() + i64{n} * j0, n, n, w,
                              1.0, 0.0, 0, 1, 1);
  for (int p = 0; p < P; ++p) {
    const int q0 = dealt_first_column(p, P, n), q1 = dealt_first_column(p + 1, P, n);
    message_long(Q.data() + i64{n} * q0, i64{n} * (q1 - q0), MSG_DOUBLE, p, 'b');
  }
  // W = (Q diag(occ/2))^T: its first j1 columns are the rows < j1 of Q diag(occ/2).
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) W[j + i64{n} * i] = Q[i + i64{n} * j] * half[j];
  const i64 first = i64{j0} * (j0 + 1) / 2, length = i64{j1} * (j1 + 1) / 2 - first;
  MemDoubles mine(2 * length);
  if (w > 0) {
    mat_mult_blocked(W.data(), Q.data() + i64{n} * j0, block.data(), j1, n, w, 1.0, 0.0, -1, 1, 1);
    pack_columns(mine.data(), block.data(), j0, j1);
    // F_oo = X^T (H_oo X).
    mat_mult_blocked(H, X + i64{n} * j0, T.data(), n, n, w, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(X, T.data(), block.data(), j1, n, w, 1.0, 0.0, -1, 1, 1);
    pack_columns(mine.data() + length, block.data(), j0, j1);
  }
  if (!master) {
    message_long(mine.data(), 2 * length, MSG_DOUBLE, 0, 's');
    return;
  }
  std::copy(mine.data(), mine.data() + length, R0_oo + first);
  std::copy(mine.data() + length, mine.data() + 2 * length, F_oo + first);
  for (int p = 1; p < P; ++p) {
    const int q0 = dealt_first_column(p, P, n), q1 = dealt_first_column(p + 1, P, n);
    const i64 at = i64{q0} * (q0 + 1) / 2, count = i64{q1} * (q1 + 1) / 2 - at;
    MemDoubles theirs(2 * count);
    message_long(theirs.data(), 2 * count, MSG_DOUBLE, p, 'r');
    std::copy(theirs.data(), theirs.data() + count, R0_oo + at);
    std::copy(theirs.data() + count, theirs.data() + 2 * count, F_oo + at);
  }
}

} // namespace

void nddo_to_orthonormal_basis(double* Hp, double* R0, const double* S, const double* H,
                               const double* occupations, const double* C, int n) {
  MemDoubles A(i64{n} * n), B(i64{n} * n);
  // H' = C^T (H C).
  mat_mult_blocked(H, C, A.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  packed_product(Hp, C, true, A.data(), false, n, 1.0);
  // R0 = (1/2) (C^T S) N (S C).
  mat_mult_blocked(S, C, B.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) A[i + i64{n} * j] = B[i + i64{n} * j] * occupations[i];
  packed_product(R0, B.data(), true, A.data(), false, n, 0.5);
}

void nddo_from_orthonormal_basis(double* P_ao, const double* S, const double* O, double* G,
                                 const double* C, const double* P, const double* R,
                                 const double* Z, int n) {
  MemDoubles A(i64{n} * n), B(i64{n} * n);
  mat_mult_blocked(C, P, A.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
  packed_product(P_ao, A.data(), false, C, true, n, 1.0);
  mat_mult_blocked(O, A.data(), G, n, n, n, 2.0, 0.0, 0, 1, 1);
  mat_mult_blocked(S, C, B.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(B.data(), Z, A.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
  mat_mult_blocked(A.data(), R, G, n, n, n, 2.0, 1.0, 1, 0, 1);
}

void nddo_congruence_transform(double* A, const double* Q, int n) {
  MemDoubles T(i64{n} * n);
  mat_mult_blocked(A, Q, T.data(), n, n, n, 1.0, 0.0, 0, 1, 1);
  packed_product(A, Q, true, T.data(), false, n, 1.0);
}

void nddo_back_transform_grad(double* P, const double* H, const double* C, double* G, int n) {
  MemDoubles A(i64{n} * n);
  mat_mult_blocked(C, P, A.data(), n, n, n, 1.0, 0.0, 1, 0, 1);
  packed_product(P, A.data(), false, C, true, n, 1.0);
  mat_mult_blocked(H, A.data(), G, n, n, n, 2.0, 1.0, 0, 1, 1);
}

void nddo_to_orthonormal_blocks_mpi(double* F_oo, double* F_vo, double* F_vv, double* R0_oo,
                                    const double* H_oo, const double* H_vo, const double* H_vv,
                                    const double* S_oo, const double* half_occupations,
                                    const double* C_oo, const double* C_ov, const double* C_vv,
                                    int n_o, int n_v) {
  const bool master = run_state.master;
  const int no = n_o, nv = std::max(n_v, 0);
  double* Q = mem_take_doubles_master(std::max<i64>(i64{no} * no, 1));
  double* T = mem_take_doubles_master(std::max<i64>(i64{no} * std::max(no, nv), 1));
  if (run_state.nproc > 1) {
    oo_products_dealt(F_oo, R0_oo, H_oo, S_oo, half_occupations, C_oo, no);
  } else {
    // R = S_oo X (symmetric, = S_oo^(1/2)); R0_oo = R diag(occ/2) R.
    mat_mult(S_oo, C_oo, Q, no, no, no, 1.0, 0.0, 0, 1, 1);
    if (master)
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < no; ++i) T[i + i64{no} * j] = Q[i + i64{no} * j] * half_occupations[j];
    mat_mult(T, Q, R0_oo, no, no, no, 1.0, 0.0, 1, 1, 0);
    // F_oo = X H_oo X.
    mat_mult(H_oo, C_oo, T, no, no, no, 1.0, 0.0, 0, 1, 1);
    mat_mult(C_oo, T, F_oo, no, no, no, 1.0, 0.0, -1, 1, 0);
  }
  if (nv >= 1) {
    double* A = mem_take_doubles_master(i64{nv} * no);
    double* B = mem_take_doubles_master(i64{nv} * no);
    double* Tv = mem_take_doubles_master(i64{nv} * nv);
    // F_vv = C_vv^T H_vv C_vv.
    mat_mult(H_vv, C_vv, Tv, nv, nv, nv, 1.0, 0.0, 0, 1, 1);
    mat_mult(C_vv, Tv, F_vv, nv, nv, nv, 1.0, 0.0, -1, 1, 0);
    // A = C_vv^T H_vo, B = C_ov^T H_oo (both n_v x n_o).
    mat_mult(C_vv, H_vo, A, nv, nv, no, 1.0, 0.0, -1, 1, 1);
    mat_mult(C_ov, H_oo, B, nv, no, no, 1.0, 0.0, -1, 0, 1);
    if (master)
      for (i64 k = 0; k < i64{nv} * no; ++k) A[k] += 0.5 * B[k];
    // F_vv += A C_ov + C_ov^T A^T (the symmetric sum, formed in Tv).
    mat_mult(A, C_ov, Tv, nv, no, nv, 1.0, 0.0, 1, 1, 1);
    if (master) {
      for (int i = 0; i < nv; ++i)
        for (int j = 0; j <= i; ++j)
          F_vv[i64{i} * (i + 1) / 2 + j] += Tv[i + i64{nv} * j] + Tv[j + i64{nv} * i];
      for (i64 k = 0; k < i64{nv} * no; ++k) A[k] += 0.5 * B[k];
    }
    // F_vo = A X.
    mat_mult(A, C_oo, F_vo, nv, no, no, 1.0, 0.0, 1, 1, 1);
    if (master) {
      std::printf("Foo:\n");
      out_print_matrix(F_oo, no, 0, 0);
      std::printf("Fvo:\n");
      out_print_matrix(F_vo, nv, no, 0);
      std::printf("Fvv:\n");
      out_print_matrix(F_vv, nv, 0, 0);
      std::printf("Doo:\n");
      out_print_matrix(R0_oo, no, 0, 0);
      std::fflush(stdout);
    }
    mem_give_master(A);
  }
  mem_give_master(Q);
}

} // namespace talvero
