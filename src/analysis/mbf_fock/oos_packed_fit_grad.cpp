// Gradients of the packed-block model density by its parameters and by the
// input matrix, through the fit.
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"

#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_blocks.hpp"
#include "analysis/mbf_fock/oos_trust_step.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 oos_packed_fit_grad_tri(i64 n) { return n * (n + 1) / 2; }

// The dense symmetric n x n matrix of a packed triangle.
void unpack_block(double* A, const double* p, int n) {
  for (i64 r = 0; r < n; ++r)
    for (i64 c = 0; c <= r; ++c) A[c * n + r] = A[r * n + c] = p[oos_packed_fit_grad_tri(r) + c];
}

// c_W = sum_i <Y_ii, W_ii> / sum tr Y_ii; q is scratch of one block.
double trace_weight(const double* Y, const double* W, double* q, const oos_kron_layout& L,
                    double sum_Y) {
  double s = 0.0;
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    if (n <= 0) continue;
    oos_kron_gather(q, W, L, b, b);
    // Both operands are full dense squares, so the plain dot product counts each off-diagonal pair
    // twice, as the matrix inner product requires.
    s += vec_dot(Y + L.sq[b], q, i64{n} * n);
  }
  return s / sum_Y;
}

// Block pair (j, i) of the packed G += buf; t is scratch of the block's size.
void add_block(double* G, const double* buf, double* t, const oos_kron_layout& L, int j, int i) {
  // Scatter overwrites its target, hence the read, add and write back. For j == i it stores just
  // the lower triangle, so buf has to be symmetric there.
  oos_kron_gather(t, G, L, j, i);
  vec_axpy(t, buf, i64{L.size(j)} * L.size(i), 1.0);
  oos_kron_scatter(G, t, L, j, i);
}

// Absolute floor for the case where the largest eigenvalue is itself tiny or zero; a purely
// relative floor would shrink to zero with it.
constexpr double pinv_floor_small = 2.117582368135751e-22; // 2^-72
constexpr double pinv_floor_scale = 1.4551915228366852e-11; // 2^-36

} // namespace

// Each block pair goes through one adjoint solve that adds to the gradients of both P_j and P_i. A
// block of g is therefore complete only after the whole pair loop, which is why g is zeroed first
// and converted to packed parameters last.
void oos_kron_density_dot_param_grad(double* g, const double* P, const double* W,
                                     const double* M, const int* off, int nblk, double n_total) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  MemDoubles work(2 * nd + 2 * most);
  double* X = work.data();
  double* Y = X + nd;
  double* q = Y + nd;
  double* w = q + most;
  const oos_kron_diag s = oos_kron_diagonal_responses(X, Y, P, M, L, n_total);
  const double cW = trace_weight(Y, W, q, L, s.sum_Y);
  vec_fill(g, L.len, 0.0);
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    if (ni <= 0) continue;
    const double* Pi = P + L.po[i];
    for (int j = 0; j < i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0) continue;
      oos_kron_gather(q, M, L, j, i);
      oos_kron_gather(w, W, L, j, i);
      vec_scale(w, i64{nj} * ni, 2.0); // the transposed block (i, j)
      oos_sylvester_solve_adjoint(g + L.po[j], g + L.po[i], q, w, P + L.po[j], Pi, nj, ni);
    }
    // X_ii + lambda Y_ii = S_ii(M_ii + lambda I); lambda moves with P by a
    // change that the shift of W by c_W I accounts for.
    oos_kron_gather(q, M, L, i, i);
    oos_kron_add_identity(q, ni, s.lambda);
    oos_kron_gather(w, W, L, i, i);
    oos_kron_add_identity(w, ni, -cW);
    // P_i stands on both sides of the diagonal equation, so both contributions go into the same
    // block of g.
    oos_sylvester_solve_adjoint(g + L.po[i], g + L.po[i], q, w, Pi, Pi, ni, ni);
  }
  // Entry gradients to packed-parameter gradients.
  for (int b = 0; b < L.nblk; ++b) {
    // Halving the diagonal and then doubling everything leaves diagonal entries unchanged and
    // doubles the off-diagonal ones: (a, b, c) of a 2 x 2 block becomes (a, 2b, c).
    mat_packed_scale_diag(g + L.po[b], L.size(b), 0.5);
    vec_scale(g + L.po[b], oos_packed_fit_grad_tri(L.size(b)), 2.0);
  }
}

// The solve is its own adjoint for symmetric P blocks, so applying it to W instead of to dM yields
// the gradient directly. For a single 1 x 1 block c_W equals W and G is 0: the fixed trace pins
// the only density element whatever M is.
void oos_kron_density_dot_matrix_grad(double* G, const double* W, const double* P,
                                      const int* off, int nblk) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  MemDoubles work(nd + 2 * most);
  double* Y = work.data();
  double* q = Y + nd;
  double* x = q + most;
  // The density is linear in M, so neither M nor lambda enters; the null M skips the X solves and
  // leaves the zero target unused.
  const oos_kron_diag s = oos_kron_diagonal_responses(nullptr, Y, P, nullptr, L, 0.0);
  const double cW = trace_weight(Y, W, q, L, s.sum_Y);
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    if (ni <= 0) continue;
    for (int j = 0; j <= i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0) continue;
      oos_kron_gather(q, W, L, j, i);
      if (j == i) oos_kron_add_identity(q, ni, -cW);
      oos_sylvester_solve(x, q, P + L.po[j], P + L.po[i], nj, ni);
      oos_kron_scatter(G, x, L, j, i);
    }
  }
}

// Works backwards through the residual: the multipliers are turned into weights on the model
// density blocks, and the adjoint solves carry those weights to M. The first loop has to finish
// before the second, since the shift c_L sums over all blocks and enters each diagonal one.
void oos_kron_residual_matrix_adjoint(double* G, const double* M, const double* lam,
                                      const double* P, const int* off, int nblk, double n_total) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  if (L.nblk < 1) return;
  const i64 nd = L.sq[L.nblk], most = oos_kron_largest_block(L);
  MemDoubles work(3 * nd + 4 * most);
  double* S = work.data();
  double* Y = S + nd;
  double* Lam = Y + nd;
  double* q = Lam + nd;
  double* x = q + most;
  double* t = x + most;
  double* u = t + most;
  const oos_kron_diag s = oos_kron_diagonal_responses(S, Y, P, M, L, n_total);
  // From here S holds S_b = X_bb + lambda Y_bb, the form in which the diagonal blocks enter the
  // residual.
  vec_axpy(S, Y, nd, s.lambda);
  double cL = 0.0;
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    if (n <= 0) continue;
    unpack_block(Lam + L.sq[b], lam + L.po[b], n);
    mat_mult_blocked(Lam + L.sq[b], S + L.sq[b], t, n, n, n, 1.0, 0.0, 1, 1, 1);
    // Y is symmetric, so the dot product with Lam S equals that with its symmetric part and no
    // symmetrising is needed here.
    cL += vec_dot(Y + L.sq[b], t, i64{n} * n);
  }
  cL /= s.sum_Y;
  for (int i = 0; i < L.nblk; ++i) {
    const int ni = L.size(i);
    if (ni <= 0) continue;
    const double* Li = Lam + L.sq[i];
    for (int j = 0; j < i; ++j) {
      const int nj = L.size(j);
      if (nj <= 0) continue;
      // dr pairs with dX_ji through (Lam_j X + X Lam_i)/2 in each copy.
      oos_kron_gather(q, M, L, j, i);
      oos_sylvester_solve(x, q, P + L.po[j], P + L.po[i], nj, ni);
      mat_mult_blocked(Lam + L.sq[j], x, t, nj, nj, ni, 0.5, 0.0, 1, 1, 1);
      // Adds to the first product (factor 1.0 on t). x must stay intact up to here; the next solve
      // reuses it for the result.
      mat_mult_blocked(x, Li, t, nj, ni, ni, 0.5, 1.0, 1, 1, 1);
      oos_sylvester_solve(x, t, P + L.po[j], P + L.po[i], nj, ni);
      add_block(G, x, u, L, j, i);
    }
    // B_i = (Lam_i S_i + S_i Lam_i)/2, shifted by c_L I for the multiplier.
    const double* Si = S + L.sq[i];
    mat_mult_blocked(Li, Si, t, ni, ni, ni, 1.0, 0.0, 1, 1, 1);
    // Lam_i and S_i are symmetric, so the transpose of their product is S_i Lam_i and averaging in
    // place gives B_i.
    mat_transpose_combine(t, t, ni, 0.5, 0.5);
    oos_kron_add_identity(t, ni, -cL);
    oos_sylvester_solve(x, t, P + L.po[i], P + L.po[i], ni, ni);
    add_block(G, x, u, L, i, i);
  }
}

// Off-diagonal entries count twice in the norm, hence the factors 2 and 4. For a 2 x 2 block (0.7,
// 0.1, 0.5) and w = 1, the deviations are (0.2, 0.1, 0), E grows by 0.04 + 0.02 = 0.06 and g =
// (0.4, 0.4, 0).
void oos_kron_block_penalty(double* E, double* g, const double* A, const int* off, int nblk,
                            double w) {
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  double e = 0.0;
  for (int b = 0; b < L.nblk; ++b) {
    const int n = L.size(b);
    const double* a = A + L.po[b];
    double* gb = g + L.po[b];
    for (i64 p = 0; p < n; ++p)
      for (i64 c = 0; c <= p; ++c) {
        const double t = a[oos_packed_fit_grad_tri(p) + c] - (c == p ? 0.5 : 0.0);
        e += (c == p ? 1.0 : 2.0) * t * t;
        gb[oos_packed_fit_grad_tri(p) + c] = (c == p ? 2.0 : 4.0) * w * t;
      }
  }
  *E += w * e;
}

// Avoids forming dP/dM: with g = dL/dP + g0, the multipliers lam = -J (J^T J)^+ g are computed
// once, and the total derivative is the explicit one at fixed P plus the adjoint of the residual
// applied to lam.
void oos_kron_fit_matrix_grad(double* G, const double* P, const double* g0, const double* W,
                              const double* M, const int* off, double n_total, int nblk) {
  oos_kron_require_offsets(off, nblk, "packed-block fit gradient");
  const oos_kron_layout L = oos_kron_make_layout(off, nblk);
  const int len = static_cast<int>(L.len);
  const bool master = run_state.master != 0;
  oos_gauss_newton_work w = oos_gauss_newton_take(len, 0);
  if (master) {
    oos_kron_jacobian(w.J, P, M, off, nblk, n_total);
    oos_kron_density_dot_param_grad(w.g, P, W, M, off, nblk, n_total);
    if (g0) vec_axpy(w.g, g0, len, 1.0);
  }
  // Called by every process, so it stays outside the master branches, as does the matrix product
  // below. The master still needs w.J and w.g afterwards.
  oos_normal_matrix_eigen(w, len);
  if (master) {
    // Reads the largest eigenvalue from the last place, which relies on ascending order in w.h.
    const double hmax = std::fabs(w.h[len - 1]);
    const double f = hmax < pinv_floor_scale ? pinv_floor_small : pinv_floor_scale * hmax;
    // Raising small values to f keeps the scaling finite for a zero eigenvalue. The later test for
    // null directions has to use w.h, because a raised w.hp equals f and would no longer count as
    // below it.
    for (int k = 0; k < len; ++k) w.hp[k] = std::fabs(w.h[k]) < f ? f : w.h[k];
    mat_scale_rows_pow(w.V, w.hp, len, len, 1);
    // A floored direction is (numerically) a null direction of J: taken
    // with 1/f it would only amplify rounding into the multipliers, so the
    // pseudo-inverse leaves it out.
    for (int k = 0; k < len; ++k)
      if (std::fabs(w.h[k]) < f) vec_fill(w.V + static_cast<i64>(k) * len, len, 0.0);
  }
  // (J^T J)^+ = sum_k v_k v_k^T / |h'_k|, packed.
  mat_mult(w.V, w.V, w.H, len, len, len, 1.0, 0.0, 1, -1, 0);
  if (master) {
    // The factor -1 puts the minus sign of dP into step, so J times step, stored in w.r, is
    // already lam with its sign.
    mat_vec_mult(w.H, w.g, w.step, len, 0, 0, -1.0, 0.0);
    mat_vec_mult(w.J, w.step, w.r, len, len, 1, 1.0, 0.0);
    // This call overwrites G and the next one adds to it; in the reverse order the multiplier part
    // would be lost.
    oos_kron_density_dot_matrix_grad(G, W, P, off, nblk);
    oos_kron_residual_matrix_adjoint(G, M, w.r, P, off, nblk, n_total);
  }
  oos_gauss_newton_give(w);
}

} // namespace talvero
