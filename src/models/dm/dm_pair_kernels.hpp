// Pair kernels of the DM model's term routines: coordination numbers from
// the logistic switch of the "ob" entry (k = a[0], r0 = o[0]) of each type
// pair, and per-atom multipole-like pair descriptors from the "zb" entries
// of the named-type pairs. Coordinate-derivative matrices are 3n rows,
// row major; Hessians packed 3n x 3n; all outputs accumulate except
// dm_pair_mpole_block, which writes.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// c[a] += sum_b f_ab; D (3n x n), when given, += dc/dR.
void dm_coord_numbers(double* c, double* D, const double* R, const int* t, const dmdata_rec* dm,
                      int n);
// G += d(sum_a w_a c_a)/dR at fixed w.
void dm_coord_gradient(double* G, const double* w, const double* R, const int* t,
                       const dmdata_rec* dm, int n);
// H += d2(sum_a w_a c_a)/dR2 at fixed w.
void dm_coord_hessian(double* H, const double* w, const double* R, const int* t,
                      const dmdata_rec* dm, int n);

// For l = 0..L: c[l] times the bump block of ranks (l, 0) with shape a[l],
// o[l] of the "zb" entry e, at offset l^2 of each of the 1, 4 or 10
// derivative components, components (L + 1)^2 apart. Nothing for L < 0.
void dm_pair_mpole_block(double* E, const double* R1, const double* R2, const double* e, int L,
                         int order);
// V_a += sum_j E_aj ((L_a + 1)^2 per atom), S_a,l -= sum_j |E_aj,l|^2
// (L_a + 1 per atom); atoms with negative lmax take no part. When DV is
// given, DS must be too: their coordinate derivatives (3n rows of the
// lengths of V and S) are added.
void dm_pair_mpole_energy(double* V, double* S, double* DV, double* DS, const double* R,
                          const int* t, const int* b, const dmdata_rec* dm, int n);
// G += d(sum_a U_a . V_a + W_a . S_a)/dR at fixed U, W.
void dm_pair_mpole_grad(double* G, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n);
// H += d2(sum_a U_a . V_a + W_a . S_a)/dR2 at fixed U, W.
void dm_pair_mpole_hess(double* H, const double* U, const double* W, const double* R,
                        const int* t, const int* b, const dmdata_rec* dm, int n);

} // namespace talvero
