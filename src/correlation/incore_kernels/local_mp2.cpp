/*
 * Solves the local MP2 equations K + A T = 0 by preconditioned descent. Orbital domains M become
 * pair masks W; the preconditioner solves each pair on its own inside its domain, and the Fock
 * action applies the full operator A, including the coupling between pairs. The descent keeps r =
 * K + A T up to date alongside T, so each step needs one preconditioner call and one application
 * of A.
 */
#include "correlation/incore_kernels/local_mp2.hpp"

#include "correlation/incore_kernels/products_updates.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// C (= or +=) A B for row-major n x n matrices, i-k-j order.
void product(double* C, const double* A, const double* B, i64 n, bool add) {
  // C is cleared or written while A and B are still being read, so it must be distinct from both.
  if (!add) std::fill(C, C + n * n, 0.0);
  for (i64 a = 0; a < n; ++a) {
    double* c = C + a * n;
    for (i64 k = 0; k < n; ++k) {
      const double x = A[a * n + k];
      if (x == 0.0) continue;
      const double* b = B + k * n;
      for (i64 j = 0; j < n; ++j) c[j] += x * b[j];
    }
  }
}

} // namespace

void ick_t2_fock_action_metric(double* R, const double* T, const double* Foo, const double* Fvv,
                               const double* S, int o, int v) {
  const i64 O = o, V = v, vv = V * V;
  if (O < 1 || V < 1) return;
  MemDoubles w(2 * vv);
  double* Q = w.data();
  double* P = Q + vv;
  for (i64 i = 0; i < O; ++i)
    for (i64 j = 0; j < O; ++j) {
      std::fill(Q, Q + vv, 0.0);
      // The occupied couplings are gathered in Q first, so the two multiplications by S are done
      // once per pair rather than once for each m.
      for (i64 m = 0; m < O; ++m) {
        const double fj = Foo[j * O + m], fi = Foo[i * O + m];
        const double* Tim = T + (i * O + m) * vv;
        const double* Tmj = T + (m * O + j) * vv;
        for (i64 x = 0; x < vv; ++x) Q[x] -= fj * Tim[x] + fi * Tmj[x];
      }
      double* Rij = R + (i * O + j) * vv;
      const double* Tij = T + (i * O + j) * vv;
      product(P, S, Q, V, false);
      product(Rij, P, S, V, true);
      // S T_ij Fvv and Fvv T_ij S are formed separately, because T_ij need not be symmetric and
      // one is then not the transpose of the other.
      product(P, S, Tij, V, false);
      product(Rij, P, Fvv, V, true);
      product(P, Fvv, Tij, V, false);
      product(Rij, P, S, V, true);
    }
}

void ick_t2_extract_iiaa(double* D, const double* X, int o, int v) {
  const i64 O = o, V = v;
  for (i64 i = 0; i < O; ++i)
    for (i64 a = 0; a < V; ++a) D[i * V + a] = X[((i * O + i) * V + a) * V + a];
}

void ick_pair_domain_mask(double* W, const double* M, int o, int v) {
  const i64 O = o, V = v;
  for (i64 i = 0; i < O; ++i)
    for (i64 j = 0; j < O; ++j) {
      double* Wij = W + (i * O + j) * V * V;
      for (i64 a = 0; a < V; ++a) {
        // For masks of 0 and 1 this is the union of the two orbital domains: rows (1, 0) for i and
        // (0, 1) for j give a pair block of all ones.
        const double ma = std::max(M[i * V + a], M[j * V + a]);
        for (i64 b = 0; b < V; ++b) Wij[a * V + b] = ma * std::max(M[i * V + b], M[j * V + b]);
      }
    }
}

void ick_lmp2_pair_precondition(double* T, const double* K, const double* W, const double* Foo,
                                const double* Fvv, const double* S, int o, int v) {
  const i64 O = o, V = v, vv = V * V;
  if (O < 1 || V < 1) return;
  // Eigenvectors (rows of Y), the packed matrix, two v x v work blocks and
  // the eigenvalues.
  MemDoubles w(4 * vv + V * (V + 1) / 2 + V);
  double* Y = w.data();
  double* X = Y + vv;
  double* Z = X + vv;
  double* H = Z + vv;
  double* P = H + vv;
  double* e = P + V * (V + 1) / 2;
  for (i64 i = 0; i < O; ++i)
    for (i64 j = 0; j < O; ++j) {
      const double* Wij = W + (i * O + j) * vv;
      // A function outside the domain has a zero row and column in the masked metric. It therefore
      // appears only with eigenvalue 0 and falls to the cut below.
      for (i64 a = 0; a < V; ++a)
        for (i64 b = 0; b <= a; ++b) P[a * (a + 1) / 2 + b] = S[a * V + b] * Wij[a * V + b];
      eig_jacobi(P, Y, e, v, 0);
      eig_sort_vectors(Y, e, v, v, -1);
      // Counting stops at the first eigenvalue under the threshold, so it relies on the largest
      // coming first.
      int k = 0;
      while (k < v && e[k] >= 1e-8) ++k;
      if (k == 0) continue;
      const i64 kk = k;
      for (i64 p = 0; p < kk; ++p) {
        // Dividing by the root of the eigenvalue gives the row unit norm in the masked metric: an
        // eigenvalue of 0.25 scales its row by 2.
        const double f = 1.0 / std::sqrt(std::fabs(e[p]));
        for (i64 a = 0; a < V; ++a) Y[p * V + a] *= f;
      }
      // Pseudo-canonical functions: Fvv in the orthonormal domain basis,
      // diagonalised with the k rows of Y rotated.
      for (i64 p = 0; p < kk; ++p)
        for (i64 b = 0; b < V; ++b) {
          double s = 0.0;
          for (i64 a = 0; a < V; ++a) s += Y[p * V + a] * Fvv[a * V + b];
          X[p * V + b] = s;
        }
      for (i64 p = 0; p < kk; ++p)
        for (i64 q = 0; q <= p; ++q) {
          double s = 0.0;
          for (i64 b = 0; b < V; ++b) s += X[p * V + b] * Y[q * V + b];
          P[p * (p + 1) / 2 + q] = s;
        }
      eig_jacobi(P, Y, e, k, v);
      // K' = Y K_ij Y^T over the pair denominators, then Y^T K' Y added.
      const double* Kij = K + (i * O + j) * vv;
      // Only the diagonal of Foo enters, so pairs decouple here; the off-diagonal elements are
      // left to the descent.
      const double fij = Foo[i * O + i] + Foo[j * O + j];
      for (i64 p = 0; p < kk; ++p)
        for (i64 b = 0; b < V; ++b) {
          double s = 0.0;
          for (i64 a = 0; a < V; ++a) s += Y[p * V + a] * Kij[a * V + b];
          X[p * V + b] = s;
        }
      for (i64 p = 0; p < kk; ++p)
        for (i64 q = 0; q < kk; ++q) {
          double s = 0.0;
          for (i64 b = 0; b < V; ++b) s += X[p * V + b] * Y[q * V + b];
          // The denominator carries the minus sign of K + A T = 0: with fij = -1 and both virtual
          // energies 0.5, an element 0.1 becomes -0.05. Z is packed with row length kk, not V.
          Z[p * kk + q] = s / (fij - e[p] - e[q]);
        }
      for (i64 p = 0; p < kk; ++p)
        for (i64 b = 0; b < V; ++b) {
          double s = 0.0;
          for (i64 q = 0; q < kk; ++q) s += Z[p * kk + q] * Y[q * V + b];
          H[p * V + b] = s;
        }
      double* Tij = T + (i * O + j) * vv;
      for (i64 a = 0; a < V; ++a)
        for (i64 b = 0; b < V; ++b) {
          double s = 0.0;
          for (i64 p = 0; p < kk; ++p) s += Y[p * V + a] * H[p * V + b];
          Tij[a * V + b] += s;
        }
    }
}

lmp2_descent ick_lmp2_iterate(double* T, const double* K, const double* Foo, const double* Fvv,
                              const double* S, const double* W, int o, int v) {
  const i64 n = i64(o) * o * v * v;
  lmp2_descent d;
  MemDoubles work(3 * std::max<i64>(n, 1));
  double* z = work.data();
  double* w = z + n;
  double* r = w + n;
  std::fill(T, T + n, 0.0);
  // T starts at zero, so the residual K + A T is K itself.
  std::copy(K, K + n, r);
  for (int step = 0; step < 8; ++step) {
    // Both kernels below add into their outputs, so z and w are cleared in every step.
    std::fill(z, z + n, 0.0);
    ick_lmp2_pair_precondition(z, r, W, Foo, Fvv, S, o, v);
    for (i64 k = 0; k < n; ++k) z[k] *= W[k];
    std::fill(w, w + n, 0.0);
    ick_t2_fock_action_metric(w, z, Foo, Fvv, S, o, v);
    double alpha = 0.0, xz = 0.0;
    ick_energy_t2_closed(z, w, &alpha, o, v);
    ick_energy_t2_closed(z, r, &xz, o, v);
    d.xz = xz;
    if (std::fabs(xz) <= 1e-16) {
      d.converged = true;
      break;
    }
    // A direction without curvature gives no step length: the descent
    // stops rather than divide by zero.
    if (!(std::fabs(alpha) > 0.0) || !std::isfinite(alpha)) {
      // The negated comparison also catches a NaN, for which no ordering test holds.
      d.flat = true;
      break;
    }
    // If z solved A z = -r exactly, w would be -r, alpha would equal -xz and c would be 1.
    const double c = -xz / alpha;
    for (i64 k = 0; k < n; ++k) {
      T[k] += c * z[k];
      // A is linear, so this keeps r = K + A T without applying A to T.
      r[k] += c * w[k];
    }
    double tk = 0.0, tr = 0.0;
    ick_energy_t2_closed(T, K, &tk, o, v);
    ick_energy_t2_closed(T, r, &tr, o, v);
    d.steps = step + 1;
    std::printf("iter=%2d: E=%15.10e xz=%8.1e c=%7.5lf\n", step, tk + tr, xz, c);
  }
  std::fflush(stdout);
  // When all eight steps run without either stop, both flags stay false and xz is the value from
  // before the last update.
  return d;
}

} // namespace talvero
