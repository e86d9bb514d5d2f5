// Batch contractions of the stored integral records. The pair-block kernels
// take the integral block with its first index fastest, while the record
// stores (a b | c d) with d fastest: every block is therefore handed to the
// kernel as (d c | b a), whose pair blocks are those of the reversed
// shells. A kernel pair block (x, y) holds the matrix elements (i of x, j
// of y) with i fastest, which is the block-pair layout's block at
// boff[y S + x].
#include "integrals/eri/stored_batch.hpp"

#include "integrals/eri/eri_record.hpp"
#include "integrals/eri/jk_contraction_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/segment_layouts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <string_view>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The open record with its block-pair layout (taken after the reader's
// buffers, so closing the reader releases everything).
struct FrameStoredBatch {
  eri_record_reader r{};
  int S = 0;
  int N = 0;
  const int* seg = nullptr;
  std::int64_t* boff = nullptr;
  int* len = nullptr;

  explicit FrameStoredBatch(const char* integral_name) {
    eri_record_open(&r, integral_name);
    S = r.nshell;
    seg = r.shell_first;
    N = seg[S];
    boff = static_cast<std::int64_t*>(mem(nullptr, 8 * (static_cast<i64>(S) * S + 1), 1));
    len = static_cast<int*>(mem(nullptr, 4 * (S > 0 ? S : 1), 1));
    mat_block_pair_offsets(boff, len, seg, S);
  }
  ~FrameStoredBatch() { eri_record_close(&r); }
  FrameStoredBatch(const FrameStoredBatch&) = delete;
  FrameStoredBatch& operator=(const FrameStoredBatch&) = delete;

  i64 n2() const { return static_cast<i64>(N) * N; }
  i64 np() const { return static_cast<i64>(N) * (N + 1) / 2; }

  // Slot `slot` of an area of m slots to (dir != 0) or from the matrix M
  // (code 1 full, 0 packed).
  void copy(double* M, double* area, int slot, int m, int code, int dir) const {
    mat_block_layout_copy(M, area, seg, boff, slot, m, 0, 1, S, code, dir);
  }

  // Master reads `count` doubles at the byte offset and broadcasts them.
  void load(const char* name, i64 offset, double* buffer, i64 count) const {
    if (run_state.master) rec_read(name, offset, buffer, 8 * count);
    message(buffer, static_cast<int>(count), MSG_DOUBLE, 0, 'b');
  }

  // Runs f(values, a, b, c, d) over every block of the record.
  template <class F>
  void stream(F&& f) {
    while (eri_record_next(&r)) f(r.values, r.a, r.b, r.c, r.d);
  }
};

// Pair blocks of the reversed quartet (d c | b a) in areas of m slots.
jk_pair_blocks reversed_blocks(const FrameStoredBatch& fr, const double* in, double* out, int m, int a,
                               int b, int c, int d) {
  const i64 S = fr.S;
  auto off = [&](int x, int y) { return m * fr.boff[y * S + x]; };
  jk_pair_blocks p;
  const int xs[12][2] = {{d, c}, {c, d}, {b, a}, {a, b}, {d, b}, {b, d},
                         {c, b}, {b, c}, {d, a}, {a, d}, {c, a}, {a, c}};
  const double** ins[12] = {&p.in.ab, &p.in.ba, &p.in.cd, &p.in.dc, &p.in.ac, &p.in.ca,
                            &p.in.bc, &p.in.cb, &p.in.ad, &p.in.da, &p.in.bd, &p.in.db};
  double** outs[12] = {&p.out.ab, &p.out.ba, &p.out.cd, &p.out.dc, &p.out.ac, &p.out.ca,
                       &p.out.bc, &p.out.cb, &p.out.ad, &p.out.da, &p.out.bd, &p.out.db};
  for (int k = 0; k < 12; ++k) {
    const i64 o = off(xs[k][0], xs[k][1]);
    *ins[k] = in + o;
    *outs[k] = out + o;
  }
  return p;
}

// Folds slot `slot` of an area accumulated in one orientation per pairing
// into a packed matrix: X(p, q) + X(q, p), the diagonal twice its value.
void fold_stored_batch(const FrameStoredBatch& fr, double* area, int slot, int m, double* packed) {
  fr.copy(packed, area, slot, m, 0, 0);
  mat_packed_scale_diag(packed, fr.N, 2.0);
}

// Master: creates a missing output record with room for all its matrices.
void ensure_output(const char* name, i64 bytes) {
  if (run_state.master && !rec_exists(name)) rec_alloc(name, bytes);
}

// Sums a result onto the master.
void reduce(double* buffer, i64 count) {
  message(buffer, static_cast<int>(count), MSG_DOUBLE, 0, '+');
}

// The full-matrix drivers: m (or 2m) full inputs, full results, one kernel.
template <class Kernel>
void full_batch(const char* const* out_names, const char* const* in_names, int nspin,
                const char* integral_name, int m, Kernel kernel) {
  if (m <= 0) return;
  FrameStoredBatch fr(integral_name);
  const i64 n2 = fr.n2();
  const int slots = nspin * m;
  double* in = mem_take_doubles(slots * n2);
  double* acc = mem_take_doubles(slots * n2);
  double* M = mem_take_doubles(n2);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < nspin; ++t) {
      fr.load(in_names[t], 8 * i * n2, M, n2);
      fr.copy(M, in, nspin * i + t, slots, 1, 1);
    }
  vec_fill(acc, slots * n2, 0.0);
  fr.stream([&](const double* v, int a, int b, int c, int d) {
    kernel(v, reversed_blocks(fr, in, acc, slots, a, b, c, d), fr.len[d], fr.len[c], fr.len[b],
           fr.len[a], m);
  });
  for (int t = 0; t < nspin; ++t) ensure_output(out_names[t], 8 * m * n2);
  for (int i = 0; i < m; ++i)
    for (int t = 0; t < nspin; ++t) {
      fr.copy(M, acc, nspin * i + t, slots, 1, 0);
      reduce(M, n2);
      if (run_state.master) rec_write(out_names[t], 8 * i * n2, M, 8 * n2);
    }
}

} // namespace

void gint_stored_fock_general(const char* out_name, const char* in_name,
                              const char* integral_name, int, int m) {
  full_batch(&out_name, &in_name, 1, integral_name, m,
             [](const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd, int M) {
               irec_jk_block_nonsym(v, p, na, nb, nc, nd, M);
             });
}

void gint_stored_fock_general_uhf(record_name<double> alpha_out, record_name<double> beta_out,
                                  record_name<double> alpha_in, record_name<double> beta_in,
                                  record_name<mixed_layout> integral_name, int, int m) {
  const char* outs[2] = {alpha_out, beta_out};
  const char* ins[2] = {alpha_in, beta_in};
  full_batch(outs, ins, 2, integral_name, m,
             [](const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd, int M) {
               irec_jk_block_nonsym_uhf(v, p, na, nb, nc, nd, M);
             });
}

void gint_stored_exchange_general(const char* out_name, const char* in_name,
                                  const char* integral_name, int, int m) {
  full_batch(&out_name, &in_name, 1, integral_name, m,
             [](const double* v, const jk_pair_blocks& p, int na, int nb, int nc, int nd, int M) {
               irec_k_block_nonsym(v, p, na, nb, nc, nd, M);
             });
}

void gint_stored_coulomb_packed(const char* out_name, const char* in_name,
                                const char* integral_name, int, int m) {
  if (m <= 0) return;
  FrameStoredBatch fr(integral_name);
  const i64 n2 = fr.n2(), np = fr.np();
  double* in = mem_take_doubles(m * n2);
  double* acc = mem_take_doubles(m * n2);
  double* P = mem_take_doubles(np);
  for (int i = 0; i < m; ++i) {
    fr.load(in_name, 8 * i * np, P, np);
    fr.copy(P, in, i, m, 0, 1);
  }
  vec_fill(acc, m * n2, 0.0);
  fr.stream([&](const double* v, int a, int b, int c, int d) {
    irec_j_block_multi(v, reversed_blocks(fr, in, acc, m, a, b, c, d), fr.len[d], fr.len[c],
                       fr.len[b], fr.len[a], m);
  });
  ensure_output(out_name, 8 * m * np);
  for (int i = 0; i < m; ++i) {
    fold_stored_batch(fr, acc, i, m, P);
    reduce(P, np);
    if (run_state.master) rec_write(out_name, 8 * i * np, P, 8 * np);
  }
}

void gint_stored_jk_packed(record_name<double> j_out, record_name<double> k_out, record_name<double> j_in,
                           record_name<double> k_in, record_name<mixed_layout> integral_name, int) {
  FrameStoredBatch fr(integral_name);
  const i64 n2 = fr.n2(), np = fr.np();
  double* in = mem_take_doubles(2 * n2); // Coulomb input, then exchange input
  double* acc = mem_take_doubles(2 * n2);
  double* P = mem_take_doubles(2 * np);
  fr.load(j_in, 0, P, np);
  fr.copy(P, in, 0, 1, 0, 1);
  fr.load(k_in, 0, P, np);
  fr.copy(P, in + n2, 0, 1, 0, 1);
  vec_fill(acc, 2 * n2, 0.0);
  fr.stream([&](const double* v, int a, int b, int c, int d) {
    // Coulomb pairings from the first areas, exchange ones from the second.
    const jk_pair_blocks pj = reversed_blocks(fr, in, acc, 1, a, b, c, d);
    const jk_pair_blocks pk = reversed_blocks(fr, in + n2, acc + n2, 1, a, b, c, d);
    jk_pair_blocks p = pk;
    p.in.ab = pj.in.ab;
    p.in.cd = pj.in.cd;
    p.out.ab = pj.out.ab;
    p.out.cd = pj.out.cd;
    irec_jk_block(v, p, fr.len[d], fr.len[c], fr.len[b], fr.len[a]);
  });
  fold_stored_batch(fr, acc, 0, 1, P);
  fold_stored_batch(fr, acc + n2, 0, 1, P + np);
  reduce(P, 2 * np);
  if (run_state.master) {
    vec_scale(P, np, 2.0);
    vec_scale(P + np, np, 0.5);
    if (std::string_view(j_out) == k_out.text) {
      vec_axpy(P, P + np, np, 1.0);
      rec_write(j_out, 0, P, 8 * np);
    } else {
      rec_write(j_out, 0, P, 8 * np);
      rec_write(k_out, 0, P + np, 8 * np);
    }
  }
}

void gint_stored_mc_transform(record_name<double> g_out, record_name<double> j_out, record_name<double> k_out,
                              record_name<double> density_name, record_name<double> coef_name,
                              record_name<mixed_layout> integral_name, int, int t0, int c) {
  FrameStoredBatch fr(integral_name);
  const int N = fr.N;
  const i64 n2 = fr.n2(), np = fr.np();
  const int p = c * (c + 1) / 2;
  const int m = 1 + 2 * p;
  double* in = mem_take_doubles(m * n2);
  double* acc = mem_take_doubles(m * n2);
  double* M = mem_take_doubles(n2 > np ? n2 : np);
  double* C = mem_take_doubles(static_cast<i64>(N) * (c > 0 ? c : 1));
  fr.load(density_name, 0, M, np);
  fr.copy(M, in, 0, m, 0, 1);
  fr.load(coef_name, 8 * static_cast<i64>(N) * t0, C, static_cast<i64>(N) * c);
  // Slots 1 ... p: the symmetrised pair products; p+1 ... 2p: the plain
  // products, element (row y, column x) = C(y, u) C(x, t).
  mat_block3_copy(C, in, fr.seg, fr.boff, 1, fr.S, m, c, 0);
  mat_block3_copy(C, in, fr.seg, fr.boff, 1 + p, fr.S, m, c, 1);
  vec_fill(acc, m * n2, 0.0);
  fr.stream([&](const double* v, int a, int b, int cc, int d) {
    irec_jk_block_pairs(v, reversed_blocks(fr, in, acc, m, a, b, cc, d), fr.len[d], fr.len[cc],
                        fr.len[b], fr.len[a], p);
  });
  ensure_output(j_out, 8 * p * np);
  ensure_output(k_out, 8 * p * n2);
  fold_stored_batch(fr, acc, 0, m, M);
  reduce(M, np);
  if (run_state.master) rec_write(g_out, 0, M, 8 * np);
  for (int k = 0; k < p; ++k) {
    fold_stored_batch(fr, acc, 1 + k, m, M);
    reduce(M, np);
    if (run_state.master) {
      vec_scale(M, np, 2.0);
      rec_write(j_out, 8 * k * np, M, 8 * np);
    }
  }
  // The plain products hold C_u C_t^T: their exchange matrices come out
  // transposed.
  for (int k = 0; k < p; ++k) {
    fr.copy(M, acc, 1 + p + k, m, 1, 0);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < x; ++y)
        std::swap(M[x + static_cast<i64>(y) * N], M[y + static_cast<i64>(x) * N]);
    reduce(M, n2);
    if (run_state.master) rec_write(k_out, 8 * k * n2, M, 8 * n2);
  }
}

namespace {

// Matrices of N^2 doubles (with their accumulators) that fit into this
// process's free memory stack.
int pairs_that_fit(int N) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const i64 per = 2 * static_cast<i64>(N) * N;
  const i64 t = per > 0 ? (left / 8) / per : 0;
  return static_cast<int>(t > (1 << 30) ? (1 << 30) : t);
}

// Streams the record through the exchange-type pair kernel for u
// interleaved components.
void contract_pairs(FrameStoredBatch& fr, const double* in, double* acc, int u) {
  vec_fill(acc, u * fr.n2(), 0.0);
  fr.stream([&](const double* v, int a, int b, int c, int d) {
    irec_k_block_nonsym_add(v, reversed_blocks(fr, in, acc, u, a, b, c, d), fr.len[d], fr.len[c],
                            fr.len[b], fr.len[a], u);
  });
}

} // namespace

void int2e_stored_pair_contract(const char* out_name, const char* in_name,
                                const char* integral_name, int* size_query, int k) {
  FrameStoredBatch fr(integral_name);
  const i64 n2 = fr.n2();
  if (size_query) {
    int t = pairs_that_fit(fr.N);
    message(&t, 1, MSG_INT, 0, 'b');
    *size_query = t;
    return;
  }
  if (k <= 0) return;
  double* in = mem_take_doubles(k * n2);
  double* acc = mem_take_doubles(k * n2);
  double* M = mem_take_doubles(n2);
  for (int i = 0; i < k; ++i) {
    fr.load(in_name, 8 * i * n2, M, n2);
    fr.copy(M, in, i, k, 1, 1);
  }
  contract_pairs(fr, in, acc, k);
  ensure_output(out_name, 8 * k * n2);
  for (int i = 0; i < k; ++i) {
    fr.copy(M, acc, i, k, 1, 0);
    reduce(M, n2);
    if (run_state.master) rec_write(out_name, 8 * i * n2, M, 8 * n2);
  }
}

void int2e_stored_ladder(const char* out_name, const char* in_name, const char* integral_name,
                         int a, int b, int symmetric) {
  const int P = run_state.nproc, me = run_state.rank;
  // Pairs (j, i) in the order i = 0, 1, ...
  std::vector<std::pair<int, int>> pairs;
  for (int i = 0; i < (symmetric ? a : b); ++i)
    for (int j = 0; j < (symmetric ? i + 1 : a); ++j) pairs.emplace_back(j, i);
  const int npairs = static_cast<int>(pairs.size());
  if (npairs == 0) return;
  FrameStoredBatch fr(integral_name);
  const int N = fr.N;
  const i64 n2 = fr.n2();
  auto offset = [&](int col, int row) {
    return 8 * n2 * (static_cast<i64>(col / P) * a + row);
  };
  int t = pairs_that_fit(N);
  message(&t, 1, MSG_INT, 0, '<');
  message(&t, 1, MSG_INT, 0, 'b');
  if (t < 1) {
    if (run_state.master)
      std::printf("\n ladder term: the memory stack holds not even one pair of %d x %d matrices\n",
                  N, N);
    run_stop_all();
  }
  if (t > npairs) t = npairs;
  // A missing result record is created with room for this process's
  // columns.
  const int columns = symmetric ? a : b;
  if (me < columns && !rec_exists(out_name))
    rec_alloc(out_name, 8 * n2 * a * static_cast<i64>((columns - 1 - me) / P + 1));
  double* in = mem_take_doubles(t * n2);
  double* acc = mem_take_doubles(t * n2);
  double* M = mem_take_doubles(n2);
  for (int first = 0; first < npairs; first += t) {
    const int u = npairs - first < t ? npairs - first : t;
    for (int x = 0; x < u; ++x) {
      const auto [j, i] = pairs[first + x];
      const int w = i % P;
      if (me == w) rec_read(in_name, offset(i, j), M, 8 * n2);
      message(M, static_cast<int>(n2), MSG_DOUBLE, w, 'b');
      fr.copy(M, in, x, u, 1, 1);
    }
    if (first > 0) eri_record_rewind(&fr.r);
    contract_pairs(fr, in, acc, u);
    for (int x = 0; x < u; ++x) {
      const auto [j, i] = pairs[first + x];
      const int w = i % P, v = j % P;
      fr.copy(M, acc, x, u, 1, 0);
      message(M, static_cast<int>(n2), MSG_DOUBLE, w, '+');
      if (me == w) rec_write(out_name, offset(i, j), M, 8 * n2);
      if (!symmetric) continue;
      if (v != w) {
        if (me == w) message(M, static_cast<int>(n2), MSG_DOUBLE, v, 's');
        if (me == v) message(M, static_cast<int>(n2), MSG_DOUBLE, w, 'r');
      }
      if (me == v) {
        for (int p = 0; p < N; ++p)
          for (int q = 0; q < p; ++q)
            std::swap(M[p + static_cast<i64>(q) * N], M[q + static_cast<i64>(p) * N]);
        rec_write(out_name, offset(j, i), M, 8 * n2);
      }
    }
  }
}

} // namespace talvero
