// Neighbour-directed site moments of the MM force field and their coupling
// to the neighbours.
//
// Site i of moment rank L_i (at most 3) holds K_i = (L_i + 1)^2 - 1 real
// solid-harmonic components, rank l at l^2 - 1 .. l^2 + 2l - 1; the moment
// vector M concatenates the sites of nonzero rank in atom order (length Q)
// and the moment potential G (dE/dM) has the same layout.
//
// Moments ("pb", ordered by the site's type first): every bonded and near
// partner j adds, rank by rank, the site-point block B_l(x_i - x_j) with a
// radial profile (direction only for k = 1, else (r/o)^(a o) e^(-a (r - o))
// cut to 0 at the mean "fa" r0) times a coefficient that depends on the
// coordination numbers: c_l + n_i ci_l in theory MM; c_l + n_i' ci_l +
// n_j' cj_l in theory MM_1, n' the numbers less w times the pair's own
// weighted "sb" share.
//
// Coupling ("vb", ordered): E = sum_i M_i . V_i, V_i the sum over the
// partners of the per-rank scaled profiled blocks.
//
// Two-call pattern: a value pass builds M (or V into G), a derivative pass
// turns G into forces and coordination-number derivatives. The MM kernels
// deal the sites of nonzero rank cyclically over the processes (partial
// sums); the MM_1 kernels are serial and also give second derivatives.
// Derivative matrices: entry (coordinate k, value c) at k m + c, m the
// value count (Q for moments, N for per-atom numbers).
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

struct mm_site_moment_io {
  double* M = nullptr;        // moments, Q
  double* dM = nullptr;       // MM_1: dM/dx (3N x Q), needs dn
  double* gradient = nullptr; // 3N
  double* hessian = nullptr;  // MM_1: packed 3N
  const double* G = nullptr;  // moment potential, Q
  double* dEdn = nullptr;     // N
  double* D = nullptr;        // MM_1: d2E/dx dn through the moments (3N x N)
  const double* n = nullptr;  // coordination numbers, N
  const double* dn = nullptr; // MM_1: dn/dx (3N x N)
  const int* L = nullptr;     // moment ranks, N
};

// Theory MM. Value pass (gradient null): M zeroed over Q and accumulated
// from n. Derivative pass: with G and n, adds to dEdn and the gradient.
void mm_pb_moments(const mm_site_moment_io& io, const mm_term_lists& lists);

// Theory MM_1, all sites: adds to every output given (nothing is zeroed).
// Value pass: M, dM with n, dn. Derivative pass: gradient, Hessian, dEdn, D
// with G and n.
void mm_pb_moments_mm1(const mm_site_moment_io& io, const mm_term_lists& lists);

struct mm_coupling_io {
  double* G = nullptr;        // adds V, Q
  double* gradient = nullptr; // 3N, at fixed M
  double* hessian = nullptr;  // MM_1: packed 3N, at fixed M
  double* dV = nullptr;       // MM_1: dV/dx (3N x Q)
  const double* M = nullptr;  // moments, Q
  const int* L = nullptr;     // moment ranks, N
};

// Theory MM: adds V to G and the forces to the gradient (both required).
void mm_vb_coupling(const mm_coupling_io& io, const mm_term_lists& lists);
// Theory MM_1, all sites: adds to whichever outputs are given.
void mm_vb_coupling_mm1(const mm_coupling_io& io, const mm_term_lists& lists);

} // namespace talvero
