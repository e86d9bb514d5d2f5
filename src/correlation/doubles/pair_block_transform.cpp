// Second-index transformation, pair-block transformation and transposition
// of the dealt closed-shell integral and residual records.
#include "correlation/doubles/pair_block_transform.hpp"

#include <cstdint>

#include "correlation/doubles/dist_amplitudes.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Columns c0 .. c0+count-1 of the N x N coefficient record, read on the
// master and broadcast.
void broadcast_columns_pair_block_transform(const char* coef, double* out, int N, int c0, int count) {
  // The count is the same on all processes, so they leave together and none waits in the
  // broadcast.
  if (count <= 0) return;
  if (run_state.master) rec_read(coef, 8 * i64(N) * c0, out, 8 * i64(N) * count);
  message(out, N * count, MSG_DOUBLE, 0, 'b');
}

} // namespace

void corr_transform_second_index(const char* nono, const char* nnoo, const char* in,
                                 const char* coef, int N, int c0, int no) {
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N;
  const int S = dist_slots(no);
  // Either output may be null and is then skipped. The records are allocated before the early
  // return, so they are requested even when no is zero.
  if (nono) rec_alloc(nono, 8 * S * no * n2);
  if (nnoo) rec_alloc(nnoo, 8 * S * no * np);
  if (no <= 0) return;
  MemDoubles C(i64(N) * no), slot(N * np), full(n2), Y(i64(N) * no), X(no * n2), Pk(np * no);
  broadcast_columns_pair_block_transform(coef, C.data(), N, c0, no);
  // A slot holds, for one dealt index i, N packed triangles (i mu|nu lambda), one per mu. Apart
  // from the coefficients no data is exchanged.
  for (int s = 0; s < S; ++s) {
    rec_read(in, 8 * s * N * np, slot.data(), 8 * N * np);
    for (int mu = 0; mu < N; ++mu) {
      const double* tri = slot.data() + mu * np;
      for (int x = 0; x < N; ++x)
        for (int y = 0; y <= x; ++y) full[x + i64(N) * y] = full[y + i64(N) * x] = tri[i64(x) * (x + 1) / 2 + y];
      // Y(nu, k) = sum_lambda (i mu|nu lambda) C(lambda, k).
      mat_mult_blocked(full.data(), C.data(), Y.data(), N, N, no, 1.0, 0.0, 1, 1, 1);
      // Column k of Y becomes column mu of matrix k, so X[k](nu, mu) = (i mu|nu k).
      for (int k = 0; k < no; ++k)
        for (int nu = 0; nu < N; ++nu) X[k * n2 + nu + i64(N) * mu] = Y[nu + i64(N) * k];
    }
    if (nono) rec_write(nono, 8 * s * no * n2, X.data(), 8 * no * n2);
    if (!nnoo) continue;
    // (i k|nu lambda) = sum_mu C(mu, k) (i mu|nu lambda): the slot as an
    // np x N matrix times the occupied block.
    mat_mult_blocked(slot.data(), C.data(), Pk.data(), int(np), N, no, 1.0, 0.0, 1, 1, 1);
    rec_write(nnoo, 8 * s * no * np, Pk.data(), 8 * no * np);
  }
}

// The vovo output is required, while oooo and vvoo may be null. The output records are written but
// not allocated here.
void corr_dist_block_transform(record_name<double> vovo, record_name<double> vvoo, record_name<double> oooo,
                               record_name<double> nono, record_name<double> nnoo, record_name<double> coef, int N, int c0,
                               int no, int nv) {
  const i64 np = i64(N) * (N + 1) / 2, n2 = i64(N) * N, v2 = i64(nv) * nv, o2 = i64(no) * no;
  // The buffer in serves both inputs, as np is never larger than n2; out and half are sized for
  // the larger of the occupied and virtual cases.
  MemDoubles U(i64(N) * (no + nv)), in(no * n2), out(no * (v2 > o2 ? v2 : o2)), full(n2),
      half(i64(N) * (nv > no ? nv : no));
  broadcast_columns_pair_block_transform(coef, U.data(), N, c0, no + nv);
  const double* Uo = U.data();
  // The occupied and virtual columns are adjacent in the coefficient record, so one read supplies
  // both.
  const double* Uv = U.data() + i64(N) * no;
  // out_k = U^T M_k U for the no matrices of the slot.
  auto sandwich = [&](const double* M, const double* Ux, int nx, double* o) {
    mat_mult_blocked(M, Ux, half.data(), N, N, nx, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Ux, half.data(), o, nx, N, nx, 1.0, 0.0, -1, 1, 1);
  };
  const int S = dist_slots(no);
  for (int s = 0; s < S; ++s) {
    rec_read(nono, 8 * s * no * n2, in.data(), 8 * no * n2);
    for (int k = 0; k < no; ++k) sandwich(in.data() + k * n2, Uv, nv, out.data() + k * v2);
    rec_write(vovo, 8 * s * no * v2, out.data(), 8 * no * v2);
    // This has to come before the vvoo step, which overwrites in with the packed matrices.
    if (oooo) {
      for (int k = 0; k < no; ++k) sandwich(in.data() + k * n2, Uo, no, out.data() + k * o2);
      rec_write(oooo, 8 * s * no * o2, out.data(), 8 * no * o2);
    }
    if (vvoo) {
      rec_read(nnoo, 8 * s * no * np, in.data(), 8 * no * np);
      for (int k = 0; k < no; ++k) {
        const double* tri = in.data() + k * np;
        for (int x = 0; x < N; ++x)
          for (int y = 0; y <= x; ++y) full[x + i64(N) * y] = full[y + i64(N) * x] = tri[i64(x) * (x + 1) / 2 + y];
        sandwich(full.data(), Uv, nv, out.data() + k * v2);
      }
      rec_write(vvoo, 8 * s * no * v2, out.data(), 8 * no * v2);
    }
  }
}

void corr_vvvv_transform(const char* out, const char* in, const char* coef, int N, int c0, int nv) {
  const i64 n2 = i64(N) * N, v2 = i64(nv) * nv;
  const int S = dist_slots(nv);
  rec_alloc(out, 8 * S * nv * v2);
  if (nv <= 0) return;
  MemDoubles U(i64(N) * nv), X(nv * n2), V(nv * v2), half(i64(N) * nv);
  broadcast_columns_pair_block_transform(coef, U.data(), N, c0, nv);
  // The slots are dealt by a virtual index, hence dist_slots(nv). In each of them nv matrices of N
  // x N shrink to nv x nv as U^T M U.
  for (int s = 0; s < S; ++s) {
    rec_read(in, 8 * s * nv * n2, X.data(), 8 * nv * n2);
    for (int b = 0; b < nv; ++b) {
      mat_mult_blocked(X.data() + b * n2, U.data(), half.data(), N, N, nv, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(U.data(), half.data(), V.data() + b * v2, nv, N, nv, 1.0, 0.0, -1, 1, 1);
    }
    rec_write(out, 8 * s * nv * v2, V.data(), 8 * nv * v2);
  }
}

// Block f of dealt index i is copied, transposed, to block i of dealt index f for all f < i. This
// completes a record filled just for inner <= dealt, such as the one mcscf_doubles_vvvv_ao_ladder
// adds to. Diagonal blocks are left alone.
void corr_dist_transpose_blocks(const char* name, int N, int b) {
  const int P = run_state.nproc, me = run_state.rank;
  const i64 b2 = i64(b) * b, L = N * b2;
  MemDoubles x(b2), t(b2);
  for (int i = 1; i < N; ++i)
    for (int f = 0; f < i; ++f) {
      // With P = 2, i = 3 and f = 0, rank 1 reads block 0 of its slot 1 and rank 0 writes block 3
      // of its slot 0. All processes walk the pairs in the same order, which keeps sends and
      // receives matched.
      const int h = i % P, l = f % P;
      if (me == h) {
        rec_read(name, 8 * ((i / P) * L + f * b2), x.data(), 8 * b2);
        if (l != h) message(x.data(), int(b2), MSG_DOUBLE, l, 's');
      } else if (me == l) {
        message(x.data(), int(b2), MSG_DOUBLE, h, 'r');
      }
      // The holder of f has x by now, from its own read if l == h or else from the message. The
      // blocks written have inner > dealt and those read have inner < dealt, so no source is
      // overwritten before its turn.
      if (me != l) continue;
      for (int q = 0; q < b; ++q)
        for (int p = 0; p < b; ++p) t[q + i64(b) * p] = x[p + i64(b) * q];
      rec_write(name, 8 * ((f / P) * L + i * b2), t.data(), 8 * b2);
    }
}

} // namespace talvero
