/*
 * Accumulates the CISD and CCSD residuals in G1 and G2 through a sequence of record contractions.
 * Both methods first overwrite the pair with the Fvo and vvoo terms, then add the linear singles
 * and doubles terms, and finish by symmetrizing G2. CCSD puts three nonlinear groups in between,
 * which share the Q work records and the dressed doubles A. Those work records are refilled many
 * times within a group, so a contraction that reads one has to stay between its filling and the
 * next.
 */
#include "correlation/coupled_cluster/sd_residuals.hpp"

#include "correlation/coupled_cluster/residual_blocks.hpp"

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"

namespace talvero {

namespace {

// The factor 0.0 discards what the previous pass left in G1 and G2, so this must precede every
// other term. With w = 1 the pair starts as Fvo and vvoo.
void start_residuals(const dcc_residual_records& r, double w) {
  drec_combine_replicated(r.G1, r.Fvo, &w, 0, 0, 1, 0.0, r.Nv, r.No);
  drec_combine_square_blocks(r.G2, r.vvoo, &w, 0, 0, 1, 0.0, r.No, r.Nv, 0);
}

double trace_oo(const char* Qoo, int N) {
  double e = 0.0;
  drec_trace_replicated(Qoo, &e, N);
  return e;
}

// Terms of the dressed doubles A = T2 - T1 T1 / 3 (pair-symmetric outer
// product) with the oo, vv and vo intermediates.
void ccsd_dressed_terms(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  const char *A = r.A, *T1 = r.T1, *G1 = r.G1, *G2 = r.G2;
  const double one = 1.0;
  // The closing factor weighs the old content: 0.0 here makes A a plain copy of T2, and 1.0 in the
  // next call keeps that copy while adding the T1 product. T2 itself is untouched.
  drec_combine_square_blocks(A, r.T2, &one, 0, 0, 1, 0.0, N, V, 0);
  dcc_make_xaj_ybi(A, T1, T1, N, V, 1, -1.0 / 3.0, 1.0);
  dcc_term_xabik_yabjk(r.vvoo, A, r.Qoo, N, V, 1.0, 0.0);
  dcc_term_xacij_ybcij(r.vvoo, A, r.Qvv, N, V, 1.0, 0.0);
  dcc_sum_xabji_ybi(r.vvoo, T1, r.Qvo, N, V, -2, 1.0, 0.0);
  double e = trace_oo(r.Qoo, N);
  drec_combine_replicated(G1, T1, &e, 0, 0, 1, 1.0, V, N);
  drec_rec_times_square(G1, r.Qvv, T1, N, V, 1, -1.0);
  drec_product_ab(G1, r.Qoo, T1, N, V, 1, -1.0, 1.0);
  dcc_sum_xabji_ybi(A, r.Qvo, G1, N, V, -2, 1.0, 1.0);
  // Overwrites Qvo, and the next two lines overwrite Qvv and Qoo. The G1 terms above need the
  // earlier vvoo contractions, so they must be finished by now.
  dcc_sum_xabji_ybi(A, r.Fvo, r.Qvo, N, V, -2, 1.0, 0.0);
  drec_product_abt(r.Qvv, r.Fvo, T1, N, V, 1.0, 0.0);
  drec_product_atb(r.Qoo, r.Fvo, T1, N, V, 1.0, 0.0);
  // Qoo now holds Fvo^T T1, so e is twice the sum of Fvo times T1 over all a and i.
  e = 2.0 * trace_oo(r.Qoo, N);
  drec_combine_square_blocks(G2, A, &e, 0, 0, 1, 1.0, N, V, 0);
  dcc_make_xaj_ybi(G2, r.Qvo, T1, N, V, 1, 1.0, 1.0);
  drec_matrix_times_vv_slabs(G2, A, r.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G2, A, r.Qoo, N, V, 1, -2.0, 1.0);
}

// Terms of the singles through the vvvo and vooo integrals.
void ccsd_three_index_terms(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  const char *A = r.A, *T1 = r.T1, *G2 = r.G2;
  dcc_make_xabci_yal(r.Qvvoo, r.vvvo, T1, N, V, 1);
  drec_sum_diagonal_pair_blocks(r.Qvvoo, r.Qvv, N, V, -1, -1.0, 0.0);
  dcc_term_xacik_ycbkj(G2, r.Qvvoo, A, N, V, 1, 2.0, 1.0, 1, 2);
  // Puts a second contraction of vvvo with T1 in the same record; both uses of the first must
  // already be done.
  dcc_make_xabci_yal(r.Qvvoo, r.vvvo, T1, N, V, -1);
  // Adds to the -1.0 part taken from the first form, so Qvv ends as twice the second diagonal sum
  // minus the first.
  drec_sum_diagonal_pair_blocks(r.Qvvoo, r.Qvv, N, V, -1, 2.0, 1.0);
  dcc_term_xacik_ycbkj_pair(G2, r.Qvvoo, A, N, V, 1, -2.0, 1.0);
  drec_matrix_times_vv_slabs(G2, A, r.Qvv, N, V, 1, 2.0, 1.0);
  dcc_term_xbcak_ycbij(r.Qvooo, r.vvvo, A, N, V, 1.0);
  dcc_make_xakji_ybk(G2, r.Qvooo, T1, N, V, -2.0);
  // Reads the vvvo product in Qvooo, which the vooo terms further down replace.
  drec_pair_trace_vo(r.Qvooo, r.Qvo, N, V);
  dcc_make_xaj_ybi(G2, r.Qvo, T1, N, V, 1, 1.0, 1.0);
  dcc_term_xbijk_ybajk(r.vooo, A, r.Qvo, N, V, -1.0, 0.0);
  dcc_make_xaj_ybi(G2, r.Qvo, T1, N, V, 1, 1.0, 1.0);
  dcc_sum_xapki_yak(r.vooo, T1, r.Qoo, N, V);
  drec_vv_slabs_times_matrix(G2, A, r.Qoo, N, V, 1, -2.0, 1.0);
  dcc_make_xalji_yak(r.Qoooo, r.vooo, T1, N, V, 2.0);
  dcc_term_xijkl_yabkl(G2, r.Qoooo, A, N, V);
  dcc_term_xbikl_ybajl(r.Qvooo, r.vooo, A, N, V);
  dcc_make_xakji_ybk(G2, r.Qvooo, T1, N, V, 2.0);
  dcc_term_xbjkl_yabil(r.Qvooo, r.vooo, A, N, V);
  dcc_make_xakji_ybk(G2, r.Qvooo, T1, N, V, 2.0);
}

// The terms quadratic in T2 (as in CCD) and the quartic singles terms.
void ccsd_quadratic_terms(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  const char *T1 = r.T1, *T2 = r.T2, *G2 = r.G2, *W = r.Qvvoo, *R = r.vvoo;
  // The 0.5 here and the 2.0 of the next contraction give the ring term a net weight of 1. The
  // diagonal sums inherit the 0.5: their -2.0 below nets -1 for this form and, through the extra
  // factor 2.0, -2 for the second.
  dcc_term_xacik_ycbkj_pair(W, T2, R, N, V, 2, 0.5, 0.0);
  dcc_term_xacik_ycbkj(G2, W, T2, N, V, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(W, r.Qvv, N, V, -1, 1.0, 0.0);
  drec_block_traces(W, r.Qoo, N, V, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(W, T2, R, N, V, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj_pair(G2, W, T2, N, V, 1, 2.0, 1.0);
  drec_sum_diagonal_pair_blocks(W, r.Qvv, N, V, -1, 2.0, 1.0);
  drec_block_traces(W, r.Qoo, N, V, -1, 2.0, 1.0);
  // The trace needs both contributions to Qoo, so it follows the second drec_block_traces.
  double e = trace_oo(r.Qoo, N);
  drec_combine_square_blocks(G2, T2, &e, 0, 0, 1, 1.0, N, V, 0);
  drec_matrix_times_vv_slabs(G2, T2, r.Qvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G2, T2, r.Qoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(r.Qoooo, T2, R, N, V, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(G2, r.Qoooo, T2, N, V);
  // Replaces the T2 ladder intermediate, already used above, by one quadratic in T1. The last line
  // of the function reads this version, which makes that term quartic in T1.
  dcc_make_xabji_yak_ybl(r.Qoooo, R, T1, T1, N, V, 0);
  drec_pair_trace_oo(r.Qoooo, r.Qoo, N, 1);
  e = trace_oo(r.Qoo, N);
  dcc_make_xaj_ybi(G2, T1, T1, N, V, 1, -e, 1.0);
  drec_product_ab(r.Qvo, r.Qoo, T1, N, V, -1, 1.0, 0.0);
  dcc_make_xaj_ybi(G2, r.Qvo, T1, N, V, 1, 2.0, 1.0);
  dcc_oooo_vo_vo_to_vvoo(G2, r.Qoooo, T1, T1, N, V, -2.0, 0);
}

} // namespace

namespace ccs {

// Adds to G1 and G2 without clearing them, and takes the amplitudes as X1 and X2 rather than from
// r.T1 and r.T2.
void singles_linear_terms(const dcc_residual_records& r, const char* X1, const char* X2) {
  const int N = r.No, V = r.Nv;
  drec_singles_denominator_combine(r.G1, X1, r.eo, r.ev, N, V, 1.0, 1.0, 1);
  dcc_sum_xabji_ybi(r.vvoo, X1, r.G1, N, V, 1, 2.0, 1.0);
  dcc_sum_xabji_ybi(r.vovo, X1, r.G1, N, V, -1, -1.0, 1.0);
  dcc_sum_xabji_ybi(X2, r.Fvo, r.G1, N, V, -2, 1.0, 1.0);
  dcc_term_xbijk_ybajk(r.vooo, X2, r.G1, N, V, -1.0, 1.0);
  dcc_term_xbcaj_ybcij(r.vvvo, X2, r.G1, N, V);
  dcc_make_xaj_ybi(r.G2, r.Fvo, X1, N, V, 1, 1.0, 1.0);
  dcc_make_xabcj_yci(r.G2, r.vvvo, X1, N, V, 2.0);
  dcc_make_xakji_ybk(r.G2, r.vooo, X1, N, V, -2.0);
  drec_doubles_denominator_combine(r.G2, X2, r.eo, r.ev, N, V, 1.0, 1.0, 1);
}

void ccsd_linear_terms(const dcc_residual_records& r, const char* X1, const char* X2) {
  const int N = r.No, V = r.Nv;
  singles_linear_terms(r, X1, X2);
  dcc_term_xijkl_yabkl(r.G2, r.oooo, X2, N, V);
  dcc_term_xacik_ycbkj(r.G2, r.vvoo, X2, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_term_xacik_ycbkj_pair(r.G2, r.vovo, X2, N, V, -1, -2.0, 1.0);
  // A null vvvv leaves the ladder out of G2, and the caller has to add it, as the solvers do with
  // dcc_ladder_ao.
  if (r.vvvv) dcc_term_xabcd_ycdij(r.G2, r.vvvv, X2, N, V);
}

} // namespace ccs

void dcc_residual_cisd(const dcc_residual_records& r, double w) {
  const int N = r.No, V = r.Nv;
  start_residuals(r, w);
  ccs::singles_linear_terms(r, r.T1, r.T2);
  ccs::linear_doubles_terms(r.G2, r.oooo, r.vvoo, r.vovo, r.vvvv, r.T2, N, V);
  // Products such as vvvo or vooo with T1 enter G2 for one order of the electron pair, so this has
  // to follow the last of them.
  drec_symmetrize_pairs(r.G2, N, V, 0);
}

void dcc_residual_ccsd(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  start_residuals(r, 1.0);
  ccs::ccsd_linear_terms(r, r.T1, r.T2);
  // Fills A, which ccsd_three_index_terms reads, so these two calls cannot change places.
  ccsd_dressed_terms(r);
  ccsd_three_index_terms(r);
  ccsd_quadratic_terms(r);
  drec_symmetrize_pairs(r.G2, N, V, 0);
}

} // namespace talvero
