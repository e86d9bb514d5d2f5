// Normalised-orbital objectives, gradients and Hessian-vector products.
#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_rotations/mbfx_sparsity_penalty.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Carves consecutive pieces of one master-only area (null elsewhere).
struct NobjCarver {
  // Null on every process but the master, and take() then leaves it null, so the pieces carved
  // there are null too. The sizes taken must add up to the size asked of mem_take_doubles_master,
  // so adding a work array means changing both places.
  double* at;
  double* take(i64 n) {
    double* p = at;
    if (at) at += n;
    return p;
  }
};

// Each pair k > l counts once, since the packed triangle holds just one of (k, l) and (l, k). The
// callers zero the diagonal first, which makes this the sum over k > l.
double nobj_packed_squares(const double* P, int n) {
  double s = 0.0;
  for (i64 k = 0; k < i64{n} * (n + 1) / 2; ++k) s += P[k] * P[k];
  return s;
}

// Diagonal element (k, k) sits at k(k+1)/2 + k = k(k+3)/2, that is at 0, 2 and 5 for k = 0, 1, 2.
double nobj_packed_trace(const double* P, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += P[i64{k} * (k + 3) / 2];
  return s;
}

// Master: Xt = the normalised columns of X, nrm2 their squared norms.
void nobj_normalise(double* Xt, double* nrm2, const double* X, int N, int n) {
  // A zero column would give r = 1/0 and non-finite entries that spread through the later
  // products, so the columns passed in must be nonzero. The squared norms are kept for the
  // chain-rule helpers.
  for (int k = 0; k < n; ++k) {
    const double* x = X + i64{k} * N;
    nrm2[k] = vec_dot(x, x, N);
    const double r = 1.0 / std::sqrt(nrm2[k]);
    for (int q = 0; q < N; ++q) Xt[i64{k} * N + q] = x[q] * r;
  }
}

// Master: Vt_k = v_k/|x_k| - xt_k (x_k . v_k)/|x_k|^2, the change of the
// normalised column along v_k.
void nobj_tilde_direction(double* Vt, const double* X, const double* V, const double* Xt,
                          const double* nrm2, int N, int n) {
  // The result is orthogonal to xt_k, because the part of v_k along x_k changes the length and not
  // the direction. With x = (2, 0) and v = (3, 4): r = 2, q = 6/4 = 1.5, xt = (1, 0), so Vt = (1.5
  // - 1.5, 2) = (0, 2).
  for (int k = 0; k < n; ++k) {
    const i64 o = i64{k} * N;
    const double r = std::sqrt(nrm2[k]), q = vec_dot(X + o, V + o, N) / nrm2[k];
    for (int p = 0; p < N; ++p) Vt[o + p] = V[o + p] / r - Xt[o + p] * q;
  }
}

// Master: the gradient by the raw coefficients from the gradient Gt by the
// normalised columns: G_k = (I - xt xt^T) Gt_k/|x_k|.
void nobj_chain_gradient(double* G, const double* Gt, const double* Xt, const double* nrm2, int N,
                         int n) {
  // The column is scaled first and the projection then works on the scaled values. With x = (2, 0)
  // and Gt = (3, 4) it becomes (1.5, 2), q = 1.5, and the result (0, 2) has no part along x.
  for (int k = 0; k < n; ++k) {
    const i64 o = i64{k} * N;
    const double r = std::sqrt(nrm2[k]);
    for (int p = 0; p < N; ++p) G[o + p] = Gt[o + p] / r;
    const double q = vec_dot(Xt + o, G + o, N);
    for (int p = 0; p < N; ++p) G[o + p] -= Xt[o + p] * q;
  }
}

// Master: the Hessian-vector product by the raw coefficients from Gt and
// its change Ht by the normalised columns; Gt is overwritten (work).
void nobj_chain_hessvec(double* H, double* Gt, const double* Ht, const double* X, const double* V,
                        const double* Xt, const double* Vt, const double* nrm2, int N, int n) {
  // Differentiates the two steps of nobj_chain_gradient in turn: the division by |x_k|, whose own
  // change brings the -G xv term, then the projection, whose change brings terms along Vt and Xt.
  // Gt must therefore hold the complete gradient, although only H is wanted.
  for (int k = 0; k < n; ++k) {
    const i64 o = i64{k} * N;
    const double r = std::sqrt(nrm2[k]), xv = vec_dot(X + o, V + o, N) / nrm2[k];
    double* G = Gt + o;
    double* h = H + o;
    for (int p = 0; p < N; ++p) {
      G[p] /= r;
      h[p] = Ht[o + p] / r - G[p] * xv;
    }
    // Both factors must be formed before the loop below changes h: alpha goes with the change of
    // xt itself, beta with the change of the product xt . G.
    const double alpha = -vec_dot(G, Xt + o, N);
    const double beta = -(vec_dot(h, Xt + o, N) + vec_dot(G, Vt + o, N));
    for (int p = 0; p < N; ++p) h[p] += alpha * Vt[o + p] + beta * Xt[o + p];
  }
}

// Collective: Sinv = sum u_k u_k^T/|lambda_k| over the eigenpairs of the
// packed S (S is destroyed). U (n x n) and lam (n) are work.
void nobj_overlap_inverse(double* Sinv, double* S, double* U, double* lam, int n) {
  // Scaling each eigenvector by |lambda|^-1/2 gives U U^T the weight 1/|lambda|: lambda = 4 scales
  // its column by 0.5 and contributes 0.25 u u^T. Nearly dependent columns bring an eigenvalue
  // near zero and a very large result. S has to arrive with its diagonal in place.
  eig_sym_mpi(S, U, lam, n);
  if (run_state.master)
    for (int k = 0; k < n; ++k) {
      const double s = 1.0 / std::sqrt(std::fabs(lam[k]));
      for (int p = 0; p < n; ++p) U[i64{k} * n + p] *= s;
    }
  mat_mult(U, U, Sinv, n, n, n, 1.0, 0.0, 1, -1, 0);
}

void nobj_copy(double* dst, const double* src, i64 n) {
  if (dst) std::copy(src, src + n, dst);
}

} // namespace

void mbfx_norm_objective_value_grad(double* f, double* G, const double* F, const double* X,
                                    const int* offs, int nb, double a0, double a1, double a2,
                                    double a, double b, double c, int n) {
  if (n < 1 || nb < 1) {
    if (run_state.master) *f = 0.0;
    return;
  }
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2;
  double* area = mem_take_doubles_master(3 * Nn + 2 * np + n);
  NobjCarver cut{area};
  double *Xt = cut.take(Nn), *Gt = cut.take(Nn), *Z = cut.take(Nn), *S = cut.take(np),
         *M = cut.take(np), *nrm2 = cut.take(n);
  if (master) nobj_normalise(Xt, nrm2, X, N, n);
  // The last three arguments of mat_mult describe the two factors and the result: 1 full, -1
  // transposed, 0 packed symmetric. The two numbers before them scale the product and the old
  // content of the result, so a second factor of 1.0 accumulates.
  mat_mult(Xt, Xt, S, n, N, n, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // Normalised columns have S_kk = 1, which would add the constant n a2 to the sum of squares
    // and a part along each column to the gradient.
    mbfx_zero_packed_diagonal(S, n);
    *f = a2 * nobj_packed_squares(S, n);
  }
  // The derivative of the sum over k > l of S_kl^2 by xt_k is 2 sum S_kl xt_l over l != k; the
  // factor is 2 and not 4 because each pair counts once. The 0.0 starts Gt afresh, and the later
  // terms add to it.
  mat_mult(Xt, S, Gt, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  mat_mult(F, Xt, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
  if (master) {
    *f += a0 * nobj_packed_trace(M, n);
    for (i64 q = 0; q < Nn; ++q) Gt[q] += 2.0 * a0 * Z[q];
    // The trace above reads the diagonal, so it is cleared only now; the squares and the product Z
    // M below need it gone.
    mbfx_zero_packed_diagonal(M, n);
    *f += a1 * nobj_packed_squares(M, n);
  }
  mat_mult(Z, M, Gt, N, n, n, 2.0 * a1, 1.0, 1, 0, 1);
  if (master) {
    // The penalty comes last: at a zero segment the group form shrinks the
    // gradient of the other terms.
    mbfx_penalty_value_grad_columns(f, Gt, Xt, offs, nb, n, a, b, c);
    // The penalty is a function of the normalised columns, so the step back to the raw
    // coefficients has to wait until its gradient is in Gt.
    nobj_chain_gradient(G, Gt, Xt, nrm2, N, n);
  }
  mem_give_master(area);
}

void mbfx_norm_projector_value_grad(double* f, double* G, const double* F, const double* X,
                                    const int* offs, int nb, double a2, double a, double b,
                                    double c, int n) {
  if (n < 1 || nb < 1) {
    if (run_state.master) *f = 0.0;
    return;
  }
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  double* area = mem_take_doubles_master(3 * Nn + 5 * np + 2 * nn + 2 * n);
  NobjCarver cut{area};
  double *Xt = cut.take(Nn), *Gt = cut.take(Nn), *Z = cut.take(Nn), *S = cut.take(np),
         *So = cut.take(np), *Sinv = cut.take(np), *M = cut.take(np), *Q = cut.take(np),
         *U = cut.take(nn), *T = cut.take(nn), *lam = cut.take(n), *nrm2 = cut.take(n);
  if (master) nobj_normalise(Xt, nrm2, X, N, n);
  mat_mult(Xt, Xt, S, n, N, n, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // S must keep its diagonal for the inverse and is destroyed there, so the a2 term works on a
    // copy taken beforehand.
    nobj_copy(So, S, np);
    mbfx_zero_packed_diagonal(So, n);
    *f = a2 * nobj_packed_squares(So, n);
  }
  mat_mult(Xt, So, Gt, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  nobj_overlap_inverse(Sinv, S, U, lam, n);
  mat_mult(F, Xt, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
  if (master) *f += mat_trace_product(M, Sinv, n, 0, 0);
  // The derivative of Tr(S^-1 M) is 2 Z S^-1 - 2 Xt Q with Q = S^-1 M S^-1. For orthonormal
  // columns it becomes 2 (F X - X M), which vanishes when F maps the span of the columns into
  // itself.
  mat_mult(Z, Sinv, Gt, N, n, n, 2.0, 1.0, 1, 0, 1);
  // M S^-1 is in general not symmetric and needs the full n x n array T; Q is symmetric again and
  // fits packed storage.
  mat_mult(M, Sinv, T, n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(Sinv, T, Q, n, n, n, 1.0, 0.0, 0, 1, 0);
  mat_mult(Xt, Q, Gt, N, n, n, -2.0, 1.0, 1, 0, 1);
  if (master) {
    mbfx_penalty_value_grad_columns(f, Gt, Xt, offs, nb, n, a, b, c);
    nobj_chain_gradient(G, Gt, Xt, nrm2, N, n);
  }
  mem_give_master(area);
}

void mbfx_norm_objective_hessvec(double* H, const double* F, const double* X, const double* V,
                                 const int* offs, int nb, double a0, double a1, double a2, double a,
                                 double b, double c, int n) {
  if (n < 1 || nb < 1) return;
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2;
  double* area = mem_take_doubles_master(6 * Nn + 4 * np + n);
  NobjCarver cut{area};
  double *Xt = cut.take(Nn), *Vt = cut.take(Nn), *Gt = cut.take(Nn), *Ht = cut.take(Nn),
         *Z = cut.take(Nn), *Zp = cut.take(Nn), *S = cut.take(np), *dS = cut.take(np),
         *M = cut.take(np), *dM = cut.take(np), *nrm2 = cut.take(n);
  if (master) {
    nobj_normalise(Xt, nrm2, X, N, n);
    nobj_tilde_direction(Vt, X, V, Xt, nrm2, N, n);
  }
  mat_mult(Xt, Xt, S, n, N, n, 1.0, 0.0, -1, 1, 0);
  // Vt^T Xt and Xt^T Vt are not symmetric alone but are transposes of each other, so one triangle
  // of each adds up to that triangle of dS. The two products for dM work the same way.
  mat_mult(Vt, Xt, dS, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Xt, Vt, dS, n, N, n, 1.0, 1.0, -1, 1, 0);
  if (master) {
    mbfx_zero_packed_diagonal(S, n);
    // As Vt_k is orthogonal to xt_k, this diagonal is zero but for rounding.
    mbfx_zero_packed_diagonal(dS, n);
  }
  mat_mult(Xt, S, Gt, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  mat_mult(Xt, dS, Ht, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  mat_mult(Vt, S, Ht, N, n, n, 2.0 * a2, 1.0, 1, 0, 1);
  mat_mult(F, Xt, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, Vt, Zp, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Xt, Zp, dM, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Vt, Z, dM, n, N, n, 1.0, 1.0, -1, 1, 0);
  if (master) {
    for (i64 q = 0; q < Nn; ++q) {
      Gt[q] += 2.0 * a0 * Z[q];
      Ht[q] += 2.0 * a0 * Zp[q];
    }
    mbfx_zero_packed_diagonal(M, n);
    mbfx_zero_packed_diagonal(dM, n);
  }
  // Gt gets the gradient term Z M, which nobj_chain_hessvec needs, and Ht its change by the
  // product rule, Z dM + Zp M.
  mat_mult(Z, M, Gt, N, n, n, 2.0 * a1, 1.0, 1, 0, 1);
  mat_mult(Z, dM, Ht, N, n, n, 2.0 * a1, 1.0, 1, 0, 1);
  mat_mult(Zp, M, Ht, N, n, n, 2.0 * a1, 1.0, 1, 0, 1);
  if (master) {
    mbfx_penalty_hessvec_columns(Gt, Ht, Xt, Vt, offs, nb, n, a, b, c);
    nobj_chain_hessvec(H, Gt, Ht, X, V, Xt, Vt, nrm2, N, n);
  }
  mem_give_master(area);
}

void mbfx_norm_projector_hessvec(double* H, const double* F, const double* X, const double* V,
                                 const int* offs, int nb, double a2, double a, double b, double c,
                                 int n) {
  if (n < 1 || nb < 1) return;
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  double* area = mem_take_doubles_master(6 * Nn + 10 * np + 2 * nn + 2 * n);
  NobjCarver cut{area};
  double *Xt = cut.take(Nn), *Vt = cut.take(Nn), *Gt = cut.take(Nn), *Ht = cut.take(Nn),
         *Z = cut.take(Nn), *Zp = cut.take(Nn), *S = cut.take(np), *dS = cut.take(np),
         *So = cut.take(np), *dSo = cut.take(np), *Sinv = cut.take(np), *dSinv = cut.take(np),
         *M = cut.take(np), *dM = cut.take(np), *Q = cut.take(np), *dQ = cut.take(np),
         *U = cut.take(nn), *T = cut.take(nn), *lam = cut.take(n), *nrm2 = cut.take(n);
  if (master) {
    nobj_normalise(Xt, nrm2, X, N, n);
    nobj_tilde_direction(Vt, X, V, Xt, nrm2, N, n);
  }
  mat_mult(Xt, Xt, S, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Vt, Xt, dS, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Xt, Vt, dS, n, N, n, 1.0, 1.0, -1, 1, 0);
  if (master) {
    // The copies lose their diagonals for the a2 term, while S and dS keep theirs for S^-1 and its
    // change.
    nobj_copy(So, S, np);
    nobj_copy(dSo, dS, np);
    mbfx_zero_packed_diagonal(So, n);
    mbfx_zero_packed_diagonal(dSo, n);
  }
  mat_mult(Xt, So, Gt, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  mat_mult(Xt, dSo, Ht, N, n, n, 2.0 * a2, 0.0, 1, 0, 1);
  mat_mult(Vt, So, Ht, N, n, n, 2.0 * a2, 1.0, 1, 0, 1);
  // S^-1 and dS^-1 = -S^-1 dS S^-1 (S is destroyed by the eigen-solver).
  nobj_overlap_inverse(Sinv, S, U, lam, n);
  mat_mult(dS, Sinv, T, n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(Sinv, T, dSinv, n, n, n, -1.0, 0.0, 0, 1, 0);
  mat_mult(F, Xt, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, Vt, Zp, N, N, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Xt, Zp, dM, n, N, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(Vt, Z, dM, n, N, n, 1.0, 1.0, -1, 1, 0);
  // Gt receives 2 Z S^-1, and Ht the change of both factors, 2 Zp S^-1 + 2 Z dS^-1.
  mat_mult(Z, Sinv, Gt, N, n, n, 2.0, 1.0, 1, 0, 1);
  mat_mult(Zp, Sinv, Ht, N, n, n, 2.0, 1.0, 1, 0, 1);
  mat_mult(Z, dSinv, Ht, N, n, n, 2.0, 1.0, 1, 0, 1);
  // Q = S^-1 M S^-1 and dQ = dS^-1 M S^-1 + S^-1 (dM S^-1 + M dS^-1): the
  // lower triangles of the pieces add up to that of the symmetric sum.
  mat_mult(M, Sinv, T, n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(Sinv, T, Q, n, n, n, 1.0, 0.0, 0, 1, 0);
  // T still holds M S^-1 here. The next product overwrites it, so this line cannot move further
  // down.
  mat_mult(dSinv, T, dQ, n, n, n, 1.0, 0.0, 0, 1, 0);
  mat_mult(dM, Sinv, T, n, n, n, 1.0, 0.0, 0, 0, 1);
  mat_mult(M, dSinv, T, n, n, n, 1.0, 1.0, 0, 0, 1);
  mat_mult(Sinv, T, dQ, n, n, n, 1.0, 1.0, 0, 1, 0);
  mat_mult(Xt, Q, Gt, N, n, n, -2.0, 1.0, 1, 0, 1);
  mat_mult(Vt, Q, Ht, N, n, n, -2.0, 1.0, 1, 0, 1);
  mat_mult(Xt, dQ, Ht, N, n, n, -2.0, 1.0, 1, 0, 1);
  if (master) {
    mbfx_penalty_hessvec_columns(Gt, Ht, Xt, Vt, offs, nb, n, a, b, c);
    nobj_chain_hessvec(H, Gt, Ht, X, V, Xt, Vt, nrm2, N, n);
  }
  mem_give_master(area);
}

void mbfx_norm_value_grad_select(double* f, double* G, const double* F, const double* X,
                                 const int* offs, int nb, double a0, double a1, double a2, double a,
                                 double b, double c, int n) {
  // The sign of a1 is a switch as well as a weight: a1 = 0 still means the weighted form, just
  // without its coupling term, while a1 = -1 picks the projector form, which uses neither a0 nor
  // a1.
  if (a1 >= 0.0)
    mbfx_norm_objective_value_grad(f, G, F, X, offs, nb, a0, a1, a2, a, b, c, n);
  else
    mbfx_norm_projector_value_grad(f, G, F, X, offs, nb, a2, a, b, c, n);
}

void mbfx_norm_hessvec_select(double* H, const double* F, const double* X, const double* V,
                              const int* offs, int nb, double a0, double a1, double a2, double a,
                              double b, double c, int n) {
  // The test must match that of mbfx_norm_value_grad_select, or a solver would combine the
  // gradient of one objective with the curvature of the other.
  if (a1 >= 0.0)
    mbfx_norm_objective_hessvec(H, F, X, V, offs, nb, a0, a1, a2, a, b, c, n);
  else
    mbfx_norm_projector_hessvec(H, F, X, V, offs, nb, a2, a, b, c, n);
}

} // namespace talvero
