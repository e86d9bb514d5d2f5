// Orbital-rotation objective, angle gradient and Hessian-vector product.
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_rotations/mbfx_sparsity_penalty.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The master's verdict on whether F is given, shared so that every process
// makes the same products.
int robj_has_fock(const double* F) {
  int has = run_state.master && F != nullptr ? 1 : 0;
  message(&has, 1, MSG_INT, 0, 'b');
  return has;
}

// The diagonal is summed too, so the caller clears it first; each pair k > l then counts exactly
// once.
double robj_packed_squares(const double* P, int n) {
  double s = 0.0;
  for (i64 k = 0; k < i64{n} * (n + 1) / 2; ++k) s += P[k] * P[k];
  return s;
}

// g_p = W_ji with W = A - A^T, p = (i, j), i > j (A n x n column-major).
void robj_antisym_pack(double* g, const double* A, int n) {
  // Pairs run (1,0), (2,0), (2,1), (3,0) and so on; (2,1) lands at 2*1/2 + 1 = 2. For n = 1 there
  // are no angles and nothing is written.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) g[i * (i - 1) / 2 + j] = A[j + i64{i} * n] - A[i + i64{j} * n];
}

double robj_trace_leading(const double* M, int e) {
  double s = 0.0;
  // Diagonal element k of the packed triangle sits at k(k+1)/2 + k = k(k+3)/2, that is 0, 2, 5, 9
  // for k = 0 to 3.
  for (int k = 0; k < e; ++k) s += M[i64{k} * (k + 3) / 2];
  return s;
}

// The common value and gradient; energy true adds the trace term over the
// leading e orbitals.
void robj_value_grad(double* f, double* g, const double* F, const double* X, const int* offs,
                     int nb, double w, double a, double b, double c, int n, int e, bool energy) {
  const int has_f = robj_has_fock(F);
  if (n < 1 || nb < 1) {
    if (run_state.master) *f = 0.0;
    return;
  }
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2;
  // Without the energy term ee is 0, which empties both the trace sum and the loop that adds its
  // gradient.
  const int ee = energy ? std::clamp(e, 0, n) : 0;
  double* area = mem_take_doubles_master(2 * Nn + np + i64{n} * n);
  double *G = area, *Z = master ? G + Nn : nullptr, *M = master ? Z + Nn : nullptr,
         *A = master ? M + np : nullptr;
  if (master) {
    *f = 0.0;
    // Cleared first because the penalty and Fock terms accumulate into the same f and G.
    std::fill(G, G + Nn, 0.0);
    mbfx_penalty_value_grad_columns(f, G, X, offs, nb, n, a, b, c);
  }
  if (has_f) {
    mat_mult(F, X, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(X, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
    if (master) {
      *f += robj_trace_leading(M, ee);
      // The trace term of orbital k is x_k^T F x_k with derivative 2 F x_k, so the first ee
      // columns of Z = F X are added, ee * N consecutive doubles.
      for (i64 q = 0; q < i64{ee} * N; ++q) G[q] += 2.0 * Z[q];
      // Must follow the trace, which reads the diagonal, and precede both the sum of squares and
      // the product below, which want off-diagonal elements only.
      mbfx_zero_packed_diagonal(M, n);
      *f += w * robj_packed_squares(M, n);
    }
    // The derivative of w sum_{k>l} M_kl^2 is 2w F X M with the diagonal of M cleared. It stands
    // outside the master branch because the product is collective.
    mat_mult(Z, M, G, N, n, n, 2.0 * w, 1.0, 1, 0, 1);
  }
  mat_mult(X, G, A, n, N, n, 1.0, 0.0, -1, 1, 1);
  if (master) robj_antisym_pack(g, A, n);
  mem_give_master(area);
}

} // namespace

void mbfx_rot_objective_value_grad(double* f, double* g, const double* F, const double* X,
                                   const int* offs, int nb, double w, double a, double b, double c,
                                   int n, int e) {
  robj_value_grad(f, g, F, X, offs, nb, w, a, b, c, n, e, true);
}

void mbfx_rot_offdiag_value_grad(double* f, double* g, const double* F, const double* X,
                                 const int* offs, int nb, double a, double b, double c, int n) {
  robj_value_grad(f, g, F, X, offs, nb, 1.0, a, b, c, n, 0, false);
}

void mbfx_rot_penalty_value_grad(double* f, double* g, const double* X, const int* offs, int nb,
                                 int n, double a, double b, double c) {
  // A null F on the master skips all Fock products, so the weight passed as 0 is never used.
  robj_value_grad(f, g, nullptr, X, offs, nb, 0.0, a, b, c, n, 0, false);
}

void mbfx_rot_objective_hessvec(double* h, const double* F, const double* X, const double* d,
                                const int* offs, int nb, double w, double a, double b, double c,
                                int n, int e) {
  const int has_f = robj_has_fock(F);
  if (n < 1 || nb < 1) return;
  const bool master = run_state.master;
  const int N = offs[nb];
  const i64 Nn = i64{N} * n, np = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  const int ee = std::clamp(e, 0, n);
  // Five N x n blocks (Y, G, H, Z, Zp), two packed triangles (M, dM) and two n x n squares (B, T),
  // in that order.
  double* area = mem_take_doubles_master(5 * Nn + 2 * np + 2 * nn);
  double *Y = area, *G = nullptr, *H = nullptr, *Z = nullptr, *Zp = nullptr, *M = nullptr,
         *dM = nullptr, *B = nullptr, *T = nullptr;
  if (master) {
    G = Y + Nn;
    H = G + Nn;
    Z = H + Nn;
    Zp = Z + Nn;
    M = Zp + Nn;
    dM = M + np;
    B = dM + np;
    T = B + nn;
  }
  // Y = X K(d): K is the strictly packed antisymmetric matrix of d.
  mat_mult(X, d, Y, N, n, n, 1.0, 0.0, 1, 3, 1);
  if (master) {
    // G and H are adjacent, so one fill clears both: G collects df/dX, H its change along Y.
    std::fill(G, G + 2 * Nn, 0.0);
    mbfx_penalty_hessvec_columns(G, H, X, Y, offs, nb, n, a, b, c);
  }
  if (has_f) {
    mat_mult(F, X, Z, N, N, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(F, Y, Zp, N, N, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(X, Z, M, n, N, n, 1.0, 0.0, -1, 1, 0);
    // X^T F Y + Y^T F X is symmetric; each product contributes its lower
    // triangle.
    mat_mult(X, Zp, dM, n, N, n, 1.0, 0.0, -1, 1, 0);
    // Added to the product before it, this completes dM, the first-order change of M = X^T F X
    // along Y.
    mat_mult(Y, Z, dM, n, N, n, 1.0, 1.0, -1, 1, 0);
    if (master) {
      for (i64 q = 0; q < i64{ee} * N; ++q) {
        G[q] += 2.0 * Z[q];
        H[q] += 2.0 * Zp[q];
      }
      mbfx_zero_packed_diagonal(M, n);
      mbfx_zero_packed_diagonal(dM, n);
    }
    // G = 2w Z M, and the two products after it are its product rule along Y: Z with dM, then Zp =
    // F Y with M.
    mat_mult(Z, M, G, N, n, n, 2.0 * w, 1.0, 1, 0, 1);
    mat_mult(Z, dM, H, N, n, n, 2.0 * w, 1.0, 1, 0, 1);
    mat_mult(Zp, M, H, N, n, n, 2.0 * w, 1.0, 1, 0, 1);
  }
  // T = X^T H + Y^T G / 2 - B K / 2 with B = X^T G.
  mat_mult(X, G, B, n, N, n, 1.0, 0.0, -1, 1, 1);
  mat_mult(X, H, T, n, N, n, 1.0, 0.0, -1, 1, 1);
  // To second order the rotated orbitals contain X K^2 / 2, which couples to the gradient G. This
  // term and the B K term are its two symmetrised halves; without them the Hessian would hold only
  // at a stationary point.
  mat_mult(Y, G, T, n, N, n, 0.5, 1.0, -1, 1, 1);
  mat_mult(B, d, T, n, n, n, -0.5, 1.0, 1, 3, 1);
  if (master) robj_antisym_pack(h, T, n);
  mem_give_master(area);
}

} // namespace talvero
