// Per-atom and per-pair terms of the QM model.
//
// The -1/r^6 pair family: for per-atom coefficients c_i and a neighbour
// list, E6 = sum over the listed pairs (i, k) of -c_i c_k / r_ik^6, its
// derivative by the coefficients (the per-atom potential) and its nuclear
// gradient. This is the dispersion-type tail of the shell-charge blocks; it
// is not the Coulomb-type far potential of multipole moments.
//
// The electronegativity family: per-atom values from the "una", "unb",
// "aunb" and "r0" parameters.
//
// Coordinates are double[3N] in bohr, atom by atom. A neighbour list is
// rowptr[N+1] and col[]: the neighbours of atom i are col[rowptr[i] ..
// rowptr[i+1]-1]. An entry equal to i itself is skipped; nothing is
// deduplicated, so a pair listed as (i, k) and (k, i) counts twice.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// *out = -1/(|a-b|^2)^3 for two 3-vectors.
void oos_pair_inv_r6(double* out, const double* a, const double* b);
// out[0..2] = 6 (a-b)/|a-b|^8, the gradient of -1/|a-b|^6 by a.
void oos_pair_inv_r6_grad(double* out, const double* a, const double* b);

// For every atom i and listed neighbour k != i, with w = -1/r_ik^6:
// out[k] += c[i] w and out[i] += c[k] w. Adds into out.
void oos_pair_r6_potential(double* out, const double* c, const double* coords, const int* col, const int* rowptr,
                           int n);
// For every atom i and listed neighbour k != i, with d = 6 (x_k - x_i)/r^8
// and w = c_k c_i: grad_k += w d, grad_i -= w d. Adds into grad (3N).
void oos_pair_r6_gradient(double* grad, const double* c, const double* coords, const int* col, const int* rowptr,
                          int n);

// ua[i], va[i] = the "una" values (u, v) of atom i's entry.
void oos_qm_atom_una_params(double* ua, double* va, const int* z, const qmdata_rec* qmdata, int n);
// u_i = ua(i) + sum over all atoms j != i of oos_qm_pair_unb_term for the
// ordered pair (i, j); v_i = va(i).
void oos_qm_atom_u_v_terms(double* u, double* v, const double* coords, const int* z, const qmdata_rec* qmdata,
                           int n);
// The saturated radial term of r = |x_i - x_j| from the "unb" record of the
// ordered pair; with a non-zero combination marker scaled by 2 s_a s_b/(s_a
// + s_b) in distance and c_a c_b in amplitude ((s, c) the "aunb" values of
// the two entries). r0sum is the sum of the two "r0" radii (the cut-off).
void oos_qm_pair_unb_term(double* out, const double* x_i, const double* x_j, const qm_radial_rec& rec,
                          const qm_value_pair& aunb_a, const qm_value_pair& aunb_b, double r0sum);

} // namespace talvero
