// Residual, derivatives and Gauss-Newton fit of the packed-block model.
#include "analysis/mbf_fock/oos_packed_fit.hpp"

#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "analysis/mbf_fock/oos_packed_fit_blocks.hpp"
#include "analysis/mbf_fock/oos_trust_step.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Entries in a packed triangle of order n, and also the offset where column n starts: for n = 3 it
// gives 6, and the diagonal entries tri(p) + p fall at 0, 2 and 5.
i64 oos_packed_fit_tri(i64 n) { return n * (n + 1) / 2; }

// rp (packed n) += S S - I/4 for the dense symmetric S.
void add_square_minus_quarter(double* rp, const double* S, int n) {
  // The kernel sums both operand orders, so equal operands need the factor 0.5 to give S S once.
  oos_kron_add_sym_cols(rp, S, S, n, n, 0.5);
  for (i64 p = 0; p < n; ++p) rp[oos_packed_fit_tri(p) + p] -= 0.25;
}

// S_i = X_i + lambda Y_i for every block (dense, in place of X).
void shifted_blocks(double* X, const double* Y, const oos_kron_layout& L, double lambda) {
  // Blocks lie back to back, so one axpy covers them all. X is overwritten while Y survives, which
  // the derivative code relies on afterwards.
  vec_axpy(X, Y, L.sq[L.nblk], lambda);
}

} // namespace

// r holds, block by block, the packed diagonal blocks of X X - I/4, where the diagonal blocks of X
// are X_b + lambda Y_b and the off-diagonal ones come from Sylvester solves with P_j and P_i. With
// no blocks r is left untouched.
void oos_kron_residual(double* r, const double* P, const double* M, const int* off, int nblk,
                       double n_total) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  MemDoubles work(2 * nd + 2 * most);
  double* S = work.data();
  double* Y = S + nd;
  double* q = Y + nd;
  double* x = q + most;
  const oos_kron_diag s = oos_kron_diagonal_responses(S, Y, P, M, L, n_total);
  shifted_blocks(S, Y, L, s.lambda);
  vec_fill(r, L.len, 0.0);
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    for (int j = 0; j < i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0 || ni <= 0) continue;
      oos_kron_gather(q, M, L, j, i);
      oos_sylvester_solve(x, q, P + L.po[j], P + L.po[i], nj, ni);
      // One solved block x feeds two residual blocks: x x^T goes to block j and x^T x to block i,
      // so the loop over j < i covers the full matrix square.
      oos_kron_add_sym_rows(r + L.po[j], x, x, nj, ni, 0.5);
      oos_kron_add_sym_cols(r + L.po[i], x, x, nj, ni, 0.5);
    }
    add_square_minus_quarter(r + L.po[i], S + L.sq[i], ni);
  }
  // The derivative and every Jacobian column get this same scaling; changing it in one place alone
  // would make them inconsistent.
  oos_kron_halve_diagonals(r, L);
}

// Directional derivative of the residual along dP with M and n_total held fixed. It applies the
// product rule to each square, without forming the Jacobian.
void oos_kron_residual_deriv(double* out, const double* P, const double* dP, const double* M,
                             const int* off, int nblk, double n_total) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  MemDoubles work(4 * nd + 3 * most);
  double* S = work.data();
  double* Y = S + nd;
  double* dS = Y + nd;
  double* dY = dS + nd;
  double* q = dY + nd;
  double* x = q + most;
  double* dx = x + most;
  const oos_kron_diag s = oos_kron_diagonal_responses(S, Y, P, M, L, n_total);
  // Derivatives of the diagonal responses and of the multiplier.
  double tdX = 0.0, tdY = 0.0;
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    if (n <= 0) continue;
    const double* Pb = P + L.po[b];
    const double* dPb = dP + L.po[b];
    oos_kron_gather(q, M, L, b, b);
    oos_sylvester_solve_deriv(dS + L.sq[b], q, Pb, Pb, dPb, dPb, n, n);
    // Y_b is the response to an identity right-hand side, so its derivative reuses the same solve
    // with q = I.
    vec_fill(q, i64{n} * n, 0.0);
    oos_kron_add_identity(q, n, 1.0);
    oos_sylvester_solve_deriv(dY + L.sq[b], q, Pb, Pb, dPb, dPb, n, n);
    tdX += oos_kron_dense_trace(dS + L.sq[b], n);
    tdY += oos_kron_dense_trace(dY + L.sq[b], n);
  }
  // The total trace tr X + lambda tr Y is fixed, so its derivative must vanish. With tdX = 0.3,
  // tdY = -0.2, lambda = 0.5 and sum_Y = 2, dlambda is -(0.3 - 0.1)/2 = -0.1, and 0.3 - 0.1 - 0.2
  // = 0.
  const double dlambda = -(s.lambda * tdY + tdX) / s.sum_Y;
  shifted_blocks(S, Y, L, s.lambda);
  // Completes dS = dX + lambda dY + dlambda Y, the derivative of the shifted block.
  vec_axpy(dS, dY, nd, s.lambda);
  vec_axpy(dS, Y, nd, dlambda);
  vec_fill(out, L.len, 0.0);
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    for (int j = 0; j < i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0 || ni <= 0) continue;
      oos_kron_gather(q, M, L, j, i);
      oos_sylvester_solve(x, q, P + L.po[j], P + L.po[i], nj, ni);
      oos_sylvester_solve_deriv(dx, q, P + L.po[j], P + L.po[i], dP + L.po[j], dP + L.po[i], nj,
                                ni);
      // Factor 1 here, against 0.5 in the residual, because dx x^T + x dx^T are two distinct
      // terms.
      oos_kron_add_sym_rows(out + L.po[j], dx, x, nj, ni, 1.0);
      oos_kron_add_sym_cols(out + L.po[i], dx, x, nj, ni, 1.0);
    }
    oos_kron_add_sym_cols(out + L.po[i], dS + L.sq[i], S + L.sq[i], ni, ni, 1.0);
  }
  oos_kron_halve_diagonals(out, L);
}

// J is stored by columns of length len: column p is the derivative of the whole residual by packed
// parameter p of P, so entry (row, p) sits at p * len + row.
void oos_kron_jacobian(double* J, const double* P, const double* M, const int* off, int nblk,
                       double n_total) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 len = L.len, nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  // Dense Jacobians of the diagonal responses: block b's tri(n_b) vectors of
  // n_b^2 values; jd[b] their start.
  std::vector<i64> jd(static_cast<std::size_t>(L.nblk) + 1, 0);
  i64 cmost = 0;
  for (int b = 0; b < L.nblk; ++b) {
    // Each of the tri(n) parameters needs a full n by n response: a block with n = 3 takes 6 * 9 =
    // 54 values.
    jd[b + 1] = jd[b] + oos_packed_fit_tri(L.size(b)) * L.size(b) * L.size(b);
    cmost = std::max<i64>(cmost, oos_packed_fit_tri(L.size(b)));
  }
  const i64 nj_all = jd[L.nblk];
  MemDoubles work(2 * nd + 2 * nj_all + len + L.po[L.nblk] + 3 * most + 2 * cmost * most);
  double* S = work.data();
  double* Y = S + nd;
  double* JX = Y + nd;
  double* JY = JX + nj_all;
  double* dlam = JY + nj_all;
  double* Z = dlam + len;             // packed Y_i S_i + S_i Y_i per block
  double* q = Z + L.po[L.nblk];
  double* x = q + most;
  double* ds = x + most;
  double* JA = ds + most;
  double* JB = JA + cmost * most;

  const oos_kron_diag s = oos_kron_diagonal_responses(S, Y, P, M, L, n_total);
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    if (n <= 0) continue;
    const i64 a = i64{n} * n, c = oos_packed_fit_tri(n);
    const double* Pb = P + L.po[b];
    for (int which = 0; which < 2; ++which) {
      double* Jb = (which == 0 ? JX : JY) + jd[b];
      if (which == 0) {
        oos_kron_gather(q, M, L, b, b);
      } else {
        vec_fill(q, a, 0.0);
        oos_kron_add_identity(q, n, 1.0);
      }
      // Both operands are P_b: a parameter moves the left and the right one.
      oos_sylvester_solve_jacobian(x, JA, JB, q, Pb, Pb, n, n);
      vec_copy(Jb, JA, c * a);
      vec_axpy(Jb, JB, c * a, 1.0);
    }
    // A parameter of block b changes only that block's traces, yet the multiplier it moves is
    // shared by all blocks.
    for (i64 p = 0; p < c; ++p)
      dlam[L.po[b] + p] = -(oos_kron_dense_trace(JX + jd[b] + p * a, n) +
                            s.lambda * oos_kron_dense_trace(JY + jd[b] + p * a, n)) /
                          s.sum_Y;
  }
  // Z must be built from the shifted S, since the residual squares X + lambda Y and not X alone.
  shifted_blocks(S, Y, L, s.lambda);
  vec_fill(Z, L.po[L.nblk], 0.0);
  for (int b = 0; b < L.nblk; ++b)
    oos_kron_add_sym_cols(Z + L.po[b], Y + L.sq[b], S + L.sq[b], L.size(b), L.size(b), 1.0);

  vec_fill(J, len * len, 0.0);
  // The multiplier moves every diagonal block: d(S S) = dlambda (Y S + S Y).
  for (i64 p = 0; p < len; ++p) vec_axpy(J + p * len, Z, len, dlam[p]);
  // A block's own parameters move its responses X_bb and Y_bb.
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    const i64 a = i64{n} * n;
    for (i64 p = 0; p < oos_packed_fit_tri(n); ++p) {
      vec_copy(ds, JX + jd[b] + p * a, a);
      // Lambda is held fixed here; its own change already entered through dlam and Z, and adding
      // it again would count it twice.
      vec_axpy(ds, JY + jd[b] + p * a, a, s.lambda);
      oos_kron_add_sym_cols(J + (L.po[b] + p) * len + L.po[b], ds, S + L.sq[b], n, n, 1.0);
    }
  }
  // Pairs (j, i), j < i: X_ji moves with the parameters of P_j and of P_i.
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    for (int j = 0; j < i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0 || ni <= 0) continue;
      const i64 a = i64{nj} * ni;
      oos_kron_gather(q, M, L, j, i);
      oos_sylvester_solve_jacobian(x, JA, JB, q, P + L.po[j], P + L.po[i], nj, ni);
      // JA holds the derivatives by the left operand P_j and JB those by the right operand P_i.
      // Either one changes both residual blocks j and i, hence two additions per column.
      for (int side = 0; side < 2; ++side) {
        const int k = side == 0 ? j : i;
        const double* Jk = side == 0 ? JA : JB;
        for (i64 p = 0; p < oos_packed_fit_tri(L.size(k)); ++p) {
          double* col = J + (L.po[k] + p) * len;
          oos_kron_add_sym_rows(col + L.po[j], Jk + p * a, x, nj, ni, 1.0);
          oos_kron_add_sym_cols(col + L.po[i], Jk + p * a, x, nj, ni, 1.0);
        }
      }
    }
  }
  for (i64 p = 0; p < len; ++p) oos_kron_halve_diagonals(J + p * len, L);
}

// Returns 0 once the largest residual entry is at most tol, and 1 when maxit runs out or is not
// positive. P is updated in place, on the master only.
int oos_kron_fit_solve(double* P, const double* M, const int* off, int nblk, int maxit, int print,
                       double n_total, double tol) {
  if (maxit <= 0) return 1;
  oos_kron_require_offsets(off, nblk, "packed-block fit");
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  const int len = static_cast<int>(L.len);
  const bool master = run_state.master != 0;
  oos_gauss_newton_work w = oos_gauss_newton_take(len, 0);
  int it = 0;
  while (it < maxit) {
    double gmax = 0.0;
    run_master_only([&] {
      oos_kron_residual(w.r, P, M, off, nblk, n_total);
      // E is only printed and tested for being finite; convergence is decided by gmax, and no step
      // is rejected because E grew.
      const double E = 0.5 * vec_dot(w.r, w.r, len);
      gmax = vec_max_abs(w.r, len);
      if (!std::isfinite(E)) {
        std::printf("\npacked-block fit: the residual is not finite at iteration %d\n", it);
        std::fflush(stdout);
        run_abort();
      }
      if (print >= 0) {
        std::printf(" It=%4d: E=%16.12lf g=%13.10lf\n", it, E, gmax);
        std::fflush(stdout);
      }
    });
    // Reached after convergence: the residual above has then been evaluated and printed once more
    // for the final P, under a negative iteration number.
    if (it < 0) break;
    run_master_only([&] { oos_kron_jacobian(w.J, P, M, off, nblk, n_total); });
    oos_gauss_newton_step(w, len);
    if (master) {
      // A negative count signals convergence and must stay negative after the increment below. At
      // it = 0 this gives -2, then -1; using -it - 1 would return to 0 and go on iterating. At it
      // = 3 it gives -5, then -4.
      if (tol >= gmax) it = -it - 2;
      if (print > 0 && (it < 0 || it + 1 == maxit)) oos_gauss_newton_dump(w, len);
      // The step is added as it stands, so it must already carry its descent sign. It is applied
      // on the converged pass too.
      vec_axpy(P, w.step, len, 1.0);
    }
    // Only the master tests gmax, so the counter has to be shared before the increment for all
    // processes to leave the loop together.
    message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  oos_gauss_newton_give(w);
  return it < 0 ? 0 : 1;
}

} // namespace talvero
