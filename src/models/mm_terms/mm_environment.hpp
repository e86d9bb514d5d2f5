// Environment moments of the MM_1 sites: per site i (rank Lt_i > 0) the sum
// A_i over its "tb" partners of the scaled site-point blocks, and per rank
// the sum S_i,l of their squared norms, so that |A_i,l|^2 - S_i,l is the
// three-body sum over distinct partner pairs.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// A: (Lt+1)^2 - 1 values per site of nonzero rank (total Qt); S: Lt values
// per site (total St). dA (3N x Qt) and dS (3N x St): entry (coordinate k,
// value c) at k Qt + c and k St + s. G_A, G_S: derivatives of the energy
// with respect to A and S. Every array may be null; outputs are added to.
struct mm_environment_io {
  double* A = nullptr;
  double* S = nullptr; // accumulated only together with A
  double* dA = nullptr;
  double* dS = nullptr; // written whenever dA is
  double* gradient = nullptr;
  double* hessian = nullptr; // packed 3N
  const double* GA = nullptr;
  const double* GS = nullptr;
  const int* Lt = nullptr; // ranks, at most 3
};

// Value pass (A, S, dA, dS) or derivative pass (gradient, Hessian with
// G_A, G_S) over every site and each of its bonded and near partners that
// has a "tb" entry (written with the site's type first).
void mm_tb_moments_mm1(const mm_environment_io& io, const mm_term_lists& lists);

} // namespace talvero
