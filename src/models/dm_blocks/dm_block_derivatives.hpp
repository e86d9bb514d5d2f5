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

} // namespace talvero
