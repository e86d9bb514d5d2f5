// Pair-distance penalty, its rotation gradient and Hessian-vector product.
#include "analysis/mbf_rotations/mbfx_pair_penalty.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using pairpen_i64 = std::int64_t;

// Weight of the atom pair A > B.
double pairpen_weight(const double* z, int A, int B, double x) {
  // Pair (2, 1) is element 2 * 3 / 2 + 1 = 4 of z. A weight z of 0.25 with x = 2 gives 1.5, while
  // z = 1 switches the pair off.
  return (1.0 - z[pairpen_i64{A} * (A + 1) / 2 + B]) * x;
}

// Master: zeroes the diagonal of the packed m x m P.
void pairpen_zero_diagonal(double* P, int m) {
  // i (i + 3) / 2 equals i (i + 1) / 2 + i, the packed diagonal: 0, 2, 5, 9 and so on.
  for (int i = 0; i < m; ++i) P[pairpen_i64{i} * (i + 3) / 2] = 0.0;
}

// Master: g_rc = K_cr - K_rc (r > c) of the m x m column-major K.
void pairpen_antisymmetrise(double* g, const double* K, int m) {
  // K[r + c m] holds Y_r . G_c, so this is the gradient formula of the header. The symmetric part
  // of K cancels, as it belongs to changes that are not rotations. For m = 1 nothing is written.
  for (int r = 1; r < m; ++r)
    for (int c = 0; c < r; ++c)
      g[pairpen_i64{r} * (r - 1) / 2 + c] = K[c + pairpen_i64{r} * m] - K[r + pairpen_i64{c} * m];
}

} // namespace

// Adds to *f and G without clearing them, so the caller must zero both first. For c = (0.6, 0.8)
// on two one-function blocks with z = 0 and x = 1, q_A = 0.64 and q_B = 0.36: f grows by 0.2304,
// G_B by 0.768 and G_A by 0.576.
void mbfx_pair_penalty(double* f, double* G, const double* c, const double* z, const int* offs,
                       int nblk, double x) {
  for (int A = 1; A < nblk; ++A) {
    const int a0 = offs[A], na = offs[A + 1] - a0;
    const double qA = vec_dot(c + a0, c + a0, na);
    // Collecting the factors first lets the segment of A be updated once, after the inner loop,
    // instead of once per B.
    double wA = 0.0; // sum over B < A of a q_B
    for (int B = 0; B < A; ++B) {
      const double a = pairpen_weight(z, A, B, x);
      if (a == 0.0) continue;
      const int b0 = offs[B], nb = offs[B + 1] - b0;
      const double qB = vec_dot(c + b0, c + b0, nb);
      *f += a * qA * qB;
      vec_axpy(G + b0, c + b0, nb, 2.0 * a * qA);
      wA += a * qB;
    }
    vec_axpy(G + a0, c + a0, na, 2.0 * wA);
  }
}

void mbfx_pair_penalty_hvp(double* H, const double* D, const double* c, const double* z,
                           const int* offs, int nblk, double x) {
  for (int A = 1; A < nblk; ++A) {
    const int a0 = offs[A], na = offs[A + 1] - a0;
    const double qA = vec_dot(c + a0, c + a0, na);
    // Along D the population q_A changes by 2 tA. Put into 2a q_A c_B, that gives the factor 4
    // below; the terms with factor 2 come from the change of the segment itself.
    const double tA = vec_dot(c + a0, D + a0, na);
    for (int B = 0; B < A; ++B) {
      const double a = pairpen_weight(z, A, B, x);
      if (a == 0.0) continue;
      const int b0 = offs[B], nb = offs[B + 1] - b0;
      const double qB = vec_dot(c + b0, c + b0, nb);
      const double tB = vec_dot(c + b0, D + b0, nb);
      vec_axpy(H + b0, D + b0, nb, 2.0 * a * qA);
      vec_axpy(H + b0, c + b0, nb, 4.0 * a * tA);
      vec_axpy(H + a0, D + a0, na, 2.0 * a * qB);
      vec_axpy(H + a0, c + a0, na, 4.0 * a * tB);
    }
  }
}

void mbfx_rotation_gradient(double* f, double* g, const double* Y, const double* F,
                            const double* z, const int* offs, double x, int m, int k, int nblk) {
  // With no orbitals there are no angles, so g is left untouched and just the value is set.
  if (m < 1 || nblk < 1) {
    if (run_state.master && f) *f = 0.0;
    return;
  }
  const int n = offs[nblk];
  const int kk = k > m ? m : k; // more leading orbitals than there are: all of them
  const pairpen_i64 nm = pairpen_i64{n} * m, mm = pairpen_i64{m} * m;
  const pairpen_i64 pm = pairpen_i64{m} * (m + 1) / 2;
  // G, T (F Y), Phi (packed), K (Y^T G).
  double* G = mem_take_doubles_master(2 * nm + pm + mm);
  double* T = G ? G + nm : nullptr;
  double* Phi = T ? T + nm : nullptr;
  double* K = Phi ? Phi + pm : nullptr;
  if (run_state.master) {
    *f = 0.0;
    // G alone needs clearing because the penalty adds to it; T, Phi and K are overwritten by
    // products before they are read.
    for (pairpen_i64 q = 0; q < nm; ++q) G[q] = 0.0;
    for (int i = 0; i < m; ++i)
      mbfx_pair_penalty(f, G + pairpen_i64{i} * n, Y + pairpen_i64{i} * n, z, offs, nblk, x);
  }
  if (kk > 0) {
    // Every process must make this call, so the master's own work is bracketed around the products
    // and not the other way round.
    mat_mult(F, Y, T, n, n, kk, 1.0, 0.0, 0, 1, 1);
    if (run_state.master)
      for (int i = 0; i < kk; ++i) {
        const double* t = T + pairpen_i64{i} * n;
        *f += vec_dot(Y + pairpen_i64{i} * n, t, n);
        vec_axpy(G + pairpen_i64{i} * n, t, n, 2.0);
      }
  } else if (kk < 0) {
    mat_mult(F, Y, T, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult(Y, T, Phi, m, n, m, 1.0, 0.0, -1, 1, 0);
    if (run_state.master) {
      // The objective counts off-diagonal elements only. The diagonal must go before both the sum
      // and the product into G, or the orbital energies would enter the value and the gradient.
      pairpen_zero_diagonal(Phi, m);
      for (pairpen_i64 q = 0; q < pm; ++q) *f += Phi[q] * Phi[q];
    }
    // G_i gains 2 sum_j Phi_ij F Y_j. The packed sum took each pair once, and each pair
    // contributes to the gradient of both its orbitals.
    mat_mult(T, Phi, G, n, m, m, 2.0, 1.0, 1, 0, 1);
  }
  mat_mult(Y, G, K, m, n, m, 1.0, 0.0, -1, 1, 1);
  if (run_state.master) pairpen_antisymmetrise(g, K, m);
  mem_give_master(G);
}

void mbfx_rotation_hvp(double* h, const double* kappa, const double* Y, const double* F,
                       const double* z, const int* offs, double x, int m, int k, int nblk) {
  // A single orbital has no angle to turn; h is then left as it was.
  if (m < 2 || nblk < 1) return;
  const int n = offs[nblk];
  const int kk = k > m ? m : k;
  const pairpen_i64 nm = pairpen_i64{n} * m, mm = pairpen_i64{m} * m;
  const pairpen_i64 pm = pairpen_i64{m} * (m + 1) / 2;
  // D, G, H, T, TD, Phi, dPhi, K, X.
  double* D = mem_take_doubles_master(5 * nm + 2 * pm + 2 * mm);
  double* G = D ? D + nm : nullptr;
  double* H = G ? G + nm : nullptr;
  double* T = H ? H + nm : nullptr;
  double* TD = T ? T + nm : nullptr;
  double* Phi = TD ? TD + nm : nullptr;
  double* dPhi = Phi ? Phi + pm : nullptr;
  double* K = dPhi ? dPhi + pm : nullptr;
  double* X = K ? K + mm : nullptr;
  // D_j = sum_l kappa_jl Y_l: Y times the antisymmetric matrix whose (l, j)
  // element is kappa_jl, which is what the strictly packed angles stand for.
  mat_mult(Y, kappa, D, n, m, m, 1.0, 0.0, 1, 3, 1);
  if (run_state.master) {
    for (pairpen_i64 q = 0; q < 2 * nm; ++q) G[q] = 0.0; // G and H
    double unused = 0.0;
    for (int i = 0; i < m; ++i) {
      const pairpen_i64 at = pairpen_i64{i} * n;
      // The plain gradient is needed as well as its derivative, because the second-order terms at
      // the end are built from G. The value is discarded.
      mbfx_pair_penalty(&unused, G + at, Y + at, z, offs, nblk, x);
      mbfx_pair_penalty_hvp(H + at, D + at, Y + at, z, offs, nblk, x);
    }
  }
  if (kk > 0) {
    mat_mult(F, Y, T, n, n, kk, 1.0, 0.0, 0, 1, 1);
    mat_mult(F, D, TD, n, n, kk, 1.0, 0.0, 0, 1, 1);
    if (run_state.master) {
      const pairpen_i64 len = pairpen_i64{kk} * n;
      for (pairpen_i64 q = 0; q < len; ++q) {
        G[q] += 2.0 * T[q];
        H[q] += 2.0 * TD[q];
      }
    }
  } else if (kk < 0) {
    mat_mult(F, Y, T, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult(F, D, TD, n, n, m, 1.0, 0.0, 0, 1, 1);
    mat_mult(Y, T, Phi, m, n, m, 1.0, 0.0, -1, 1, 0);
    mat_mult(Y, TD, dPhi, m, n, m, 1.0, 0.0, -1, 1, 0);
    // Adds D F Y^T to the Y F D^T just stored, so it must follow that call. Neither term is
    // symmetric by itself; their sum is, which is what allows one packed triangle to hold it.
    mat_mult(D, T, dPhi, m, n, m, 1.0, 1.0, -1, 1, 0);
    if (run_state.master) {
      pairpen_zero_diagonal(Phi, m);
      pairpen_zero_diagonal(dPhi, m);
    }
    mat_mult(T, Phi, G, n, m, m, 2.0, 1.0, 1, 0, 1);
    // By the product rule 2 Phi T changes by 2 dPhi T + 2 Phi TD, added by this line and the next.
    mat_mult(T, dPhi, H, n, m, m, 2.0, 1.0, 1, 0, 1);
    mat_mult(TD, Phi, H, n, m, m, 2.0, 1.0, 1, 0, 1);
  }
  // X = Y^T H + (1/2) D^T G - (1/2) (Y^T G) kappa, kappa as above.
  mat_mult(Y, G, K, m, n, m, 1.0, 0.0, -1, 1, 1);
  mat_mult(Y, H, X, m, n, m, 1.0, 0.0, -1, 1, 1);
  // The half terms are the second-order part of exp(K), averaged over both orders of two turns.
  // Away from a stationary point, dropping one would make the Hessian unsymmetric, yet the Newton
  // solver stores just one triangle of it.
  mat_mult(D, G, X, m, n, m, 0.5, 1.0, -1, 1, 1);
  mat_mult(K, kappa, X, m, m, m, -0.5, 1.0, 1, 3, 1);
  if (run_state.master) pairpen_antisymmetrise(h, X, m);
  // D is the start of the whole area, so this returns all nine pieces.
  mem_give_master(D);
}

void mbfx_print_pair_penalty(const double* c, const double* z, const int* offs, int nblk) {
  for (int A = 1; A < nblk; ++A) {
    const int a0 = offs[A];
    const double qA = vec_dot(c + a0, c + a0, offs[A + 1] - a0);
    for (int B = 0; B < A; ++B) {
      // Uses x = 1, so the printed numbers do not include the penalty weight of the objective.
      const double a = pairpen_weight(z, A, B, 1.0);
      if (a > 0.0) {
        const int b0 = offs[B];
        std::printf(" %11.8lf", a * qA * vec_dot(c + b0, c + b0, offs[B + 1] - b0));
      } else {
        // As wide as one printed number, so columns stay aligned and a switched-off pair differs
        // visibly from a product that is merely zero.
        std::printf("            ");
      }
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

} // namespace talvero
