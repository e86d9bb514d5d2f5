// Rotation matrices of real solid harmonics (l = 0 ... 3) with first and
// second derivatives, and the axial factors of two-centre multipole pairs.
//
// Harmonics of a shell are ordered m = 0, +1, -1, +2, -2, +3, -3 (cosine
// type before sine type; l = 1 is (z, x, y)); within a shell they share one
// normalisation. D_l(R) satisfies S_lmu(R x) = sum_nu D_l(mu, nu) S_lnu(x):
// the coefficients c of p = sum c_mu S_lmu become D_l c for x -> p(R^T x).
// Monomial orders: degree 2 (xx, yy, zz, xy, xz, yz); degree 3 (xxx, yyy,
// zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz).
#pragma once

namespace talvero {

// Rd: R (9 doubles, column-major), then dR/dp_k (k = 0, 1, 2; 27 doubles),
// then d2R/dp_i dp_j for the pairs (0,0), (1,0), (1,1), (2,0), (2,1), (2,2)
// (54 doubles); only what order (0, 1 or 2) needs is read.
// out[l], l = 0 ... lmax (0 ... 3): D_l row by row ((2l+1) mu + nu), then
// with order >= 1 the three first-derivative blocks, with order 2 the six
// second-derivative blocks, each (2l+1)^2 doubles. lmax < 1 writes only the
// l = 0 block (1 followed by zero derivatives). Process-wide tables are
// built on the first call.
void spf_harmonic_tables(double* const* out, const double* Rd, int lmax, int order);

// A_3 (10 x 7 column-major: column mu holds the monomial coefficients of
// S_3mu) and a left inverse B_3 (7 x 10 column-major, B_3 A_3 = I).
void spf_harmonic_f_tables_init(double* A3, double* B3);

// A_2 (6 x 5) and a left inverse B_2 (5 x 6), column-major.
void spf_harmonic_d_tables_init(double* A2, double* B2);

// T (36 values) += the table bilinear in U and V (3 x 3 column-major) that
// at U = V = R carries degree-2 monomial coefficients under R: group g
// (column pairs (p, q) = (0,0), (1,1), (2,2), (0,1), (0,2), (1,2)) holds at
// 6g + e the coefficient of target monomial e.
void spf_quadratic_rotation_accumulate(double* T, const double* U, const double* V);

// T (100 values) += the trilinear degree-3 counterpart, groups for the
// column triples (0,0,0), (1,1,1), (2,2,2), (0,0,1), (0,0,2), (1,1,0),
// (1,1,2), (2,2,0), (2,2,1), (0,1,2) at 10g.
void spf_cubic_rotation_accumulate(double* T, const double* U, const double* V, const double* W);

// f_m, m = 0 ... min(a, b), 0 <= a, b <= 6:
//   (-1)^(a+m) (a+b)! sqrt((2a+1)(2b+1)) (2a-1)!! (2b-1)!!
//     / sqrt((a+m)! (a-m)! (b+m)! (b-m)!),  (-1)!! = 1.
// Returns f.
double* spf_axial_pair_factors(double* f, int a, int b);

} // namespace talvero
