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

// An excited state of CI singles: each element holds (D, P, T), D the
// reference density of one spin, P the state's difference density of one
// spin, T its transition density of one spin (not symmetric: X_yx comes
// from the block (y, x)). Blocks ab, ba, cd, dc, ac, ca, bc, cb, ad, da,
// bd, db in this order;
// += 16 (D_ab D_cd + D_ab P_cd + P_ab D_cd) - 4 (D_ac D_bd + D_bc D_ad)
//    - 4 (D_ac P_bd + P_ac D_bd + D_bc P_ad + P_bc D_ad)
//    + 8 (T_ab + T_ba)(T_cd + T_dc)
//    - 4 (T_ac T_bd + T_ca T_db + T_bc T_ad + T_cb T_da).
struct tpdm_excited_blocks {
  const double *ab, *ba, *cd, *dc, *ac, *ca, *bc, *cb, *ad, *da, *bd, *db;
};
void irec_tpdm_rhf_excited(double* out, const tpdm_excited_blocks& x, int na, int nb, int nc,
                           int nd);

// The same for an unrestricted reference, elements (Da, Db, Pa, Pb, Ta, Tb)
// and S(X) = Xa + Xb:
// += 4 S(D)_ab S(D)_cd + 4 (S(D)_ab S(P)_cd + S(P)_ab S(D)_cd)
//    - 2 sum_s (Ds_ac Ds_bd + Ds_bc Ds_ad)
//    - 2 sum_s (Ds_ac Ps_bd + Ps_ac Ds_bd + Ds_bc Ps_ad + Ps_bc Ds_ad)
//    + 2 (S(T)_ab + S(T)_ba)(S(T)_cd + S(T)_dc)
//    - 2 sum_s (Ts_ac Ts_bd + Ts_ca Ts_db + Ts_bc Ts_ad + Ts_cb Ts_da).
void irec_tpdm_uhf_excited(double* out, const tpdm_excited_blocks& x, int na, int nb, int nc,
                           int nd);

} // namespace talvero
