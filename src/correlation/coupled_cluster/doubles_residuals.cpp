#include "correlation/coupled_cluster/doubles_residuals.hpp"

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "runtime/timers.hpp"

namespace talvero {

void dcc_ladder_ao(const char* eri, const char* coef, const char* Tao, const char* Gao,
                   const char* T, const char* G, int n, int c0, int N, int V) {
  timer_op("vvvvoo terms", '-');
  dcc_vv_blocks_to_ao(T, Tao, coef, n, c0, N, V);
  int2e_stored_ladder(Gao, Tao, eri, N, N, 1);
  dcc_ao_blocks_to_vv_add(G, Gao, coef, n, c0, N, V);
  timer_op("vvvvoo terms", '+');
}

namespace {

// G = R, then the orbital-energy (or Fock) part of the linear terms.
void start_from_integrals(const char* G, const char* R, int N, int V) {
  const double one = 1.0;
  drec_combine_square_blocks(G, R, &one, 0, 0, 1, 0.0, N, V, 0);
}

// Hole-hole ladder, the three ring terms and the optional vvvv ladder of
// the doubles amplitudes T, added into G.
void linear_doubles_terms(const char* G, const char* oooo, const char* vvoo, const char* vovo,
                          const char* vvvv, const char* T, int N, int V) {
  dcc_term_xijkl_yabkl(G, oooo, T, N, V);
  dcc_term_xacik_ycbkj(G, vvoo, T, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_term_xacik_ycbkj(G, vovo, T, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G, vovo, T, N, V, -1, -2.0, 1.0, -1, -1);
  if (vvvv) dcc_term_xabcd_ycdij(G, vvvv, T, N, V);
}

} // namespace

void dcc_residual_cid(const char* eo, const char* ev, const char* oooo, const char* vvoo,
                      const char* vovo, const char* vvvv, const char* T, const char* G, int N,
                      int V) {
  start_from_integrals(G, vvoo, N, V);
  drec_doubles_denominator_combine(G, T, eo, ev, N, V, 1.0, 1.0, 1);
  linear_doubles_terms(G, oooo, vvoo, vovo, vvvv, T, N, V);
  drec_symmetrize_pairs(G, N, V, 0);
}

void dcc_residual_ccd(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  const char *G = r.G2, *T = r.T2, *R = r.vvoo, *W = r.Qvvoo, *Xoo = r.Qoo, *Xvv = r.Qvv;
  start_from_integrals(G, R, N, V);
  if (r.noncanonical) {
    drec_matrix_times_vv_slabs(G, T, r.ev, N, V, 1, 2.0, 1.0);
    drec_vv_slabs_times_matrix(G, T, r.eo, N, V, 1, -2.0, 1.0);
  } else {
    drec_doubles_denominator_combine(G, T, r.eo, r.ev, N, V, 1.0, 1.0, 1);
  }
  linear_doubles_terms(G, r.oooo, R, r.vovo, r.vvvv, T, N, V);
  // Quadratic terms through the intermediates W (vvoo), Xvv, Xoo and Woooo.
  dcc_term_xacik_ycbkj(W, T, R, N, V, 1, 0.5, 0.0, 1, 2);
  dcc_term_xacik_ycbkj(W, T, R, N, V, 1, -0.5, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G, W, T, N, V, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(W, Xvv, N, V, -1, 1.0, 0.0);
  drec_block_traces(W, Xoo, N, V, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(W, T, R, N, V, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj(G, W, T, N, V, 1, 2.0, 1.0, 1, 1);
  dcc_term_xacik_ycbkj(G, W, T, N, V, -1, 2.0, 1.0, 1, -1);
  drec_sum_diagonal_pair_blocks(W, Xvv, N, V, -1, 2.0, 1.0);
  drec_block_traces(W, Xoo, N, V, -1, 2.0, 1.0);
  double e = 0.0;
  drec_trace_replicated(Xoo, &e, N);
  drec_combine_square_blocks(G, T, &e, 0, 0, 1, 1.0, N, V, 0);
  drec_matrix_times_vv_slabs(G, T, Xvv, N, V, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G, T, Xoo, N, V, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(r.Qoooo, T, R, N, V, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(G, r.Qoooo, T, N, V);
  drec_symmetrize_pairs(G, N, V, 0);
}

} // namespace talvero
