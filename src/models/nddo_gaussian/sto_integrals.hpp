// Integrals over Slater-type functions through their STO-nG expansions
// (nddo_sto_ng_expansion, 2 to 4 Gaussians for every function of a call):
// overlap and kinetic blocks, an overlap form of four functions, and
// two-electron and potential integrals of Slater pairs handed to the
// Gaussian pair-list kernels.
//
// A Slater function: centre, principal quantum number N, angular momentum
// l, exponent zeta; it contributes its 2l+1 real-harmonic components.
// Blocks are dense with the first function's components fastest; a
// four-function integral (ab|cd) sits at ab + n_ab cd, n_ab = (2l_a+1)(2l_b+1),
// the values of an integral (derivatives, operator components) one block
// after another.
#pragma once

namespace talvero {

struct nddo_sto {
  const double* pos;
  int N;
  int l;
  double zeta;
};

// order >= 0: the overlap and its derivatives of that order with respect to
// the first centre (1, 3 or 6 components); order < 0: the ten moments 1, x,
// y, z, xx, yy, zz, xy, xz, yz relative to the first centre.
void nddo_sto_overlap_block(double* out, const nddo_sto& a, const nddo_sto& b, int order, int n);
// Kinetic energy, orders 0 to 2 as above.
void nddo_sto_kinetic_block(double* out, const nddo_sto& a, const nddo_sto& b, int order, int n);

// With the s-type overlaps (3 Gaussians) S1 = <A|C1>, S2 = <B|C1>, S3 =
// <A|C2>, S4 = <B|C2> and R = (p0 + p1 + p2 + p3)/4: F = 1 - R (S1 S4 + S2
// S3) - S1 (p4 + p6) - S3 (p4 + p7) - S2 (p5 + p6) - S4 (p5 + p7) into
// out[0]; with the gradient flag out[1..3] = dF/dA and out[4..6] = dF/dB.
// a, b, c1, c2: s functions (l = 0).
void nddo_sto_four_overlap_form(double* out, const nddo_sto& a, const nddo_sto& b,
                                const nddo_sto& c1, const nddo_sto& c2, const double* p,
                                int with_gradient);

// (ab|cd): 1 value per integral; _grad: 13 (the value, the derivatives with
// respect to the centres of a, b, c, d); _multi: the (k+1)(k+2)/2 components
// of the Coulomb operator differentiated k = 0 ... 2 times with respect to a
// common displacement of the (a, b) pair; _bra_grad: 7 (the value and the
// derivatives with respect to the centres of a and b).
void nddo_sto_eri_block(double* out, const nddo_sto& a, const nddo_sto& b, const nddo_sto& c,
                        const nddo_sto& d, int n);
void nddo_sto_eri_block_grad(double* out, const nddo_sto& a, const nddo_sto& b, const nddo_sto& c,
                             const nddo_sto& d, int n);
void nddo_sto_eri_block_multi(double* out, const nddo_sto& a, const nddo_sto& b,
                              const nddo_sto& c, const nddo_sto& d, int n, int order);
void nddo_sto_eri_block_bra_grad(double* out, const nddo_sto& a, const nddo_sto& b,
                                 const nddo_sto& c, const nddo_sto& d, int n);

// The pair (a, b) against Gaussian charges at X (exponent p, total charge
// as given): two charges, p = 2 alpha with g and p = alpha with -g
// (_difference); a point charge 1 (p = 1e8, _point_charge); one given
// charge (_gaussian, values; _gaussian_grad, the value and the derivatives
// with respect to the centres of a and b). The first two give the
// components of the multi kernel of that order.
void nddo_sto_pair_gaussian_difference(double* out, const nddo_sto& a, const nddo_sto& b,
                                       const double* X, double alpha, double g, int n, int order);
void nddo_sto_pair_point_charge(double* out, const nddo_sto& a, const nddo_sto& b,
                                const double* X, int n, int order);
void nddo_sto_pair_gaussian(double* out, const nddo_sto& a, const nddo_sto& b, const double* X,
                            double p, double charge, int n);
void nddo_sto_pair_gaussian_grad(double* out, const nddo_sto& a, const nddo_sto& b,
                                 const double* X, double p, double charge, int n);
// Two charges at X, p = 3h with 1 - w and p = h with w: the values, or with
// the derivative flag the six derivatives with respect to the centres of a
// (x, y, z) and b, one block of (2l_a+1)(2l_b+1) after another.
void nddo_sto_pair_gaussian_mixture(double* out, const nddo_sto& a, const nddo_sto& b, const double* X,
                                    double h, double w, int n, int with_derivatives);

} // namespace talvero
