/*
 * Computes the shell-structure penalty of one atom with its first and second derivatives. The span
 * of the kept functions is averaged per l into a negated density, which is diagonalised in the
 * shell overlap, and its first kl eigenvalues are summed against an ideal value. Their
 * eigenvectors form a kernel that, spread back over the atom's functions, gives the gradient, and
 * the kernel's first-order change along a direction completes the Hessian products. The check
 * routine tests both against central differences.
 */
#include "analysis/mbf/shell_penalty.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

int kept_shell_penalty(const mbf_shell_atom_rec& r, int l) { return (r.c_l ? r.c_l[l] : 0) + r.o_l[l]; }

// Fills both triangles from one, so mbf_pk must return the same element for either order of its
// indices.
dvec unpack_shell_penalty(const double* P, int n) {
  dvec F(static_cast<std::size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) F[mbf_at(i, j, n)] = P[mbf_pk(i, j)];
  return F;
}

// C = op(A) B for square n x n matrices (op: transpose with ta).
dvec mul_shell_penalty(const dvec& A, const dvec& B, int n, bool ta = false) {
  dvec C(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const double b = B[mbf_at(k, j, n)];
      if (b == 0.0) continue;
      for (int i = 0; i < n; ++i) C[mbf_at(i, j, n)] += (ta ? A[mbf_at(k, i, n)] : A[mbf_at(i, k, n)]) * b;
    }
  return C;
}

// G[:, 0..m) += -2 Q X[:, 0..m) with Q the spread of the packed per-l blocks.
void add_spread_product(double* G, const mbf_block_table& Q, const double* X, int n, int m,
                        const mbf_shell_atom_rec& r) {
  dvec A(mbf_packed(n), 0.0);
  mbf_shell_spread_atom(A.data(), Q, 0, r.n_l, r.lmax, 0);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += A[mbf_pk(i, j)] * X[mbf_at(j, k, n)];
      // The penalty depends on X through -X X^T, whose change is -(dX X^T + X dX^T). With a
      // symmetric kernel both terms contribute equally, hence the factor -2.
      G[mbf_at(i, k, n)] -= 2.0 * s;
    }
}

// Stores the packed form of op(M) = S M S (metric) or M.
void store_projected(double* out, const dvec& M, const dvec& S, int n, bool metric) {
  // The eigenproblem sees S M S in the metric case, so by the chain rule the derivative with
  // respect to M has S on both sides of the kernel as well. Averaging the two triangles removes
  // rounding asymmetry before packing.
  const dvec P = metric ? mul_shell_penalty(S, mul_shell_penalty(M, S, n), n) : M;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) out[mbf_pk(i, j)] = 0.5 * (P[mbf_at(i, j, n)] + P[mbf_at(j, i, n)]);
}

} // namespace

mbf_block_table mbf_shell_average_span(const double* X, const double* Y, int n, int m,
                                       const mbf_shell_atom_rec& r) {
  dvec A(mbf_packed(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < m; ++k)
        s += Y ? X[mbf_at(i, k, n)] * Y[mbf_at(j, k, n)] + Y[mbf_at(i, k, n)] * X[mbf_at(j, k, n)]
               : X[mbf_at(i, k, n)] * X[mbf_at(j, k, n)];
      // The result is -X X^T without Y and its derivative along X, taken at Y, with it. For a
      // single element, X = 0.8 gives -0.64, while direction 1 at Y = 0.8 gives -1.6, the slope of
      // -x^2.
      A[mbf_pk(i, j)] = -s;
    }
  mbf_block_table T;
  const int* counts[1] = {r.n_l};
  mbf_alloc_element_blocks(&T, counts, &r.lmax, 1, 0);
  std::fill(T.data.begin(), T.data.end(), 0.0);
  mbf_shell_average_atom(T, 0, A.data(), r.n_l, r.lmax, 0, 1.0);
  return T;
}

// Counts all 2l + 1 components of each shell: n_l = {3, 2} gives 3 + 3 * 2 = 9 rows.
int mbf_shell_atom_rows(const mbf_shell_atom_rec& r) {
  int n = 0;
  for (int l = 0; l <= r.lmax; ++l) n += (2 * l + 1) * r.n_l[l];
  return n;
}

int mbf_shell_atom_columns(const mbf_shell_atom_rec& r) {
  int m = 0;
  for (int l = 0; l <= r.lmax; ++l) m += (2 * l + 1) * kept_shell_penalty(r, l);
  return m;
}

void mbf_shell_penalty_atom(double* P, double* G, double* const* H, const double* B,
                            const double* const* I, const double* const* R, double ws,
                            double w_ref, const mbf_shell_atom_rec& r) {
  if (ws <= 0.0 || r.lmax < 0) return;
  const int n = mbf_shell_atom_rows(r), m = mbf_shell_atom_columns(r);
  if (m < 1) return;
  // Without a reference its weight must vanish too, because w_ref also enters the constant added
  // to the eigenvalue sum.
  if (!R) w_ref = 0.0;
  const int nd = std::max(r.directions, 0);
  const mbf_block_table M = mbf_shell_average_span(B, nullptr, n, m, r);
  std::vector<mbf_block_table> Md;
  for (int t = 0; t < nd; ++t) Md.push_back(mbf_shell_average_span(I[t], B, n, m, r));
  // Copied for its block layout and then zeroed, so any l skipped below contributes nothing to the
  // derivatives.
  mbf_block_table Q = M;
  std::fill(Q.data.begin(), Q.data.end(), 0.0);
  std::vector<mbf_block_table> dQ(static_cast<std::size_t>(nd), Q);
  for (int l = 0; l <= r.lmax; ++l) {
    const int nl = r.n_l[l], kl = std::min(kept_shell_penalty(r, l), nl);
    if (nl < 1 || kl < 1) continue;
    const dvec S = unpack_shell_penalty(r.S[l], nl);
    // X: eigenvectors of S_l scaled to X^T S_l X = 1.
    dvec Sp(r.S[l], r.S[l] + mbf_packed(nl)), X(static_cast<std::size_t>(nl) * nl), s(nl);
    eig_jacobi(Sp.data(), X.data(), s.data(), nl, 0);
    mat_scale_rows_pow(X.data(), s.data(), nl, nl, 1);
    dvec Ml = unpack_shell_penalty(M.at(0, l), nl);
    if (w_ref > 0.0)
      for (int j = 0; j < nl; ++j)
        for (int i = 0; i < nl; ++i)
          for (int k = 0; k < kl; ++k) Ml[mbf_at(i, j, nl)] -= w_ref * R[l][mbf_at(i, k, nl)] * R[l][mbf_at(j, k, nl)];
    const bool metric = r.metric != 0;
    const dvec W = metric ? mul_shell_penalty(S, mul_shell_penalty(Ml, S, nl), nl) : Ml;
    const dvec A = mul_shell_penalty(X, mul_shell_penalty(W, X, nl), nl, true);
    dvec Ap(mbf_packed(nl)), V(static_cast<std::size_t>(nl) * nl), lam(nl);
    for (int i = 0; i < nl; ++i)
      for (int j = 0; j <= i; ++j) Ap[mbf_pk(i, j)] = 0.5 * (A[mbf_at(i, j, nl)] + A[mbf_at(j, i, nl)]);
    eig_jacobi(Ap.data(), V.data(), lam.data(), nl, 0);
    X = mul_shell_penalty(X, V, nl);
    const double wl = (2 * l + 1) * ws;
    double sum = 0.0;
    // The constant makes the term zero when all kl eigenvalues equal -(1 + w_ref). With l = 1, ws
    // = 0.5, w_ref = 0 and eigenvalues -1 and -0.9, it is 1.5 * (-1.9 + 2) = 0.15.
    for (int k = 0; k < kl; ++k) sum += lam[k];
    *P += wl * (sum + kl * (1.0 + w_ref));
    // The kernel w_l X_I X_I^T, projected.
    dvec K(static_cast<std::size_t>(nl) * nl, 0.0);
    for (int j = 0; j < nl; ++j)
      for (int i = 0; i < nl; ++i)
        for (int k = 0; k < kl; ++k) K[mbf_at(i, j, nl)] += wl * X[mbf_at(i, k, nl)] * X[mbf_at(j, k, nl)];
    store_projected(Q.at(0, l), K, S, nl, metric);
    // First-order change of X_I along each direction.
    for (int t = 0; t < nd; ++t) {
      // The reference part of Ml does not depend on B, so it has no share in this derivative.
      const dvec Md_l = unpack_shell_penalty(Md[t].at(0, l), nl);
      const dvec Wd = metric ? mul_shell_penalty(S, mul_shell_penalty(Md_l, S, nl), nl) : Md_l;
      const dvec T = mul_shell_penalty(X, mul_shell_penalty(Wd, X, nl), nl, true);
      dvec dX(static_cast<std::size_t>(nl) * kl, 0.0);
      // First-order perturbation theory, with mixing only between the first kl vectors and the
      // rest, since rotations among the first kl leave X_I X_I^T unchanged. For lam[i] = -0.9,
      // lam[a] = -0.1 and T = 0.08, u is 0.08 / -0.8 = -0.1. With kl = nl the inner loop is empty
      // and the kernel does not change.
      for (int i = 0; i < kl; ++i)
        for (int a = kl; a < nl; ++a) {
          const double gap = lam[i] - lam[a];
          if (std::fabs(gap) < 1e-14) continue; // degenerate across the boundary
          const double u = T[mbf_at(a, i, nl)] / gap;
          for (int p = 0; p < nl; ++p) dX[mbf_at(p, i, nl)] += X[mbf_at(p, a, nl)] * u;
        }
      dvec dK(static_cast<std::size_t>(nl) * nl, 0.0);
      for (int j = 0; j < nl; ++j)
        for (int i = 0; i < nl; ++i)
          for (int k = 0; k < kl; ++k)
            dK[mbf_at(i, j, nl)] += wl * (dX[mbf_at(i, k, nl)] * X[mbf_at(j, k, nl)] + X[mbf_at(i, k, nl)] * dX[mbf_at(j, k, nl)]);
      store_projected(dQ[t].at(0, l), dK, S, nl, metric);
    }
  }
  if (G) add_spread_product(G, Q, B, n, m, r);
  for (int t = 0; t < nd; ++t) {
    // Product rule for -2 Q B: one term from the change of B, one from the change of Q.
    add_spread_product(H[t], Q, I[t], n, m, r);
    add_spread_product(H[t], dQ[t], B, n, m, r);
  }
}

void mbf_shell_penalty_check(double* max_gradient, double* max_hessian, const double* B,
                             const double* const* R, double ws, double w_ref,
                             const mbf_shell_atom_rec& rec) {
  const int n = mbf_shell_atom_rows(rec), m = mbf_shell_atom_columns(rec);
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  const double h = 1.0 / 65536.0;
  mbf_shell_atom_rec plain = rec, one = rec;
  plain.directions = 0;
  one.directions = 1;
  dvec G(nn, 0.0);
  double P0 = 0.0;
  mbf_shell_penalty_atom(&P0, G.data(), nullptr, B, nullptr, R, ws, w_ref, plain);
  double dg = 0.0, dh = 0.0;
  // B is copied as a full n x n matrix, so it must have that size although only its first m
  // columns are varied.
  dvec Bx(B, B + nn), Gp(nn), Gm(nn), Ha(nn), E(nn, 0.0);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < n; ++i) {
      const std::size_t e = mbf_at(i, k, n);
      double Pp = 0.0, Pm = 0.0;
      std::fill(Gp.begin(), Gp.end(), 0.0);
      std::fill(Gm.begin(), Gm.end(), 0.0);
      Bx[e] = B[e] + h;
      mbf_shell_penalty_atom(&Pp, Gp.data(), nullptr, Bx.data(), nullptr, R, ws, w_ref, plain);
      Bx[e] = B[e] - h;
      mbf_shell_penalty_atom(&Pm, Gm.data(), nullptr, Bx.data(), nullptr, R, ws, w_ref, plain);
      Bx[e] = B[e];
      // The factor 0.5 * 65536 is 1 / (2h), as is the 32768 used for the Hessian below.
      const double diff = G[e] - (Pp - Pm) * 0.5 * 65536.0;
      std::printf("Y(%2d,%2d) = %12.8lf (%12.8lf)\n", i + 1, k + 1, G[e], diff);
      dg = std::max(dg, std::fabs(diff));
      // Hessian column along the unit direction of this element.
      std::fill(Ha.begin(), Ha.end(), 0.0);
      // A unit direction makes Ha one Hessian column, comparable with the difference of the two
      // shifted gradients; the entry is reset before the next element.
      E[e] = 1.0;
      const double* dirs[1] = {E.data()};
      double* outs[1] = {Ha.data()};
      double Pd = 0.0;
      mbf_shell_penalty_atom(&Pd, nullptr, outs, B, dirs, R, ws, w_ref, one);
      E[e] = 0.0;
      for (int c = 0; c < m; ++c)
        for (int q = 0; q < n; ++q) {
          const std::size_t f = mbf_at(q, c, n);
          dh = std::max(dh, std::fabs((Gp[f] - Gm[f]) * 32768.0 - Ha[f]));
        }
    }
  std::printf("max=%5.0e\n", dh);
  if (max_gradient) *max_gradient = dg;
  if (max_hessian) *max_hessian = dh;
}

} // namespace talvero
