#include "correlation/coupled_cluster/doubles_residuals.hpp"

#include <cstdio>

#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/pair_record_helpers.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "runtime/run.hpp"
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

// G = R (the inhomogeneous term).
void start_from_integrals(const char* G, const char* R, int N, int V) {
  const double one = 1.0;
  drec_combine_square_blocks(G, R, &one, 0, 0, 1, 0.0, N, V, 0);
}

} // namespace

namespace ccs {

void linear_doubles_terms(const char* G, const char* oooo, const char* vvoo, const char* vovo,
                          const char* vvvv, const char* X, int N, int V) {
  dcc_term_xijkl_yabkl(G, oooo, X, N, V);
  dcc_term_xacik_ycbkj(G, vvoo, X, N, V, 1, 2.0, 1.0, 1, 2);
  dcc_term_xacik_ycbkj(G, vovo, X, N, V, 1, -2.0, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G, vovo, X, N, V, -1, -2.0, 1.0, -1, -1);
  if (vvvv) dcc_term_xabcd_ycdij(G, vvvv, X, N, V);
}

void quadratic_block(const char* G, const char* U, const char* V, const char* W,
                     const quadratic_work& q, int N, int Vn) {
  const char* X = q.Qvvoo;
  dcc_term_xacik_ycbkj(X, U, V, N, Vn, 1, 0.5, 0.0, 1, 2);
  dcc_term_xacik_ycbkj(X, U, V, N, Vn, 1, -0.5, 1.0, -1, 1);
  dcc_term_xacik_ycbkj(G, X, W, N, Vn, 1, 2.0, 1.0, 1, 2);
  drec_sum_diagonal_pair_blocks(X, q.Qvv, N, Vn, -1, 1.0, 0.0);
  drec_block_traces(X, q.Qoo, N, Vn, -1, 1.0, 0.0);
  dcc_term_xacik_ycbkj(X, U, V, N, Vn, 1, 0.5, 0.0, -1, -1);
  dcc_term_xacik_ycbkj(G, X, W, N, Vn, 1, 2.0, 1.0, 1, 1);
  dcc_term_xacik_ycbkj(G, X, W, N, Vn, -1, 2.0, 1.0, 1, -1);
  drec_sum_diagonal_pair_blocks(X, q.Qvv, N, Vn, -1, 2.0, 1.0);
  drec_block_traces(X, q.Qoo, N, Vn, -1, 2.0, 1.0);
  double s = 0.0;
  drec_trace_replicated(q.Qoo, &s, N);
  drec_combine_square_blocks(G, W, &s, 0, 0, 1, 1.0, N, Vn, 0);
  drec_matrix_times_vv_slabs(G, W, q.Qvv, N, Vn, 1, -2.0, 1.0);
  drec_vv_slabs_times_matrix(G, W, q.Qoo, N, Vn, 1, -2.0, 1.0);
  dcc_term_xabkl_yabij(q.Qoooo, U, V, N, Vn, 1, 1.0, 0.0);
  dcc_term_xijkl_yabkl(G, q.Qoooo, W, N, Vn);
}

} // namespace ccs

namespace {

// The orbital-energy (canonical) or Fock-matrix (noncanonical) part of the
// linear terms of X, added into G.
void fock_terms(const dcc_residual_records& r, const char* X) {
  if (r.noncanonical) {
    drec_matrix_times_vv_slabs(r.G2, X, r.ev, r.No, r.Nv, 1, 2.0, 1.0);
    drec_vv_slabs_times_matrix(r.G2, X, r.eo, r.No, r.Nv, 1, -2.0, 1.0);
  } else {
    drec_doubles_denominator_combine(r.G2, X, r.eo, r.ev, r.No, r.Nv, 1.0, 1.0, 1);
  }
}

ccs::quadratic_work work_of(const dcc_residual_records& r) {
  return {r.Qvvoo, r.Qvv, r.Qoo, r.Qoooo};
}

} // namespace

void dcc_residual_cid(const char* eo, const char* ev, const char* oooo, const char* vvoo,
                      const char* vovo, const char* vvvv, const char* T, const char* G, int N,
                      int V) {
  start_from_integrals(G, vvoo, N, V);
  drec_doubles_denominator_combine(G, T, eo, ev, N, V, 1.0, 1.0, 1);
  ccs::linear_doubles_terms(G, oooo, vvoo, vovo, vvvv, T, N, V);
  drec_symmetrize_pairs(G, N, V, 0);
}

void dcc_residual_ccd(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  start_from_integrals(r.G2, r.vvoo, N, V);
  fock_terms(r, r.T2);
  ccs::linear_doubles_terms(r.G2, r.oooo, r.vvoo, r.vovo, r.vvvv, r.T2, N, V);
  ccs::quadratic_block(r.G2, r.T2, r.vvoo, r.T2, work_of(r), N, V);
  drec_symmetrize_pairs(r.G2, N, V, 0);
}

void dcc_ccd_response_residual(const dcc_residual_records& r) {
  const int N = r.No, V = r.Nv;
  double w = 0.0;
  drec_dot_distributed(r.Z2, r.T2, &w, 0, 0, 1, N, V);
  w = -w;
  drec_combine_square_blocks(r.G2, r.vvoo, &w, 0, 0, 1, 1.0, N, V, 0);
  fock_terms(r, r.Z2);
  ccs::linear_doubles_terms(r.G2, r.oooo, r.vvoo, r.vovo, r.vvvv, r.Z2, N, V);
  ccs::quadratic_block(r.G2, r.Z2, r.T2, r.vvoo, work_of(r), N, V);
  ccs::quadratic_block(r.G2, r.vvoo, r.T2, r.Z2, work_of(r), N, V);
  drec_symmetrize_pairs(r.G2, N, V, 0);
}

void dcc_ccd_two_space_residual(const dcc_two_space_records& r) {
  const int No = r.No, Nv = r.Nv, NO = r.No_large, NV = r.Nv_large;
  dcc_copy_subspace_blocks(r.TVVOO, r.Tvvoo, NO, NV, No, Nv, 1);
  dcc_copy_subspace_blocks(r.ZVVOO, r.Zvvoo, NO, NV, No, Nv, 1);
  const double one = 1.0;
  drec_combine_square_blocks(r.GVVOO, r.RVVOO, &one, 0, 0, 1, 0.0, NO, NV, 0);
  double d = 0.0, e = 0.0;
  drec_dot_distributed(r.Zvvoo, r.Tvvoo, &d, 0, 0, 1, No, Nv);
  double w = 1.0 - d;
  drec_combine_square_blocks(r.Gvvoo, r.Rvvoo, &w, 0, 0, 1, 0.0, No, Nv, 0);
  drec_dot_distributed(r.Rvvoo, r.Tvvoo, &e, 0, 0, 1, No, Nv);
  if (run_state.master) {
    std::printf("E(CCD)=%12.8lf\n", e);
    std::fflush(stdout);
  }
  w = -e;
  drec_combine_square_blocks(r.Gvvoo, r.Zvvoo, &w, 0, 0, 1, 1.0, No, Nv, 0);
  ccs::linear_doubles_terms(r.Gvvoo, r.Roooo, r.Rvvoo, r.Rvovo, r.Rvvvv, r.Zvvoo, No, Nv);
  const ccs::quadratic_work q{r.Qvvoo, r.Qvv, r.Qoo, r.Qoooo};
  ccs::quadratic_block(r.Gvvoo, r.Zvvoo, r.Tvvoo, r.Rvvoo, q, No, Nv);
  ccs::quadratic_block(r.Gvvoo, r.Rvvoo, r.Tvvoo, r.Zvvoo, q, No, Nv);
  dcc_copy_subspace_blocks(r.GVVOO, r.Gvvoo, NO, NV, No, Nv, 0);
  drec_matrix_times_vv_slabs(r.GVVOO, r.ZVVOO, r.FVV, NO, NV, 1, 2.0, 1.0);
  drec_vv_slabs_times_matrix(r.GVVOO, r.ZVVOO, r.FOO, NO, NV, 1, -2.0, 1.0);
  drec_symmetrize_pairs(r.GVVOO, NO, NV, 0);
}

} // namespace talvero
