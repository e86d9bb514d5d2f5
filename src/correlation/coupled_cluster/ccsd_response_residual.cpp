/*
 * Assembles coupled-cluster singles and doubles residuals and right-hand sides for the
 * ground-state response and for left and right excited-state vectors. The entry points bind record
 * names to a common bundle and run a sequence of term groups that add into a singles and a doubles
 * result. The groups share a few work records that are refilled many times, so an intermediate is
 * valid only until its next overwrite and the order of calls matters. Terms in the doubles are
 * built for one member of a pair, and the entry points end with a pair symmetrisation.
 */
#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "runtime/scratch_store.hpp"

#include <initializer_list>

namespace talvero {

namespace {

// Names and dimensions of one assembly, in the spelling of its terms.
struct terms {
  // The entry points fill this struct by position, so reordering fields silently rebinds records.
  // Z and G are roles: Z holds Z1/Z2, V1/V2 or U1/U2 and G holds G1/G2 or Y1/Y2, depending on the
  // caller. A field may be null if the term groups that are run do not read it.
  const char *eo, *ev, *Fvo, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  const char *Tvo, *Tvvoo, *Zvo, *Zvvoo, *Gvo, *Gvvoo;
  const char *Qoo, *Qvv, *Qvo, *Qoooo, *Qvooo, *Qvvoo, *Avvoo, *Bvvoo;
  int N, V;

  // Takes the trace of whatever Qoo holds at that moment, so a call has to stand between the fill
  // it refers to and the next refill.
  double trace_oo() const {
    double s = 0.0;
    drec_trace_replicated(Qoo, &s, N);
    return s;
  }
  // Z = scale * Z + w * Y: a scale of 0.0 starts Z afresh and 1.0 accumulates. The kernel takes
  // the dimensions as N, V here but as V, N for the singles.
  void combine_doubles(const char* Z, const char* Y, double w, double scale) const {
    drec_combine_square_blocks(Z, Y, &w, 0, 0, 1, scale, N, V, 0);
  }
  // The singles counterpart, with the same meaning of w and scale.
  void combine_singles(const char* Z, const char* Y, double w, double scale) const {
    drec_combine_replicated(Z, Y, &w, 0, 0, 1, scale, V, N);
  }
};

// The inhomogeneous and linear terms of Z (the transposed Jacobian's
// one-electron and integral parts).
void linear_terms(const terms& t, const dcc_residual_records& r) {
  const int N = t.N, V = t.V;
  // The weight is minus the overlap of Z with the amplitudes: 0.25 from the singles and 0.15 from
  // the doubles give w = -0.40, which multiplies Fvo and Rvvoo.
  double d1 = 0.0, w = 0.0;
  drec_dot2_replicated(t.Zvo, t.Tvo, &d1, 0, 0, 1, V, N);
  drec_dot_distributed(t.Zvvoo, t.Tvvoo, &w, 0, 0, 1, N, V);
  w = -(d1 + w);
  // The scale of 1.0 keeps what Gvo and Gvvoo hold on entry, so their contents before the call are
  // part of the result.
  t.combine_singles(t.Gvo, t.Fvo, w, 1.0);
  t.combine_doubles(t.Gvvoo, t.Rvvoo, w, 1.0);
  ccs::ccsd_linear_terms(r, t.Zvo, t.Zvvoo);
}

// Terms through the dressed doubles A = T2 - T1 T1 / 3; the doubles part
// collects in B.
void dressed_terms(const terms& t) {
  const int N = t.N, V = t.V;
  // Overwrites A with T2 before the singles product is subtracted. Products of T1 T1 with Zvo also
  // reach the singles through B, which three_index_terms contracts with Tvo using the factor -2/3.
  t.combine_doubles(t.Avvoo, t.Tvvoo, 1.0, 0.0);
  dcc_make_xaj_ybi(t.Avvoo, t.Tvo, t.Tvo, N, V, 1, -1.0 / 3.0, 1.0);
  dcc_sum_xabji_ybi(t.Avvoo, t.Zvo, t.Qvo, N, V, -2, 1.0, 0.0);
  dcc_term_xabik_yabjk(t.Rvvoo, t.Avvoo, t.Qoo, N, V, 1.0, 0.0);
  dcc_term_xacij_ybcij(t.Rvvoo, t.Avvoo, t.Qvv, N, V, 1.0, 0.0);
  // Uses the Qoo and Qvv just built from Rvvoo and A; both are overwritten a few lines below with
  // products of Tvo and Zvo.
  t.combine_singles(t.Gvo, t.Zvo, t.trace_oo(), 1.0);
  drec_rec_times_square(t.Gvo, t.Qvv, t.Zvo, N, V, -1, -1.0);
  drec_product_ab(t.Gvo, t.Qoo, t.Zvo, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvvoo, t.Qvo, t.Gvo, N, V, -2, 1.0, 1.0);
  // Qvo changes meaning here: the A-Zvo contraction has been consumed, and it now holds Rvvoo
  // contracted with Tvo for the term in B.
  dcc_sum_xabji_ybi(t.Rvvoo, t.Tvo, t.Qvo, N, V, -2, 1.0, 0.0);
  drec_product_atb(t.Qoo, t.Tvo, t.Zvo, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, t.Tvo, t.Zvo, N, V, 1.0, 0.0);
  // The scale of 0.0 starts B. three_index_terms goes on adding to it, so this function has to run
  // first.
  t.combine_doubles(t.Bvvoo, t.Rvvoo, 2.0 * t.trace_oo(), 0.0);
  dcc_make_xaj_ybi(t.Bvvoo, t.Zvo, t.Qvo, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(t.Bvvoo, t.Rvvoo, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(t.Bvvoo, t.Rvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  // Qoooo is kept while Qvvoo, Qoo and Qvv are refilled below; it is consumed by the Rvooo term
  // near the end.
  dcc_term_xabkl_yabij(t.Qoooo, t.Zvvoo, t.Avvoo, N, V, 1, 2.0, 0.0);
  // First of two ring intermediates. Its traces go into Qoo and Qvv with scale 0.0; the second
  // ring adds its own with weight 2 and scale 1.0, so both matrices end up as first + 2 * second.
  dcc_term_xacik_ycbkj_pair(t.Qvvoo, t.Zvvoo, t.Avvoo, N, V, 2, 1.0, 0.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 1.0, 0.0);
  // Adds to Gvo at once, because the second ring overwrites Qvvoo.
  dcc_sum_xabji_ybi(t.Qvvoo, t.Fvo, t.Gvo, N, V, 1, 2.0, 1.0);
  dcc_term_xabcj_ycbij(t.Rvvvo, t.Qvvoo, t.Gvo, N, V, 2, 1.0);
  dcc_term_xbjik_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, 1.0);
  dcc_term_xbjki_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, -2.0);
  dcc_term_xacik_ycbkj(t.Qvvoo, t.Zvvoo, t.Avvoo, N, V, 1, 1.0, 0.0, -1, -1);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
  // Needs the traces of both rings, so it cannot move above the second pair of trace calls.
  t.combine_singles(t.Gvo, t.Fvo, 0.5 * t.trace_oo(), 1.0);
  drec_rec_times_square(t.Gvo, t.Qvv, t.Fvo, N, V, -1, -0.5);
  drec_product_ab(t.Gvo, t.Qoo, t.Fvo, N, V, -1, -0.5, 1.0);
  dcc_sum_xabji_ybi(t.Qvvoo, t.Fvo, t.Gvo, N, V, 1, 1.0, 1.0);
  dcc_term_xabcj_ycbij(t.Rvvvo, t.Qvvoo, t.Gvo, N, V, -2, -1.0);
  dcc_term_xbjik_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, 2.0);
  dcc_term_xbjki_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, -1.0);
  dcc_sum_xbaci_ycb(t.Rvvvo, t.Qvv, t.Gvo, N, V, 0.5);
  dcc_sum_xakji_yki(t.Rvooo, t.Qoo, t.Gvo, N, V, -0.5);
  dcc_term_xajkl_yijkl(t.Rvooo, t.Qoooo, t.Gvo, N, V, 0.5);
  // Qvooo serves twice: its pair trace in Qvo goes through the first contraction with Zvvoo, and
  // the full block through the second. The last two lines repeat the Qvo step with Rvooo and the
  // opposite sign.
  dcc_term_xbcak_ycbij(t.Qvooo, t.Rvvvo, t.Avvoo, N, V, 2.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  dcc_sum_xabji_ybi(t.Zvvoo, t.Qvo, t.Gvo, N, V, -2, 0.5, 1.0);
  dcc_term_xbijk_ybajk(t.Qvooo, t.Zvvoo, t.Gvo, N, V, -0.5, 1.0);
  dcc_term_xbijk_ybajk(t.Rvooo, t.Avvoo, t.Qvo, N, V, 2.0, 0.0);
  dcc_sum_xabji_ybi(t.Zvvoo, t.Qvo, t.Gvo, N, V, -2, -0.5, 1.0);
}

// Terms of the singles through the vooo and vvvo integrals, collected in B,
// which enters the doubles whole and the singles symmetrised.
void three_index_terms(const terms& t) {
  const int N = t.N, V = t.V;
  // Qvooo, the product of Zvvoo and Tvo, is read by several terms down to the Rvvvo contraction,
  // so it must not be refilled before that.
  dcc_make_xabji_ybk(t.Qvooo, t.Zvvoo, t.Tvo, N, V, 1, 1.0, 0.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  drec_product_atb(t.Qoo, t.Tvo, t.Fvo, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, t.Tvo, t.Fvo, N, V, 1.0, 0.0);
  // Scale 1.0 continues the B left by dressed_terms.
  t.combine_doubles(t.Bvvoo, t.Zvvoo, 2.0 * t.trace_oo(), 1.0);
  dcc_make_xaj_ybi(t.Bvvoo, t.Fvo, t.Qvo, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(t.Bvvoo, t.Zvvoo, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(t.Bvvoo, t.Zvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xakji_ybk(t.Bvvoo, t.Rvooo, t.Qvo, N, V, -2.0);
  dcc_make_xabcj_yci(t.Bvvoo, t.Rvvvo, t.Qvo, N, V, 2.0);
  dcc_term_xalik_ybkjl(t.Bvvoo, t.Rvooo, t.Qvooo, N, V, 1, -4.0, 1, 1);
  dcc_term_xalik_ybkjl(t.Bvvoo, t.Rvooo, t.Qvooo, N, V, -1, 2.0, 1, 1);
  dcc_term_xalik_ybkjl(t.Bvvoo, t.Rvooo, t.Qvooo, N, V, 1, 2.0, -1, 1);
  dcc_term_xalik_ybkjl(t.Bvvoo, t.Rvooo, t.Qvooo, N, V, -1, 2.0, -1, -1);
  dcc_term_xabck_yckij(t.Bvvoo, t.Rvvvo, t.Qvooo, N, V, -2.0);
  // Qoooo now carries Rvooo contracted with Tvo, and Qoo its pair trace; the Fvo products held in
  // Qoo before have been used by this point.
  dcc_make_xalji_yak(t.Qoooo, t.Rvooo, t.Tvo, N, V, 1.0);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, -1);
  dcc_term_xklij_yabkl(t.Bvvoo, t.Qoooo, t.Zvvoo, N, V, 2.0);
  drec_vv_slabs_times_matrix(t.Bvvoo, t.Zvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, t.Tvo, N, V, 1);
  // Qvv is built in two steps around two fills of Qvvoo: -1 times the first diagonal sum, then +2
  // times the second. It is applied only after both.
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, -1.0, 0.0);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, t.Tvo, N, V, -1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
  drec_matrix_times_vv_slabs(t.Bvvoo, t.Zvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, -1, -2.0, 1.0, -1, -1);
  // B enters the doubles before it is symmetrised, since the caller symmetrises Gvvoo as a whole.
  // The singles term below needs the symmetrised B, so swapping these steps would change what is
  // added.
  t.combine_doubles(t.Gvvoo, t.Bvvoo, 1.0, 1.0);
  drec_symmetrize_pairs(t.Bvvoo, N, V, 0);
  dcc_sum_xabji_ybi(t.Bvvoo, t.Tvo, t.Gvo, N, V, -2, -2.0 / 3.0, 1.0);
}

// One quadratic doubles block: the ring and ladder terms of (X, T2) applied
// to Y, added into the doubles residual.
void quadratic_terms(const terms& t, const char* X, const char* Y) {
  const int N = t.N, V = t.V;
  // Qvvoo holds one ring ordering of X with T2 and then the other. Each is applied to Y and traced
  // before the next fill, and the traces combine as first + 2 * second in Qoo and Qvv.
  dcc_term_xacik_ycbkj_pair(t.Qvvoo, X, t.Tvvoo, N, V, 2, 0.5, 0.0);
  dcc_term_xacik_ycbkj(t.Gvvoo, t.Qvvoo, Y, N, V, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 1.0, 0.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(t.Qvvoo, X, t.Tvvoo, N, V, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj_pair(t.Gvvoo, t.Qvvoo, Y, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 2.0, 1.0);
  // The trace and the two matrix products read the combined Qoo and Qvv, so they follow the second
  // ring.
  t.combine_doubles(t.Gvvoo, Y, t.trace_oo(), 1.0);
  drec_matrix_times_vv_slabs(t.Gvvoo, Y, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(t.Gvvoo, Y, t.Qoo, N, V, 1, -2.0, 1.0);
  // The ladder part goes through Qoooo, an intermediate with four occupied indices, which avoids
  // forming one with four virtual indices.
  dcc_term_xabkl_yabij(t.Qoooo, X, t.Tvvoo, N, V, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(t.Gvvoo, t.Qoooo, Y, N, V);
}

// One block of the singles terms quadratic in the singles: the oooo
// quantities of (X, P, Q) (pair code) applied to the singles residual G1
// through Y and the singles S.
void singles_pair_terms(const terms& t, const char* G1, const char* X, const char* Y,
                        const char* P, const char* Q, int code, const char* S) {
  const int N = t.N, V = t.V;
  // X is contracted with the pair P, Q. The calls pass code 0 when P and Q are the same record and
  // 1 when they differ.
  dcc_make_xabji_yak_ybl(t.Qoooo, X, P, Q, N, V, code);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, 1);
  // Qvo becomes -2 S Qoo, then gains 2 tr(Qoo) S. If Qoo were the unit matrix with N = 5, the sum
  // would be (-2 + 10) S = 8 S.
  drec_product_ab(t.Qvo, t.Qoo, S, N, V, -1, -2.0, 0.0);
  t.combine_singles(t.Qvo, S, 2.0 * t.trace_oo(), 1.0);
  dcc_sum_xabji_ybi(Y, t.Qvo, G1, N, V, -2, -1.0, 1.0);
  // Qvo is refilled with the contraction of Y and S once the previous content has entered G1. Qoo
  // is still the trace of the same Qoooo.
  dcc_sum_xabji_ybi(Y, S, t.Qvo, N, V, -2, -2.0, 0.0);
  drec_product_ab(G1, t.Qoo, t.Qvo, N, V, 1, -1.0, 1.0);
  // The remaining term needs the full Qoooo, not its trace, so Y and S are first joined into a
  // three-occupied block.
  dcc_make_xabji_ybk(t.Qvooo, Y, S, N, V, -2, 1.0, 0.0);
  dcc_term_xajkl_yklij(t.Qvooo, t.Qoooo, G1, N, V, -2.0);
}

// The quadratic doubles block of the excited-state assemblers: the ring and
// ladder terms of (X, T) applied to Y, added into G (the rings split into
// their two orderings).
void state_quadratic_terms(const terms& t, const char* G, const char* X, const char* T,
                           const char* Y) {
  const int N = t.N, V = t.V;
  // The two calls form one intermediate: the first overwrites Qvvoo, the second adds the other
  // exchange ordering with the opposite weight.
  dcc_term_xacik_ycbkj(t.Qvvoo, X, T, N, V, 1, 0.5, 0.0, 1, 2);
  dcc_term_xacik_ycbkj(t.Qvvoo, X, T, N, V, 1, -0.5, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G, t.Qvvoo, Y, N, V, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 1.0, 0.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 1.0, 0.0);
  // Refills Qvvoo with the second ring, after the first has been applied to Y and traced. The
  // traces below add to those of the first with weight 2.
  dcc_term_xacik_ycbkj(t.Qvvoo, X, T, N, V, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj(G, t.Qvvoo, Y, N, V, 1, 2.0, 1.0, 1, 1);
  dcc_term_xacik_ycbkj(G, t.Qvvoo, Y, N, V, -1, 2.0, 1.0, 1, -1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 2.0, 1.0);
  // Reads the sum of both rings' traces, so it has to stay after the second pair of trace calls.
  t.combine_doubles(G, Y, t.trace_oo(), 1.0);
  drec_matrix_times_vv_slabs(G, Y, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G, Y, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(t.Qoooo, X, T, N, V, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(G, t.Qoooo, Y, N, V);
}

// The left-hand excited-state terms linear in V (Z of the terms): the
// singles and doubles start from the orbital-energy parts alone.
void state_linear_terms(const terms& t) {
  const int N = t.N, V = t.V;
  const char *G1 = t.Gvo, *G2 = t.Gvvoo, *V1 = t.Zvo, *V2 = t.Zvvoo;
  // The zero factor starts G1 afresh, so nothing left in the singles record by an earlier pass
  // survives. This group must therefore run before the others.
  drec_singles_denominator_combine(G1, V1, t.eo, t.ev, N, V, 0.0, 1.0, 1);
  dcc_sum_xabji_ybi(t.Rvvoo, V1, G1, N, V, 1, 2.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvovo, V1, G1, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(V2, t.Fvo, G1, N, V, -2, 1.0, 1.0);
  dcc_term_xbijk_ybajk(t.Rvooo, V2, G1, N, V, -1.0, 1.0);
  dcc_term_xbcaj_ybcij(t.Rvvvo, V2, G1, N, V);
  // The scale of 0.0 starts G2; the denominator call further down adds the orbital-energy part to
  // it.
  dcc_make_xaj_ybi(G2, t.Fvo, V1, N, V, 1, 1.0, 0.0);
  dcc_make_xabcj_yci(G2, t.Rvvvo, V1, N, V, 2.0);
  dcc_make_xakji_ybk(G2, t.Rvooo, V1, N, V, -2.0);
  drec_doubles_denominator_combine(G2, V2, t.eo, t.ev, N, V, 1.0, 1.0, 1);
  dcc_term_xijkl_yabkl(G2, t.Roooo, V2, N, V);
  dcc_term_xacik_ycbkj(G2, t.Rvvoo, V2, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_term_xacik_ycbkj(G2, t.Rvovo, V2, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G2, t.Rvovo, V2, N, V, -1, -2.0, 1.0, -1, -1);
  // A null Rvvvv leaves out the ladder term over four virtual indices; the other terms do not
  // depend on it.
  if (t.Rvvvv) dcc_term_xabcd_ycdij(G2, t.Rvvvv, V2, N, V);
}

// The oo, vv and vo intermediates of the doubles D2 and the singles S1
// against (V1, V2), without the three-index block, into Gvo and Gvvoo
// (each scaled by beta before its first term).
void dressed_terms(const terms& t, const char* S1, const char* D2, const char* V1,
                   const char* V2, double beta) {
  const int N = t.N, V = t.V;
  const char *G1 = t.Gvo, *G2 = t.Gvvoo;
  // This and the next two calls fill intermediates only, so G1 and G2 are still untouched when
  // beta is applied.
  dcc_sum_xabji_ybi(D2, V1, t.Qvo, N, V, -2, 1.0, 0.0);
  dcc_term_xabik_yabjk(t.Rvvoo, D2, t.Qoo, N, V, 1.0, 0.0);
  dcc_term_xacij_ybcij(t.Rvvoo, D2, t.Qvv, N, V, 1.0, 0.0);
  // beta acts here on G1 and further down on the first G2 term; later additions use a scale of
  // 1.0. With beta = 0 the old contents are discarded, with beta = 1 the terms join a running
  // residual.
  t.combine_singles(G1, V1, t.trace_oo(), beta);
  drec_rec_times_square(G1, t.Qvv, V1, N, V, -1, -1.0);
  drec_product_ab(G1, t.Qoo, V1, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvvoo, t.Qvo, G1, N, V, -2, 1.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvvoo, S1, t.Qvo, N, V, -2, 1.0, 0.0);
  drec_product_atb(t.Qoo, S1, V1, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, S1, V1, N, V, 1.0, 0.0);
  // First write to G2, hence the second use of beta. Qoo and Qvv now hold the products of S1 and
  // V1, no longer those of Rvvoo and D2.
  t.combine_doubles(G2, t.Rvvoo, 2.0 * t.trace_oo(), beta);
  dcc_make_xaj_ybi(G2, V1, t.Qvo, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(G2, t.Rvvoo, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G2, t.Rvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(t.Qoooo, V2, D2, N, V, 1, 2.0, 0.0);
  // The first ring is written out as two calls, the second one adding with -1. Its traces and Fvo,
  // Rvvvo and Rvooo terms are taken before Qvvoo is refilled with the other ordering.
  dcc_term_xacik_ycbkj(t.Qvvoo, V2, D2, N, V, 1, 1.0, 0.0, 1, 2);
  dcc_term_xacik_ycbkj(t.Qvvoo, V2, D2, N, V, 1, -1.0, 1.0, -1, 1);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 1.0, 0.0);
  dcc_sum_xabji_ybi(t.Qvvoo, t.Fvo, G1, N, V, 1, 2.0, 1.0);
  dcc_term_xabcj_ycbij(t.Rvvvo, t.Qvvoo, G1, N, V, 2, 1.0);
  dcc_term_xbjik_yabjk(t.Rvooo, t.Qvvoo, G1, N, V, 1.0);
  dcc_term_xbjki_yabjk(t.Rvooo, t.Qvvoo, G1, N, V, -2.0);
  dcc_term_xacik_ycbkj(t.Qvvoo, V2, D2, N, V, 1, 1.0, 0.0, -1, -1);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
  // From here Qoo and Qvv hold first + 2 * second ring traces, and they are kept unchanged down to
  // the Rvvvo and Rvooo terms with weights 0.5 and -0.5.
  t.combine_singles(G1, t.Fvo, 0.5 * t.trace_oo(), 1.0);
  drec_rec_times_square(G1, t.Qvv, t.Fvo, N, V, -1, -0.5);
  drec_product_ab(G1, t.Qoo, t.Fvo, N, V, -1, -0.5, 1.0);
  dcc_sum_xabji_ybi(t.Qvvoo, t.Fvo, G1, N, V, 1, 1.0, 1.0);
  dcc_term_xabcj_ycbij(t.Rvvvo, t.Qvvoo, G1, N, V, -2, -1.0);
  dcc_term_xbjik_yabjk(t.Rvooo, t.Qvvoo, G1, N, V, 2.0);
  dcc_term_xbjki_yabjk(t.Rvooo, t.Qvvoo, G1, N, V, -1.0);
  dcc_sum_xbaci_ycb(t.Rvvvo, t.Qvv, G1, N, V, 0.5);
  dcc_sum_xakji_yki(t.Rvooo, t.Qoo, G1, N, V, -0.5);
  dcc_term_xajkl_yijkl(t.Rvooo, t.Qoooo, G1, N, V, 0.5);
  // Qvooo is traced into Qvo for one contraction with V2 and then used whole for the next; the
  // last pair of calls does the same trace-type step with Rvooo.
  dcc_term_xbcak_ycbij(t.Qvooo, t.Rvvvo, D2, N, V, 2.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  dcc_sum_xabji_ybi(V2, t.Qvo, G1, N, V, -2, 0.5, 1.0);
  dcc_term_xbijk_ybajk(t.Qvooo, V2, G1, N, V, -0.5, 1.0);
  dcc_term_xbijk_ybajk(t.Rvooo, D2, t.Qvo, N, V, 2.0, 0.0);
  dcc_sum_xabji_ybi(V2, t.Qvo, G1, N, V, -2, -0.5, 1.0);
}

// The terms of the excited-state left residual through the doubles
// A = T2 - T1 T1 and the three-index integrals; everything collects in the
// doubles residual directly.
void state_dressed_terms(const terms& t) {
  const int N = t.N, V = t.V;
  const char* A = t.Avvoo;
  // A is rebuilt from T2 on each call, with the full product T1 T1 subtracted, where the
  // ground-state response assembly subtracts a third.
  t.combine_doubles(A, t.Tvvoo, 1.0, 0.0);
  dcc_make_xaj_ybi(A, t.Tvo, t.Tvo, N, V, 1, -1.0, 1.0);
  // beta = 1.0 adds to the residual that state_linear_terms has started.
  dressed_terms(t, t.Tvo, A, t.Zvo, t.Zvvoo, 1.0);
}

// The three-index singles terms of the excited-state assemblers: G2 gets
// the terms of (V, S) with the singles S and G1 nothing more.
void state_three_index_terms(const terms& t, const char* G2, const char* V2, const char* S) {
  const int N = t.N, V = t.V;
  // Follows three_index_terms step by step with V2 and S in place of Zvvoo and Tvo, but adds
  // straight into G2 and has no closing contraction into the singles.
  dcc_make_xabji_ybk(t.Qvooo, V2, S, N, V, 1, 1.0, 0.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  drec_product_atb(t.Qoo, S, t.Fvo, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, S, t.Fvo, N, V, 1.0, 0.0);
  t.combine_doubles(G2, V2, 2.0 * t.trace_oo(), 1.0);
  dcc_make_xaj_ybi(G2, t.Fvo, t.Qvo, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(G2, V2, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G2, V2, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xakji_ybk(G2, t.Rvooo, t.Qvo, N, V, -2.0);
  dcc_make_xabcj_yci(G2, t.Rvvvo, t.Qvo, N, V, 2.0);
  dcc_term_xalik_ybkjl(G2, t.Rvooo, t.Qvooo, N, V, 1, -4.0, 1, 1);
  dcc_term_xalik_ybkjl(G2, t.Rvooo, t.Qvooo, N, V, -1, 2.0, 1, 1);
  dcc_term_xalik_ybkjl(G2, t.Rvooo, t.Qvooo, N, V, 1, 2.0, -1, 1);
  dcc_term_xalik_ybkjl(G2, t.Rvooo, t.Qvooo, N, V, -1, 2.0, -1, -1);
  dcc_term_xabck_yckij(G2, t.Rvvvo, t.Qvooo, N, V, -2.0);
  // Qoooo and Qoo take new contents, which is possible because the Fvo products in Qoo were
  // applied above.
  dcc_make_xalji_yak(t.Qoooo, t.Rvooo, S, N, V, 1.0);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, -1);
  dcc_term_xklij_yabkl(G2, t.Qoooo, V2, N, V, 2.0);
  drec_vv_slabs_times_matrix(G2, V2, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, S, N, V, 1);
  // Qvv is -1 times this diagonal sum plus 2 times that of the next Qvvoo fill, and is applied to
  // V2 only after both.
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, -1.0, 0.0);
  dcc_term_xcaki_ycbkj(G2, t.Qvvoo, V2, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, S, N, V, -1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
  drec_matrix_times_vv_slabs(G2, V2, t.Qvv, N, V, -1, 2.0, 1.0);
  dcc_term_xcaki_ycbkj(G2, t.Qvvoo, V2, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xcaki_ycbkj(G2, t.Qvvoo, V2, N, V, -1, -2.0, 1.0, -1, -1);
}

// The right excited-state terms linear in U (the CCSD Jacobian's
// one-electron and integral parts); G1 and G2 start here.
void state_right_linear_terms(const terms& t, const char* U1, const char* U2) {
  const int N = t.N, V = t.V;
  const char *G1 = t.Gvo, *G2 = t.Gvvoo;
  // The same sequence as state_linear_terms with U1 and U2 in place of V1 and V2. It too starts G1
  // and G2, so it runs before the other right-hand groups.
  drec_singles_denominator_combine(G1, U1, t.eo, t.ev, N, V, 0.0, 1.0, 1);
  dcc_sum_xabji_ybi(t.Rvvoo, U1, G1, N, V, 1, 2.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvovo, U1, G1, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(U2, t.Fvo, G1, N, V, -2, 1.0, 1.0);
  dcc_term_xbijk_ybajk(t.Rvooo, U2, G1, N, V, -1.0, 1.0);
  dcc_term_xbcaj_ybcij(t.Rvvvo, U2, G1, N, V);
  dcc_make_xaj_ybi(G2, t.Fvo, U1, N, V, 1, 1.0, 0.0);
  dcc_make_xabcj_yci(G2, t.Rvvvo, U1, N, V, 2.0);
  dcc_make_xakji_ybk(G2, t.Rvooo, U1, N, V, -2.0);
  drec_doubles_denominator_combine(G2, U2, t.eo, t.ev, N, V, 1.0, 1.0, 1);
  dcc_term_xijkl_yabkl(G2, t.Roooo, U2, N, V);
  dcc_term_xacik_ycbkj(G2, t.Rvvoo, U2, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_term_xacik_ycbkj(G2, t.Rvovo, U2, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G2, t.Rvovo, U2, N, V, -1, -2.0, 1.0, -1, -1);
  // The ladder over four virtual indices is taken only when its integral record is given.
  if (t.Rvvvv) dcc_term_xabcd_ycdij(G2, t.Rvvvv, U2, N, V);
}

// The oo, vv and vo intermediates of the doubles D against the singles S
// applied to the singles residual (D = A with S = U1, D = U2 with S = T1).
void state_right_singles_terms(const terms& t, const char* D, const char* S) {
  const int N = t.N, V = t.V;
  const char* G1 = t.Gvo;
  // All three intermediates are contractions with Rvvoo. Qoo and Qvv carry D and act on S, while
  // Qvo carries S and acts on D, so each product contains D and S once.
  dcc_term_xabik_yabjk(t.Rvvoo, D, t.Qoo, N, V, 1.0, 0.0);
  dcc_term_xacij_ybcij(t.Rvvoo, D, t.Qvv, N, V, 1.0, 0.0);
  dcc_sum_xabji_ybi(t.Rvvoo, S, t.Qvo, N, V, -2, 1.0, 0.0);
  t.combine_singles(G1, S, t.trace_oo(), 1.0);
  drec_rec_times_square(G1, t.Qvv, S, N, V, 1, -1.0);
  drec_product_ab(G1, t.Qoo, S, N, V, 1, -1.0, 1.0);
  dcc_sum_xabji_ybi(D, t.Qvo, G1, N, V, -2, 1.0, 1.0);
}

// The dressed and three-index doubles terms of the doubles D with the
// singles S (one factor of the CCSD terms through A and T1 replaced by U).
void state_right_doubles_terms(const terms& t, const char* D, const char* S) {
  const int N = t.N, V = t.V;
  const char* G2 = t.Gvvoo;
  // Qvo, Qvv and Qoo hold products with Fvo and are used up by the next five calls, before the
  // Rvvvo part overwrites Qvv.
  dcc_sum_xabji_ybi(D, t.Fvo, t.Qvo, N, V, -2, 1.0, 0.0);
  drec_product_abt(t.Qvv, t.Fvo, S, N, V, 1.0, 0.0);
  drec_product_atb(t.Qoo, t.Fvo, S, N, V, 1.0, 0.0);
  t.combine_doubles(G2, D, 2.0 * t.trace_oo(), 1.0);
  dcc_make_xaj_ybi(G2, t.Qvo, S, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(G2, D, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G2, D, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, S, N, V, 1);
  // Starts a new Qvv with weight -1; the second Rvvvo intermediate adds 2 times its own diagonal
  // sum before the matrix is applied to D.
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, -1.0, 0.0);
  dcc_term_xacik_ycbkj(G2, t.Qvvoo, D, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, S, N, V, -1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  dcc_term_xacik_ycbkj(G2, t.Qvvoo, D, N, V, 1, -2.0, 1.0, 1, 1);
  dcc_term_xacik_ycbkj(G2, t.Qvvoo, D, N, V, -1, -2.0, 1.0, 1, -1);
  drec_matrix_times_vv_slabs(G2, D, t.Qvv, N, V, 1, 2.0, 1.0);
  // Qvooo is used whole with S first, then reduced to its pair trace in Qvo for the product with
  // S. Qvo is refilled from Rvooo for a second such product.
  dcc_term_xbcak_ycbij(t.Qvooo, t.Rvvvo, D, N, V, 1.0);
  dcc_make_xakji_ybk(G2, t.Qvooo, S, N, V, -2.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  dcc_make_xaj_ybi(G2, t.Qvo, S, N, V, 1, 1.0, 1.0);
  dcc_term_xbijk_ybajk(t.Rvooo, D, t.Qvo, N, V, -1.0, 0.0);
  dcc_make_xaj_ybi(G2, t.Qvo, S, N, V, 1, 1.0, 1.0);
  // Qoo is free again here, as its Fvo product was applied near the top.
  dcc_sum_xapki_yak(t.Rvooo, S, t.Qoo, N, V);
  drec_vv_slabs_times_matrix(G2, D, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xalji_yak(t.Qoooo, t.Rvooo, S, N, V, 2.0);
  dcc_term_xijkl_yabkl(G2, t.Qoooo, D, N, V);
  // The last two intermediates share Qvooo, so the first must be multiplied by S before the second
  // is formed.
  dcc_term_xbikl_ybajl(t.Qvooo, t.Rvooo, D, N, V);
  dcc_make_xakji_ybk(G2, t.Qvooo, S, N, V, 2.0);
  dcc_term_xbjkl_yabil(t.Qvooo, t.Rvooo, D, N, V);
  dcc_make_xakji_ybk(G2, t.Qvooo, S, N, V, 2.0);
}

// The terms quartic in the singles, one factor replaced by U1.
void state_right_singles_pair_terms(const terms& t, const char* U1) {
  const int N = t.N, V = t.V;
  const char *G2 = t.Gvvoo, *T1 = t.Tvo;
  // First half of the product rule: the integrals are contracted with T1 T1, and the outer pair is
  // T1 U1. U1 can take either outer place, hence the two Qvo products below.
  dcc_make_xabji_yak_ybl(t.Qoooo, t.Rvvoo, T1, T1, N, V, 0);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, 1);
  dcc_make_xaj_ybi(G2, T1, U1, N, V, 1, -2.0 * t.trace_oo(), 1.0);
  drec_product_ab(t.Qvo, t.Qoo, T1, N, V, -1, 1.0, 0.0);
  dcc_make_xaj_ybi(G2, t.Qvo, U1, N, V, 1, 2.0, 1.0);
  drec_product_ab(t.Qvo, t.Qoo, U1, N, V, -1, 1.0, 0.0);
  dcc_make_xaj_ybi(G2, t.Qvo, T1, N, V, 1, 2.0, 1.0);
  dcc_oooo_vo_vo_to_vvoo(G2, t.Qoooo, T1, U1, N, V, -4.0, 0);
  // Second half: U1 sits inside Qoooo and both outer factors are T1. The outer trace and Qoooo
  // weights are half those above (-1 against -2, -2 against -4), because the two outer factors no
  // longer differ.
  dcc_make_xabji_yak_ybl(t.Qoooo, t.Rvvoo, T1, U1, N, V, 1);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, 1);
  dcc_make_xaj_ybi(G2, T1, T1, N, V, 1, -t.trace_oo(), 1.0);
  drec_product_ab(t.Qvo, t.Qoo, T1, N, V, -1, 1.0, 0.0);
  dcc_make_xaj_ybi(G2, t.Qvo, T1, N, V, 1, 2.0, 1.0);
  dcc_oooo_vo_vo_to_vvoo(G2, t.Qoooo, T1, T1, N, V, -2.0, 0);
}

} // namespace

// Residual for the ground-state response, with Z1 and Z2 in the Z role. The work records,
// including A and B, are expected to exist, and the result is added to G1 and G2.
void dcc_ccsd_response_residual(const dcc_residual_records& r) {
  const terms t{r.eo,   r.ev,    r.Fvo,   r.oooo,  r.vooo,  r.vvoo,  r.vovo, r.vvvo,
                r.vvvv, r.T1,    r.T2,    r.Z1,    r.Z2,    r.G1,    r.G2,   r.Qoo,
                r.Qvv,  r.Qvo,   r.Qoooo, r.Qvooo, r.Qvvoo, r.A,     r.B,    r.No,
                r.Nv};
  linear_terms(t, r);
  // Has to precede three_index_terms, which continues the B started here and then moves it into
  // the residual.
  dressed_terms(t);
  three_index_terms(t);
  // The two calls exchange the roles of Z2 and the vvoo integrals, so each of them is once inside
  // the intermediates and once the block they act on. The two singles calls below do the same.
  quadratic_terms(t, t.Zvvoo, t.Rvvoo);
  quadratic_terms(t, t.Rvvoo, t.Zvvoo);
  singles_pair_terms(t, t.Gvo, t.Zvvoo, t.Rvvoo, t.Tvo, t.Tvo, 0, t.Tvo);
  singles_pair_terms(t, t.Gvo, t.Rvvoo, t.Zvvoo, t.Tvo, t.Tvo, 0, t.Tvo);
  drec_symmetrize_pairs(t.Gvvoo, t.N, t.V, 0);
}

// Left excited-state residual: V1 and V2 take the Z role. B stays null because the state groups
// add directly to G2. The other work records must have been created by the caller.
void dcc_ccsdsd_residual(const dcc_state_records& s) {
  const dcc_residual_records& r = s.base;
  const terms t{r.eo,   r.ev,    r.Fvo,   r.oooo,  r.vooo,  r.vvoo,  r.vovo, r.vvvo,
                r.vvvv, r.T1,    r.T2,    s.V1,    s.V2,    r.G1,    r.G2,   r.Qoo,
                r.Qvv,  r.Qvo,   r.Qoooo, r.Qvooo, r.Qvvoo, r.A,     nullptr, r.No,
                r.Nv};
  // Comes first because it overwrites G1 and G2, to which all later groups add.
  state_linear_terms(t);
  state_dressed_terms(t);
  state_three_index_terms(t, t.Gvvoo, t.Zvvoo, t.Tvo);
  state_quadratic_terms(t, t.Gvvoo, t.Rvvoo, t.Tvvoo, t.Zvvoo);
  state_quadratic_terms(t, t.Gvvoo, t.Zvvoo, t.Tvvoo, t.Rvvoo);
  singles_pair_terms(t, t.Gvo, t.Zvvoo, t.Rvvoo, t.Tvo, t.Tvo, 0, t.Tvo);
  singles_pair_terms(t, t.Gvo, t.Rvvoo, t.Zvvoo, t.Tvo, t.Tvo, 0, t.Tvo);
  drec_symmetrize_pairs(t.Gvvoo, t.N, t.V, 0);
}

// Builds the right-hand side from both state vectors, U and V, into Y1 and Y2. It creates and
// frees its own work records, so none of these six names may be in use when it is called.
void dcc_ccsdsd_response_rhs(const dcc_state_records& s) {
  const dcc_residual_records& r = s.base;
  const int N = r.No, V = r.Nv;
  // The work records, created here and freed in reverse order.
  drec_create(r.Qoo, N, N, 0, 0, 1);
  drec_create(r.Qvo, V, N, 0, 0, 1);
  drec_create(r.Qvv, V, V, 0, 0, 1);
  drec_create(r.Qoooo, N, N, N, N, 1);
  drec_create(r.Qvooo, V, N, N, N, 1);
  drec_create(r.Qvvoo, V, V, N, N, 1);
  // The null entries are the orbital energies, T2, the oooo, vovo and vvvv integrals, the Z role,
  // A and B; the groups called below do not read them. The vectors U and V are passed as
  // arguments.
  const terms t{nullptr, nullptr, r.Fvo,   nullptr, r.vooo,  r.vvoo,  nullptr, r.vvvo,
                nullptr, r.T1,    nullptr, nullptr, nullptr, s.Y1,    s.Y2,    r.Qoo,
                r.Qvv,   r.Qvo,   r.Qoooo, r.Qvooo, r.Qvvoo, nullptr, nullptr, N,
                V};
  const char *U1 = s.U1, *U2 = s.U2, *V1 = s.V1, *V2 = s.V2;
  // beta = 0.0 starts Y1 and Y2, so this call comes before anything that adds to them. U2 is
  // passed directly as the doubles, with no singles product subtracted.
  dressed_terms(t, U1, U2, V1, V2, 0.0);
  state_three_index_terms(t, s.Y2, V2, U1);
  // The contraction with T1 needs a pair-symmetric Y2 that holds just the dressed and three-index
  // terms, so both lines stand before the quadratic terms are added.
  drec_symmetrize_pairs(s.Y2, N, V, 0);
  dcc_sum_xabji_ybi(s.Y2, r.T1, s.Y1, N, V, -2, -2.0, 1.0);
  state_quadratic_terms(t, s.Y2, r.vvoo, U2, V2);
  state_quadratic_terms(t, s.Y2, V2, U2, r.vvoo);
  // The singles terms contain three T1 factors, and each is replaced by U1 in turn: first the
  // outer one with code 0, then one of the inner pair with code 1. The next two calls repeat this
  // with V2 and the integrals exchanged.
  singles_pair_terms(t, s.Y1, V2, r.vvoo, r.T1, r.T1, 0, U1);
  singles_pair_terms(t, s.Y1, V2, r.vvoo, r.T1, U1, 1, r.T1);
  singles_pair_terms(t, s.Y1, r.vvoo, V2, r.T1, r.T1, 0, U1);
  singles_pair_terms(t, s.Y1, r.vvoo, V2, r.T1, U1, 1, r.T1);
  // Symmetrises again, because the quadratic terms were added after the first time.
  drec_symmetrize_pairs(s.Y2, N, V, 0);
  for (const char* name : {r.Qvvoo, r.Qvooo, r.Qoooo, r.Qvv, r.Qvo, r.Qoo}) rec_free(name);
}

// Right excited-state residual: the action of the CCSD Jacobian on U1 and U2, written to G1 and
// G2. The terms linear in U come first and overwrite both, and the remaining groups add.
void dcc_residual_ccsd_state(const dcc_state_records& s) {
  const dcc_residual_records& r = s.base;
  const terms t{r.eo,   r.ev,    r.Fvo,   r.oooo,  r.vooo,  r.vvoo,  r.vovo, r.vvvo,
                r.vvvv, r.T1,    r.T2,    s.U1,    s.U2,    r.G1,    r.G2,   r.Qoo,
                r.Qvv,  r.Qvo,   r.Qoooo, r.Qvooo, r.Qvvoo, r.A,     nullptr, r.No,
                r.Nv};
  const int N = r.No, V = r.Nv;
  state_right_linear_terms(t, s.U1, s.U2);
  // A = T2 - T1 T1 (the pair-symmetric product of the singles).
  t.combine_doubles(r.A, r.T2, 1.0, 0.0);
  dcc_make_xaj_ybi(r.A, r.T1, r.T1, N, V, 1, -1.0, 1.0);
  // Product rule for terms with one doubles and one singles factor: A with U1, then U2 with T1.
  // The doubles groups below are paired in the same way.
  state_right_singles_terms(t, r.A, s.U1);
  state_right_singles_terms(t, s.U2, r.T1);
  state_right_doubles_terms(t, r.A, s.U1);
  state_right_doubles_terms(t, s.U2, r.T1);
  // The terms quadratic in T2 are differentiated likewise, with U2 once as the block acted on and
  // once inside the intermediates.
  state_quadratic_terms(t, r.G2, r.T2, r.vvoo, s.U2);
  state_quadratic_terms(t, r.G2, s.U2, r.vvoo, r.T2);
  state_right_singles_pair_terms(t, s.U1);
  drec_symmetrize_pairs(r.G2, N, V, 0);
}

// Builds on its own the three doubles terms in which U1 meets Fvo, vvvo and vooo, with the same
// weights as in state_right_linear_terms. The first call has scale 0.0, so G2 is overwritten; the
// result is pair-symmetrised and no singles are produced.
void dcc_residual_ccsd_state_extra(const char* Fvo, const char* vooo, const char* vvvo,
                                   const char* U1, const char* G2, int N, int V) {
  dcc_make_xaj_ybi(G2, Fvo, U1, N, V, 1, 1.0, 0.0);
  dcc_make_xabcj_yci(G2, vvvo, U1, N, V, 2.0);
  dcc_make_xakji_ybk(G2, vooo, U1, N, V, -2.0);
  drec_symmetrize_pairs(G2, N, V, 0);
}

} // namespace talvero
