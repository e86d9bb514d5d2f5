// Site-multipole pair electrostatics of the MM force field: site moments
// against site moments, with the on-site self term of the permanent set.
// Site vectors, pair classes, damping and the split between the MM and
// MM_1 forms are those of the charge-site term (mm_electrostatics.hpp).
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Stack of the blocks of ranks 1..L_A at rA against ranks 1..L_B at rB:
// 1, 4 or 10 components of M_A x M_B doubles, column by column (element
// (a, b) at a + M_A b), the components M_A M_B apart. pA and pB hold the
// steepness of ranks 1..3 (pA null: none).
void mm_multipole_pair_blocks(double* out, const double* rA, const double* rB, const double* pA,
                              const double* pB, int kind, double r_cut, int LA, int LB, int d);

// Theory MM, every process. Flag 0: set A = set B = the permanent moments,
// each pair once plus the self term (added to VA); flag 1: induced moments
// mu_a (ranks LA) at j against permanent moments mu (ranks LB) at i, all
// ordered pairs. VA += M mu, VB += M^T mu_a and the gradient of
// mu_a^T M mu, for the listed and excluded pairs of the own sites.
void mm_multipole_pair_term(double* VA, double* VB, double* gradient, const double* mu_a,
                            const double* mu, const int* ranks_a, const int* ranks_b,
                            const mm_term_lists& lists, int flag);

// Theory MM_1, one process, all pairs. P is zeroed first: flag 0 the packed
// lower triangle of the symmetric permanent-moment matrix (with the self
// term on its diagonal), flag 1 the n_A x n_B coupling matrix column by
// column. Added to: gradient, packed Hessian, dVA/dx ((3N) x n_A) and
// dVB/dx ((3N) x n_B).
void mm_multipole_pair_term_mm1(double* P, double* gradient, double* hessian, double* dVAdx,
                                double* dVBdx, const double* mu_a, const double* mu,
                                const int* ranks_a, const int* ranks_b,
                                const mm_term_lists& lists, int flag);

} // namespace talvero
