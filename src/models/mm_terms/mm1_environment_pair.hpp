// Environment-dependent pair energy of theory MM_1: every listed pair with
// an "fb" entry couples its coordination-weighted direction block with the
// environment moments of the site less the pair's own "tb" block.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// E = sum over pairs (i, j) of V . (A_i - B2), V = B_0 + (n_i - s s_i) B_i
// + (n_j - s s_j) B_j with the per-rank "fb" weights c, ci, cj of the
// direction block, s(r) and s_i, s_j from the pair's "sb" entry. Outputs
// (null: skipped, nothing zeroed): energy, gradient and packed Hessian at
// fixed n and A; dEdn, G_A the derivatives by n and A; Dn (3N x N) and X
// (3N x Qt) their coordinate derivatives, each with half of the n-A cross
// term (the caller adds the symmetrised products with dn and dA). Inputs:
// coordination numbers n with dn (3N x N), environment moments A with dA
// (3N x Qt), coordinate rows, the value index fastest.
struct mm_fb_term_io {
  double *energy = nullptr;
  double *gradient = nullptr;
  double *hessian = nullptr;
  double *dEdn = nullptr;
  double *Dn = nullptr;
  double *GA = nullptr;
  double *X = nullptr;
  const double *n = nullptr;
  const double *dn = nullptr;
  const double *A = nullptr;
  const double *dA = nullptr;
  const int *Lt = nullptr; // environment ranks, at most 3
};
void mm_fb_term_mm1(const mm_fb_term_io &io, const mm_term_lists &lists);

} // namespace talvero
