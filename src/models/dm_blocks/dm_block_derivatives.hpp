// Chain rule through the atomic density blocks D_a (hard trace targets n_a)
// for the H blocks and targets they come from: forward derivatives of D
// along directions of H and n, the backward gradient of a scalar E(D) from
// its adjoint G_a = dE/dD_a, and the change of that gradient along
// directions. Block vectors as in dm_density_blocks.hpp; k directions
// stand one after another (stride the block-vector length, n for target
// directions). Outputs are accumulated. s-atoms: D_a = n_a.
#pragma once

namespace talvero {

// out_i += dD along (dH_i, 0).
void dm_block_jac_apply(double* out, const double* dH, const double* H, const double* D,
                        const int* L, int n, int k);
// out_i += dD along (dH_i, dn_i); dn may be null (0).
void dm_block_jac_apply_dn(double* out, const double* dn, const double* dH, const double* H,
                           const double* D, const int* L, int n, int k);
// Hbar += dE/dH (symmetric-matrix convention); gn (may be null) += dE/dn.
void dm_block_adjoint(double* gn, double* Hbar, const double* H, const double* G,
                      const double* D, const int* L, int n);
// out_i += the change of Hbar along (dH_i, 0).
void dm_block_hess_apply(double* out, const double* dH, const double* H, const double* G,
                         const double* D, const int* L, int n, int k);
// The same; s (may be null) += the change of gn (stride n).
void dm_block_hess_apply_s(double* s, double* out, const double* dH, const double* H,
                           const double* G, const double* D, const int* L, int n, int k);
// The same along (dH_i, dn_i); dn may be null.
void dm_block_hess_apply_dn(double* s, double* out, const double* dn, const double* dH,
                            const double* H, const double* G, const double* D, const int* L,
                            int n, int k);

// Drivers over the parameter vector p (angles, then bond parameters; the
// environment blocks H(p, R) of the pair-coordinate atom blocks), the
// coordinates R (3n) and the hard-trace density blocks D of p. E is
// sum_a <G_a, D_a>; its gradient in the targets is gn.
//
// dD (3n block vectors, written): dD/dR.
void dm_density_blocks_dcoord(double* dD, const double* p, const double* D, const double* R,
                              const int* L, int n);
// dD (k block vectors, written): D along the parameter directions dirs
// (stride the length of p plus the block-vector length) and target
// directions dn (stride n; may be null).
void dm_density_blocks_dparam(double* dD, const double* dirs, const double* p, const double* D,
                              const double* dn, const double* R, const int* L, int n, int k);
// g (3n) += dE/dR.
void dm_block_energy_grad_coord(double* g, const double* G, const double* D, const double* p,
                                const double* R, const int* L, int n);
// Hc (packed 3n x 3n) += d2E/dR2.
void dm_block_energy_hess_coord(double* Hc, const double* G, const double* D, const double* p,
                                const double* R, const int* L, int n);
// gp += dE/dp; gn (may be null) += dE/dn.
void dm_block_energy_grad_params(double* gp, const double* p, double* gn, const double* G,
                                 const double* D, const double* R, const int* L, int n);
// Per coordinate i: gp1 + i m += d(dE/dp)/dR_i, gn1 + i n (may be null) +=
// d(dE/dn)/dR_i.
void dm_block_energy_hess_coord_param(double* gp1, const double* p, double* gn1,
                                      const double* G, const double* D, const double* R,
                                      const int* L, int m, int n);
// Per direction i (parameter direction dirs + i m, target direction dn + i n,
// dn may be null): gp1 + i m += the change of dE/dp, gn1 + i n (may be
// null) += that of dE/dn.
void dm_block_energy_hess_param(double* gp1, const double* dirs, const double* p, double* gn1,
                                const double* dn, const double* G, const double* D,
                                const double* R, const int* L, int m, int n, int k);

// Developer checks of the drivers against central differences of blocks
// rebuilt with hard traces n_el (each prints its lines and returns the
// largest deviation; the inputs are left unchanged): the parameter gradient
// ("y(%3d)" lines, step 2^-16); the coordinate gradient, Hessian columns
// and dD/dR ("g(%2d)", "max=", "dx: max=", step 2^-12); the coordinate
// derivatives of the parameter and target gradients ("gx(%2d): max=",
// "vx(%2d): max="); and along 3n parameter directions dirs (stride the
// length of p plus the block-vector length) with target directions dn
// ("dx(%2d): max=", "gx(%2d): max=", "vx(%2d): max=").
double dm_check_grad_params(const double* G, const double* p, const double* n_el,
                            const double* R, const int* L, int n);
double dm_check_coord_derivs(const double* G, const double* p, const double* n_el,
                             const double* R, const int* L, int n);
double dm_check_hess_coord_param(const double* G, const double* p, const double* n_el,
                                 const double* R, const int* L, int n);
double dm_check_hess_param(const double* G, const double* p, const double* dirs,
                           const double* n_el, const double* dn, const double* R, const int* L,
                           int n);

} // namespace talvero
