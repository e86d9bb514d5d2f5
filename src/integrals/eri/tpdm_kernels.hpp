// Two-particle density blocks of one shell quartet (a b | c d), formed from
// density-type matrices held per shell pair, for the contraction with
// derivative integrals (SCF and excited-state gradients, and the densities
// of the correlated methods).
//
// Output: na nb nc nd doubles, element (i, j, k, l) (functions of a, b, c,
// d) at i + na (j + nb (k + nc l)); the kernels add to it (irec_tpdm_cas
// alone overwrites).
//
// Pair blocks: the block of shells (x, y) holds nx ny elements, element
// (i, j) at i + nx j, and each element is a group of m consecutive doubles
// (m = 1: D, the density of one spin of a closed shell; m = 2: the alpha
// and beta densities; the other kernels say theirs). Unless stated, the
// kernel receives the blocks ab, cd, ac, bc, ad, bd in this order.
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

// Separable part of a correlated density, elements (X, Y) (X the reference
// density, Y = 2P - X with P the correlated one), blocks ab, cd, ac, bc,
// ad, bd:
// += 8 (X_ab Y_cd + Y_ab X_cd) - 2 (X_ac Y_bd + Y_ac X_bd + X_bc Y_ad + Y_bc X_ad).
void irec_tpdm_cross_rhf(double* out, const double* ab, const double* cd, const double* ac,
                         const double* bc, const double* ad, const double* bd, int na, int nb,
                         int nc, int nd);

// The same with elements (Xa, Ya, Xb, Yb):
// += 2 (S(X)_ab S(Y)_cd + S(Y)_ab S(X)_cd)
//    - sum_s (Xs_ac Ys_bd + Ys_ac Xs_bd + Xs_bc Ys_ad + Ys_bc Xs_ad).
void irec_tpdm_cross_uhf(double* out, const double* ab, const double* cd, const double* ac,
                         const double* bc, const double* ad, const double* bd, int na, int nb,
                         int nc, int nd);

// CAS-SCF, elements (X, Y, X', Y', U1..UK, V1..VK), blocks ab, cd, ac, bc,
// ad, bd; overwrites the output:
// = 4 (X_ab Y_cd + Y_ab X_cd) + 4 (X'_ab Y'_cd + Y'_ab X'_cd)
//   - (X_ac Y_bd + Y_ac X_bd + X_bc Y_ad + Y_bc X_ad) - (the same in X', Y')
//   + 4 (U_ab . V_cd + U_cd . V_ab),
// U . V the sum over k of Uk Vk.
void irec_tpdm_cas(double* out, const double* ab, const double* cd, const double* ac,
                   const double* bc, const double* ad, const double* bd, int na, int nb, int nc,
                   int nd, int K);

// K pairs of general matrices, elements (U1..UK, V1..VK), blocks ac, ca,
// bc, cb, ad, da, bd, db:
// += U_ac . V_bd + V_ac . U_bd + U_ca . V_db + V_ca . U_db
//    + U_bc . V_ad + V_bc . U_ad + U_cb . V_da + V_cb . U_da.
void irec_tpdm_amplitude(double* out, const double* ac, const double* ca, const double* bc,
                         const double* cb, const double* ad, const double* da, const double* bd,
                         const double* db, int na, int nb, int nc, int nd, int K);

} // namespace talvero
