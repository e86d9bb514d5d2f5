// Orbital centres and smooth sphere masks of the minimal-basis Fock analysis.
//
// One orbital s over the n functions of the atom blocks offs gives the atom
// weights w_b = sum over block b of s_u^2. Its centre X is either the
// weighted centroid of the atoms or the self-consistent centre, the root of
// r(X) = X - T/S with S = sum f_b(X)^2 w_b and T = sum f_b(X)^2 w_b x_b. The
// mask of atom b is f_b = (1 - S(z))/2, z = 2(R - a + d)/d - 1, R =
// max(|X - x_b|, 1e-15), S the smooth step: 1 for R <= a - d, 0 for R >= a.
// A width d = 0 gives the hard mask: 1 for R <= a, 0 beyond, with zero
// derivatives.
//
// Layouts. Per atom: 3 doubles for a vector (x, y, z), 6 for a symmetric
// 3 x 3 matrix packed (0,0), (1,0), (1,1), (2,0), (2,1), (2,2), 9 for a
// dense 3 x 3 matrix M with M(k, l) at 3k + l. Per function: one column of n
// values per component, component k at k*n (9 components: (k, l) at
// (3k + l)*n). The Jacobian J of r holds dr_k/dX_l at 3k + l; the second
// derivatives K of r hold, for each component k, the 6 packed second
// derivatives at 6k.
#pragma once

namespace talvero {

// f = mask value of the point x for the centre y; when g is given, g =
// gradient of f with respect to x.
void mbfx_sphere_switch(double* f, double* g, const double* x, const double* y, double a,
                        double d);

// As mbfx_sphere_switch, and when g and h are given, h = the packed second
// derivatives with respect to x.
void mbfx_sphere_switch_hess(double* f, double* g, double* h, const double* x, const double* y,
                             double a, double d);

// Centroid variant over the m atoms xyz with weights w: masks f, and when
// given their gradients g (3 per atom) and second derivatives h (6 per atom)
// with respect to the centre X0 = sum w_b x_b / W; dX_b = (x_b - X0)/W;
// t2_b = -2 (x_b - X0)/W^2 and one_b = 1 (t2 and one together). A total
// weight that is not positive has no centroid: everything given is zero.
void mbfx_centroid_masks(double* f, double* g, double* h, double* dX, double* t2, double* one,
                         double a, double d, const double* xyz, const double* w, int m);

// r = X - T/S at the centre X, with J = dr/dX and K its second derivatives
// when given (may be null). Returns 0.5 |r|^2. No atoms, or no weight under
// any mask (S = 0): r is unbounded (+infinity), J = I and K = 0.
double mbfx_centre_residual(double* r, double* J, double* K, const double* X, const double* xyz,
                            const double* w, double a, double d, int m);

// At the fixed centre X, per atom: f_b, g_b (3), h_b (6), rw_b = dr/dw_b
// (3), rww_b = (2 f_b^2/S^2)(x_b - T/S) (3), f2_b = f_b^2 and, when dJ is
// given, dJ/dw_b (9). f and g are required, the others may be null. The
// weight derivatives are zero when S = 0.
void mbfx_centre_weight_derivs(double* f, double* g, double* h, double* rw, double* rww,
                               double* f2, double a, double d, double* dJ, const double* X,
                               const double* xyz, const double* w, int m);

// Solves r(X) = 0 by Newton steps in a trust region (radius d/8; a/8 for
// the hard mask d = 0), at most 32 steps, from X, or with start nonzero from
// the atom of the largest weight (printing "it=" lines). At the last X, per
// atom: f, g, h (when h is given), dX_b = dX*/dw_b; with t2 given the second
// order set: t2_b = -J^-1 rww_b, f2_b = f_b^2, rwA_b = rw_b, dJ_b =
// -(d/dw_b) J^-T and dJinv_b = -(J^-1 J_w)^T with J_w = dJ/dw_b +
// 0.5 K dX_b. Returns 0 when 0.5 |r|^2 <= 1e-16 at the end, else -1.
int mbfx_self_consistent_centre(double* f, double* g, double* h, double* dX, double* t2,
                                double* f2, double a, double d, double* rwA, double* dJ,
                                double* dJinv, double* X, const double* xyz, const double* w,
                                int m, int start);

// Per-function mask of the orbital s over the m atoms (n = offs[m]
// functions): mask[u] = f_b(u); flags[u] = 1 when f_b(u) > 0, else 0 (when
// flags is given); G[k n + u] = s_u g_b,k and dXs[k n + u] = 2 s_u dX_b,k
// (when G is given); G2 and dXs2 the same without the factor s_u (when G2
// is given); with H given the second-order columns H[(3k+l) n + u] = s_u
// h_b,kl, T2 = 2 s_u t2_b, F2 = 2 s_u f2_b, A2 = 2 s_u rwA_b, DJ = 2 s_u
// dJ_b and U2 = 2 s_u dJinv_b. X null: the centroid (result 0); otherwise
// the self-consistent centre, X in and out, with the result of
// mbfx_self_consistent_centre.
int mbfx_orbital_sphere_mask(double* mask, double* G, double* dXs, double* G2, double* dXs2,
                             double* H, double a, double d, double* T2, double* F2, double* A2,
                             double* DJ, double* U2, double* flags, const double* s, double* X,
                             const double* xyz, const int* offs, int m, int start);

// First-order form: mask, G and dXs only (G may be null); X null selects the
// centroid, otherwise the self-consistent centre from X. Returns as
// mbfx_orbital_sphere_mask.
int mbfx_orbital_sphere_mask_first(double* mask, double* G, double* dXs, const double* s,
                                   double* X, const double* xyz, double a, double d,
                                   const int* offs, int m);

} // namespace talvero
