// Unrestricted coupled-cluster doubles over dealt records: the three spin
// blocks of the amplitudes (alpha-alpha "pp" and beta-beta "qq" dealt over
// their first occupied index, antisymmetric; alpha-beta "pq" dealt over the
// beta index with alpha blocks), the spin-blocked integrals, the CI terms,
// the quadratic intermediates and the quadratic terms. Block b of dealt
// index d is X_d[b]; its rows belong to b, its columns to d. All collective.
#pragma once

#include "correlation/doubles/dist_amplitudes.hpp"

namespace talvero {

// The ten integral records from the first-index records of the alpha (ia)
// and beta (ib) occupied orbitals (each created here):
// oooo pp, qq, pq; vovo pp, qq, pq; vvoo pp, qq, pq (beta dealt, alpha
// virtuals), qp (alpha dealt, beta virtuals).
struct open_integral_records {
  const char* oooo_pp;
  const char* oooo_qq;
  const char* oooo_pq;
  const char* vovo_pp;
  const char* vovo_qq;
  const char* vovo_pq;
  const char* vvoo_pp;
  const char* vvoo_qq;
  const char* vvoo_pq;
  const char* vvoo_qp;
};
void corr_open_transform_ccd(const open_integral_records& R, const char* ia, const char* ib,
                             const char* Ca, const char* Cb, int n, int nc,
                             const dist_spin_sizes& z);

// The six records of one dealt spin s for the CI doubles pairs (each
// created here, dealt over the occupied orbitals of s): oooo and vovo of
// that spin (antisymmetrised), the mixed oooo (other-spin blocks k' of
// other x s: (i m|l' k')) and vovo (other-spin blocks l' of nv_o x nv_s:
// (i b|a' l')), vvoo of that spin (antisymmetrised) and over the other
// spin's virtuals ((i k|a' b')).
struct open_spin_integral_records {
  const char* oooo_same;
  const char* oooo_mixed;
  const char* vovo_same;
  const char* vovo_mixed;
  const char* vvoo_same;
  const char* vvoo_other;
};
void corr_open_transform_one_spin(const open_spin_integral_records& R, const char* first,
                                  const char* coef_other, const char* coef_same, int n, int nc,
                                  int no_o, int no_s, int nv_o, int nv_s);

// Hole-hole ladder of the three blocks (creates missing G records).
void mcscf_doubles_oooo_ladder_open(const dist_spin_records& G, const dist_spin_records& T,
                                    const open_integral_records& R, const dist_spin_sizes& z);

// Ring terms of the three blocks.
void mcscf_doubles_ring_term_open(const dist_spin_records& G, const dist_spin_records& T,
                                  const open_integral_records& R, const dist_spin_sizes& z);

// Particle-particle ladder of the three blocks through the AO basis (work
// records of the back-transformed amplitudes and the master's batches).
struct open_ladder_records {
  const char* eri;
  const char* Ca;
  const char* Cb;
  const char* A_pp;
  const char* A_qq;
  const char* A_pq;
  const char* Dnn;
  const char* Fnn;
};
void mcscf_doubles_vvvv_ao_ladder_open(const dist_spin_records& G, const dist_spin_records& T,
                                       const open_ladder_records& w, int nc, int n,
                                       const dist_spin_sizes& z);

// Quadratic intermediates: the hole-hole ones (held by every process for
// its own integral slots) and the six particle-hole ones.
struct open_intermediate_records {
  const char* oooo_pp;
  const char* oooo_qq;
  const char* oooo_pq;
  const char* vovo_pp;
  const char* vovo_qq;
  const char* vovo_pq;
  const char* vovo_qp;
  const char* vovo_p;
  const char* vovo_q;
};
void corr_ccd_oooo_intermediates_open(const open_intermediate_records& Q,
                                      const open_integral_records& R, const dist_spin_records& T,
                                      const dist_spin_sizes& z);
void corr_ccd_ring_intermediates_open(const open_intermediate_records& Q,
                                      const open_integral_records& R, const dist_spin_records& T,
                                      const dist_spin_sizes& z);

// The quadratic terms from the intermediates (the particle-hole kernel adds
// the unlinked product x T, x = <K|T>).
void mcscf_ccd_quadratic_oooo_open(const dist_spin_records& G, const dist_spin_records& T,
                                   const open_intermediate_records& Q, const dist_spin_sizes& z);
void mcscf_ccd_quadratic_ovov_open(const dist_spin_records& G, const dist_spin_records& T,
                                   const open_intermediate_records& Q, const dist_spin_sizes& z);

// CI doubles over spin pairs: for the dealt spin d (the other spin o) the
// same-spin record (dealt over d, no_d blocks nv_d x nv_d) and the mixed
// record (dealt over d, no_o blocks nv_o x nv_d, rows of the other spin).
struct doubles_pair_records {
  const char* same;
  const char* mixed;
};
struct doubles_pair_sizes {
  int no_o, no_d, nv_o, nv_d;
};

// Hole-hole ladder of one pair from the same-spin oooo record and the mixed
// one (per dealt l: (l k|x y) at x + no_o k + no_o no_d y); creates missing
// G records.
void mcscf_doubles_oooo_ladder_pair(const doubles_pair_records& G, const doubles_pair_records& T,
                                    const char* oooo_same, const char* oooo_mixed,
                                    const doubles_pair_sizes& z);

// Ring terms of one pair: T_other the other spin's same-spin amplitudes;
// the vvoo records of the other spin (dealt o), of the dealt spin, of the
// dealt spin over the other virtuals, of the other spin over the dealt
// virtuals (dealt o), and the mixed vovo record (dealt d).
struct doubles_pair_ring_integrals {
  const char* vvoo_other;
  const char* vvoo_same;
  const char* vvoo_same_other_virtuals;
  const char* vvoo_other_same_virtuals;
  const char* vovo_mixed;
};
void mcscf_doubles_ring_term_pair(const doubles_pair_records& G, const char* T_other,
                                  const doubles_pair_records& T,
                                  const doubles_pair_ring_integrals& R,
                                  const doubles_pair_sizes& z);

// Particle-particle ladder of one spin block through the AO basis: blocks
// (i, j), i among no1 orbitals of coef1, j (dealt) among no2 of coef2; with
// same set, i < j only and the blocks (j, i) of G set to the transposes;
// otherwise every block of the mirror record (dealt over the first set) is
// set to the transpose of the completed block of G.
struct doubles_ladder_spin_args {
  const char* G;
  const char* mirror;
  const char* T;
  const char* eri;
  const char* coef1;
  const char* coef2;
  const char* pairs;
  const char* Dnn;
  const char* Fnn;
  int nc, no1, no2, nv1, nv2, n;
  int same;
};
void mcscf_doubles_vvvv_ao_ladder_spin(const doubles_ladder_spin_args& a);

// Closed-shell blocks over one coefficient record (occupied columns
// nc .. nc + no - 1, the nv virtual columns after them) from the
// first-index record first (per dealt occupied i and basis function mu the
// packed (i mu|nu lambda)), each created here and dealt over i with no
// blocks k: vovo (a, b) = (i b|a k), vvoo (a, b) = (i k|a b), oooo
// (m, l) = (i l|m k) and, when named, vo (nv x no: (a, l) = (i l|a k)).
struct closed_block_records {
  const char* vovo;
  const char* vvoo;
  const char* oooo;
  const char* vo;
};
void corr_transform_vovo_oooo(const closed_block_records& R, const char* first, const char* coef,
                              int n, int nc, int no, int nv);

// Orbitals after the nc core ones split into a set A (na), a dealt set B
// (nb, the orbitals of the first-index record first) and the rest W (nw).
// On the master the one-electron blocks of the packed record h:
// h_ab = U_A^T h U_B, h_wb = U_W^T h U_B, h_wa = U_W^T h U_A. Dealt over
// j in B (each created here), with X_y(nu, mu) = (j mu|nu y) and
// P_y = (j y|nu lambda): blocks y in B of U_A^T X U_A (aa_b),
// U_W^T X U_W (ww_b), U_A^T X U_B (ab_b), U_W^T X U_B (wb_b), U_W^T X U_A
// (wa_b), U_W^T P U_A (wa_p); blocks y in A of U_W^T X U_A (wa_a) and
// U_W^T X U_W (ww_a).
struct three_space_records {
  const char* h_ab;
  const char* h_wb;
  const char* h_wa;
  const char* aa_b;
  const char* ww_b;
  const char* ab_b;
  const char* wb_b;
  const char* wa_b;
  const char* wa_a;
  const char* ww_a;
  const char* wa_p;
};
void corr_open_transform_three_space(const three_space_records& R, const char* first,
                                     const char* h, const char* coef, int n, int nc, int na,
                                     int nb, int nw);

// Both spins in memory from the packed canonical integrals eri (the order
// of mat_pair_products) and the n x n coefficients Ca, Cb (nc core
// columns, then the occupied ones, then the virtual ones), without
// antisymmetrisation. Same spin, pair i >= k at i (i + 1) / 2 + k:
// oooo (m, l) = (i l|m k), vovo (a, b) = (i b|a k), vvoo (a, b) = (i k|a b).
// Alpha-beta, beta i' and alpha k at i' noa + k: oooo noa x nob
// (m, l') = (i' l'|m k), vovo nva x nvb (a, b') = (i' b'|a k).
struct open_in_core_blocks {
  double* oooo_aa;
  double* vovo_aa;
  double* vvoo_aa;
  double* oooo_bb;
  double* vovo_bb;
  double* vvoo_bb;
  double* oooo_ab;
  double* vovo_ab;
};
void corr_open_transform_in_core(const open_in_core_blocks& out, const double* eri,
                                 const double* Ca, const double* Cb, int n, int nc, int noa,
                                 int nob);

// For the first l columns of U (occupied) and the rest (virtual): from the
// in-memory first-index array first (per occupied i, n packed triangles of
// (i mu|nu lambda)) the blocks (a, b) = (i b|a k) for k <= i at pair
// position i (i + 1) / 2 + k of out, each printed under "i,j=%2d,%2d:" (k, i).
void corr_print_pair_blocks(double* out, const double* first, const double* U, int n, int l);

} // namespace talvero
