// Block bookkeeping of the packed-block fit.
#include "analysis/mbf_fock/oos_packed_fit_blocks.hpp"

#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {
using i64 = std::int64_t;
// Doubles as a row start: element (p, q) with q <= p sits at tri(p) + q, so (2, 1) is at 3 + 1 =
// 4.
i64 tri(i64 n) { return n * (n + 1) / 2; }
} // namespace

// Running sums give each block its start among the packed parameters and in the dense areas: off =
// {0, 2, 5} yields po = {0, 3, 9}, sq = {0, 4, 13}, len = 9 and N = 5. The layout keeps the
// pointer off, so the caller's array has to outlive it; with nblk <= 0 the array is not read.
oos_kron_layout oos_kron_make_layout(const int* off, int nblk) {
  oos_kron_layout L;
  L.off = off;
  L.nblk = nblk > 0 ? nblk : 0;
  L.N = L.nblk > 0 ? off[L.nblk] : 0;
  L.po.assign(static_cast<std::size_t>(L.nblk) + 1, 0);
  L.sq.assign(static_cast<std::size_t>(L.nblk) + 1, 0);
  for (int b = 0; b < L.nblk; ++b) {
    const i64 n = L.size(b);
    L.po[b + 1] = L.po[b] + tri(n);
    L.sq[b + 1] = L.sq[b] + n * n;
  }
  L.len = L.po[L.nblk];
  return L;
}

std::int64_t oos_kron_largest_block(const oos_kron_layout& L) {
  i64 n = 0;
  for (int b = 0; b < L.nblk; ++b) n = std::max<i64>(n, L.size(b));
  return n * n;
}

void oos_kron_require_offsets(const int* off, int nblk, const char* who) {
  bool ok = nblk >= 1 && off != nullptr && off[0] == 0;
  // Equal neighbouring offsets pass, so a block may be empty; the solver loops therefore skip
  // blocks of size zero.
  for (int b = 0; ok && b < nblk; ++b) ok = off[b + 1] >= off[b];
  if (ok && off[nblk] > 0) return;
  if (run_state.master) {
    std::printf("\n%s: unusable block offsets (%d blocks)\n", who, nblk);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The last argument of the shared copy routine picks the direction, 1 from packed to dense and 0
// back.
void oos_kron_gather(double* buf, const double* A, const oos_kron_layout& L, int j, int i) {
  mat_block_copy(const_cast<double*>(A), buf, L.N, L.N, 0, L.off[j], L.off[i], L.size(j),
                 L.size(i), 1);
}

void oos_kron_scatter(double* A, const double* buf, const oos_kron_layout& L, int j, int i) {
  mat_block_copy(A, const_cast<double*>(buf), L.N, L.N, 0, L.off[j], L.off[i], L.size(j),
                 L.size(i), 0);
}

double oos_kron_dense_trace(const double* A, int n) {
  double t = 0.0;
  for (i64 p = 0; p < n; ++p) t += A[p * n + p];
  return t;
}

void oos_kron_add_identity(double* A, int n, double a) {
  for (i64 p = 0; p < n; ++p) A[p * n + p] += a;
}

oos_kron_diag oos_kron_diagonal_responses(double* Xd, double* Yd, const double* P,
                                          const double* M, const oos_kron_layout& L,
                                          double n_total) {
  oos_kron_diag s;
  MemDoubles q(oos_kron_largest_block(L));
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    if (n <= 0) continue;
    const double* Pb = P + L.po[b];
    // q serves twice: it holds the identity for the Y solve and is then overwritten with M_bb for
    // the X solve.
    vec_fill(q.data(), i64{n} * n, 0.0);
    oos_kron_add_identity(q.data(), n, 1.0);
    oos_sylvester_solve(Yd + L.sq[b], q.data(), Pb, Pb, n, n);
    s.sum_Y += oos_kron_dense_trace(Yd + L.sq[b], n);
    if (M) {
      oos_kron_gather(q.data(), M, L, b, b);
      oos_sylvester_solve(Xd + L.sq[b], q.data(), Pb, Pb, n, n);
      s.sum_X += oos_kron_dense_trace(Xd + L.sq[b], n) + 0.5 * n;
    }
  }
  // For one 1 x 1 block with P = -1, M = 0.2 and n_total = 1: Y = 0.5, X = 0.1, sum_X = 0.6, so
  // lambda = 0.4 / 0.5 = 0.8 and X + lambda Y + 1/2 = 1, the target.
  if (M) s.lambda = (n_total - s.sum_X) / s.sum_Y;
  // sum_Y needs its own test because without M lambda stays 0 and passes as finite.
  if (s.sum_Y == 0.0 || !std::isfinite(s.lambda)) {
    std::printf("\npacked-block fit: no trace multiplier (%d blocks, identity-response trace "
                "%g, target %g)\n",
                L.nblk, s.sum_Y, n_total);
    std::fflush(stdout);
    run_abort();
  }
  return s;
}

// When A and B are the same matrix both terms coincide, so f = 0.5 adds A A^T once.
void oos_kron_add_sym_rows(double* rp, const double* A, const double* B, int m, int n, double f) {
  for (i64 p = 0; p < m; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double s = 0.0;
      for (i64 l = 0; l < n; ++l) s += A[l * m + p] * B[l * m + q] + B[l * m + p] * A[l * m + q];
      rp[tri(p) + q] += f * s;
    }
}

void oos_kron_add_sym_cols(double* rp, const double* A, const double* B, int m, int n, double f) {
  for (i64 p = 0; p < n; ++p)
    for (i64 q = 0; q <= p; ++q) {
      const double* ap = A + p * m;
      const double* aq = A + q * m;
      const double* bp = B + p * m;
      const double* bq = B + q * m;
      double s = 0.0;
      for (i64 k = 0; k < m; ++k) s += ap[k] * bq[k] + bp[k] * aq[k];
      rp[tri(p) + q] += f * s;
    }
}

// A 2 x 2 block stored as (4, 1, 6) becomes (2, 1, 3).
void oos_kron_halve_diagonals(double* r, const oos_kron_layout& L) {
  for (int b = 0; b < L.nblk; ++b) mat_packed_scale_diag(r + L.po[b], L.size(b), 0.5);
}

} // namespace talvero
