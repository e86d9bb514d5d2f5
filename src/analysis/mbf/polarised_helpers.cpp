/*
 * Builds, compares and rotates per-atom AO columns. The row count and the expanded matrix M of S
 * times the shell functions come from file-local helpers, so the orthonormalisation and the
 * printed overlaps use the same M and the same column order. The routines that rotate columns
 * apply an orthogonal matrix to a copy, because the result overwrites its source. The projection
 * norms are the one collective routine, with work arrays filled on the master alone.
 */
#include "analysis/mbf/polarised_helpers.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// A radial function of angular momentum l counts 2l+1 times: n_l = {3, 2} gives 3 + 2*3 = 9. With
// lmax = -1 the result is 0.
int atom_rows(const mbf_atom_shell_counts& t) {
  int n = 0;
  for (int l = 0; l <= t.lmax; ++l) n += (2 * l + 1) * t.n_l[l];
  return n;
}
// A null v stands for an absent class and counts 0.
int atom_count(const mbf_atom_shell_counts& t, const int* v) {
  int n = 0;
  if (v)
    for (int l = 0; l <= t.lmax; ++l) n += (2 * l + 1) * v[l];
  return n;
}

// The expansion of T_l = S_l Cat_l.
dvec metric_expansion(const mbf_block_table& Cat, const mbf_block_table& S, int atom,
                      const mbf_atom_shell_counts& t) {
  // The copy gives T the layout of Cat; the expansion below reads entry atom alone, so the other
  // atoms' blocks may keep their old values.
  mbf_block_table T = Cat;
  for (int l = 0; l <= t.lmax; ++l) {
    const int nl = t.n_l[l];
    const double* Sl = S.at(atom, l);
    const double* C = Cat.at(atom, l);
    double* out = T.at(atom, l);
    for (int j = 0; j < nl; ++j)
      for (int i = 0; i < nl; ++i) {
        double s = 0.0;
        // S_l is packed and Cat_l a full square, so mbf_pk has to accept its indices in either
        // order.
        for (int q = 0; q < nl; ++q) s += Sl[mbf_pk(i, q)] * C[mbf_at(q, j, nl)];
        out[mbf_at(i, j, nl)] = s;
      }
  }
  const int n = atom_rows(t);
  dvec M(static_cast<std::size_t>(n) * n);
  mbf_expand_basis_matrix(M.data(), T, atom, t);
  return M;
}

} // namespace

void mbf_expand_basis_matrix(double* M, const mbf_block_table& X, int atom,
                             const mbf_atom_shell_counts& t) {
  const int n = atom_rows(t);
  std::fill(M, M + static_cast<std::ptrdiff_t>(n) * n, 0.0);
  int col = 0;
  // With the class loop outermost, core columns of all l precede the valence ones, while row0
  // restarts per class to keep the rows ordered by l. For n_l = {2, 1}, c_l = {1, 0}, o_l = {0,
  // 1}, the core s function lands in column 0, the valence p functions in 1..3 and the remaining s
  // function in 4.
  for (int cls = 0; cls < 3; ++cls) {
    int row0 = 0;
    for (int l = 0; l <= t.lmax; ++l) {
      const int nl = t.n_l[l], d = 2 * l + 1;
      const int c = t.c_l ? t.c_l[l] : 0, o = t.o_l[l];
      const int first = cls == 0 ? 0 : cls == 1 ? c : c + o;
      const int last = cls == 0 ? c : cls == 1 ? c + o : nl;
      const double* Xl = X.at(atom, l);
      for (int j = first; j < last; ++j)
        for (int m = 0; m < d; ++m, ++col)
          for (int q = 0; q < nl; ++q) M[mbf_at(row0 + q * d + m, col, n)] = Xl[mbf_at(q, j, nl)];
      row0 += nl * d;
    }
  }
}

void mbf_projection_norms(double* out, const double* S, const double* Q, const double* V, int a,
                          int b, int na) {
  const bool master = run_state.master != 0;
  auto work = [&](std::size_t n) { return master ? dvec(n) : dvec(); };
  // The projection onto an empty span is 0. This exit precedes the collective calls, so b and na
  // have to agree on all ranks.
  if (b < 1 || na < 1) {
    if (master) std::fill(out, out + std::max(na, 0), 0.0);
    return;
  }
  dvec SQ = work(static_cast<std::size_t>(a) * b), G = work(static_cast<std::size_t>(b) * (b + 1) / 2),
       Y = work(static_cast<std::size_t>(b) * na), U = work(static_cast<std::size_t>(b) * b),
       w = work(static_cast<std::size_t>(b));
  // Forms SQ, then G = Q^T SQ (packed) and Y = SQ^T V. Diagonalising G as U w U^T turns y^T G^-1 y
  // into the sum over e below without forming an inverse.
  mat_mult(S, Q, SQ.data(), a, a, b, 1.0, 0.0, 0, 1, 1);
  mat_mult(Q, SQ.data(), G.data(), b, a, b, 1.0, 0.0, -1, 1, 0);
  mat_mult(SQ.data(), V, Y.data(), b, a, na, 1.0, 0.0, -1, 1, 1);
  eig_sym_mpi(G.data(), U.data(), w.data(), b);
  if (!master) return;
  // out_k = sum_e (u_e . y_k)^2 / w_e.
  for (int k = 0; k < na; ++k) {
    double s = 0.0;
    for (int e = 0; e < b; ++e) {
      double d = 0.0;
      for (int i = 0; i < b; ++i) d += U[mbf_at(i, e, b)] * Y[mbf_at(i, k, b)];
      s += d * d / std::fabs(w[e]);
    }
    out[k] = s;
  }
}

void mbf_atom_orthonormalize(double* X, double* weights, const mbf_block_table& Cat,
                             const mbf_block_table& S, int atom, const mbf_atom_shell_counts& t,
                             int flag) {
  const int n = atom_rows(t), c = atom_count(t, t.c_l), m = c + atom_count(t, t.o_l);
  if (m < 1) return;
  const dvec M = metric_expansion(Cat, S, atom, t);
  int bounds[3] = {0, m, m};
  int nb = 1;
  // Core and valence become the ranges [0, c) and [c, m), so a core column does not mix with a
  // valence one.
  if (flag) bounds[1] = c, bounds[2] = m, nb = 2;
  for (int b = 0; b < nb; ++b) {
    const int b0 = bounds[b], s = bounds[b + 1] - b0;
    if (s < 1) continue;
    dvec G(static_cast<std::size_t>(s) * s, 0.0);
    for (int k = 0; k < s; ++k)
      for (int j = 0; j < s; ++j) {
        double x = 0.0;
        for (int p = 0; p < n; ++p) x += M[mbf_at(p, b0 + j, n)] * X[mbf_at(p, b0 + k, n)];
        G[mbf_at(j, k, s)] = x;
      }
    // (G^T G)^(-1/2) by Jacobi.
    dvec P(static_cast<std::size_t>(s) * (s + 1) / 2), V(static_cast<std::size_t>(s) * s),
        w(static_cast<std::size_t>(s));
    for (int i = 0; i < s; ++i)
      for (int j = 0; j <= i; ++j) {
        double x = 0.0;
        for (int p = 0; p < s; ++p) x += G[mbf_at(p, i, s)] * G[mbf_at(p, j, s)];
        P[mbf_pk(i, j)] = x;
      }
    eig_jacobi(P.data(), V.data(), w.data(), s, 0);
    dvec R(static_cast<std::size_t>(s) * s, 0.0), Y(R.size(), 0.0);
    for (int e = 0; e < s; ++e) {
      const double f = 1.0 / std::sqrt(std::fabs(w[e]));
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) R[mbf_at(i, j, s)] += V[mbf_at(i, e, s)] * f * V[mbf_at(j, e, s)];
    }
    // Y is the orthogonal polar factor of G, so X_block Y^T keeps the span of X_block and makes
    // its overlap with M_block, G Y^T, symmetric. For s = 1 and G = -0.8: G^T G = 0.64, R = 1.25,
    // Y = -1, so the column changes sign and its weight is 0.8.
    for (int j = 0; j < s; ++j)
      for (int q = 0; q < s; ++q)
        for (int i = 0; i < s; ++i) Y[mbf_at(i, j, s)] += G[mbf_at(i, q, s)] * R[mbf_at(q, j, s)];
    for (int j = 0; j < s; ++j) {
      double x = 0.0;
      // Diagonal element j of G Y^T: the overlap of shell function j with new column j.
      for (int k = 0; k < s; ++k) x += G[mbf_at(j, k, s)] * Y[mbf_at(j, k, s)];
      if (weights) weights[b0 + j] = x;
    }
    // X_block := X_block Y^T.
    dvec Xb(X + mbf_at(0, b0, n), X + mbf_at(0, b0 + s, n));
    for (int j = 0; j < s; ++j)
      for (int p = 0; p < n; ++p) {
        double x = 0.0;
        for (int q = 0; q < s; ++q) x += Xb[mbf_at(p, q, n)] * Y[mbf_at(j, q, s)];
        X[mbf_at(p, b0 + j, n)] = x;
      }
  }
}

void mbf_print_atom_overlaps(const std::vector<double*>& B, const mbf_block_table& Cat,
                             const mbf_block_table& S, const std::vector<mbf_atom_shell_counts>& t) {
  for (std::size_t A = 0; A < t.size(); ++A) {
    // Skipped atoms still count in the printed numbering.
    if (t[A].lmax < 0) continue;
    const int n = atom_rows(t[A]), m = atom_count(t[A], t[A].c_l) + atom_count(t[A], t[A].o_l);
    const dvec M = metric_expansion(Cat, S, static_cast<int>(A), t[A]);
    dvec O(static_cast<std::size_t>(m) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        double x = 0.0;
        for (int p = 0; p < n; ++p) x += M[mbf_at(p, i, n)] * B[A][mbf_at(p, j, n)];
        O[mbf_at(i, j, m)] = x;
      }
    std::printf("s %2d:\n", static_cast<int>(A) + 1);
    out_print_matrix(O.data(), m, n, 8);
  }
}

void mbf_atom_core_order(double* B, double* eps, const double* X, int n, int m, int kx) {
  if (m < 1) return;
  // Y = -B_m^T (X X^T) B_m with Z = X^T B_m (kx x m).
  dvec Z(static_cast<std::size_t>(kx) * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int t = 0; t < kx; ++t) {
      const double* x = X + mbf_at(0, t, n);
      double s = 0.0;
      for (int p = 0; p < n; ++p) s += x[p] * B[mbf_at(p, j, n)];
      Z[mbf_at(t, j, kx)] = s;
    }
  dvec Y(static_cast<std::size_t>(m) * (m + 1) / 2), V(static_cast<std::size_t>(m) * m),
      w(static_cast<std::size_t>(m));
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int t = 0; t < kx; ++t) s += Z[mbf_at(t, p, kx)] * Z[mbf_at(t, q, kx)];
      // The sign turns ascending eigenvalues into descending weights: 0.2 and 0.9 enter as -0.2
      // and -0.9, -0.9 comes first, and eps undoes the sign.
      Y[mbf_pk(p, q)] = -s;
    }
  eig_jacobi(Y.data(), V.data(), w.data(), m, 0);
  dvec Bm(B, B + mbf_at(0, m, n));
  for (int j = 0; j < m; ++j)
    for (int p = 0; p < n; ++p) {
      double s = 0.0;
      for (int q = 0; q < m; ++q) s += Bm[mbf_at(p, q, n)] * V[mbf_at(q, j, m)];
      B[mbf_at(p, j, n)] = s;
    }
  for (int j = 0; j < m; ++j) eps[j] = -w[j];
}

void mbf_core_order(const std::vector<double*>& B, const std::vector<double*>& eps,
                    const double* Qa, const double* Qb, const mbf_polar_counts& k, int kcols) {
  const int N = k.ao_total();
  int o = 0;
  for (int i = 0; i < k.natoms; ++i) {
    const int n = k.n[i], m = k.kept(i);
    if (m >= 1) {
      // X_i: the atom's rows of Qa beside those of Qb.
      dvec X(static_cast<std::size_t>(n) * (2 * kcols));
      for (int t = 0; t < 2 * kcols; ++t) {
        const double* Q = t < kcols ? Qa + mbf_at(o, t, N) : Qb + mbf_at(o, t - kcols, N);
        std::copy(Q, Q + n, X.begin() + static_cast<std::ptrdiff_t>(mbf_at(0, t, n)));
      }
      mbf_atom_core_order(B[i], eps[i], X.data(), n, m, 2 * kcols);
    }
    // Advances for atoms without kept functions too, since Qa and Qb have rows for their AOs as
    // well.
    o += n;
  }
}

void mbf_block_gather_columns(double* M, const std::vector<double*>& B, const int* n,
                              const int* first, const int* counts, int natoms) {
  int N = 0, cols = 0;
  for (int i = 0; i < natoms; ++i) N += n[i], cols += counts[i];
  // Zeroing first leaves the rows of other atoms at 0. With n = {2, 3} and counts = {1, 2}, M is 5
  // x 3: atom 0 fills rows 0..1 of column 0, atom 1 rows 2..4 of columns 1..2.
  std::fill(M, M + static_cast<std::ptrdiff_t>(N) * cols, 0.0);
  int row = 0, col = 0;
  for (int i = 0; i < natoms; ++i) {
    const int f = first ? first[i] : 0;
    for (int j = 0; j < counts[i]; ++j, ++col)
      for (int p = 0; p < n[i]; ++p) M[mbf_at(row + p, col, N)] = B[i][mbf_at(p, f + j, n[i])];
    row += n[i];
  }
}

} // namespace talvero
