// Interaction blocks of point multipoles of ranks 0..3 in real solid
// harmonics (components m = 0, 1c, 1s, 2c, 2s, 3c, 3s; for rank 1 z, x, y)
// and their derivatives on the pair vector R = R_A - R_B. The energy of a
// (rank la on A) and b (rank lb on B) is a^T T b.
#pragma once

namespace talvero {

// Entries of the Cartesian derivative table of 1/r: nx + 9 ny + 81 nz.
constexpr int DM_CART_TABLE = 729;

// Derivatives of 1/r at R of total order up to L (0..8), from the radial
// factors q_n = (r^-1 d/dr)^n (1/r), n = 0..L.
void dm_cart_deriv_table(double* tab, const double* q, const double* R, int L);
// q_0 = 1/sqrt(r2), q_{k+1} = -(2k + 1) q_k / r2, k < n.
void dm_inverse_r_powers(double* q, int n, double r2);
// Spherical combinations of rank l from the Cartesian values at the
// rank-l offsets of src (table) or from src[0..] in Cartesian order (row),
// written with the stride.
void dm_sph_from_table(int l, double* out, const double* src, const int* offsets, int stride);
void dm_sph_from_row(int l, double* out, const double* src, int stride);
// One block, (2la + 1)(2lb + 1) values, element (m, m') at m + (2la + 1) m',
// of derivative component c (0 value, 1-3 x, y, z, 4-9 xx, yy, zz, xy, xz, yz).
void dm_tensor_block(double* out, const double* tab, int la, int lb, int c);
// T(la, lb) at R, then for nderiv >= 1 its derivatives on R_x, R_y, R_z and
// for nderiv = 2 the second derivatives xx, xy, yy, xz, yz, zz: 1, 4 or 10
// blocks.
void dm_mpole_tensor(double* out, const double* R, int la, int lb, int nderiv);

} // namespace talvero
