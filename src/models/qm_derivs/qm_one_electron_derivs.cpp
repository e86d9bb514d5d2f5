// Gradient, derivative matrices and Hessian of the QM one-electron energy.
#include "models/qm_derivs/qm_one_electron_derivs.hpp"

#include "models/qm_derivs/qm_one_electron_terms.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

// Turns the derivative blocks of one-electron terms into gradients, derivative matrices or a
// Hessian. A walker hands each term's blocks to a callback, which either contracts them with a
// density or adds them to matrices, and then spreads the result over the term's two or three
// atoms. The walker supplies derivatives for part of the atoms; the rest follow from translational
// invariance. Masks split the work into first-set, mixed and second-set terms, and the combined
// routines run the three in turn. Results are added to the output, so it has to be initialised
// beforehand; the full derivative-matrix routine clears its own.
std::size_t packed_index(std::int64_t r, std::int64_t c) {
  const std::int64_t hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi * (hi + 1) / 2 + lo);
}

// Reads the density of a term's block: packed over the combined basis, or
// (rectangular) the N2 x N1 second-by-first matrix.
struct density_view {
  // May be null when the view just carries the shape, as in deriv_walk; at and contract must not
  // be called then.
  const double* D = nullptr;
  int n1 = 0, n2 = 0;
  bool rectangular = false;
  double at(int r, int c) const {
    // r counts over the combined basis and has to be at least n1, while c stays below n1. With n1
    // = 10, n2 = 4, r = 12 and c = 3 the element is 2 + 4 * 3 = 14.
    if (rectangular) return D[static_cast<std::size_t>(r - n1) + static_cast<std::size_t>(n2) * c];
    return D[packed_index(r, c)];
  }
  // weight times <D block, X block> for each of the nblocks blocks.
  void contract(double* s, const qm_1e_term& t, const double* X, int nblocks) const {
    const std::size_t size = static_cast<std::size_t>(t.nr) * t.nc;
    // s is overwritten here, so callers can pass an uninitialised array with at least nblocks
    // entries.
    std::fill(s, s + nblocks, 0.0);
    for (int c = 0; c < t.nc; ++c)
      for (int r = 0; r < t.nr; ++r) {
        // The loop covers the full block even where it crosses the diagonal; the packed lookup
        // returns the same density element for (r, c) and (c, r).
        const double d = at(t.row0 + r, t.col0 + c);
        const std::size_t e = static_cast<std::size_t>(r) + static_cast<std::size_t>(t.nr) * c;
        for (int b = 0; b < nblocks; ++b) s[b] += d * X[b * size + e];
      }
    for (int b = 0; b < nblocks; ++b) s[b] *= t.weight;
  }
};

density_view view_of(const double* D, const qm_1e_geometry& geo, bool rectangular) {
  const qm_1e_layout l = qm_one_electron_layout(geo.q, geo.z, geo.natoms);
  density_view v;
  v.D = D;
  v.n1 = l.n1;
  v.n2 = l.n2;
  v.rectangular = rectangular;
  return v;
}

// Distributes the contracted first derivatives of a term to its atoms.
void add_gradient(double* g, const qm_1e_term& t, const double* s) {
  // The term depends on the difference of two positions, so the second atom gets the exact
  // opposite of the first and the total over the atoms stays zero.
  if (t.positions == 2) {
    for (int k = 0; k < 3; ++k) {
      g[3 * t.atoms[0] + k] += s[k];
      g[3 * t.atoms[1] + k] -= s[k];
    }
    return;
  }
  // s holds three components for atoms[0], then three for atoms[1]; s[4] is y of atoms[1]. The
  // third atom takes minus the sum of both.
  for (int b = 0; b < 6; ++b) {
    g[3 * t.atoms[b / 3] + b % 3] += s[b];
    g[3 * t.atoms[2] + b % 3] -= s[b];
  }
}

void gradient_walk(double* g, const density_view& v, const qm_1e_geometry& geo, int mask) {
  qm_walk_one_electron_terms(geo.pos, geo.z, geo.q, geo.natoms, mask, 1,
                             [&](const qm_1e_term& t, const double* X) {
                               double s[6];
                               v.contract(s, t, X, t.positions == 2 ? 3 : 6);
                               add_gradient(g, t, s);
                             });
}

// Adds f X (block b of a term) into the derivative matrix M.
void add_block(double* M, const qm_1e_term& t, const double* X, double f, const density_view& shape) {
  for (int c = 0; c < t.nc; ++c)
    for (int r = (t.own ? c : 0); r < t.nr; ++r) {
      const double x = f * X[static_cast<std::size_t>(r) + static_cast<std::size_t>(t.nr) * c];
      if (shape.rectangular) {
        M[static_cast<std::size_t>(t.row0 + r - shape.n1) + static_cast<std::size_t>(shape.n2) * (t.col0 + c)] += x;
      } else {
        M[packed_index(t.row0 + r, t.col0 + c)] += x;
      }
    }
}

// Unlike the contraction, this adds the bare derivative elements without the term's weight. m is
// the length of one matrix and has to fit the chosen storage.
void deriv_walk(double* D, std::int64_t m, const qm_1e_geometry& geo, int mask, bool rectangular) {
  const density_view shape = view_of(nullptr, geo, rectangular);
  // The matrices are ordered by atom, then x, y, z: atom 2 with k = 1 starts at 7 * m. The 64-bit
  // product keeps large offsets from overflowing an int.
  auto matrix = [&](int atom, int k) { return D + (3 * static_cast<std::int64_t>(atom) + k) * m; };
  qm_walk_one_electron_terms(geo.pos, geo.z, geo.q, geo.natoms, mask, 1,
                             [&](const qm_1e_term& t, const double* X) {
                               const std::size_t size = static_cast<std::size_t>(t.nr) * t.nc;
                               if (t.positions == 2) {
                                 for (int k = 0; k < 3; ++k) {
                                   add_block(matrix(t.atoms[0], k), t, X + k * size, 1.0, shape);
                                   add_block(matrix(t.atoms[1], k), t, X + k * size, -1.0, shape);
                                 }
                                 return;
                               }
                               for (int b = 0; b < 6; ++b) {
                                 add_block(matrix(t.atoms[b / 3], b % 3), t, X + b * size, 1.0, shape);
                                 add_block(matrix(t.atoms[2], b % 3), t, X + b * size, -1.0, shape);
                               }
                             });
}

void hessian_walk(double* H, const density_view& v, const qm_1e_geometry& geo, int mask) {
  qm_walk_one_electron_terms(geo.pos, geo.z, geo.q, geo.natoms, mask, 2,
                             [&](const qm_1e_term& t, const double* X) {
                               // Room for the three-position case: 6 elements of the symmetric
                               // block U, 9 of the full block M and 6 of the symmetric block V,
                               // starting at 0, 6 and 15.
                               double s[21];
                               const int A = t.atoms[0], B = t.atoms[1];
                               if (t.positions == 2) {
                                 // A function of R_A - R_B.
                                 v.contract(s, t, X, 6);
                                 // Differentiating twice by the same atom gives +S, and once by
                                 // each atom gives -S, because the second position enters with a
                                 // minus sign.
                                 qm_hessian_add_sym_block(H, s, A, A);
                                 qm_hessian_add_sym_block(H, s, B, B);
                                 qm_hessian_sub_sym_block(H, s, A, B);
                                 return;
                               }
                               // A function of R_A - R_T and R_B - R_T.
                               v.contract(s, t, X, 21);
                               const int T = t.atoms[2];
                               const double* U = s;
                               const double* M = s + 6;
                               const double* V = s + 15;
                               qm_hessian_add_sym_block(H, U, A, A);
                               qm_hessian_add_sym_block(H, V, B, B);
                               // A derivative by T is minus the sum of those by A and B. The A-T
                               // block is therefore -(U + M), with M added further down, and the
                               // B-T block is -(V + M transposed) in matching component order.
                               qm_hessian_sub_sym_block(H, U, A, T);
                               qm_hessian_sub_sym_block(H, V, B, T);
                               qm_hessian_add_full_block(H, M, A, B);
                               qm_hessian_sub_full_block(H, M, A, T);
                               qm_hessian_sub_full_block(H, M, T, B);
                               // Two derivatives by T give U + V + M + M transposed; the same-atom
                               // case of full_block supplies both M parts from a single call.
                               qm_hessian_add_sym_block(H, U, T, T);
                               qm_hessian_add_sym_block(H, V, T, T);
                               qm_hessian_add_full_block(H, M, T, T);
                             });
}

// S stores xx, yx, yy, zx, zy, zz. The element (0, 2) is looked up as (2, 0), at 3 + 0 = 3.
double sym_element(const double* S, int k, int l) {
  const int hi = std::max(k, l), lo = std::min(k, l);
  return S[hi * (hi + 1) / 2 + lo];
}

// On a diagonal block l stops at k, so each shared slot of the packed Hessian is touched once.
// Between different atoms all nine elements have their own slots.
void sym_block(double* H, const double* S, int a, int b, double f) {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < (a == b ? k + 1 : 3); ++l) H[packed_index(3 * a + k, 3 * b + l)] += f * sym_element(S, k, l);
}

// For a = b the elements (k, l) and (l, k) share one slot, so the slot
// gathers M + M^T; its diagonal receives 2 M[k][k].
void full_block(double* H, const double* M, int a, int b, double f) {
  // k belongs to atom b and l to atom a, so swapping a and b in a call transposes M. The argument
  // order in hessian_walk matters for that reason.
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l)
      H[packed_index(3 * b + k, 3 * a + l)] += (a == b && k == l ? 2.0 : 1.0) * f * M[3 * k + l];
}

} // namespace

void qm_one_electron_gradient_first_set(double* g, const double* D, const qm_1e_geometry& geo) {
  gradient_walk(g, view_of(D, geo, false), geo, QM_1E_FIRST);
}

// A nonzero dense means that D is the N2 x N1 matrix; with zero, D is packed over the combined
// basis.
void qm_one_electron_gradient_mixed(double* g, const double* D, const qm_1e_geometry& geo, int dense) {
  gradient_walk(g, view_of(D, geo, dense != 0), geo, QM_1E_MIXED);
}

void qm_one_electron_gradient_second_set(double* g, const double* D, const qm_1e_geometry& geo) {
  gradient_walk(g, view_of(D, geo, false), geo, QM_1E_SECOND);
}

// D has to be packed over the combined basis, since one array serves all three parts.
void qm_one_electron_gradient(double* g, const double* D, const qm_1e_geometry& geo) {
  qm_one_electron_gradient_first_set(g, D, geo);
  qm_one_electron_gradient_mixed(g, D, geo, 0);
  qm_one_electron_gradient_second_set(g, D, geo);
}

// m has to be the packed length n(n+1)/2 of the combined basis, even though just the first set is
// filled here.
void qm_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m) {
  deriv_walk(D, m, geo, QM_1E_FIRST, false);
}

// With rectangular set, each matrix is N2 x N1 and m has to be at least n1 * n2; otherwise the
// packed length applies.
void qm_mixed_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m, int rectangular) {
  deriv_walk(D, m, geo, QM_1E_MIXED, rectangular != 0);
}

void qm_second_set_deriv_matrices(double* D, const qm_1e_geometry& geo, std::int64_t m) {
  deriv_walk(D, m, geo, QM_1E_SECOND, false);
}

void qm_full_one_electron_deriv_matrices(double* D, const qm_1e_geometry& geo) {
  // With no atoms D is left untouched.
  if (geo.natoms < 1) return;
  const qm_1e_layout l = qm_one_electron_layout(geo.q, geo.z, geo.natoms);
  // For n = 7 one matrix has m = 28 elements, so three atoms need 3 * 3 * 28 = 252 doubles in D.
  const std::int64_t n = l.n1 + l.n2, m = n * (n + 1) / 2;
  std::fill(D, D + 3 * static_cast<std::int64_t>(geo.natoms) * m, 0.0);
  qm_one_electron_deriv_matrices(D, geo, m);
  qm_mixed_one_electron_deriv_matrices(D, geo, m, 0);
  qm_second_set_deriv_matrices(D, geo, m);
}

void qm_one_electron_hessian_first_set(double* H, const double* P, const qm_1e_geometry& geo) {
  hessian_walk(H, view_of(P, geo, false), geo, QM_1E_FIRST);
}

void qm_one_electron_hessian_mixed(double* H, const double* P, const qm_1e_geometry& geo, int rectangular) {
  hessian_walk(H, view_of(P, geo, rectangular != 0), geo, QM_1E_MIXED);
}

void qm_one_electron_hessian_second_set(double* H, const double* P, const qm_1e_geometry& geo) {
  hessian_walk(H, view_of(P, geo, false), geo, QM_1E_SECOND);
}

// H is the packed triangle over 3 * natoms coordinates: three atoms give 9 * 10 / 2 = 45 elements.
void qm_one_electron_hessian(double* H, const double* P, const qm_1e_geometry& geo) {
  qm_one_electron_hessian_first_set(H, P, geo);
  qm_one_electron_hessian_mixed(H, P, geo, 0);
  qm_one_electron_hessian_second_set(H, P, geo);
}

void qm_hessian_add_sym_block(double* H, const double* S, int a, int b) { sym_block(H, S, a, b, 1.0); }
void qm_hessian_sub_sym_block(double* H, const double* S, int a, int b) { sym_block(H, S, a, b, -1.0); }
void qm_hessian_add_full_block(double* H, const double* M, int a, int b) { full_block(H, M, a, b, 1.0); }
void qm_hessian_sub_full_block(double* H, const double* M, int a, int b) { full_block(H, M, a, b, -1.0); }

// All nine elements are visited without a same-atom case. For a = i, each off-diagonal slot would
// get its contribution twice and each diagonal slot once.
void qm_hessian_add_sym_block_scaled(double* H, const double* S, int a, int i, double x) {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 3; ++l) H[packed_index(3 * a + k, 3 * i + l)] += x * sym_element(S, k, l);
}

} // namespace talvero
