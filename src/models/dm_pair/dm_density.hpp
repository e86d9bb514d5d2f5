// Density matrix over the minimal atom functions of the DM pair-coordinate
// models (one s function per plain atom; s, z, x, y per flagged atom;
// order nf = n + 3b), built from the pair coordinates, with the pair
// orders, the block-wise cube and the density report.
//
// Each pair j < i gives the off-diagonal block D_ji (rows over j's
// functions): a sigma bond |a| h_j h_i^T between hybrids that point at the
// partner, h = (cos t, sin t e) over (s, z, x, y) for a flagged end, h = 1
// for a plain one, and for two flagged atoms the pi part
//   Pi = |c| (I - u u^T) + w w^T / (|v| + |c|),  c = v.u, w = v - c u,
// of the pi vector v (eigenvalues |c| and |v| across the bond). Diagonal
// blocks are zero, or the atom variables with with_atoms. D is packed
// (element (r, c), r >= c, at r(r+1)/2 + c). Coordinates in either layout
// (0 atom-hybrid, 1 pair-hybrid); the atom variables follow the pair part.
#pragma once

namespace talvero {

// Overwrites D (packed nf x nf).
void dm_density_matrix(double* D, const double* x, const double* V, const double* R,
                       const int* flags, int n, int layout, int with_atoms);
// block = |a| (cos t, sin t e) with e the unit vector from the flagged atom
// to the plain one (z, x, y); at = (a, t).
void dm_pair1_offdiag(double* block, const double* at, const double* R_plain,
                      const double* R_flagged);
// The 4 x 4 block (element (r, c) at r + 4c, rows over atom 1) of the
// parameters p = (a, t_1, t_2, v_z, v_x, v_y).
void dm_pair2_offdiag(double* block, const double* p, const double* R1, const double* R2);
// out[i(i-1)/2 + j] = the sum of squares of D_ji: a^2, plus (v.u)^2 + |v|^2
// for two flagged atoms.
void dm_pair_orders(double* out, const double* x, const double* R, const int* flags, int n,
                    int layout);
// Every block (j, i), j <= i, of D becomes X X^T X.
void dm_density_cube(double* D, const int* flags, int n);
// Prints "D:" with D, "DD:" with D D (minus 2D with extension bits), and
// the combined atom blocks of x.
void dm_density_print(const double* targets, const double* x, const double* R, const int* flags,
                      int nf, int n, int layout, int e);

} // namespace talvero
