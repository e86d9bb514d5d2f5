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

// Bond-direction kernels of p-p pairs. Direction vectors a, b are in
// p-orbital order (z, x, y); R = R1 - R2, q = |R|^2, u = R / r; derivatives
// over R are in Cartesian order. Packed 3 x 3 blocks: xx, xy, yy, xz, yz, zz.
// Written: out = |a|^2 + (a.u)^2; returns h = (a.R)/q.
double dm_dir_sq_value(double* out, const double* a, const double* R1, const double* R2);
// g = grad_R (a.u)^2, written.
void dm_dir_sq_grad(double* g, const double* a, const double* R1, const double* R2);
// S = grad_R grad_R (a.u)^2, written.
void dm_dir_sq_hess(double* S, const double* a, const double* R1, const double* R2);
// Written: out = 2 (a.u)(b.u) + 2 a.b; returns 2 a.b.
double dm_dir_pair_value(double* out, const double* a, const double* b, const double* R1,
                         const double* R2);
// g = grad_R 2 (a.u)(b.u), written.
void dm_dir_pair_grad(double* g, const double* a, const double* b, const double* R1,
                      const double* R2);
// acc (z, x, y) += s grad_a (|a|^2 + (a.u)^2).
void dm_dir_sq_grad_add(double s, double* acc, const double* a, const double* R1,
                        const double* R2);
void dm_dir_sq_grad_add_b(double s, double* acc, const double* a, const double* R1,
                          const double* R2);
// M[3i + j] += s d2 (a.u)^2 / dR_i da_j (i over x, y, z; j over z, x, y).
void dm_dir_sq_hess_add(double s, double* M, const double* a, const double* R1, const double* R2);
void dm_dir_sq_hess_add_b(double s, double* M, const double* a, const double* R1,
                          const double* R2);
// acc += s grad_R 2 (a.u)(b.u); S (packed) += s grad_R grad_R 2 (a.u)(b.u).
void dm_dir_pair_grad_add(double s, double* acc, const double* a, const double* b,
                          const double* R1, const double* R2);
void dm_dir_pair_hess_add(double s, double* S, const double* a, const double* b, const double* R1,
                          const double* R2);
// S = 2 s (I + u u^T), the second derivatives over a of s (|a|^2 + (a.u)^2),
// packed in (z, x, y) order (zz, xz, xx, yz, yx, yy), written; the third
// argument is not used.
void dm_dir_unit_hess(double s, double* S, const double* unused, const double* R1,
                      const double* R2);
// ca = (c, a), bb = (beta, b): out = (c^2, 2 c beta, 2 beta^2,
// |a|^2 + (a.u)^2, 2 (a.b + (a.u)(b.u)), 2 (|b|^2 + (b.u)^2)), written.
void dm_dir_products(double* out, const double* ca, const double* bb, const double* R1,
                     const double* R2);
// Starting bond parameters from pair quantities v, pairs (1,0), (2,0), (2,1),
// ...: sqrt(v_0); for a pair of p-atoms (s[a] nonzero) with extra set two
// fillers x, then sqrt(v_1/2) times the unit vector from the higher to the
// lower atom in (z, x, y) order (without extra only the vector); for an s-p
// pair with extra one filler. v holds one value per pair, two for p-p.
void dm_bond_pair_features(double* out, const double* v, const double* R, const int* s, int n,
                           int extra, double x);

} // namespace talvero
