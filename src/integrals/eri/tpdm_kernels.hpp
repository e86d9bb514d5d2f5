// Two-particle density blocks of one shell quartet (a b | c d) of the
// self-consistent-field energy, formed from the density matrices held per
// shell pair, for the contraction with derivative integrals.
//
// Output: na nb nc nd doubles, element (i, j, k, l) (functions of a, b, c,
// d) at i + na (j + nb (k + nc l)); the kernels add to it.
//
// Pair blocks: the block of shells (x, y) holds nx ny elements, element
// (i, j) at i + nx j, and each element is a group of m consecutive doubles
// (m = 1: D, the density of one spin of a closed shell; m = 2: the alpha
// and beta densities). The kernel receives the blocks ab, cd, ac, bc, ad,
// bd in this order.
#pragma once

namespace talvero {

// += 16 D_ab D_cd - 4 (D_ac D_bd + D_bc D_ad).
void irec_tpdm_rhf(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd);

// += 4 S_ab S_cd - 2 sum over spins s of (Ds_ac Ds_bd + Ds_bc Ds_ad), S the
// sum of the two spins.
void irec_tpdm_uhf(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd);

// The exchange terms alone, from the blocks ac, bc, ad, bd:
// -= 4 (D_ac D_bd + D_bc D_ad).
void irec_tpdm_k_rhf(double* out, const double* ac, const double* bc, const double* ad,
                     const double* bd, int na, int nb, int nc, int nd);

// -= 2 sum over spins s of (Ds_ac Ds_bd + Ds_bc Ds_ad).
void irec_tpdm_k_uhf(double* out, const double* ac, const double* bc, const double* ad,
                     const double* bd, int na, int nb, int nc, int nd);

} // namespace talvero
