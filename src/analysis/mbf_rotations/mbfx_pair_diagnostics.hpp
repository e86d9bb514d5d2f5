// Diagnostics of every pair of vectors of a set over atom blocks: how the two
// vectors share each block (a 2 x 2 Gram analysis per block) and how the
// squared off-diagonal Fock element of the pair changes under a plane
// rotation of the two, sampled over the angle. Serial; prints on the calling
// process.
//
// Gram row of two segments p, q with G = [[p.p, p.q], [p.q, q.q]] and
// eigenvalues l_min <= l_max: (max(l_min, 0), l_max - l_min, u1, u2), (u1,
// u2) the unit eigenvector of l_max with u1 >= 0.
// Rotation objective of [[A, G], [G, B]] at angle phi (c = cos, s = sin):
// tau = (B - A) c s + G (c^2 - s^2), the off-diagonal element after the
// rotation; the pair (tau^2, d tau^2 / d phi).
#pragma once

namespace talvero {

// Gram row of the segments p, q (n values each) into out (4 values), with
// the line "s=..." of the three dot products. Returns -1 when p.p + q.q <= x
// (negligible: nothing printed, out untouched), else 1 when x <= out[0] and
// 0 otherwise.
int mbfx_pair_gram_2x2(double* out, const double* p, const double* q, int n, double x);

// The rotation objective of abg = (A, B, G) at cosine c and sine s into out
// (tau^2, its derivative with respect to the angle).
void mbfx_pair_offdiag_objective(double* out, const double* abg, double c, double s);

// Prints "fg:" and the objective of abg at the 2n+1 angles t (pi/2)/n, t =
// -n .. n, one row (value, derivative) per angle. Nothing when n < 1.
void mbfx_pair_angle_scan(const double* abg, int n);

// For every pair i < j of the N = r[nblk] vectors of X (vector i at i N):
// the Gram rows of their block segments (threshold 2^-48), the line
// "i=.. j=..:" with F_ii, F_jj, F_ji, the rows as a 4 x rows matrix, and
// "fg:" with the rotation objective at the 17 angles t pi/16, t = -8 .. 8.
// out (N values) receives the diagonal of the packed F. F and X unchanged.
void mbfx_pair_diagnostics(const double* F, const double* X, double* out, const int* r,
                           int nblk);

} // namespace talvero
