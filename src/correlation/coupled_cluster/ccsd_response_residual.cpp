#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"

namespace talvero {

namespace {

// Names and dimensions of one assembly, in the spelling of its terms.
struct terms {
  const char *eo, *ev, *Fvo, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  const char *Tvo, *Tvvoo, *Zvo, *Zvvoo, *Gvo, *Gvvoo;
  const char *Qoo, *Qvv, *Qvo, *Qoooo, *Qvooo, *Qvvoo, *Avvoo, *Bvvoo;
  int N, V;

  double trace_oo() const {
    double s = 0.0;
    drec_trace_replicated(Qoo, &s, N);
    return s;
  }
  void combine_doubles(const char* Z, const char* Y, double w, double scale) const {
    drec_combine_square_blocks(Z, Y, &w, 0, 0, 1, scale, N, V, 0);
  }
  void combine_singles(const char* Z, const char* Y, double w, double scale) const {
    drec_combine_replicated(Z, Y, &w, 0, 0, 1, scale, V, N);
  }
};

// The inhomogeneous and linear terms of Z (the transposed Jacobian's
// one-electron and integral parts).
void linear_terms(const terms& t, const dcc_residual_records& r) {
  const int N = t.N, V = t.V;
  double d1 = 0.0, w = 0.0;
  drec_dot2_replicated(t.Zvo, t.Tvo, &d1, 0, 0, 1, V, N);
  drec_dot_distributed(t.Zvvoo, t.Tvvoo, &w, 0, 0, 1, N, V);
  w = -(d1 + w);
  t.combine_singles(t.Gvo, t.Fvo, w, 1.0);
  t.combine_doubles(t.Gvvoo, t.Rvvoo, w, 1.0);
  ccs::ccsd_linear_terms(r, t.Zvo, t.Zvvoo);
}

// Terms through the dressed doubles A = T2 - T1 T1 / 3; the doubles part
// collects in B.
void dressed_terms(const terms& t) {
  const int N = t.N, V = t.V;
  t.combine_doubles(t.Avvoo, t.Tvvoo, 1.0, 0.0);
  dcc_make_xaj_ybi(t.Avvoo, t.Tvo, t.Tvo, N, V, 1, -1.0 / 3.0, 1.0);
  dcc_sum_xabji_ybi(t.Avvoo, t.Zvo, t.Qvo, N, V, -2, 1.0, 0.0);
  dcc_term_xabik_yabjk(t.Rvvoo, t.Avvoo, t.Qoo, N, V, 1.0, 0.0);
  dcc_term_xacij_ybcij(t.Rvvoo, t.Avvoo, t.Qvv, N, V, 1.0, 0.0);
  t.combine_singles(t.Gvo, t.Zvo, t.trace_oo(), 1.0);
  drec_rec_times_square(t.Gvo, t.Qvv, t.Zvo, N, V, -1, -1.0);
  drec_product_ab(t.Gvo, t.Qoo, t.Zvo, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvvoo, t.Qvo, t.Gvo, N, V, -2, 1.0, 1.0);
  dcc_sum_xabji_ybi(t.Rvvoo, t.Tvo, t.Qvo, N, V, -2, 1.0, 0.0);
  drec_product_atb(t.Qoo, t.Tvo, t.Zvo, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, t.Tvo, t.Zvo, N, V, 1.0, 0.0);
  t.combine_doubles(t.Bvvoo, t.Rvvoo, 2.0 * t.trace_oo(), 0.0);
  dcc_make_xaj_ybi(t.Bvvoo, t.Zvo, t.Qvo, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(t.Bvvoo, t.Rvvoo, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(t.Bvvoo, t.Rvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(t.Qoooo, t.Zvvoo, t.Avvoo, N, V, 1, 2.0, 0.0);
  dcc_term_xacik_ycbkj_pair(t.Qvvoo, t.Zvvoo, t.Avvoo, N, V, 2, 1.0, 0.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 1.0, 0.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 1.0, 0.0);
  dcc_sum_xabji_ybi(t.Qvvoo, t.Fvo, t.Gvo, N, V, 1, 2.0, 1.0);
  dcc_term_xabcj_ycbij(t.Rvvvo, t.Qvvoo, t.Gvo, N, V, 2, 1.0);
  dcc_term_xbjik_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, 1.0);
  dcc_term_xbjki_yabjk(t.Rvooo, t.Qvvoo, t.Gvo, N, V, -2.0);
  dcc_term_xacik_ycbkj(t.Qvvoo, t.Zvvoo, t.Avvoo, N, V, 1, 1.0, 0.0, -1, -1);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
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
  dcc_make_xabji_ybk(t.Qvooo, t.Zvvoo, t.Tvo, N, V, 1, 1.0, 0.0);
  drec_pair_trace_vo(t.Qvooo, t.Qvo, N, V);
  drec_product_atb(t.Qoo, t.Tvo, t.Fvo, N, V, 1.0, 0.0);
  drec_product_abt(t.Qvv, t.Tvo, t.Fvo, N, V, 1.0, 0.0);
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
  dcc_make_xalji_yak(t.Qoooo, t.Rvooo, t.Tvo, N, V, 1.0);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, -1);
  dcc_term_xklij_yabkl(t.Bvvoo, t.Qoooo, t.Zvvoo, N, V, 2.0);
  drec_vv_slabs_times_matrix(t.Bvvoo, t.Zvvoo, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, t.Tvo, N, V, 1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, -1.0, 0.0);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_make_xabci_yal(t.Qvvoo, t.Rvvvo, t.Tvo, N, V, -1);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, 1, 2.0, 1.0);
  drec_matrix_times_vv_slabs(t.Bvvoo, t.Zvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xcaki_ycbkj(t.Bvvoo, t.Qvvoo, t.Zvvoo, N, V, -1, -2.0, 1.0, -1, -1);
  t.combine_doubles(t.Gvvoo, t.Bvvoo, 1.0, 1.0);
  drec_symmetrize_pairs(t.Bvvoo, N, V, 0);
  dcc_sum_xabji_ybi(t.Bvvoo, t.Tvo, t.Gvo, N, V, -2, -2.0 / 3.0, 1.0);
}

// One quadratic doubles block: the ring and ladder terms of (X, T2) applied
// to Y, added into the doubles residual.
void quadratic_terms(const terms& t, const char* X, const char* Y) {
  const int N = t.N, V = t.V;
  dcc_term_xacik_ycbkj_pair(t.Qvvoo, X, t.Tvvoo, N, V, 2, 0.5, 0.0);
  dcc_term_xacik_ycbkj(t.Gvvoo, t.Qvvoo, Y, N, V, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 1.0, 0.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(t.Qvvoo, X, t.Tvvoo, N, V, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj_pair(t.Gvvoo, t.Qvvoo, Y, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(t.Qvvoo, t.Qvv, N, V, -1, 2.0, 1.0);
  drec_block_traces(t.Qvvoo, t.Qoo, N, V, -1, 2.0, 1.0);
  t.combine_doubles(t.Gvvoo, Y, t.trace_oo(), 1.0);
  drec_matrix_times_vv_slabs(t.Gvvoo, Y, t.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(t.Gvvoo, Y, t.Qoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(t.Qoooo, X, t.Tvvoo, N, V, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(t.Gvvoo, t.Qoooo, Y, N, V);
}

// One block of the singles terms quadratic in T1: the oooo quantities of
// (X, T1, T1) applied to the singles residual through Y.
void singles_pair_terms(const terms& t, const char* X, const char* Y) {
  const int N = t.N, V = t.V;
  dcc_make_xabji_yak_ybl(t.Qoooo, X, t.Tvo, t.Tvo, N, V, 0);
  drec_pair_trace_oo(t.Qoooo, t.Qoo, N, 1);
  drec_product_ab(t.Qvo, t.Qoo, t.Tvo, N, V, -1, -2.0, 0.0);
  t.combine_singles(t.Qvo, t.Tvo, 2.0 * t.trace_oo(), 1.0);
  dcc_sum_xabji_ybi(Y, t.Qvo, t.Gvo, N, V, -2, -1.0, 1.0);
  dcc_sum_xabji_ybi(Y, t.Tvo, t.Qvo, N, V, -2, -2.0, 0.0);
  drec_product_ab(t.Gvo, t.Qoo, t.Qvo, N, V, 1, -1.0, 1.0);
  dcc_make_xabji_ybk(t.Qvooo, Y, t.Tvo, N, V, -2, 1.0, 0.0);
  dcc_term_xajkl_yklij(t.Qvooo, t.Qoooo, t.Gvo, N, V, -2.0);
}

} // namespace

void dcc_ccsd_response_residual(const dcc_residual_records& r) {
  const terms t{r.eo,   r.ev,    r.Fvo,   r.oooo,  r.vooo,  r.vvoo,  r.vovo, r.vvvo,
                r.vvvv, r.T1,    r.T2,    r.Z1,    r.Z2,    r.G1,    r.G2,   r.Qoo,
                r.Qvv,  r.Qvo,   r.Qoooo, r.Qvooo, r.Qvvoo, r.A,     r.B,    r.No,
                r.Nv};
  linear_terms(t, r);
  dressed_terms(t);
  three_index_terms(t);
  quadratic_terms(t, t.Zvvoo, t.Rvvoo);
  quadratic_terms(t, t.Rvvoo, t.Zvvoo);
  singles_pair_terms(t, t.Zvvoo, t.Rvvoo);
  singles_pair_terms(t, t.Rvvoo, t.Zvvoo);
  drec_symmetrize_pairs(t.Gvvoo, t.N, t.V, 0);
}

} // namespace talvero
