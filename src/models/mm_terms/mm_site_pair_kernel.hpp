// The site-pair multipole kernel: the real solid-harmonic interaction block
// of ranks l1 (at A) and l2 (at B) for R = A - B times a radial factor of
// |R|, with first and second derivatives with respect to R (to A).
//
// Radial factor record (10 doubles): f, df/dR (3), d2f/dR dR packed xx, xy,
// yy, xz, yz, zz. Radial kinds (n = l1 + l2, S the long smooth cut-off
// exponential, D_m the damped series 1 - S sum y^k/k!):
//    0  no factor (the bare block);
//    1  D_2n(p1 r; p1 p3);   -1  D_2n(p1 r; p1 p3) - 1;
//    2  r^(n+1) (p1 r/n)^n S(p1 r - n; p1 p3 - n);
//    3  r^(n+1) (r/p2)^(p1 p2) S(p1 (r - p2); p1 (p3 - p2));
//    any other  r^(n+1).
// A block set of derivative order 0, 1, 2 holds 1, 4 or 10 blocks (value;
// x, y, z; xx, xy, yy, xz, yz, zz) of (2 l1 + 1)(2 l2 + 1) doubles, the
// component of A fastest.
#pragma once

namespace talvero {

void mm_pair_radial_factor(double* out, const double* R, int kind, int n, int nderiv, double p1,
                           double p2, double p3);

void mm_site_pair_block(double* out, const double* A, const double* B, int kind, int l1, int l2,
                        double p1, double p2, double p3, int nderiv);

// Stack of the blocks of ranks 1..L (L <= 3) at A against a point at B:
// component k, rank l, index m at k M + l^2 - 1 + m, M = (L+1)^2 - 1. With a
// scale (its first three doubles the coefficients of ranks 1, 2, 3) each
// rank's blocks are multiplied by its coefficient. Nothing for L < 1.
void mm_site_point_blocks(double* out, const double* A, const double* B, const double* scale,
                          int kind, int L, double p1, double p2, double p3, int nderiv);

} // namespace talvero
