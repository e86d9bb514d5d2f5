// Multipole terms of the DM model. Atoms with moment rank k > 0 carry
// M_a = (k + 1)^2 - 1 moment components (ranks 1..k, 2l + 1 real
// components each, in the tensor order m = 0, 1c, 1s, ...), concatenated
// over the atoms into the moment vector m. The moments couple to the
// charges x of the other atoms through the damped charge-moment matrix U
// (M x n, column-major) and feel an environment field h whose strength is
// linear in the charges of the pair; E_U = m^T U x, E_h = m . h. Moments of
// different atoms interact through the damped packed matrix P,
// E_P = m^T P m / 2, and each atom has a diagonal self block. Gradients
// (3n) accumulate.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// Radial factor f(r) of the pair vector d, with its gradient and packed
// Hessian (xx, xy, yy, xz, yz, zz) for order 1 and 2: kind 1 the
// Tang-Toennies damping f_{2n}(b r); kind 3 the bump
// e^{-b (r - r0)} (r/r0)^{b r0} r^{n+1}; any other kind r^{n+1}.
void dm_damping_radial(double* out, const double* d, int kind, int n, int order, double b,
                       double r0);
// F T(la, lb)(A - B) with F = dm_damping_radial(A - B, kind, la + lb, ...,
// c, d) (kind 0: T alone) and its derivatives on A - B in the block layout
// of dm_mpole_tensor: 1, 4 or 10 blocks of (2la + 1)(2lb + 1) values.
void dm_pair_tensor_block(double* out, const double* A, const double* B, int kind, int la, int lb,
                          double c, double d, int nderiv);

// Direction-bump vectors of ranks 1..k of atom A against B for the "vb"
// entry e (18 values): 1, 4 or 10 rows of (k + 1)^2 - 1 values.
void dm_field_bump_vector(double* out, const double* RA, const double* RB, const double* e, int k,
                          int nderiv);
// h_a = sum_{b != a} sum_l (u_l + ui_l x_a + uj_l x_b) bump_l(a, b), written
// (M values).
void dm_env_field(double* h, const double* x, const double* R, const int* tix, const int* nix,
                  const dmdata_rec* dm, int n);
// For E_h = m . h: G += dE_h/dR, gx += dE_h/dx.
void dm_env_field_grad(double* G, double* gx, const double* m, const double* x, const double* R,
                       const int* tix, const int* nix, const dmdata_rec* dm, int n);

// H += d2E_h/dR2 at fixed m and x; Qx (3n x n, row major) += d(dE_h/dx_c)/dR;
// Qh (3n x M) += dh/dR with the charges following the coordinates by
// D = dx/dR (3n x n).
void dm_env_field_hess(double* H, double* Qh, double* Qx, const double* m, const double* x,
                       const double* D, const double* R, const int* tix, const int* nix,
                       const dmdata_rec* dm, int n);

// U (M x n, column-major) written for the rows of atoms with k > 0: damped
// fields of unit charges on the other atoms, and in the atom's own column
// the bumps scaled by the "vb" v_l.
void dm_charge_moment_matrix(double* U, const double* R, const int* tix, const int* nix,
                             const dmdata_rec* dm, int n);
// G += d(m^T U x)/dR.
void dm_charge_moment_grad(double* G, const double* x, const double* m, const double* R,
                           const int* tix, const int* nix, const dmdata_rec* dm, int n);

// H += d2(m^T U x)/dR2; Qx (3n x n) += d(U^T m)/dR; Qm (3n x M) += d(U x)/dR.
void dm_charge_moment_hess(double* H, double* Qx, double* Qm, const double* x, const double* m,
                           const double* R, const int* tix, const int* nix, const dmdata_rec* dm,
                           int n);

// Packed M x M moment-moment matrix P (zero diagonal atom blocks), written.
void dm_moment_moment_matrix(double* P, const double* R, const int* tix, const dmdata_rec* dm,
                             int n);
// G += d(m^T P m / 2)/dR.
void dm_moment_moment_grad(double* G, const double* m, const double* R, const int* tix,
                           const dmdata_rec* dm, int n);

// H += d2(m^T P m / 2)/dR2; Qm (3n x M) += d(P m)/dR.
void dm_moment_moment_hess(double* H, double* Qm, const double* m, const double* R,
                           const int* tix, const dmdata_rec* dm, int n);

// Per-atom packed diagonal blocks, alpha_l = v_l + x_a vs_l over the 2l + 1
// components of rank l ("va" entry of the atom's type), written.
void dm_moment_self_blocks(double* Qb, const double* x, const int* tix, const dmdata_rec* dm,
                           int n);
// g_a += sum_l vs_l (trace of rank l's diagonal of atom a's block of W).
void dm_moment_self_dx(double* g, const double* W, const int* tix, const dmdata_rec* dm, int n);
// Qm[i][r] += D[i][a] vs_l m_r for the components r of rank l of atom a
// (D = dx/dR, 3n x n; Qm 3n x M).
void dm_moment_self_chain(double* Qm, const double* D, const double* m, const int* tix,
                          const dmdata_rec* dm, int n);
// Adds each atom's packed block of Qb into its diagonal block of the packed
// M x M matrix P (k the per-atom ranks).
void dm_moment_blocks_assemble(double* P, const double* Qb, const int* k, int n);
// Per atom the packed block m_a m_a^T / 2, written.
void dm_moment_outer_blocks(double* Qb, const double* m, const int* k, int n);
// With y_a = y[0..lmax] of the atom's "za" entry: s_a += y_a . q_a and
// Z[a + j n] += y_a . r_{j,a} for the nn za vectors r_j stored one after
// another.
void dm_za_contract(double* s, double* Z, const double* q, const double* r, const int* tix,
                    const dmdata_rec* dm, int n, int nn);
// out_a += w_a y_a over each atom's part of a za vector.
void dm_za_expand(double* out, const double* w, const int* tix, const dmdata_rec* dm, int n);
// B holds n 3 x 3 blocks; v_a is subtracted from the diagonal of block a.
void dm_block3_sub_diag(double* B, const double* v, int n);
// 3 x M row-major map of the moments to the molecular dipole: -sqrt(3) at
// the rank-1 components (order z, x, y), written.
void dm_dipole_matrix(double* Dp, const int* k, int n);
// Y[c n + a] = -G[3a + c].
void dm_grad_to_components(double* Y, const double* G, int n);

} // namespace talvero
