// Constrained pair fit and its derivatives, by dense algebra over the small
// metric of two atoms' fit functions.
#include "numeric/linear_algebra/pair_fit_solve.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using vec = std::vector<double>;

std::size_t sz(i64 a, i64 b = 1) { return static_cast<std::size_t>(a * b); }

// C (m x n) = alpha op(A) op(B) + beta C, column-major; ta/tb: transposed.
void gemm(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
          double beta, bool ta = false, bool tb = false) {
  if (m <= 0 || n <= 0) return;
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ta ? -1 : 1, tb ? -1 : 1, 1);
}

// The multiplier part shared by the value and the derivatives: P = V^+ Q,
// A^+ = (Q^T P)^+, r = t - I^T P, lambda = r A^+.
struct Multipliers {
  vec P, Ainv, r, lambda;
};

Multipliers multipliers(const double* Vp, const double* I, const double* t, const double* Q,
                        int h, int m, int l, double tau) {
  Multipliers u;
  u.P.assign(sz(h, l), 0.0);
  gemm(Vp, Q, u.P.data(), h, h, l, 1.0, 0.0);
  vec A(sz(l, l)), Ap(sz(l) * (l + 1) / 2);
  gemm(Q, u.P.data(), A.data(), l, h, l, 1.0, 0.0, true);
  for (int i = 0; i < l; ++i)
    for (int j = 0; j <= i; ++j) Ap[sz(i) * (i + 1) / 2 + j] = 0.5 * (A[sz(i) + sz(l, j)] + A[sz(j) + sz(l, i)]);
  u.Ainv.assign(sz(l, l), 0.0);
  lri_packed_pseudo_inverse(Ap.data(), u.Ainv.data(), l, tau);
  u.r.assign(t, t + sz(m, l));
  gemm(I, u.P.data(), u.r.data(), m, h, l, -1.0, 1.0, true);
  u.lambda.assign(sz(m, l), 0.0);
  gemm(u.r.data(), u.Ainv.data(), u.lambda.data(), m, l, l, 1.0, 0.0);
  return u;
}

// Eigenpairs of a packed symmetric matrix and which of them a threshold
// keeps: what the exact derivative of the truncated pseudo-inverse needs.
struct Spectrum {
  int n = 0;
  vec v, w; // vector k at v[k n], eigenvalue w[k]
  std::vector<char> kept;
};

Spectrum spectrum(const double* A, int n, double tau) {
  Spectrum s;
  s.n = n;
  if (n <= 0) return s;
  s.v.assign(sz(n, n), 0.0);
  s.w.assign(sz(n), 0.0);
  if (n == 1) {
    s.v[0] = 1.0;
    s.w[0] = A[0];
  } else {
    vec a(A, A + sz(n) * (n + 1) / 2);
    eig_sym(a.data(), s.v.data(), s.w.data(), n);
  }
  s.kept.assign(sz(n), 0);
  for (int k = 0; k < n; ++k) s.kept[sz(k)] = s.w[sz(k)] >= tau ? 1 : 0;
  return s;
}

// dA^+ (n x n) for the symmetric change dA (n x n) of A, A^+ = sum over
// kept k of v_k v_k^T / w_k. In the eigenbasis, with G = V^T dA V: kept
// pairs give -G_ij / (w_i w_j) (the -A^+ dA A^+ of an exact inverse); a
// kept i and a dropped j give G_ij / (w_i (w_i - w_j)), the turn of the
// kept space towards the dropped one; dropped pairs nothing.
void pseudo_inverse_derivative(const Spectrum& s, const double* dA, double* dAinv) {
  const int n = s.n;
  if (n <= 0) return;
  vec t(sz(n, n)), G(sz(n, n));
  gemm(dA, s.v.data(), t.data(), n, n, n, 1.0, 0.0);
  gemm(s.v.data(), t.data(), G.data(), n, n, n, 1.0, 0.0, true);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) {
      const double wi = s.w[sz(i)], wj = s.w[sz(j)];
      const bool ki = s.kept[sz(i)] != 0, kj = s.kept[sz(j)] != 0;
      const double g = 0.5 * (G[sz(i) + sz(n, j)] + G[sz(j) + sz(n, i)]);
      double b = 0.0;
      if (ki && kj) b = -g / (wi * wj);
      else if (ki) b = g / (wi * (wi - wj));
      else if (kj) b = g / (wj * (wj - wi));
      G[sz(i) + sz(n, j)] = G[sz(j) + sz(n, i)] = b;
    }
  gemm(G.data(), s.v.data(), t.data(), n, n, n, 1.0, 0.0, false, true);
  gemm(s.v.data(), t.data(), dAinv, n, n, n, 1.0, 0.0);
}

} // namespace

void lri_packed_pseudo_inverse(const double* A, double* Ainv, int n, double tau) {
  if (n <= 0) return;
  if (n == 1) {
    Ainv[0] = A[0] >= tau ? 1.0 / A[0] : 0.0;
    return;
  }
  vec a(A, A + sz(n) * (n + 1) / 2), v(sz(n, n)), w(sz(n));
  eig_sym(a.data(), v.data(), w.data(), n);
  for (std::size_t q = 0; q < sz(n, n); ++q) Ainv[q] = 0.0;
  // Scaled kept vectors u_k = v_k / sqrt(w_k); Ainv = U U^T.
  vec u;
  int kept = 0;
  for (int k = 0; k < n; ++k) {
    if (!(w[sz(k)] >= tau)) continue;
    const double s = 1.0 / std::sqrt(w[sz(k)]);
    for (int i = 0; i < n; ++i) u.push_back(v[sz(k, n) + sz(i)] * s);
    ++kept;
  }
  if (kept > 0) gemm(u.data(), u.data(), Ainv, n, kept, n, 1.0, 0.0, false, true);
}

void lri_pair_fit_solve(double* C, const double* I, const double* V, const double* t,
                        const double* Q, int h, double threshold, int m, int l) {
  vec Vp(sz(h, h));
  lri_packed_pseudo_inverse(V, Vp.data(), h, threshold);
  gemm(Vp.data(), I, C, h, h, m, 1.0, 0.0);
  if (l < 1) return;
  const Multipliers u = multipliers(Vp.data(), I, t, Q, h, m, l, threshold);
  gemm(u.P.data(), u.lambda.data(), C, h, l, m, 1.0, 1.0, false, true);
}

void lri_pair_fit_solve_derivative(double* dC, const double* I, const double* dI,
                                   const double* V, const double* dV, const double* t,
                                   double threshold, const double* dt, const double* Q,
                                   const double* dQ, int h, int m, int l, int k) {
  vec Vp(sz(h, h));
  lri_packed_pseudo_inverse(V, Vp.data(), h, threshold);
  Multipliers u;
  if (l >= 1) u = multipliers(Vp.data(), I, t, Q, h, m, l, threshold);
  // The derivatives of the pseudo-inverses are those of the truncated
  // matrices actually used, the turn of the kept eigenvectors included.
  const Spectrum sV = spectrum(V, h, threshold);
  Spectrum sA;
  if (l >= 1) {
    vec A(sz(l, l)), Ap(sz(l) * (l + 1) / 2);
    gemm(Q, u.P.data(), A.data(), l, h, l, 1.0, 0.0, true);
    for (int i = 0; i < l; ++i)
      for (int j = 0; j <= i; ++j)
        Ap[sz(i) * (i + 1) / 2 + j] = 0.5 * (A[sz(i) + sz(l, j)] + A[sz(j) + sz(l, i)]);
    sA = spectrum(Ap.data(), l, threshold);
  }
  const i64 hp = i64{h} * (h + 1) / 2;
  vec dVc(sz(h, h)), dVp(sz(h, h));
  for (int c = 0; c < k; ++c) {
    const double* dVpk = dV + c * hp;
    for (int i = 0; i < h; ++i)
      for (int j = 0; j <= i; ++j)
        dVc[sz(i) + sz(h, j)] = dVc[sz(j) + sz(h, i)] = dVpk[i64{i} * (i + 1) / 2 + j];
    pseudo_inverse_derivative(sV, dVc.data(), dVp.data());
    double* out = dC + sz(c) * sz(h, m);
    gemm(Vp.data(), dI + sz(c) * sz(h, m), out, h, h, m, 1.0, 0.0);
    gemm(dVp.data(), I, out, h, h, m, 1.0, 1.0);
    if (l < 1) continue;
    const double* dQc = dQ + sz(c) * sz(h, l);
    // dP = V^+ dQ + dV^+ Q; dA = dQ^T P + Q^T dP.
    vec dP(sz(h, l)), dA(sz(l, l)), dAinv(sz(l, l));
    gemm(Vp.data(), dQc, dP.data(), h, h, l, 1.0, 0.0);
    gemm(dVp.data(), Q, dP.data(), h, h, l, 1.0, 1.0);
    gemm(dQc, u.P.data(), dA.data(), l, h, l, 1.0, 0.0, true);
    gemm(Q, dP.data(), dA.data(), l, h, l, 1.0, 1.0, true);
    pseudo_inverse_derivative(sA, dA.data(), dAinv.data());
    // dr = dt - dI^T P - I^T dP; dlambda = dr A^+ + r dA^+.
    vec dr(dt + sz(c) * sz(m, l), dt + sz(c + 1) * sz(m, l)), dl(sz(m, l));
    gemm(dI + sz(c) * sz(h, m), u.P.data(), dr.data(), m, h, l, -1.0, 1.0, true);
    gemm(I, dP.data(), dr.data(), m, h, l, -1.0, 1.0, true);
    gemm(dr.data(), u.Ainv.data(), dl.data(), m, l, l, 1.0, 0.0);
    gemm(u.r.data(), dAinv.data(), dl.data(), m, l, l, 1.0, 1.0);
    // dC += dP lambda^T + P dlambda^T.
    gemm(dP.data(), u.lambda.data(), out, h, l, m, 1.0, 1.0, false, true);
    gemm(u.P.data(), dl.data(), out, h, l, m, 1.0, 1.0, false, true);
  }
}

} // namespace talvero
