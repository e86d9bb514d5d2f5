// The dispersion-type pair term of the MM force field: every pair (i, j)
// that is not excluded adds -g_i g_j D(r) / r^6, the per-atom coefficients g
// given by the driver and D a damping that switches the short range off
// inside the pair cut-off. Theory MM sums it in two dealt passes (all pairs
// undamped, then the damping remainder of the listed pairs, which also
// removes the excluded ones); theory MM_1 in one serial pass that also
// returns the pair matrix, the Hessian and the gradient's derivatives by
// the coefficients.
#pragma once

#include "models/mm_terms/mm_term_lists.hpp"

namespace talvero {

// Pair results (value, gradient by rA, second derivatives xx, xy, yy, xz,
// yz, zz) for R = rA - rB, r = |R|, with derivatives up to order d.
//
// D / r^6 with D the damped series of order n in y = beta r with cut-off
// beta rc inside rc, D = 1 beyond; full = 0 gives the remainder (D - 1) / r^6.
void mm_damped_inverse_sixth(double* out, const double* rA, const double* rB, int n, int full,
                             int d, double beta, double rc);
// 1 / r^6.
void mm_inverse_sixth_derivs(double* out, const double* rA, const double* rB, int d);

// Theory MM, the own atoms (index modulo the process count), pairs from
// their higher-index atom: the damping remainder of the listed (bonded and
// near) pairs, with the undamped value taken back for the excluded ones.
// Adds to dEdg (N) and the gradient (3N); partial sums.
void mm_c6_damped_term(double* dEdg, double* gradient, const double* g,
                       const mm_term_lists& lists);
// Theory MM, the own atoms: -g_i g_j / r^6 of every pair, undamped. Adds to
// dEdg (N) and the gradient (3N); partial sums. The energy of both passes
// together is half the sum of g_i dEdg_i.
void mm_c6_all_pairs_term(double* dEdg, double* gradient, const double* g, const double* coords,
                          int n);

// Outputs of the MM_1 pass; every one may be null.
struct mm_c6_mm1_out {
  double* pair = nullptr;     // packed lower triangle of order N: -c6_i c6_k D / r^6
  double* gradient = nullptr; // 3N, added
  double* hessian = nullptr;  // packed lower triangle of order 3N, added
  double* dgrad = nullptr;    // 3N x N row-major, row 3a + c, column b: d grad_(a,c) / d g_b, added
};
// Theory MM_1, all pairs, one process: the energy is the sum over pairs
// i > k of g_i g_k pair(i, k).
void mm_c6_term_mm1(const mm_c6_mm1_out& out, const double* g, const mm_term_lists& lists);

} // namespace talvero
