// Pair-distance penalty of a set of orthonormal orbitals and its rotation
// objective: x sum over orbitals i and atom pairs A > B of
// (1 - z_AB) q_iA q_iB, q_iA the population of orbital i on atom A (the
// squared norm of its block-A segment), plus either the energy of the first
// k orbitals (k > 0) or the squared off-diagonal elements of Y F Y^T over
// all orbitals (k < 0, each pair once); k = 0 adds nothing.
//
// Y: m orbitals as rows of n = offs[nblk] doubles (row i at i*n). F: packed
// symmetric n x n. z: atom-pair weights in [0, 1], packed lower triangle
// over atoms (A >= B at A(A+1)/2 + B). Rotation angles: m(m-1)/2 doubles,
// kappa_rc (r > c) at r(r-1)/2 + c; to first order the orbitals change as
// dY_r = sum_c kappa_rc Y_c (kappa_cr = -kappa_rc). Rotation gradient:
// g_rc = Y_c . G_r - Y_r . G_c with G = df/dY, stored like the angles.
#pragma once

namespace talvero {

// One orbital row c: for every atom pair A > B with a = (1 - z_AB) x,
// *f += a q_A q_B, G_B += 2a q_A c_B and G_A += 2a q_B c_A.
void mbfx_pair_penalty(double* f, double* G, const double* c, const double* z, const int* offs,
                       int nblk, double x);

// The derivative of that gradient along the row direction D:
// H_B += 2a q_A D_B + 4a (c_A . D_A) c_B, H_A += 2a q_B D_A + 4a (c_B . D_B) c_A.
void mbfx_pair_penalty_hvp(double* H, const double* D, const double* c, const double* z,
                           const int* offs, int nblk, double x);

// Collective: *f = the objective at Y and g = its rotation gradient. Every
// process calls it with the same m, k and nblk; Y, F and z are read and f
// and g written on the master only.
void mbfx_rotation_gradient(double* f, double* g, const double* Y, const double* F,
                            const double* z, const int* offs, double x, int m, int k, int nblk);

// Collective: h = the Hessian of f(exp(K) Y) at K = 0 applied to the angle
// direction kappa (both strictly packed), data on the master.
void mbfx_rotation_hvp(double* h, const double* kappa, const double* Y, const double* F,
                       const double* z, const int* offs, double x, int m, int k, int nblk);

// Prints, for the atom rows A = 1 .. nblk - 1, " %11.8lf" with
// (1 - z_AB) q_A q_B of the orbital row c for B < A, or twelve blanks where
// 1 - z_AB is not positive; a newline after each row.
void mbfx_print_pair_penalty(const double* c, const double* z, const int* offs, int nblk);

} // namespace talvero
