// Coulomb interaction tensors between point multipoles: the Cartesian
// derivatives of 1/|R| up to order 8, the interaction blocks of two
// multipoles in real solid-harmonic or Cartesian form with their first and
// second derivatives, and the contractions of a tensor with Cartesian
// moments into potential derivatives. R = rA - rB; every derivative is taken
// with respect to R (that is, with respect to rA). Nothing here allocates:
// the caller owns every array.
//
// Tensor layout: T(a,b,c) = d^(a+b+c)/dx^a dy^b dz^c (1/|R|) at index
// a + 9b + 81c of a 729-double array (the standard layout), or a + s b + s^2 c
// in the strided layout of stride s > L. Only orders a+b+c <= L are written.
//
// Cartesian components of order l, in this order (derivative letters):
//   0: 1;  1: x y z;  2: xx yy zz xy xz yz;
//   3: xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz;
//   4: xxxx yyyy zzzz xxxy xxxz xyyy yyyz xzzz yzzz xxyy xxzz yyzz xxyz xyyz xyzz.
// A vector over orders 0..L concatenates these lists: n(L) = (L+1)(L+2)(L+3)/6.
//
// Derivative blocks: a request of derivative order d writes 1 (d <= 0), 4
// (d = 1) or 10 (d >= 2) blocks one after another: value, x, y, z, then the
// second derivatives xx, xy, yy, xz, yz, zz. The component argument k of the
// single-block builders numbers them 0 value, 1..3 x y z, 4..9 xx yy zz xy
// xz yz.
//
// Spherical components of order l are m = 0, 1c, 1s, 2c, 2s, 3c, 3s; each is
// sqrt(2l+1) times the real regular solid harmonic whose m = 0 member is
// P_l(cos theta) r^l, applied to derivative components.
#pragma once

namespace talvero {

// Number of Cartesian components of all orders 0..L.
constexpr int mm0_cart_count(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

// Standard-layout offsets of the components of orders 0..4 in the order
// above (35 entries), and 1 where the component's order is odd.
extern const int mm0_cart_index[35];
extern const int mm0_cart_odd[35];

// R_0..R_N of the radial series R_n = (-1)^n (2n-1)!! / r^(2n+1) from r^2.
void mm0_coulomb_radial_series(double* out, int N, double r2);

// All orders <= L (L <= 8) of the standard-layout tensor from R_0..R_L.
void mm0_coulomb_tensor(double* T, const double* series, const double* R, int L);

// The same in the strided layout with stride s > L (any L).
void mm0_coulomb_tensor_strided(double* T, const double* series, const double* R, int s,
                                int L);

// One spherical block of orders lA, lB (0..3) for component k, column by
// column (entry mA + (2lA+1) mB), from a tensor holding orders up to
// lA + lB + order(k):
//   B(mA, mB) = (-1)^lB sum_a sum_b S(lA; mA, a) S(lB; mB, b) T(a + b + k).
void mm0_spherical_block_from_tensor(double* out, const double* T, int lA, int lB, int k);

// 1, 4 or 10 spherical blocks of (2lA+1)(2lB+1) doubles (lA, lB in 0..3,
// d in 0..2).
void mm0_multipole_interaction_block(double* out, const double* R, int lA, int lB, int d);

// One Cartesian block of orders 0..La by 0..Lb (each 0..3) for component k:
// K(i, j) = (-1)^|b_j| T(a_i + b_j + k) at i + n(La) j.
void mm0_cartesian_block_from_tensor(double* out, const double* T, int La, int Lb, int k);

// 1, 4 or 10 Cartesian blocks of n(La) n(Lb) doubles (La, Lb in 0..3).
void mm0_cartesian_interaction_block(double* out, const double* R, int La, int Lb, int d);

// With R = rA - rB: out[0] = 1/r; d >= 1 adds out[1..3] = -R/r^3; d >= 2
// adds out[4..9] = 3 R_i R_j / r^5 - delta_ij / r^3 (xx, xy, yy, xz, yz, zz).
void mm0_inverse_distance_derivs(double* out, const double* rA, const double* rB, int d);

// Adds to out[k] (k over the n(La) components of orders 0..La, La <= 4) the
// contraction of the standard-layout T with the moments M of orders 0..Lm
// (Lm <= 3):
//   mode >= 0: out[k] += sum_j (-1)^|j| T(k + j) M_j,
//   mode <  0: out[k] += (-1)^|k| sum_j T(k + j) M_j.
// With T at r_receiver - r_source (mode >= 0), or at r_source - r_receiver
// (mode < 0), both give the potential derivatives at the receiver of the
// source potential sum_j (-1)^|j| M_j d^j (1/|r - r_source|).
void mm0_multipole_potential_derivs(double* out, const double* T, const double* M, int La,
                                    int Lm, int mode);

// Paired contraction: for i < n(La), out pair i = sum_{j < n(Lb)}
// T[offsets[i] + offsets[j]] * M pair j (both halves with one tensor value).
// out is overwritten; no sign factor. The offsets match the layout of T.
void mm0_tensor_contract_pairs(double* out, const double* M, const double* T,
                               const int* offsets, int La, int Lb);

} // namespace talvero
