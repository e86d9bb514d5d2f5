// Valence kernels of the MM0 force field and their radial weights.
//
// Convention shared by every kernel: positions are three doubles (bohr);
// outputs are overwritten. A null first gradient asks for the energy only; a
// non-null first gradient with a null first Hessian block for the energy and
// gradients; both non-null for everything. Hessian blocks are the lower
// block triangle in row order (1,1), (2,1), (2,2), (3,1), ...; a diagonal
// block is 6 doubles (xx, yx, yy, zx, zy, zz), an off-diagonal block (j, k),
// j > k, 9 doubles with element 3a + b = d2E / dx(j,a) dx(k,b). The
// two-centre kernels give atom A's gradient and block only (B's gradient is
// the negative, (B,B) = (A,A), (B,A) = -(A,A)).
#pragma once

namespace talvero {

// Radial weight f(r) = (r/r0)^(a r0) e^(-a (r - r0)) (1 for a <= 0), with
// the long exponential cut-off at c > 0 (0 beyond); f' and f'' when the
// pointers are given (f2 only together with f1).
void mm0_radial_weight(double* f0, double* f1, double* f2, double r, double a, double r0,
                       double c);

// (w0 + m (r - r0)) f(r), r = |A - B|, with the gradient and packed Hessian
// by A (either may be null; the Hessian only with the gradient).
void mm0_radial_pair(double* value, double* grad, double* hess, const double* A,
                     const double* B, double a, double r0, double c, double w0, double m);

// E = a + b (r - c)^2 / r.
void mm0_bond_stretch(double* E, double* gA, double* HAA, const double* pA, const double* pB,
                      double a, double b, double c);
// E = (p0 + p1 x + p2 x^2) F / (1 + F^2), x = a (r - b), F = e^-x or its long
// cut-off form vanishing from r = c on (c > 0).
void mm0_bond_sech(double* E, double* gA, double* HAA, const double* pA, const double* pB,
                   const double* p, double a, double b, double c);
// E = (b - u + v d + c d^2 + d d^3) e^(-f d) + e e^(-f r) / r with d = r - a,
// u = e e^(-f a) / a, v = b f + u / a: a stationary point of depth b at r = a.
void mm0_pair_exp_yukawa(double* E, double* gA, double* HAA, const double* pA,
                         const double* pB, double a, double b, double c, double d, double e,
                         double f);

// Angle at the centre p3 with outer atoms p1, p2: Legendre series P0..P3 of
// cos theta with the stretch-coupled coefficients k[l] + k[l+4] s,
// s = a1 a2 (r1 - b1)(r2 - b2), times the radial weights of both bonds.
void mm0_angle_kernel(double* E, double* g1, double* g2, double* g3, double* H11, double* H21,
                      double* H22, double* H31, double* H32, double* H33, const double* p1,
                      const double* p2, const double* p3, const double* k, double a1,
                      double a2, double b1, double b2, double c1, double c2);

// Torsion 1-3-4-2 about the axis 3-4: sum_n e_n (sin t1 sin t2)^n cos(n phi),
// e_n = h[n] + s h[n+4] r34 (s = a3 when a3 > 0, else 1), times the radial
// weights of the bonds 1-3, 2-4 and 3-4.
void mm0_torsion_kernel(double* E, double* g1, double* g2, double* g3, double* g4, double* H11,
                        double* H21, double* H22, double* H31, double* H32, double* H33,
                        double* H41, double* H42, double* H43, double* H44, const double* p1,
                        const double* p2, const double* p3, const double* p4, const double* h,
                        double a1, double a2, double a3, double b1, double b2, double b3,
                        double c1, double c2, double c3);

// Out-of-plane term of the centre p4 with bonded atoms p1, p2, p3 (chain != 0:
// atom 1 bonded to atom 3): f1 f2 f3 (k0 + (k2/2) T^2 / (r1 r2 r3)^2),
// T = (d2 x d3) . d1.
void mm0_out_of_plane_kernel(double* E, double* g1, double* g2, double* g3, double* g4,
                             double* H11, double* H21, double* H22, double* H31, double* H32,
                             double* H33, double* H41, double* H42, double* H43, double* H44,
                             const double* p1, const double* p2, const double* p3,
                             const double* p4, const double* k, double a1, double a2, double a3,
                             double b1, double b2, double b3, double c1, double c2, double c3,
                             int chain);

// Charge weights of an angle: with t = 2 pi x, w1 = sin t - cos t / 2,
// w2 = -sin t - cos t / 2, w3 = cos t (they sum to 0).
void mm0_angle_charge_weights(double* w1, double* w2, double* w3, double x);

} // namespace talvero
