// The AO route of the spin-blocked particle-particle ladder.
#include "correlation/spin_blocked/ao_ladder.hpp"

#include "correlation/cc_kernels/kernel_support.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;

namespace {

// The work of one pair transform: W (N x N), U (N x n_b), C1_v, C2_v and
// one MO block, with the coefficient blocks read and broadcast.
struct pair_transform {
  // One allocation is carved into five arrays in the order W, U, C1v, C2v, T. The size given to
  // buf in the constructor is the sum of their five sizes, so an array that changes shape has to
  // change there and in the pointer arithmetic.
  MemDoubles buf;
  double *W, *U, *C1v, *C2v, *T;
  pair_transform(const char* C1, const char* C2, int N, int N_core, int n_j, int n_i, int n_a,
                 int n_b)
      : buf(i64(N) * N + 2 * i64(N) * n_b + i64(N) * n_a + i64(n_a) * n_b) {
    W = buf.data();
    U = W + i64(N) * N;
    C1v = U + i64(N) * n_b;
    C2v = C1v + i64(N) * n_a;
    T = C2v + i64(N) * n_b;
    // The offsets count doubles and skip the core and occupied columns: with N = 10, N_core = 1
    // and n_j = 3 the read of C1 starts at element 40, its first virtual column. C1 goes with n_j
    // and C2 with n_i, so in the mixed block the coefficient records must come in the same order
    // as the occupation numbers.
    cck::read_broadcast(C1, C1v, i64(N) * n_a, i64(N) * (n_j + N_core));
    cck::read_broadcast(C2, C2v, i64(N) * n_b, i64(N) * (n_i + N_core));
  }
};

} // namespace

void sbcc_pairs_to_ao(const char* T, const char* W, const char* C1, const char* C2, int N,
                      int N_core, int n_j, int n_i, int n_a, int n_b) {
  pair_transform w(C1, C2, N, N_core, n_j, n_i, n_a, n_b);
  const i64 mo = i64(n_a) * n_b, ao = i64(N) * N;
  for (int i = 0; i < n_i; ++i) {
    if (!drec_owns(i)) continue;
    for (int j = 0; j < n_j; ++j) {
      rec_read(T, 8 * (drec_block_offset(i, mo * n_j, n_i, 0) + j * mo), w.T, 8 * mo);
      cck::mm(w.C1v, w.T, w.U, N, n_a, n_b, 1.0, 0.0, 1, 1, 1);
      cck::mm(w.U, w.C2v, w.W, N, n_b, N, 1.0, 0.0, 1, -1, 1);
      rec_write(W, 8 * (drec_block_offset(i, ao * n_j, n_i, 0) + j * ao), w.W, 8 * ao);
    }
  }
}

void sbcc_ao_pairs_add_to_mo(const char* G, const char* W, const char* C1, const char* C2, int N,
                             int N_core, int n_j, int n_i, int n_a, int n_b) {
  pair_transform w(C1, C2, N, N_core, n_j, n_i, n_a, n_b);
  const i64 mo = i64(n_a) * n_b, ao = i64(N) * N;
  for (int i = 0; i < n_i; ++i) {
    if (!drec_owns(i)) continue;
    for (int j = 0; j < n_j; ++j) {
      const i64 g_off = 8 * (drec_block_offset(i, mo * n_j, n_i, 0) + j * mo);
      rec_read(W, 8 * (drec_block_offset(i, ao * n_j, n_i, 0) + j * ao), w.W, 8 * ao);
      // The residual block is loaded before the products because the second one adds to w.T (beta
      // 1.0); the sum then goes back to the same offset.
      rec_read(G, g_off, w.T, 8 * mo);
      cck::mm(w.W, w.C2v, w.U, N, N, n_b, 1.0, 0.0, 1, 1, 1);
      cck::mm(w.C1v, w.U, w.T, n_a, N, n_b, 1.0, 1.0, -1, 1, 1);
      rec_write(G, g_off, w.T, 8 * mo);
    }
  }
}

void sbcc_ao_ladder_step(const sbcc_ao_ladder_records& r, int N, int N_core, int No_a, int No_b,
                         int Nv_a, int Nv_b) {
  timer_op("vvvvoo terms", '-');
  // The three stages must stay in this order: the integral engine reads the Tnnoo records written
  // here, and the back-transformation reads the Gnnoo records the engine leaves. The last engine
  // argument is 1 for the same-spin blocks and 0 for the mixed one.
  sbcc_pairs_to_ao(r.Tvvooaa, r.Tnnooaa, r.Ca, r.Ca, N, N_core, No_a, No_a, Nv_a, Nv_a);
  sbcc_pairs_to_ao(r.Tvvoobb, r.Tnnoobb, r.Cb, r.Cb, N, N_core, No_b, No_b, Nv_b, Nv_b);
  sbcc_pairs_to_ao(r.Tvvooab, r.Tnnooab, r.Ca, r.Cb, N, N_core, No_a, No_b, Nv_a, Nv_b);
  int2e_stored_ladder(r.Gnnooaa, r.Tnnooaa, r.eri, No_a, No_a, 1);
  int2e_stored_ladder(r.Gnnoobb, r.Tnnoobb, r.eri, No_b, No_b, 1);
  int2e_stored_ladder(r.Gnnooab, r.Tnnooab, r.eri, No_a, No_b, 0);
  sbcc_ao_pairs_add_to_mo(r.Gvvooaa, r.Gnnooaa, r.Ca, r.Ca, N, N_core, No_a, No_a, Nv_a, Nv_a);
  sbcc_ao_pairs_add_to_mo(r.Gvvoobb, r.Gnnoobb, r.Cb, r.Cb, N, N_core, No_b, No_b, Nv_b, Nv_b);
  sbcc_ao_pairs_add_to_mo(r.Gvvooab, r.Gnnooab, r.Ca, r.Cb, N, N_core, No_a, No_b, Nv_a, Nv_b);
  timer_op("vvvvoo terms", '+');
}

} // namespace talvero
