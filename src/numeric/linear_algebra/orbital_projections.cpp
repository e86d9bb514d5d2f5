/*
 * Orthonormalises, projects, deflates, selects and completes sets of vectors that are stored end
 * to end. The orth_rec routines follow one path: the master takes one block of scratch, cuts it
 * into arrays and reads the records, each process enters the mat_mult calls, and the master writes
 * the result and gives the block back. The elementwise steps between the products touch data that
 * only the master holds, so they stay inside its branches. The other routines use no records and
 * work directly on the caller's arrays.
 */
#include "numeric/linear_algebra/orbital_projections.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_len_orbital_projections(i64 n) { return n * (n + 1) / 2; }
// A null base stays null, so a process that holds no block passes null for each array cut from it
// and not a small stray address.
double* at_orbital_projections(double* base, i64 offset) { return base ? base + offset : nullptr; }

} // namespace

void orth_rec_project_lowdin(const char* X_rec, const char* S_rec, int len, int m, int k) {
  if (m + k < 1) return;
  const i64 ll = len > 0 ? len : 0, mm = m > 0 ? m : 0, kk = k > 0 ? k : 0;
  // W takes S*X for the first m vectors and later results with k columns, hence the larger of the
  // two: m = 5, k = 2 needs 5*len.
  const i64 nv = mm + kk, wlen = ll * (mm > kk ? mm : kk);
  double* X = mem_take_doubles_master(nv * ll + wlen + packed_len_orbital_projections(ll) + packed_len_orbital_projections(kk) + kk * kk + kk +
                          mm * kk);
  double* W = at_orbital_projections(X, nv * ll);
  double* S = at_orbital_projections(W, wlen);
  double* M = at_orbital_projections(S, packed_len_orbital_projections(ll));
  double* U = at_orbital_projections(M, packed_len_orbital_projections(kk));
  double* lam = at_orbital_projections(U, kk * kk);
  double* Pm = at_orbital_projections(lam, kk);
  double* Xk = at_orbital_projections(X, mm * ll);
  if (run_state.master) {
    rec_read(S_rec, 0, S, packed_len_orbital_projections(ll) * 8);
    rec_read(X_rec, 0, X, nv * ll * 8);
  }
  if (m > 0) {
    // Project the last k off the first m (assumed S-orthonormal).
    mat_mult(S, X, W, len, len, m, 1.0, 0.0, 0, 1, 1);
    // Pm = (S X)^T X_k holds the m x k overlaps that the next product subtracts as X Pm. The
    // result is S-orthogonal to X only because X^T S X = I.
    mat_mult(W, Xk, Pm, m, len, k, 1.0, 0.0, -1, 1, 1);
    mat_mult(X, Pm, Xk, len, m, k, -1.0, 1.0, 1, 1, 1);
  }
  // Loewdin: X_k (X_k^T S X_k)^(-1/2).
  mat_mult(S, Xk, W, len, len, k, 1.0, 0.0, 0, 1, 1);
  // This overlap must come from the projected X_k, so S X_k is formed after the projection and not
  // before it.
  mat_mult(Xk, W, M, k, len, k, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(M, U, lam, k);
  // The factor is lam^(-1/4) because U U^T applies it twice: lam = 16 gives 0.5, and 0.5*0.5 =
  // 0.25 = 16^(-1/2). The projected vectors must be linearly independent, or an eigenvalue is zero
  // and has no inverse root.
  if (run_state.master) mat_scale_rows_pow(U, lam, k, k, 2);
  mat_mult(U, U, M, k, k, k, 1.0, 0.0, 1, -1, 0);
  mat_mult(Xk, M, W, len, k, k, 1.0, 0.0, 1, 0, 1);
  if (run_state.master) {
    // Xk was an input of the last product, so the result went to W and is copied over it now. The
    // first m vectors return to the record as they were read.
    vec_copy(Xk, W, kk * ll);
    rec_write(X_rec, 0, X, nv * ll * 8);
  }
  mem_give_master(X);
}

void orth_rec_complement_projector(record_name<double> S_rec, record_name<double> F_rec, record_name<double> X_rec,
                                   record_name<double> S_out, record_name<double> F_out, record_name<double> Q_out, int n,
                                   int m) {
  const i64 nn = n > 0 ? n : 0, mm = m > 0 ? m : 0, blk = nn * mm;
  // SX, FX and SX again back to back: [SX FX] and [FX SX] are then both
  // n x 2m matrices, so SX FX^T + FX SX^T is one symmetric product.
  double* SX = mem_take_doubles_master(3 * blk + blk + blk + nn * nn + 2 * packed_len_orbital_projections(nn) + packed_len_orbital_projections(mm));
  double* FX = at_orbital_projections(SX, blk);
  double* SX2 = at_orbital_projections(FX, blk);
  double* X = at_orbital_projections(SX2, blk);
  double* T = at_orbital_projections(X, blk);
  double* Q = at_orbital_projections(T, blk);
  double* S = at_orbital_projections(Q, nn * nn);
  double* F = at_orbital_projections(S, packed_len_orbital_projections(nn));
  double* G = at_orbital_projections(F, packed_len_orbital_projections(nn));
  if (run_state.master) {
    rec_read(S_rec, 0, S, packed_len_orbital_projections(nn) * 8);
    rec_read(F_rec, 0, F, packed_len_orbital_projections(nn) * 8);
    rec_read(X_rec, 0, X, blk * 8);
  }
  mat_mult(S, X, SX, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(X, SX, Q, n, m, n, -1.0, 0.0, 1, -1, 1);
  if (run_state.master) mat_add_diag_scalar(Q, n, 1, 1.0);
  // Overwrites S, so SX has to be complete before this line.
  mat_mult(SX, SX, S, n, m, n, -1.0, 1.0, 1, -1, 0);
  if (run_state.master) {
    rec_write(Q_out, 0, Q, nn * nn * 8);
    rec_write(S_out, 0, S, packed_len_orbital_projections(nn) * 8);
  }
  mat_mult(F, X, FX, n, n, m, 1.0, 0.0, 0, 1, 1);
  if (run_state.master) vec_copy(SX2, SX, blk);
  // Both factors run across array borders, so SX, FX and SX2 must stay adjacent in this order and
  // SX2 must be filled first. F is overwritten here, which is why FX was formed above.
  mat_mult(SX, FX, F, n, 2 * m, n, -1.0, 1.0, 1, -1, 0);
  mat_mult(X, FX, G, m, n, m, 1.0, 0.0, -1, 1, 0);
  mat_mult(SX, G, T, n, m, m, 1.0, 0.0, 1, 0, 1);
  mat_mult(T, SX, F, n, m, n, 1.0, 1.0, 1, -1, 0);
  if (run_state.master) rec_write(F_out, 0, F, packed_len_orbital_projections(nn) * 8);
  mem_give_master(SX);
}

void orth_rec_commutator_product(record_name<double> R_rec, record_name<double> X_rec, record_name<double> A_rec,
                                 record_name<double>, record_name<double> M_rec, record_name<double>, record_name<double>, int n,
                                 int m) {
  const i64 nn = n > 0 ? n : 0, mm = m > 0 ? m : 0, blk = nn * mm;
  double* X = mem_take_doubles_master(3 * blk + nn * nn + packed_len_orbital_projections(nn));
  double* AX = at_orbital_projections(X, blk); // A X, then M^T X
  double* R = at_orbital_projections(AX, blk);
  double* M = at_orbital_projections(R, blk);
  double* A = at_orbital_projections(M, nn * nn);
  if (run_state.master) {
    rec_read(X_rec, 0, X, blk * 8);
    rec_read(A_rec, 0, A, packed_len_orbital_projections(nn) * 8);
    rec_read(M_rec, 0, M, nn * nn * 8);
  }
  mat_mult(A, X, AX, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(M, AX, R, n, n, m, -1.0, 0.0, 1, 1, 1);
  // AX may be reused only now that A X has gone into R. The product above set R (beta = 0) and the
  // one below adds to it (beta = 1), so the two cannot change places.
  mat_mult(M, X, AX, n, n, m, 1.0, 0.0, -1, 1, 1);
  mat_mult(A, AX, R, n, n, m, -1.0, 1.0, 0, 1, 1);
  if (run_state.master) {
    rec_write(R_rec, 0, R, blk * 8);
    std::printf("%s:\n", R_rec.text);
    out_print_matrix(R, n, m, 0);
  }
  mem_give_master(X);
}

void orth_householder_metric(double* A, double* V, int len, int count, double x) {
  const i64 ll = len > 0 ? len : 0;
  double* w = mem_take_doubles(ll);
  for (i64 i = 0; i < count; ++i) {
    double* v = V + i * ll;
    for (i64 j = 0; j < i; ++j) {
      const double* u = V + j * ll;
      vec_axpy(v, u, ll, -vec_dot(u, v, ll));
    }
    const double r = std::sqrt(vec_dot(v, v, ll));
    // An exactly zero remainder leaves A untouched, and the zero vector subtracts nothing from
    // later ones.
    if (r == 0.0) continue;
    for (i64 p = 0; p < ll; ++p) v[p] /= r;
    mat_vec_mult(A, v, w, len, len, 0, 1.0, 0.0);
    const double t = vec_dot(v, w, ll);
    // With t = v^T A v, this shift lets a single rank-two update both remove v from A and put x in
    // its place. For len = 1, A = 5, v = 1, x = 2: w = 5 - 3.5 = 1.5 and A becomes 5 - 2*1.5 = 2.
    vec_axpy(w, v, ll, -(t + x) / 2.0);
    // Later directions are orthogonal to v, so their updates keep v as an eigenvector with
    // eigenvalue x.
    mat_rank_update(A, v, w, len, len, 0, -2.0, 1.0);
  }
  mem(w, 0, -1);
}

void eig_select_overlapping_last(const double* T, double* V, double* e, int n, int m) {
  if (m < 1 || n < 1) return;
  const i64 nn = n;
  double* val = mem_take_doubles(m);
  auto* idx = static_cast<int*>(mem(nullptr, static_cast<i64>(m) * 4, 1));
  for (int t = 0; t < m; ++t) {
    // A sum of squares is never below 0, so slots still at -1 are filled before a real weight is
    // replaced.
    val[t] = -1.0;
    idx[t] = -1;
  }
  for (int i = 0; i < n; ++i) {
    double wi = 0.0;
    for (int t = 0; t < m; ++t) {
      const double d = vec_dot(T + t * nn, V + i * nn, nn);
      wi += d * d;
    }
    // Replace the smallest slot value not above wi (the first of equals).
    int best = -1;
    // Weights 0.1, 0.9, 0.5 with m = 2 fill the slots as (0.1, 0.9), then 0.5 replaces 0.1 and
    // vectors 1 and 2 are kept. Between equal weights the later vector wins, because the test is
    // <=.
    for (int t = 0; t < m; ++t)
      if (val[t] <= wi && (best < 0 || val[t] < val[best])) best = t;
    if (best >= 0) {
      val[best] = wi;
      idx[best] = i;
    }
  }
  // Insertion sort of the chosen indices, ascending.
  for (int t = 1; t < m; ++t)
    for (int u = t; u > 0 && idx[u - 1] > idx[u]; --u) std::swap(idx[u - 1], idx[u]);
  // Runs from the top down: dst is at least idx[t] and so lies above the choices still to be
  // moved. Upwards, idx = (0, 1) with n = 3 would swap 0 with 1 and displace the second choice
  // before its turn.
  for (int t = m - 1; t >= 0; --t) {
    const int src = idx[t], dst = n - m + t;
    if (src < 0) continue; // slot never filled (NaN weights)
    vec_swap(V + src * nn, V + dst * nn, nn);
    if (e) std::swap(e[src], e[dst]);
  }
  mem(val, 0, -1);
}

void orth_complement_basis(double* U, const double* v, int n) {
  if (n < 1) return;
  const i64 nn = n;
  i64 p = 0;
  // Leaving out the unit vector at the largest |v| keeps the set independent, and each squared
  // remainder below is then at least 1/n in exact arithmetic.
  for (i64 i = 1; i < nn; ++i)
    if (std::fabs(v[i]) > std::fabs(v[p])) p = i;
  vec_fill(U, nn * nn, 0.0);
  vec_copy(U, v, nn);
  for (i64 k = 0, i = 1; k < nn; ++k)
    if (k != p) U[(i++) * nn + k] = 1.0;
  const double r0 = std::sqrt(vec_dot(U, U, nn));
  for (i64 q = 0; q < nn; ++q) U[q] /= r0;
  for (i64 i = 1; i < nn; ++i) {
    double* ui = U + i * nn;
    double r = vec_dot(ui, ui, nn);
    for (i64 j = 0; j < i; ++j) {
      const double* uj = U + j * nn;
      const double c = vec_dot(uj, ui, nn);
      vec_axpy(ui, uj, nn, -c);
      // uj has unit length, so removing the component c lowers the squared length by c*c and no
      // new dot product is needed. For v = (3, 4): c = 0.6, r = 1 - 0.36 = 0.64, and (0.64, -0.48)
      // scaled by 1.25 gives (0.8, -0.6).
      r -= c * c;
    }
    vec_scale(ui, nn, std::sqrt(1.0 / r));
  }
}

} // namespace talvero
