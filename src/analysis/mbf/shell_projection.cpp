/*
 * Sums a shell-structure penalty over atoms and finds, per atom and angular momentum, the radial
 * contractions whose complete shells best hold the span of that atom's functions. The penalty side
 * regroups per-direction block lists into per-atom ones and hands each atom to
 * mbf_shell_penalty_atom. The projection side builds a starting basis from S_l and then only
 * rotates it in diagonalise, so its orthonormality lasts through both passes. With split the core
 * pass has to run first, because the valence pass works in the columns it leaves over.
 */
#include "analysis/mbf/shell_projection.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

using dvec = std::vector<double>;

int core_shells(const mbf_shell_atom_rec& r, int l) { return r.c_l ? r.c_l[l] : 0; }

// Columns of B taken by the core or the valence shells, each shell filling 2l+1 of them. Two
// shells for l = 0 and one for l = 1 give 2*1 + 1*3 = 5.
int functions(const mbf_shell_atom_rec& r, bool core) {
  int m = 0;
  for (int l = 0; l <= r.lmax; ++l) m += (2 * l + 1) * (core ? core_shells(r, l) : r.o_l[l]);
  return m;
}

// Rotates the columns [b0, nl) of D (nl x nl) into the eigenvectors of
// D'^T S (M - w R_t R_t^T) S D' (R_t: t reference columns from b0), the
// eigenvalues ascending into e[b0..].
void diagonalise(double* D, double* e, const double* Sp, const double* Mp, const double* R,
                 double w_ref, int nl, int b0, int t) {
  const int s = nl - b0;
  if (s < 1) return;
  dvec S(static_cast<std::size_t>(nl) * nl), M(S.size());
  for (int j = 0; j < nl; ++j)
    for (int i = 0; i < nl; ++i) S[mbf_at(i, j, nl)] = Sp[mbf_pk(i, j)], M[mbf_at(i, j, nl)] = Mp[mbf_pk(i, j)];
  // The sign matches M, which averages -B B^T: a direction well covered by the functions or the
  // references gets a more negative eigenvalue and so comes first in ascending order.
  if (R && w_ref > 0.0)
    for (int j = 0; j < nl; ++j)
      for (int i = 0; i < nl; ++i)
        for (int k = b0; k < b0 + t; ++k) M[mbf_at(i, j, nl)] -= w_ref * R[mbf_at(i, k, nl)] * R[mbf_at(j, k, nl)];
  // Y = S D' (nl x s), A = Y^T M Y.
  dvec Y(static_cast<std::size_t>(nl) * s, 0.0), MY(Y.size(), 0.0);
  for (int c = 0; c < s; ++c)
    for (int k = 0; k < nl; ++k) {
      const double d = D[mbf_at(k, b0 + c, nl)];
      for (int i = 0; i < nl; ++i) Y[mbf_at(i, c, nl)] += S[mbf_at(i, k, nl)] * d;
    }
  for (int c = 0; c < s; ++c)
    for (int k = 0; k < nl; ++k) {
      const double y = Y[mbf_at(k, c, nl)];
      for (int i = 0; i < nl; ++i) MY[mbf_at(i, c, nl)] += M[mbf_at(i, k, nl)] * y;
    }
  dvec A(mbf_packed(s));
  for (int p = 0; p < s; ++p)
    for (int q = 0; q <= p; ++q) {
      double x = 0.0, y = 0.0;
      for (int i = 0; i < nl; ++i) x += Y[mbf_at(i, p, nl)] * MY[mbf_at(i, q, nl)], y += Y[mbf_at(i, q, nl)] * MY[mbf_at(i, p, nl)];
      A[mbf_pk(p, q)] = 0.5 * (x + y);
    }
  dvec V(static_cast<std::size_t>(s) * s), w(static_cast<std::size_t>(s));
  eig_jacobi(A.data(), V.data(), w.data(), s, 0);
  // The old columns are copied because each new one needs all of them while D is being
  // overwritten. Columns before b0 are not touched.
  dvec Dg(D + mbf_at(0, b0, nl), D + mbf_at(0, nl, nl));
  for (int c = 0; c < s; ++c)
    for (int i = 0; i < nl; ++i) {
      double x = 0.0;
      for (int k = 0; k < s; ++k) x += Dg[mbf_at(i, k, nl)] * V[mbf_at(k, c, s)];
      D[mbf_at(i, b0 + c, nl)] = x;
    }
  std::copy(w.begin(), w.end(), e + b0);
}

} // namespace

void mbf_shell_penalty(double* P, const std::vector<double*>* G,
                       const std::vector<std::vector<double*>>* H, const std::vector<double*>& B,
                       const std::vector<std::vector<double*>>* I, const mbf_shell_atoms& a,
                       int k) {
  if (a.ws <= 0.0) return;
  const int natoms = static_cast<int>(a.atoms.size());
  std::vector<double*> Hi(static_cast<std::size_t>(std::max(k, 0)));
  std::vector<const double*> Ii(Hi.size());
  for (int i = 0; i < natoms; ++i) {
    mbf_shell_atom_rec rec = a.atoms[i];
    // The changes go to the local copy, so a.atoms keeps its own metric and direction count.
    rec.metric = 1;
    rec.directions = k;
    for (int t = 0; t < k; ++t) Hi[t] = (*H)[t][i], Ii[t] = (*I)[t][i];
    const double* const* R = a.R.empty() || a.R[i].empty() ? nullptr : a.R[i].data();
    mbf_shell_penalty_atom(P, G ? (*G)[i] : nullptr, Hi.data(), B[i], Ii.data(), R, a.ws,
                           a.w_ref, rec);
  }
}

void mbf_atom_shell_projection(const double* B, const mbf_block_table& e,
                               const mbf_block_table& D, int atom, const double* const* R,
                               double w_ref, const mbf_shell_atom_rec& rec, int split) {
  if (rec.lmax < 0) return;
  const int n = mbf_shell_atom_rows(rec);
  const int c = functions(rec, true), v = functions(rec, false);
  const int m0 = split ? c : c + v;
  const mbf_block_table M0 = mbf_shell_average_span(B, nullptr, n, m0, rec);
  for (int l = 0; l <= rec.lmax; ++l) {
    const int nl = rec.n_l[l];
    if (nl < 1) continue;
    double* Dl = D.at(atom, l);
    dvec Sp(rec.S[l], rec.S[l] + mbf_packed(nl)), s(static_cast<std::size_t>(nl));
    eig_jacobi(Sp.data(), Dl, s.data(), nl, 0);
    // diagonalise only rotates columns, so the S_l-orthonormality of the final D_l has to be in
    // place here.
    mat_scale_rows_pow(Dl, s.data(), nl, nl, 1);
    const int t = split ? core_shells(rec, l) : core_shells(rec, l) + rec.o_l[l];
    diagonalise(Dl, e.at(atom, l), rec.S[l], M0.at(0, l), R ? R[l] : nullptr, w_ref, nl, 0, t);
  }
  if (!split) return;
  // The valence columns follow the c core columns in B. With n_l = 5, c_l = 2 and o_l = 1 this
  // pass diagonalises a 3 x 3 matrix over columns 2..4 with reference column 2. Columns 0 and 1
  // and e[0..1] stay from the core pass, so e ascends within each part but not necessarily across
  // them.
  const mbf_block_table M1 = mbf_shell_average_span(B + mbf_sz(n, c), nullptr, n, v, rec);
  for (int l = 0; l <= rec.lmax; ++l) {
    const int nl = rec.n_l[l];
    if (nl < 1) continue;
    diagonalise(D.at(atom, l), e.at(atom, l), rec.S[l], M1.at(0, l), R ? R[l] : nullptr, w_ref,
                nl, core_shells(rec, l), rec.o_l[l]);
  }
}

void mbf_shell_projection(const std::vector<double*>& B, const mbf_block_table& e,
                          const mbf_block_table& D, const mbf_shell_atoms& a, int split) {
  for (std::size_t i = 0; i < a.atoms.size(); ++i) {
    const double* const* R = a.R.empty() || a.R[i].empty() ? nullptr : a.R[i].data();
    mbf_atom_shell_projection(B[i], e, D, static_cast<int>(i), R, a.w_ref, a.atoms[i], split);
  }
}

} // namespace talvero
