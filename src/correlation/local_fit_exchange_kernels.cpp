// Exchange-type products and three-index gradient densities of the
// local-fit MP2.
#include "correlation/local_fit_exchange_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local_exchange_blocks.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Upper bound on the doubles in one message. 2^27 doubles are 1 GiB, and the count, which is cast
// to int, stays well inside the int range. A sum over 300,000,000 values goes out as two full
// chunks and one of 31,564,544.
constexpr i64 kChunk = i64{1} << 27;

} // namespace

// Sums x element by element onto process 0, then broadcasts the totals so that every process holds
// them. The number of messages follows from n, so all processes must call this with the same n,
// even those that contribute only zeros.
void lfx_sum_all(double* x, i64 n) {
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, '+');
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, 'b');
}

// The master reads n doubles starting at double (not byte) number first and broadcasts them, so
// the other processes need no copy of the record but must pass the same n. The result keeps one
// zero element when n is 0.
std::vector<double> lfx_read_shared(const char* name, i64 n, i64 first) {
  Vec v(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0);
  if (run_state.master && n > 0) rec_read(name, 8 * first, v.data(), 8 * n);
  for (i64 s = 0; s < n; s += kChunk)
    message(v.data() + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, 'b');
  return v;
}

namespace {

// Entries in a packed lower triangle of order n, and equally the position where row n starts:
// tri(3) = 6.
i64 tri(i64 n) { return n * (n + 1) / 2; }
// The larger index is taken as the row, so both orders of a pair reach the same entry: packed(3,
// 1) = packed(1, 3) = 6 + 1 = 7.
i64 packed(i64 p, i64 q) { return p >= q ? tri(p) + q : tri(q) + p; }

// This process's rows of a three-index record with na orbital columns:
// slice j is the nfit x L matrix X + j M L (fit index fastest, local
// function l at column l), fn[l] its AO function.
struct Rows {
  int N = 0, M = 0, na = 0;
  std::vector<int> fn;
  Vec X;
  int L() const { return static_cast<int>(fn.size()); }
  const double* slice(int j) const { return X.data() + i64(j) * M * L(); }
  double* slice(int j) { return X.data() + i64(j) * M * L(); }
};

int blockrow_nA(const char* name) {
  std::int32_t two[2];
  rec_read(name, 0, two, 8);
  return two[0];
}

// Two leading integers, nA + 1 function offsets, nA + 1 fit offsets, the count of own blocks and
// nA slots for their list make 3 nA + 5 integers. With nA = 2 that is 11: offsets at 2..4 and
// 5..7, the count at 8, the list at 9..10.
std::vector<std::int32_t> blockrow_header(const char* name) {
  const int nA = blockrow_nA(name);
  std::vector<std::int32_t> h(static_cast<std::size_t>(3 * i64(nA) + 5));
  rec_read(name, 0, h.data(), 4 * static_cast<i64>(h.size()));
  return h;
}

// Coefficient-side rows (block-row record).
Rows load_blockrow(const char* name, int na) {
  const std::vector<std::int32_t> h = blockrow_header(name);
  const int nA = h[0];
  const int* aoOff = h.data() + 2;
  const int* fitOff = aoOff + nA + 1;
  const int nOwn = fitOff[nA + 1];
  const int* own = fitOff + nA + 2;
  Rows s;
  s.N = aoOff[nA];
  s.M = fitOff[nA];
  s.na = na;
  // The local function order is that of the own list. write_blockrow walks the same list with its
  // running column l0, so the two must keep the same order.
  for (int r = 0; r < nOwn; ++r)
    for (int f = aoOff[own[r]]; f < aoOff[own[r] + 1]; ++f) s.fn.push_back(f);
  // The slices are dense over all M fit functions and start at zero, so entries that the scatter
  // leaves alone add nothing to later products.
  s.X.assign(static_cast<std::size_t>(std::max<i64>(i64(na) * s.M * s.L(), 1)), 0.0);
  lri_blockrow_scatter(name, h, na,
                       [&](int l, int j) { return s.slice(j) + i64(l) * s.M; });
  return s;
}

// Writes out with the header and row headers of the block-row record
// `like` and the domain values of the slices of s.
void write_blockrow(const char* out, const char* like, const Rows& s) {
  // The header and all row lists are read before the first write, so out may name the same record
  // as like.
  const std::vector<std::int32_t> h = blockrow_header(like);
  const int nA = h[0], na = s.na;
  const int* aoOff = h.data() + 2;
  const int* fitOff = aoOff + nA + 1;
  const int nOwn = fitOff[nA + 1];
  const int* own = fitOff + nA + 2;
  // Rows and their headers first, to size the record.
  std::vector<std::vector<std::int32_t>> lists;
  i64 bytes = 4 * static_cast<i64>(h.size());
  {
    i64 at = bytes;
    for (int r = 0; r < nOwn; ++r) {
      std::vector<std::int32_t> list(static_cast<std::size_t>(nA) + 1);
      rec_read(like, at, list.data(), 4 * static_cast<i64>(list.size()));
      int F = 0;
      // F is the length of the row's fit domain, the summed widths of the listed fit blocks;
      // list[0] is the number of blocks and the entries after it name them.
      for (int q = 0; q < list[0]; ++q) F += fitOff[list[q + 1] + 1] - fitOff[list[q + 1]];
      const int nB = aoOff[own[r] + 1] - aoOff[own[r]];
      // Steps over the list and the value block to reach the next row. With nB = 2, na = 3 and F =
      // 10 the block holds 60 doubles, so the step is 4 (nA + 1) + 480 bytes.
      at += 4 * static_cast<i64>(list.size()) + 8 * i64(nB) * na * F;
      lists.push_back(std::move(list));
    }
    bytes = at;
  }
  // An existing record is overwritten in place and not resized, so it must already have room for
  // this layout.
  if (!rec_exists(out)) rec_alloc(out, std::max<i64>(bytes, 8));
  rec_write(out, 0, h.data(), 4 * static_cast<i64>(h.size()));
  i64 at = 4 * static_cast<i64>(h.size());
  Vec buf;
  int l0 = 0;
  for (int r = 0; r < nOwn; ++r) {
    const std::vector<std::int32_t>& list = lists[static_cast<std::size_t>(r)];
    rec_write(out, at, list.data(), 4 * static_cast<i64>(list.size()));
    at += 4 * static_cast<i64>(list.size());
    int F = 0;
    for (int q = 0; q < list[0]; ++q) F += fitOff[list[q + 1] + 1] - fitOff[list[q + 1]];
    const int nB = aoOff[own[r] + 1] - aoOff[own[r]];
    buf.assign(static_cast<std::size_t>(std::max<i64>(i64(nB) * na * F, 1)), 0.0);
    for (int m = 0; m < nB; ++m)
      for (int j = 0; j < na; ++j) {
        double* dst = buf.data() + (i64(m) * na + j) * F;
        const double* src = s.slice(j) + i64(l0 + m) * s.M;
        for (int q = 0; q < list[0]; ++q) {
          const int X = list[q + 1], w = fitOff[X + 1] - fitOff[X];
          std::copy_n(src + fitOff[X], w, dst);
          dst += w;
        }
      }
    if (i64(nB) * na * F > 0) rec_write(out, at, buf.data(), 8 * i64(nB) * na * F);
    at += 8 * i64(nB) * na * F;
    // l0 is the local column of the row's first function; it advances even for a row with an empty
    // domain, which writes no values.
    l0 += nB;
  }
}

// Integral-side rows (ri_half3_rec).
Rows load_half(const char* name, int na) {
  const ri_half_rows h = ri_load_half_rows(name, na);
  Rows s;
  s.N = h.N;
  s.M = h.M;
  s.na = na;
  s.fn = h.global;
  s.X.assign(static_cast<std::size_t>(std::max<i64>(i64(na) * s.M * s.L(), 1)), 0.0);
  for (int j = 0; j < na; ++j) std::copy_n(h.column(j), i64(s.M) * s.L(), s.slice(j));
  return s;
}

} // namespace

// Lists the functions of this process's row shells in record order. lfx_load_columns numbers its
// local functions l in the same order, so entry l of this list names column l of each loaded
// slice.
std::vector<int> lfx_row_functions(const char* name) {
  ri_sparse3_layout h(name);
  std::vector<int> fn;
  for (int r = 0; r < h.nRows; ++r)
    for (int f = h.offA[h.rowShell[r]]; f < h.offA[h.rowShell[r] + 1]; ++f) fn.push_back(f);
  return fn;
}

// Loads columns j0 .. j0 + nb - 1 of this process's rows into dense M x L slices, one after the
// other in out. ncol must be the column count the record was written with, since it sets the step
// from one function to the next. No messages are exchanged.
void lfx_load_columns(const char* name, int ncol, int j0, int nb, double* out) {
  ri_sparse3_layout h(name);
  const int M = h.M();
  const i64 L = h.row_functions();
  std::fill_n(out, std::max<i64>(i64(nb) * M * L, 1), 0.0);
  i64 at = 4 * h.header_ints(), l = 0;
  std::vector<std::int32_t> head(static_cast<std::size_t>(h.nSf + 1));
  Vec block;
  for (int row = 0; row < h.nRows; ++row) {
    rec_read(name, at, head.data(), 4 * static_cast<i64>(head.size()));
    at += 4 * static_cast<i64>(head.size());
    // The layout object serves as a work area: the row's list is put into tB and listB, then
    // count_functions renews mB. Reading mB before that call would give the length of the previous
    // row.
    h.tB = head[0];
    std::copy(head.begin() + 1, head.end(), h.listB.begin());
    h.tA = 0;
    h.count_functions();
    const int NB = h.mB, g = h.rowShell[row];
    block.resize(static_cast<std::size_t>(std::max<i64>(i64(NB) * nb, 1)));
    for (int f = h.offA[g]; f < h.offA[g + 1]; ++f, ++l) {
      // Each function stores its ncol columns of NB values together, so a batch is one contiguous
      // read. With NB = 4, j0 = 5 and nb = 2 it skips 160 bytes and reads 8 doubles.
      if (i64(NB) * nb > 0) rec_read(name, at + 8 * i64(NB) * j0, block.data(), 8 * i64(NB) * nb);
      at += 8 * i64(NB) * ncol;
      for (int b = 0; b < nb; ++b) {
        double* x = out + (i64(b) * L + l) * M;
        int q = 0;
        // Spreads the compact values to their positions in the full fit range; unlisted fit
        // functions keep the zero from the fill above.
        for (int t = 0; t < h.tB; ++t)
          for (int P = h.offB[h.listB[t]]; P < h.offB[h.listB[t] + 1]; ++P)
            x[P] = block[q++ + i64(NB) * b];
      }
    }
  }
}

// Collective: number of columns to hold at once, given the doubles needed per column on this
// process. With 8,000,000 bytes left and 200,000 doubles per column, 750,000 doubles may be used
// and the result is 3.
int lfx_batch_size(double per_column, int n) {
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  // A quarter of the space stays for the smaller blocks taken meanwhile.
  double nb = per_column > 0.0 ? std::floor(0.75 * static_cast<double>(left) / 8.0 / per_column)
                               : static_cast<double>(n);
  // At least one column is returned even if the estimate says that none fits, so the callers'
  // loops over j0 always advance.
  nb = std::clamp(nb, 1.0, static_cast<double>(std::max(n, 1)));
  // The smallest offer is found on the master and broadcast, so the process with the least room
  // decides and all use the same batch.
  message(&nb, 1, MSG_DOUBLE, 0, '<');
  message(&nb, 1, MSG_DOUBLE, 0, 'b');
  return static_cast<int>(nb);
}

namespace {

// Writes out with the headers of the ri_half3_rec `like` and the listed fit
// values of the slices of s.
void write_half(const char* out, const char* like, const Rows& s) {
  // As in write_blockrow, the first pass collects the row lists and adds up the size before
  // anything is written; the second pass writes.
  ri_sparse3_layout h(like);
  const int na = s.na;
  std::vector<std::int32_t> head(static_cast<std::size_t>(h.header_ints()));
  rec_read(like, 0, head.data(), 4 * static_cast<i64>(head.size()));
  std::vector<std::vector<std::int32_t>> rows;
  i64 bytes = 4 * h.header_ints();
  for (int row = 0; row < h.nRows; ++row) {
    std::vector<std::int32_t> r(static_cast<std::size_t>(h.nSf + 1));
    rec_read(like, bytes, r.data(), 4 * static_cast<i64>(r.size()));
    h.tB = r[0];
    std::copy(r.begin() + 1, r.end(), h.listB.begin());
    h.tA = 0;
    h.count_functions();
    const int g = h.rowShell[row];
    bytes += 4 * static_cast<i64>(r.size()) + 8 * i64(h.mB) * na * (h.offA[g + 1] - h.offA[g]);
    rows.push_back(std::move(r));
  }
  if (!rec_exists(out)) rec_alloc(out, std::max<i64>(bytes, 8));
  rec_write(out, 0, head.data(), 4 * static_cast<i64>(head.size()));
  // l counts functions across all rows and must follow the order of s.fn, which is that of the row
  // shells.
  i64 at = 4 * h.header_ints(), l = 0;
  Vec block;
  for (int row = 0; row < h.nRows; ++row) {
    const std::vector<std::int32_t>& r = rows[static_cast<std::size_t>(row)];
    rec_write(out, at, r.data(), 4 * static_cast<i64>(r.size()));
    at += 4 * static_cast<i64>(r.size());
    h.tB = r[0];
    std::copy(r.begin() + 1, r.end(), h.listB.begin());
    h.tA = 0;
    h.count_functions();
    const int g = h.rowShell[row], NB = h.mB;
    block.resize(static_cast<std::size_t>(std::max<i64>(i64(NB) * na, 1)));
    for (int f = h.offA[g]; f < h.offA[g + 1]; ++f, ++l) {
      for (int i = 0; i < na; ++i) {
        const double* x = s.slice(i) + l * s.M;
        int q = 0;
        // The reverse of the spreading in lfx_load_columns: the listed fit values are gathered
        // into a compact column, and values at unlisted fit functions are left out.
        for (int t = 0; t < h.tB; ++t)
          for (int P = h.offB[h.listB[t]]; P < h.offB[h.listB[t] + 1]; ++P)
            block[q++ + i64(NB) * i] = x[P];
      }
      if (i64(NB) * na > 0) rec_write(out, at, block.data(), 8 * i64(NB) * na);
      at += 8 * i64(NB) * na;
    }
  }
}

// The metric, dense M x M, on every process.
Vec dense_metric(const char* metric, int M) {
  // The record holds two packed triangles of order M, and the second one is used. For M = 3 these
  // are doubles 6 to 11.
  const Vec p = lfx_read_shared(metric, tri(M), 2 * tri(M));
  Vec V(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)));
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) V[P + i64(M) * Q] = p[packed(P, Q)];
  return V;
}

// Rows fn of the first na columns of an N x N coefficient matrix (L x na).
Vec gather_rows(const Vec& C, const std::vector<int>& fn, int N, int na) {
  const int L = static_cast<int>(fn.size());
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(L) * na, 1)));
  for (int i = 0; i < na; ++i)
    for (int l = 0; l < L; ++l) G[l + i64(L) * i] = C[fn[l] + i64(N) * i];
  return G;
}

// The scaled packed density, dense N x N on every process.
Vec dense_density(const char* density, int N, double scale) {
  const Vec p = lfx_read_shared(density, tri(N));
  Vec D(static_cast<std::size_t>(std::max<i64>(i64(N) * N, 1)));
  // The scale is applied here once, so everything built from D already carries it. Packed
  // off-diagonal values are copied to both halves without a factor.
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n) D[m + i64(N) * n] = scale * p[packed(m, n)];
  return D;
}

// X := -X_j D_own^T (M x N): X(P, n) = -sum_l X_j(P, l) D(n, fn[l]), summed.
void density_product(const Rows& s, int j, const Vec& D, Vec& X) {
  const int N = s.N, L = s.L(), M = s.M;
  // A process without own functions must still pass zeros into the sum below; old contents of X
  // would be added to everyone's result.
  std::fill(X.begin(), X.end(), 0.0);
  if (L > 0 && M > 0) {
    Vec Dl(static_cast<std::size_t>(i64(L) * N));
    // Only the columns of D that belong to own functions are used. Each process therefore forms a
    // part of the sum over l for all N functions, and the parts are complete after lfx_sum_all.
    for (int n = 0; n < N; ++n)
      for (int l = 0; l < L; ++l) Dl[l + i64(L) * n] = D[n + i64(N) * s.fn[l]];
    mat_mult_blocked(s.slice(j), Dl.data(), X.data(), M, L, N, -1.0, 0.0, 1, 1, 1);
  }
  lfx_sum_all(X.data(), i64(M) * N);
}

// The columns of X (M x N) at the functions of s (M x L).
Vec own_columns(const Rows& s, const Vec& X) {
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(s.M) * s.L(), 1)));
  for (int l = 0; l < s.L(); ++l) std::copy_n(X.data() + i64(s.M) * s.fn[l], s.M, G.data() + i64(s.M) * l);
  return G;
}

// two_index (master, packed) += the lower triangle of H summed over processes.
void add_two_index(const char* two_index, Vec& H, int M) {
  // Every process takes part in this sum, so the return for the other processes has to come after
  // it. H is complete on the master alone.
  for (i64 x = 0; x < static_cast<i64>(H.size()); x += kChunk)
    message(H.data() + x, static_cast<int>(std::min(kChunk, static_cast<i64>(H.size()) - x)),
            MSG_DOUBLE, 0, '+');
  if (!run_state.master || M == 0) return;
  Vec p(static_cast<std::size_t>(tri(M)));
  rec_read(two_index, 0, p.data(), 8 * tri(M));
  // Adds the symmetric part of H: a diagonal element enters as it is, an off-diagonal pair as its
  // mean. H(2,1) = 3 and H(1,2) = 1 add 2 to position 4. The record must exist, since its old
  // values are kept as the base.
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) p[packed(P, Q)] += 0.5 * (H[P + i64(M) * Q] + H[Q + i64(M) * P]);
  rec_write(two_index, 0, p.data(), 8 * tri(M));
}

} // namespace

namespace {

// Rows (fn, nfit x L per column) of this process in a three-index record,
// with a batch buffer of nb columns on the memory stack.
struct Batch {
  std::vector<int> fn;
  int M = 0;
  // Not owned: points into a buffer of the caller that must outlive the batch. Slice b is the b-th
  // column of the current batch, which is column j0 + b of the record.
  double* X = nullptr;
  int L() const { return static_cast<int>(fn.size()); }
  const double* slice(int b) const { return X + i64(b) * M * L(); }
};

// Y := X_b C_own (M x na), summed over the processes.
void batch_product(const Batch& s, int b, const Vec& Cown, int na, Vec& Y) {
  // Y(P, i) = sum over m of X_b(P, m) C(m, i), where each process supplies the functions m it
  // holds. Zeroing first lets a process without rows join the sum.
  std::fill(Y.begin(), Y.end(), 0.0);
  if (s.L() > 0 && na > 0 && s.M > 0)
    mat_mult_blocked(s.slice(b), Cown.data(), Y.data(), s.M, s.L(), na, 1.0, 0.0, 1, 1, 1);
  lfx_sum_all(Y.data(), i64(s.M) * na);
}

// acc (L x na) += alpha X_b^T Y.
void batch_add_transposed(const Batch& s, int b, const Vec& Y, int na, Vec& acc, double alpha) {
  // Purely local: Y is already complete on every process, and the results for different functions
  // are put together later by write_batch_response.
  if (s.L() > 0 && na > 0 && s.M > 0)
    mat_mult_blocked(s.slice(b), Y.data(), acc.data(), s.L(), s.M, na, alpha, 1.0, -1, 1, 1);
}

// F (N x na) from the accumulators of the row sets, summed onto the master
// and written over the first N na doubles of out.
void write_batch_response(const char* out, int N, int na,
                          std::initializer_list<std::pair<const Batch*, const Vec*>> parts) {
  Vec F(static_cast<std::size_t>(std::max<i64>(i64(N) * na, 1)), 0.0);
  for (const auto& [s, acc] : parts)
    for (int i = 0; i < na; ++i)
      for (int l = 0; l < s->L(); ++l) F[s->fn[l] + i64(N) * i] += (*acc)[l + i64(s->L()) * i];
  for (i64 x = 0; x < i64(N) * na; x += kChunk)
    message(F.data() + x, static_cast<int>(std::min(kChunk, i64(N) * na - x)), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  if (!rec_exists(out)) rec_alloc(out, 8 * std::max<i64>(i64(N) * na, 1));
  if (i64(N) * na > 0) rec_write(out, 0, F.data(), 8 * i64(N) * na);
}

} // namespace

// For each column j, with YS = S_j C and YP = P_j C, the response gains -(S_j^T V YP + P_j^T V
// YS). P must have the same rows as S on each process: the coefficients Cs, the buffer size and
// the accumulator are all taken from S.
void lri_exchange_response_fitted(const char* out, const char* coef, const char* S,
                                  const char* P, const char* metric, int na) {
  Batch s{lfx_row_functions(S)}, p{lfx_row_functions(P)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M();
  s.M = p.M = M;
  const Vec V = dense_metric(metric, M), C = lfx_read_shared(coef, i64(N) * N);
  const Vec Cs = gather_rows(C, s.fn, N, na);
  // Two buffers, for S and P, each take M x L doubles per column.
  const int nb = lfx_batch_size(2.0 * M * s.L(), na);
  const MemDoubles bs(i64(nb) * M * s.L()), bp(i64(nb) * M * s.L());
  s.X = bs.data();
  p.X = bp.data();
  Vec YS(static_cast<std::size_t>(std::max<i64>(i64(M) * na, 1))), YP(YS.size()), MS(YS.size()),
      MP(YS.size()), acc(static_cast<std::size_t>(std::max<i64>(i64(s.L()) * na, 1)), 0.0);
  for (int j0 = 0; j0 < na; j0 += nb) {
    const int n = std::min(nb, na - j0);
    lfx_load_columns(S, na, j0, n, s.X);
    lfx_load_columns(P, na, j0, n, p.X);
    for (int b = 0; b < n; ++b) {
      batch_product(s, b, Cs, na, YS);
      batch_product(p, b, Cs, na, YP);
      if (M > 0 && na > 0) {
        mat_mult_blocked(V.data(), YS.data(), MS.data(), M, M, na, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(V.data(), YP.data(), MP.data(), M, M, na, 1.0, 0.0, 1, 1, 1);
      }
      batch_add_transposed(s, b, MP, na, acc, -1.0);
      batch_add_transposed(p, b, MS, na, acc, -1.0);
    }
  }
  write_batch_response(out, N, na, {{&s, &acc}});
}

// Response of the form YR^T YS + YS^T YR - YS^T V YS, summed over j. Functions of R and Q gain
// -(R_j^T YP + Q_j^T YS), those of S and P gain -(S_j^T (YQ - V YP) + P_j^T (YR - V YS)). Q must
// share the rows of R, and P those of S; the two pairs may be distributed differently.
void lri_exchange_response_robust(const char* out, const char* coef, const char* R,
                                  const char* Q, const char* S, const char* P,
                                  const char* metric, int na) {
  Batch r{lfx_row_functions(R)}, q{lfx_row_functions(Q)}, s{lfx_row_functions(S)},
      p{lfx_row_functions(P)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M();
  r.M = q.M = s.M = p.M = M;
  const Vec V = dense_metric(metric, M), C = lfx_read_shared(coef, i64(N) * N);
  const Vec Cs = gather_rows(C, s.fn, N, na), Cr = gather_rows(C, r.fn, N, na);
  const int nb = lfx_batch_size(2.0 * M * (r.L() + s.L()), na);
  const MemDoubles br(i64(nb) * M * r.L()), bq(i64(nb) * M * r.L()), bs(i64(nb) * M * s.L()),
      bp(i64(nb) * M * s.L());
  r.X = br.data();
  q.X = bq.data();
  s.X = bs.data();
  p.X = bp.data();
  const std::size_t fit = static_cast<std::size_t>(std::max<i64>(i64(M) * na, 1));
  Vec YS(fit), YP(fit), YR(fit), YQ(fit),
      accS(static_cast<std::size_t>(std::max<i64>(i64(s.L()) * na, 1)), 0.0),
      accR(static_cast<std::size_t>(std::max<i64>(i64(r.L()) * na, 1)), 0.0);
  for (int j0 = 0; j0 < na; j0 += nb) {
    const int n = std::min(nb, na - j0);
    lfx_load_columns(R, na, j0, n, r.X);
    lfx_load_columns(Q, na, j0, n, q.X);
    lfx_load_columns(S, na, j0, n, s.X);
    lfx_load_columns(P, na, j0, n, p.X);
    for (int b = 0; b < n; ++b) {
      batch_product(s, b, Cs, na, YS);
      batch_product(p, b, Cs, na, YP);
      batch_product(r, b, Cr, na, YR);
      batch_product(q, b, Cr, na, YQ);
      if (M > 0 && na > 0) {
        // YR becomes YR - V YS and YQ becomes YQ - V YP in place. The products with R and Q below
        // need YS and YP, which stay unchanged.
        mat_mult_blocked(V.data(), YS.data(), YR.data(), M, M, na, -1.0, 1.0, 1, 1, 1);
        mat_mult_blocked(V.data(), YP.data(), YQ.data(), M, M, na, -1.0, 1.0, 1, 1, 1);
      }
      batch_add_transposed(r, b, YP, na, accR, -1.0);
      batch_add_transposed(q, b, YS, na, accR, -1.0);
      batch_add_transposed(s, b, YQ, na, accS, -1.0);
      batch_add_transposed(p, b, YR, na, accS, -1.0);
    }
  }
  write_batch_response(out, N, na, {{&r, &accR}, {&s, &accS}});
}

// With G_j = -S_j D at the own functions, slice j is replaced by V G_j and two_index gains half
// the sum over j of S_j G_j^T. The whole record is held in memory, all na columns at once.
void lri_gradient_density3_fitted(double scale, const char* out, const char* S,
                                  const char* two_index, const char* metric,
                                  const char* density, int na) {
  Rows s = load_blockrow(S, na);
  const int N = s.N, M = s.M, L = s.L();
  const Vec V = dense_metric(metric, M), D = dense_density(density, N, scale);
  Vec X(static_cast<std::size_t>(std::max<i64>(i64(M) * N, 1))),
      H(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)), 0.0);
  for (int j = 0; j < na; ++j) {
    density_product(s, j, D, X);
    const Vec G = own_columns(s, X);
    if (L > 0 && M > 0) {
      // Must come before the next product, which overwrites slice j with V G and would destroy the
      // factor needed here.
      mat_mult_blocked(s.slice(j), G.data(), H.data(), M, L, M, 0.5, 1.0, 1, -1, 1);
      mat_mult_blocked(V.data(), G.data(), s.slice(j), M, M, L, 1.0, 0.0, 1, 1, 1);
    }
  }
  write_blockrow(out, S, s);
  add_two_index(two_index, H, M);
}

// outR receives -S_j D at the functions of R, outS receives -(R_j - V S_j) D at the functions of
// S, and two_index gains half the sum over j of S_j D S_j^T.
void lri_gradient_density3_robust(double scale, const char* outR, const char* outS,
                                  const char* R, const char* S, const char* two_index,
                                  const char* metric, const char* density, int na) {
  Rows r = load_half(R, na), s = load_blockrow(S, na);
  const int N = s.N, M = s.M, L = s.L();
  const Vec V = dense_metric(metric, M), D = dense_density(density, N, scale);
  Vec XS(static_cast<std::size_t>(std::max<i64>(i64(M) * N, 1))), XR(XS.size()),
      H(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)), 0.0);
  for (int j = 0; j < na; ++j) {
    // Both products are formed for all N functions, since R and S may be distributed differently
    // and each result is needed at the functions of the other set.
    density_product(s, j, D, XS);
    density_product(r, j, D, XR);
    const Vec GS = own_columns(s, XS);
    Vec GR = own_columns(s, XR);
    if (L > 0 && M > 0) {
      // GS already carries the minus sign of density_product, so the factor -0.5 gives a positive
      // contribution S_j D S_j^T / 2.
      mat_mult_blocked(s.slice(j), GS.data(), H.data(), M, L, M, -0.5, 1.0, 1, -1, 1);
      mat_mult_blocked(V.data(), GS.data(), GR.data(), M, M, L, -1.0, 1.0, 1, 1, 1);
      std::copy_n(GR.data(), i64(M) * L, s.slice(j));
    }
    // XS was formed before slice j of s was replaced, so it still belongs to the original S_j.
    const Vec GX = own_columns(r, XS);
    if (r.L() > 0) std::copy_n(GX.data(), i64(M) * r.L(), r.slice(j));
  }
  write_half(outR, R, r);
  write_blockrow(outS, S, s);
  add_two_index(two_index, H, M);
}

// Adds Y(n, k) = sum over m and P of X(P, m, k) C(P, m, n) to columns c0 .. c0 + ncol - 1 of out,
// which must exist. Each process covers the functions m of its own blocks A and reads both records
// front to back.
void lri_contract_local_coefficients(const char* X, const char* layout, const char* values,
                                     const char* out, int c0, int ncol) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const int N = L.n, nA = L.nA;
  Vec Y(static_cast<std::size_t>(std::max<i64>(i64(N) * ncol, 1)), 0.0), xs, buf;
  // xat counts bytes in X and starts behind the 3 nA + 5 header integers; cat counts doubles in
  // values and starts at 0.
  i64 xat = 4 * (3 * i64(nA) + 5), cat = 0;
  std::vector<std::int32_t> list(static_cast<std::size_t>(nA) + 1);
  for (int r = 0; r < L.nOwn; ++r) {
    const int A = L.own[r], nR = L.nao(A), np = L.partner_count(A), u = L.domain(A);
    // The X slabs of the row: [m][column][domain].
    rec_read(X, xat, list.data(), 4 * static_cast<i64>(list.size()));
    xat += 4 * static_cast<i64>(list.size());
    const i64 nx = i64(nR) * ncol * u;
    xs.resize(static_cast<std::size_t>(std::max<i64>(nx, 1)));
    if (nx > 0) rec_read(X, xat, xs.data(), 8 * nx);
    xat += 8 * nx;
    // Domain offset of each partner's fit block.
    std::vector<int> off(static_cast<std::size_t>(nA), -1);
    // The fit blocks in a row of X are taken to follow the partner order. Partners with 5, 8 and 3
    // fit functions start at 0, 5 and 13.
    for (int q = 0, o = 0; q < np; ++q) {
      off[static_cast<std::size_t>(L.partner(A, q))] = o;
      o += L.nfit(L.partner(A, q));
    }
    for (int q = 0; q < np; ++q) {
      const int B = L.partner(A, q), nB = L.nao(B);
      // Each pair stores its coefficients with fit functions on B first, then on A, and cat relies
      // on that order. With nR = 2, nB = 3 and 5 and 4 fit functions the blocks take 30 and 24
      // doubles. A must be among its own partners, so that off[A] is set.
      for (int F : {B, A}) {
        const int nF = L.nfit(F), o = off[static_cast<std::size_t>(F)];
        const i64 size = i64(nR) * nB * nF;
        buf.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
        if (size > 0) rec_read(values, 8 * cat, buf.data(), 8 * size);
        cat += size;
        // Block [m on A][n on B][P on F]: C^P_mn.
        for (int m = 0; m < nR; ++m)
          for (int k = 0; k < ncol; ++k) {
            const double* xm = xs.data() + (i64(m) * ncol + k) * u + o;
            for (int n = 0; n < nB; ++n) {
              const double* c = buf.data() + (i64(m) * nB + n) * nF;
              double s = 0.0;
              for (int P = 0; P < nF; ++P) s += xm[P] * c[P];
              Y[L.aoOff[B] + n + i64(N) * k] += s;
            }
          }
        // For A = B the two fit blocks coincide and one is stored; a second pass would count it
        // twice and move cat off the next pair.
        if (A == B) break;
      }
    }
  }
  for (i64 x = 0; x < i64(N) * ncol; x += kChunk)
    message(Y.data() + x, static_cast<int>(std::min(kChunk, i64(N) * ncol - x)), MSG_DOUBLE, 0,
            '+');
  // Comes after the sum, in which all processes take part; from here on the master alone updates
  // out by reading, adding and writing back.
  if (!run_state.master || i64(N) * ncol == 0) return;
  Vec cur(static_cast<std::size_t>(i64(N) * ncol));
  rec_read(out, 8 * i64(c0) * N, cur.data(), 8 * i64(N) * ncol);
  for (i64 x = 0; x < i64(N) * ncol; ++x) cur[x] += Y[x];
  rec_write(out, 8 * i64(c0) * N, cur.data(), 8 * i64(N) * ncol);
}

} // namespace talvero
