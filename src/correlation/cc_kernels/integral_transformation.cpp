// The conventional integral transformation, one class after another, each
// intermediate made once and reused by the later classes; and the packed
// four-index helpers.
#include "correlation/cc_kernels/integral_transformation.hpp"

#include <cstdio>
#include <initializer_list>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/transform_steps.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

dcc_transformation_records dcc_standard_transformation_records(const char* eri, const char* fock,
                                                               const char* coef) {
  using namespace rec;
  // The initialisation is positional and the members are all const char*, so a swapped pair would
  // still compile. This list must follow the member order of the struct exactly.
  return {eri,       fock,      coef,      dcc_Fnc,   dcc_Fno,   dcc_Fnv,   dcc_Fcc,
          dcc_Foc,   dcc_Fvc,   dcc_Foo,   dcc_Fvo,   dcc_Fvv,   dcc_ec,    dcc_eo,
          dcc_ev,    dcc_Rnnno, dcc_Rnnnv, dcc_Rnnoo, dcc_Rnono, dcc_Rnvno, dcc_Rnvnv,
          dcc_Rnooo, dcc_Rnvoo, dcc_Rnovo, dcc_Rnvvo, dcc_Rnvvv, dcc_Roooo, dcc_Rvooo,
          dcc_Rvvoo, dcc_Rvovo, dcc_Rvvvo, dcc_Rvvvv};
}

void dcc_packed_times_mo_columns(const char* out, const char* fock, const char* coef, int N,
                                 int first, int count) {
  if (!run_state.master) return;
  const i64 Np = i64(N) * (N + 1) / 2, Nc = i64(N) * count;
  MemDoubles buf(Np + 2 * Nc);
  double* F = buf.data();
  double* C = F + Np;
  double* R = C + Nc;
  rec_read(fock, 0, F, 8 * Np);
  // Coefficients are stored column after column, so column first begins at element N * first. With
  // N = 10 and first = 3 the read starts at byte 240.
  rec_read(coef, 8 * i64(N) * first, C, 8 * Nc);
  cck::mm(F, C, R, N, N, count, 1.0, 0.0, 0, 1, 1);
  rec_write(out, 0, R, 8 * Nc);
}

// Second half of a two-step C^T F C: the half-transformed N x c matrix in `in` must already have
// been written, normally by dcc_packed_times_mo_columns with the same N.
void dcc_mo_columns_transpose_times(const char* out, const char* in, const char* coef, int N,
                                    int first, int b, int c) {
  if (!run_state.master) return;
  const i64 Nb = i64(N) * b, Nc = i64(N) * c, bc = i64(b) * c;
  MemDoubles buf(Nb + Nc + bc);
  double* K = buf.data();
  double* X = K + Nb;
  double* R = X + Nc;
  rec_read(coef, 8 * i64(N) * first, K, 8 * Nb);
  rec_read(in, 0, X, 8 * Nc);
  cck::mm(K, X, R, b, N, c, 1.0, 0.0, -1, 1, 1);
  rec_write(out, 0, R, 8 * bc);
}

void dcc_matrix_diagonal(const char* out, const char* in, int a) {
  if (!run_state.master) return;
  MemDoubles buf(i64(a) * a + a);
  double* A = buf.data();
  double* d = A + i64(a) * a;
  rec_read(in, 0, A, 8 * i64(a) * a);
  // Column-major diagonal elements lie a + 1 apart: for a = 3 they are elements 0, 4 and 8.
  for (int p = 0; p < a; ++p) d[p] = A[p + i64(a) * p];
  rec_write(out, 0, d, 8 * i64(a));
}

namespace {

// One class: its timer around the step, reported right after when asked.
template <class Step>
void timed_class(const char* label, int print, Step step) {
  char name[64];
  std::snprintf(name, sizeof name, "integral transformation %s", label);
  timer_op(name, '-');
  step();
  timer_op(name, '+');
  if (print > 1) timer_op(name, 'r');
}

} // namespace

// Works in dependency order. The Fock blocks come first, each in two multiplications; then the
// integrals lose one AO index per step, for example Rnnno to Rnnoo to Rnooo to Roooo. A step reads
// a record that an earlier one filled, so a step can move only as long as its source still
// precedes it.
void dcc_integral_transformation(const dcc_transformation_records& r, int N, int Nc, int No, int Nv,
                                 int singles, int level, int print) {
  if (run_state.master && print != 0) {
    std::printf("\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d, Nv=%3d\n", N, Nc, No, Nv);
    std::fflush(stdout);
  }
  for (const char* t : {"(nn|no)", "(nn|nv)", "(no|no)", "(nn|oo)", "(nn|vo)", "(nn|vv)"}) {
    char name[64];
    std::snprintf(name, sizeof name, "integral transformation %s", t);
    timer_op(name, '0');
  }
  timer_op("integral transformation", '0');
  timer_op("integral transformation", '-');
  const bool s = singles != 0;
  // Column offsets into the coefficients: with Nc = 2 and No = 5 the active occupied columns start
  // at 2 and the virtual ones at 7.
  const int o0 = Nc, v0 = Nc + No;

  // Fock blocks (the replicated records exist on every process).
  auto rep = [](const char* name, int rows, int cols) { drec_create(name, rows, cols, 0, 0, 1); };
  // Creation stands outside any master test because every process must create the same records in
  // the same order; the fill helpers below return at once on the other processes.
  rep(r.Fno, N, No);
  rep(r.Fnv, N, Nv);
  rep(r.Foo, No, No);
  rep(r.eo, No, 1);
  // Fno is filled before Foo, and Foo before its diagonal eo, as each is read back from its
  // record. Fno is used again for Fvo when singles is set.
  dcc_packed_times_mo_columns(r.Fno, r.fock, r.coef, N, o0, No);
  dcc_packed_times_mo_columns(r.Fnv, r.fock, r.coef, N, v0, Nv);
  dcc_mo_columns_transpose_times(r.Foo, r.Fno, r.coef, N, o0, No, No);
  dcc_matrix_diagonal(r.eo, r.Foo, No);
  if (s) {
    rep(r.Fnc, N, Nc);
    rep(r.Fcc, Nc, Nc);
    rep(r.ec, Nc, 1);
    rep(r.Foc, No, Nc);
    rep(r.Fvc, Nv, Nc);
    rep(r.Fvo, Nv, No);
    dcc_packed_times_mo_columns(r.Fnc, r.fock, r.coef, N, 0, Nc);
    dcc_mo_columns_transpose_times(r.Fcc, r.Fnc, r.coef, N, 0, Nc, Nc);
    dcc_matrix_diagonal(r.ec, r.Fcc, Nc);
    dcc_mo_columns_transpose_times(r.Foc, r.Fnc, r.coef, N, o0, No, Nc);
    dcc_mo_columns_transpose_times(r.Fvc, r.Fnc, r.coef, N, v0, Nv, Nc);
    dcc_mo_columns_transpose_times(r.Fvo, r.Fno, r.coef, N, v0, Nv, No);
  }
  rep(r.Fvv, Nv, Nv);
  rep(r.ev, Nv, 1);
  dcc_mo_columns_transpose_times(r.Fvv, r.Fnv, r.coef, N, v0, Nv, Nv);
  dcc_matrix_diagonal(r.ev, r.Fvv, Nv);

  // The two switches are independent: level 4 without singles runs the four-virtual chain but
  // skips the three-virtual one. Nine classes run unconditionally; singles adds Rvooo, three adds
  // Rnvno, Rnvvo and Rvvvo, and four adds Rnnnv, Rnvnv, Rnvvv and Rvvvv. Singles with level 3
  // therefore gives 13 classes.
  const bool three = s && level > 2, four = level == 4;
  timed_class("(nn|no)", print, [&] { dcc_transform_ao_eri_first_index(r.Rnnno, r.eri, r.coef, N, o0, No); });
  if (four)
    timed_class("(nn|nv)", print, [&] { dcc_transform_ao_eri_first_index(r.Rnnnv, r.eri, r.coef, N, v0, Nv); });
  timed_class("(no|no)", print, [&] { dcc_transform_second_index_from_packed(r.Rnnoo, r.Rnnno, r.coef, N, o0, No, No); });
  // Transforms mu and leaves the packed pair nu >= la intact, whereas the step before it opens
  // that pair. Both start from Rnnno, which is why it is made only once.
  timed_class("(nn|oo)", print, [&] { dcc_transform_unpacked_index(r.Rnono, r.Rnnno, r.coef, N, o0, No, No); });
  if (three)
    timed_class("(nn|vo)", print, [&] { dcc_transform_unpacked_index(r.Rnvno, r.Rnnno, r.coef, N, v0, Nv, No); });
  if (four)
    timed_class("(nn|vv)", print, [&] { dcc_transform_unpacked_index(r.Rnvnv, r.Rnnnv, r.coef, N, v0, Nv, Nv); });
  timed_class("(no|oo)", print, [&] { dcc_transform_last_index(r.Rnooo, r.Rnnoo, r.coef, N, o0, No, No, No); });
  timed_class("(no|vo)", print, [&] { dcc_transform_last_index(r.Rnvoo, r.Rnnoo, r.coef, N, v0, Nv, No, No); });
  // Here the packed AO pair of Rnono is opened and one of its indices becomes virtual, leaving a
  // single AO index for the last step.
  timed_class("(nv|oo)", print, [&] { dcc_transform_packed_blocks_inner(r.Rnovo, r.Rnono, r.coef, N, v0, Nv, No, No); });
  if (three)
    timed_class("(nv|vo)", print, [&] { dcc_transform_packed_blocks(r.Rnvvo, r.Rnvno, r.coef, N, v0, Nv, Nv, No); });
  if (four)
    timed_class("(nv|vv)", print, [&] { dcc_transform_packed_blocks(r.Rnvvv, r.Rnvnv, r.coef, N, v0, Nv, Nv, Nv); });
  timed_class("(oo|oo)", print, [&] { dcc_transform_first_index_blocks(r.Roooo, r.Rnooo, r.coef, N, o0, No, No, No, No); });
  if (s)
    timed_class("(vo|oo)", print, [&] { dcc_transform_first_index_blocks(r.Rvooo, r.Rnooo, r.coef, N, v0, Nv, No, No, No); });
  // Labels follow the (pr|qs) order while record letters follow <pq|rs>, so (vo|vo) fills Rvvoo
  // and (vv|oo) fills Rvovo.
  timed_class("(vo|vo)", print, [&] { dcc_transform_first_index_blocks(r.Rvvoo, r.Rnvoo, r.coef, N, v0, Nv, Nv, No, No); });
  timed_class("(vv|oo)", print, [&] { dcc_transform_first_index_blocks(r.Rvovo, r.Rnovo, r.coef, N, v0, Nv, Nv, No, No); });
  if (three)
    timed_class("(vv|vo)", print, [&] { dcc_transform_first_index_blocks(r.Rvvvo, r.Rnvvo, r.coef, N, v0, Nv, Nv, Nv, No); });
  if (four)
    timed_class("(vv|vv)", print, [&] { dcc_transform_first_index_blocks(r.Rvvvv, r.Rnvvv, r.coef, N, v0, Nv, Nv, Nv, Nv); });

  timer_op("integral transformation", '+');
  if (print != 0) timer_op("integral transformation", 'r');
}

namespace {

// Requires p >= q. (3, 1) gives 7, but the reversed (1, 3) gives 4, which is the place of (2, 1),
// so a wrong order silently hits another element.
inline i64 pair_of(i64 p, i64 q) { return p * (p + 1) / 2 + q; }

} // namespace

void dcc_gather_packed_eri(const char* out, const char* in, int n) {
  const i64 Q = i64(n) * (n + 1) / 2, total = Q * (Q + 1) / 2, S = i64(n) * n * n;
  drec_create(out, static_cast<int>(cck::extent(Q)), -1, 0, 0, 1);
  MemDoubles slice(S);
  // Only the master holds this array, hence the null tests on the pointer before it is filled or
  // written.
  double* all = mem_take_doubles_master(total);
  if (all) vec_fill(all, total, 0.0);
  for (int i = 0; i < n; ++i) {
    // Every process must reach this transfer for each slice, so the master test comes after it and
    // not around the loop.
    cck::slice_to_master(slices{in, S, n}, i, slice.data());
    if (!run_state.master) continue;
    const double* x = slice.data();
    for (i64 j = 0; j <= i; ++j) {
      const i64 pij = pair_of(i, j);
      for (i64 k = 0; k <= i; ++k)
        for (i64 l = 0; l <= k; ++l) {
          const i64 pkl = pair_of(k, l);
          // Keeps one representative of each symmetric set. For i = 2, j = 0 the pair index is 3,
          // so k = 2, l = 1 with index 4 is skipped; that value is stored when j = 1 meets k = 2,
          // l = 0. The bound k <= i loses nothing, since a larger k would give a larger pair
          // index.
          if (pkl <= pij) all[pij * (pij + 1) / 2 + pkl] = x[l + n * j + i64(n) * n * k];
        }
    }
  }
  if (all) rec_write(out, 0, all, 8 * total);
  mem_give_master(all);
}

// Expands the packed array to all n^4 elements, slice by slice. The master fills one buffer and
// reuses it for the next slice, while the other processes only take part in the transfer.
void dcc_scatter_packed_eri(const char* in, const char* out, int n) {
  const i64 Q = i64(n) * (n + 1) / 2, total = Q * (Q + 1) / 2, S = i64(n) * n * n;
  drec_create(out, n, n, n, n, 1);
  MemDoubles slice(S);
  double* all = mem_take_doubles_master(total);
  if (all) rec_read(in, 0, all, 8 * total);
  for (int t = 0; t < n; ++t) {
    if (run_state.master) {
      double* x = slice.data();
      for (i64 v = 0; v < n; ++v)
        for (i64 u = 0; u < n; ++u) {
          const i64 ptu = t >= u ? pair_of(t, u) : pair_of(u, t);
          for (i64 w = 0; w < n; ++w) {
            const i64 pvw = v >= w ? pair_of(v, w) : pair_of(w, v);
            // Orders the two pair indices, using (tu|vw) = (vw|tu). For t = 0, u = 2, v = w = 1
            // the pairs are 3 and 2, so the value comes from 3 * 4 / 2 + 2 = 8.
            const i64 hi = ptu >= pvw ? ptu : pvw, lo = ptu >= pvw ? pvw : ptu;
            x[w + n * u + i64(n) * n * v] = all[hi * (hi + 1) / 2 + lo];
          }
        }
    }
    cck::slice_from_master(slices{out, S, n}, t, slice.data());
  }
  mem_give_master(all);
}

void dcc_pack_square_record(const char* out, const char* in, int b) {
  if (!run_state.master) return;
  const i64 bb = i64(b) * b;
  MemDoubles buf(bb + i64(b) * (b + 1) / 2);
  double* A = buf.data();
  double* P = A + bb;
  rec_read(in, 0, A, 8 * bb);
  // Reads only the triangle p >= q; the other one is taken to be equal and is not checked.
  for (i64 p = 0; p < b; ++p)
    for (i64 q = 0; q <= p; ++q) P[pair_of(p, q)] = A[p + b * q];
  rec_write(out, 0, P, 8 * (i64(b) * (b + 1) / 2));
}

void dcc_unpack_square_record(const char* in, const char* out, int a) {
  if (!run_state.master) return;
  const i64 aa = i64(a) * a;
  MemDoubles buf(aa + i64(a) * (a + 1) / 2);
  double* A = buf.data();
  double* P = A + aa;
  rec_read(in, 0, P, 8 * (i64(a) * (a + 1) / 2));
  // Each packed value goes to both mirror positions; on the diagonal the two coincide and the same
  // value is written twice.
  for (i64 p = 0; p < a; ++p)
    for (i64 q = 0; q <= p; ++q) A[p + a * q] = A[q + a * p] = P[pair_of(p, q)];
  rec_write(out, 0, A, 8 * aa);
}

} // namespace talvero
