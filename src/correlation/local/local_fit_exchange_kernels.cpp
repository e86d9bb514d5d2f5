// Exchange-type products and three-index gradient densities of the
// local-fit MP2.
#include "correlation/local/local_fit_exchange_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_exchange_blocks.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Contracts three-index records with orbital coefficients or a packed density and writes response
// matrices, gradient densities and two-index terms. A batched kernel lists its row functions,
// agrees on a batch size with the other processes, loads that many occupied columns as dense
// matrices, forms fit vectors summed over the processes and contracts them again with its own
// rows. Row data thus stay local while fit vectors are global. The sums sit inside the batch
// loops, so the processes must run the same loop counts. The last routine stands apart: it walks
// pair-fit blocks atom by atom without batches.
constexpr i64 kChunk = i64{1} << 27;

} // namespace

void lfx_sum_all(double* x, i64 n) {
  // The total is formed on process 0 and then broadcast. A message length is an int, so the array
  // travels in pieces of at most 2^27 doubles: n = 3 * 2^26 takes two, of 2^27 and 2^26. The calls
  // are collective, so n must agree on all processes.
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, '+');
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, 'b');
}

std::vector<double> lfx_read_shared(const char* name, i64 n, i64 first) {
  // One element is kept for n = 0 so that data() still points at storage; nothing is read or sent
  // in that case.
  Vec v(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0);
  if (run_state.master && n > 0) rec_read(name, 8 * first, v.data(), 8 * n);
  for (i64 s = 0; s < n; s += kChunk)
    message(v.data() + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, 'b');
  return v;
}

namespace {

// For every row of this process in the three-index record `name` of ncol
// columns: reads the row header into head and h (its fit domain: tB, listB,
// mB) and calls visit(row, at), at the byte position of the row's values:
// ncol columns of mB each per row function.
template <class Visit>
void each_row(const char* name, ri_sparse3_layout& h, int ncol, std::vector<std::int32_t>& head,
              Visit&& visit) {
  // A row header has a fixed length, one count and nSf shell slots, whatever the size of the
  // domain; the first tB slots are the ones used.
  head.resize(static_cast<std::size_t>(h.nSf + 1));
  // The position of a row is found by walking over the rows before it, because its length depends
  // on its domain. Rows are therefore visited in stored order.
  i64 at = 4 * h.header_ints();
  for (int row = 0; row < h.nRows; ++row) {
    rec_read(name, at, head.data(), 4 * static_cast<i64>(head.size()));
    at += 4 * static_cast<i64>(head.size());
    h.tB = head[0];
    std::copy(head.begin() + 1, head.end(), h.listB.begin());
    h.tA = 0;
    // Must follow the new tB and listB: mB belongs to the current row, and both the visitor and
    // the step to the next row use it.
    h.count_functions();
    visit(row, at);
    const int g = h.rowShell[row];
    // Steps over the values: mB = 40, ncol = 5 and a shell of 3 functions take 8 * 40 * 5 * 3 =
    // 4800 bytes.
    at += 8 * i64(h.mB) * ncol * (h.offA[g + 1] - h.offA[g]);
  }
}

// f(q, P) for the listed fit functions P of the current row's domain, q
// their position in the row's values.
template <class F>
void each_domain_function(const ri_sparse3_layout& h, F&& f) {
  // q runs without gaps while P jumps between shells: listed shells with functions 4 .. 6 and 10
  // .. 11 give the pairs (0, 4), (1, 5), (2, 6), (3, 10), (4, 11).
  int q = 0;
  for (int t = 0; t < h.tB; ++t)
    for (int P = h.offB[h.listB[t]]; P < h.offB[h.listB[t] + 1]; ++P) f(q++, P);
}

// Moves columns j0 .. j0+nb-1 of the rows between the record name and x (as
// lfx_load_columns lays them out): move(block, x) per row function and
// column, block the function's nb listed values read before (load) or
// written after (store).
template <bool Load>
void move_columns(const char* name, int ncol, int j0, int nb, double* x) {
  ri_sparse3_layout h(name);
  const int M = h.M();
  const i64 L = h.row_functions();
  // The record holds no values outside a row's domain, so a load has to supply the zeros there. A
  // store does the reverse and drops whatever x has outside the domain.
  if constexpr (Load) std::fill_n(x, std::max<i64>(i64(nb) * M * L, 1), 0.0);
  std::vector<std::int32_t> head;
  Vec block;
  // Counts the row functions across the rows in the order lfx_row_functions lists them; the
  // kernels rely on this to match column l of a slice with fn[l].
  i64 l = 0;
  each_row(name, h, ncol, head, [&](int row, i64 at) {
    const int NB = h.mB, g = h.rowShell[row];
    const i64 n = i64(NB) * nb;
    block.resize(static_cast<std::size_t>(std::max<i64>(n, 1)));
    // at is the visitor's own copy, so advancing it per function leaves the walk in each_row
    // undisturbed.
    for (int f = h.offA[g]; f < h.offA[g + 1]; ++f, ++l, at += 8 * i64(NB) * ncol) {
      // The nb columns of one function are adjacent in the record, so one transfer covers them.
      // With NB = 40 and j0 = 2 it starts 8 * 40 * 2 = 640 bytes into the function's values.
      if (Load && n > 0) rec_read(name, at + 8 * i64(NB) * j0, block.data(), 8 * n);
      for (int b = 0; b < nb; ++b) {
        double* xb = x + (i64(b) * L + l) * M;
        const i64 o = i64(NB) * b;
        if constexpr (Load) each_domain_function(h, [&](int q, int P) { xb[P] = block[q + o]; });
        else each_domain_function(h, [&](int q, int P) { block[q + o] = xb[P]; });
      }
      if (!Load && n > 0) rec_write(name, at + 8 * i64(NB) * j0, block.data(), 8 * n);
    }
  });
}

} // namespace

std::vector<int> lfx_row_functions(const char* name) {
  ri_sparse3_layout h(name);
  std::vector<int> fn;
  for (int r = 0; r < h.nRows; ++r)
    for (int f = h.offA[h.rowShell[r]]; f < h.offA[h.rowShell[r] + 1]; ++f) fn.push_back(f);
  return fn;
}

void lfx_load_columns(const char* name, int ncol, int j0, int nb, double* out) {
  move_columns<true>(name, ncol, j0, nb, out);
}

int lfx_batch_size(double per_column, int n) {
  // A process without rows comes with per_column = 0 and asks for n columns, so it does not hold
  // down the common minimum taken below.
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  // A quarter of the space stays for the smaller blocks taken meanwhile.
  double nb = per_column > 0.0 ? std::floor(0.75 * static_cast<double>(left) / 8.0 / per_column)
                               : static_cast<double>(n);
  // With 80,000,000 bytes left and 1,000,000 doubles per column the estimate is 7.5, floored to 7.
  // One column is granted even when the estimate is 0, since the batch loops could not advance
  // otherwise.
  nb = std::clamp(nb, 1.0, static_cast<double>(std::max(n, 1)));
  // The smallest value is shared by all processes: with different batch sizes the collective sums
  // in the kernels' loops would no longer pair up.
  message(&nb, 1, MSG_DOUBLE, 0, '<');
  message(&nb, 1, MSG_DOUBLE, 0, 'b');
  return static_cast<int>(nb);
}

namespace {

// Writes into out (created when missing) the header and row headers of the
// three-index record `like` of ncol columns; the values follow by columns.
void copy_layout(const char* out, const char* like, int ncol) {
  // Has to run before store_columns, which takes the row domains from the target record itself.
  ri_sparse3_layout h(like);
  std::vector<std::int32_t> head(static_cast<std::size_t>(h.header_ints()));
  rec_read(like, 0, head.data(), 4 * static_cast<i64>(head.size()));
  std::vector<std::int32_t> rows, r;
  // Byte positions of the row headers. The visitor is handed the position behind a header, so the
  // header length is subtracted again.
  std::vector<i64> where;
  // Stands as it is for a process without rows; otherwise the last row visited leaves the end of
  // its values here.
  i64 bytes = 4 * h.header_ints();
  each_row(like, h, ncol, r, [&](int row, i64 at) {
    const int g = h.rowShell[row];
    where.push_back(at - 4 * static_cast<i64>(r.size()));
    rows.insert(rows.end(), r.begin(), r.end());
    bytes = at + 8 * i64(h.mB) * ncol * (h.offA[g + 1] - h.offA[g]);
  });
  // An existing record is reused at its present size, so it must already be large enough for this
  // layout.
  if (!rec_exists(out)) rec_alloc(out, std::max<i64>(bytes, 8));
  rec_write(out, 0, head.data(), 4 * static_cast<i64>(head.size()));
  for (int row = 0; row < h.nRows; ++row)
    rec_write(out, where[static_cast<std::size_t>(row)], rows.data() + i64(row) * r.size(),
              4 * static_cast<i64>(r.size()));
}

// Columns j0 .. j0+nb-1 of a record laid out by copy_layout, from in (as
// lfx_load_columns gives them): the values of the rows' domains.
void store_columns(const char* name, int ncol, int j0, int nb, double* in) {
  move_columns<false>(name, ncol, j0, nb, in);
}

// The metric, dense M x M, on every process.
Vec dense_metric(const char* metric, int M) {
  // Two packed blocks of M (M + 1) / 2 doubles are skipped; for M = 3 the metric is read from
  // doubles 12 .. 17.
  const Vec p = lfx_read_shared(metric, lfx_tri(M), 2 * lfx_tri(M));
  Vec V(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)));
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) V[P + i64(M) * Q] = p[lfx_packed(P, Q)];
  return V;
}

// Rows fn of the first na columns of an N x N coefficient matrix (L x na).
Vec gather_rows(const Vec& C, const std::vector<int>& fn, int N, int na) {
  const int L = static_cast<int>(fn.size());
  // Taking the rows in the order of fn lines up row l of G with column l of a slice, so products
  // run over the L local functions instead of all N.
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(L) * na, 1)));
  for (int i = 0; i < na; ++i)
    for (int l = 0; l < L; ++l) G[l + i64(L) * i] = C[fn[l] + i64(N) * i];
  return G;
}

// Rows (fn, nfit x L per column) of this process in a three-index record,
// with a batch buffer of nb columns on the memory stack.
struct Batch {
  // Its length also sets the stride between slices, M L doubles, so it must be complete before X
  // is filled.
  std::vector<int> fn;
  int M = 0;
  // Borrowed storage: the kernel that sets it owns the buffer and keeps it alive while the batch
  // is in use.
  double* X = nullptr;
  int L() const { return static_cast<int>(fn.size()); }
  const double* slice(int b) const { return X + i64(b) * M * L(); }
};

// Y := X_b C_own (M x na), summed over the processes.
void batch_product(const Batch& s, int b, const Vec& Cown, int na, Vec& Y) {
  // A process without rows skips the multiplication but still joins the sum, so its share must be
  // zero and not the previous orbital's result.
  std::fill(Y.begin(), Y.end(), 0.0);
  if (s.L() > 0 && na > 0 && s.M > 0)
    mat_mult_blocked(s.slice(b), Cown.data(), Y.data(), s.M, s.L(), na, 1.0, 0.0, 1, 1, 1);
  lfx_sum_all(Y.data(), i64(s.M) * na);
}

// acc (L x na) += alpha X_b^T Y.
void batch_add_transposed(const Batch& s, int b, const Vec& Y, int na, Vec& acc, double alpha) {
  // acc stays local to this process and in local row order; write_batch_response does the mapping
  // to AO rows and the summation.
  if (s.L() > 0 && na > 0 && s.M > 0)
    mat_mult_blocked(s.slice(b), Y.data(), acc.data(), s.L(), s.M, na, alpha, 1.0, -1, 1, 1);
}

// F (N x na) from the accumulators of the row sets, summed onto the master
// and written over the first N na doubles of out.
void write_batch_response(const char* out, int N, int na,
                          std::initializer_list<std::pair<const Batch*, const Vec*>> parts) {
  Vec F(static_cast<std::size_t>(std::max<i64>(i64(N) * na, 1)), 0.0);
  // Adds instead of assigning, because two row sets can hold the same AO function and both parts
  // belong in its row.
  for (const auto& [s, acc] : parts)
    for (int i = 0; i < na; ++i)
      for (int l = 0; l < s->L(); ++l) F[s->fn[l] + i64(N) * i] += (*acc)[l + i64(s->L()) * i];
  for (i64 x = 0; x < i64(N) * na; x += kChunk)
    message(F.data() + x, static_cast<int>(std::min(kChunk, i64(N) * na - x)), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  if (!rec_exists(out)) rec_alloc(out, 8 * std::max<i64>(i64(N) * na, 1));
  if (i64(N) * na > 0) rec_write(out, 0, F.data(), 8 * i64(N) * na);
}

// X := -X_b D_own^T (M x N): X(P, n) = -sum_l X_b(P, l) D(n, fn[l]),
// summed over the processes.
void density_product(const Batch& s, int b, const Vec& D, int N, Vec& X) {
  const int L = s.L(), M = s.M;
  std::fill(X.begin(), X.end(), 0.0);
  if (L > 0 && M > 0) {
    // Only the columns of D at this process's functions are needed: each process supplies its part
    // of the sum over l, and lfx_sum_all completes it for all N columns.
    Vec Dl(static_cast<std::size_t>(i64(L) * N));
    for (int n = 0; n < N; ++n)
      for (int l = 0; l < L; ++l) Dl[l + i64(L) * n] = D[n + i64(N) * s.fn[l]];
    mat_mult_blocked(s.slice(b), Dl.data(), X.data(), M, L, N, -1.0, 0.0, 1, 1, 1);
  }
  lfx_sum_all(X.data(), i64(M) * N);
}

// The columns of X (M x N) at the row functions of s (M x L).
Vec own_columns(const Batch& s, const Vec& X) {
  // Cuts the global product back to local functions, so that G has the shape of a slice and can be
  // contracted with one or stored in its place.
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(s.M) * s.L(), 1)));
  for (int l = 0; l < s.L(); ++l)
    std::copy_n(X.data() + i64(s.M) * s.fn[l], s.M, G.data() + i64(s.M) * l);
  return G;
}

// The scaled packed density, dense N x N on every process.
Vec dense_density(const char* density, int N, double scale) {
  const Vec p = lfx_read_shared(density, lfx_tri(N));
  Vec D(static_cast<std::size_t>(std::max<i64>(i64(N) * N, 1)));
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n) D[m + i64(N) * n] = scale * p[lfx_packed(m, n)];
  return D;
}

// two_index (master, packed) += the lower triangle of H summed over processes.
void add_two_index(const char* two_index, Vec& H, int M) {
  for (i64 x = 0; x < static_cast<i64>(H.size()); x += kChunk)
    message(H.data() + x, static_cast<int>(std::min(kChunk, static_cast<i64>(H.size()) - x)),
            MSG_DOUBLE, 0, '+');
  if (!run_state.master || M == 0) return;
  Vec p(static_cast<std::size_t>(lfx_tri(M)));
  rec_read(two_index, 0, p.data(), 8 * lfx_tri(M));
  // One process's share of H covers only its own rows and is not symmetric by itself. The total
  // is, as D is symmetric, and averaging the two triangles evens out rounding; a diagonal element
  // h stays 0.5 (h + h) = h.
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) p[lfx_packed(P, Q)] += 0.5 * (H[P + i64(M) * Q] + H[Q + i64(M) * P]);
  rec_write(two_index, 0, p.data(), 8 * lfx_tri(M));
}

} // namespace

void lri_exchange_response_fitted(record_name<double> out, record_name<double> coef, record_name<double> S,
                                  record_name<double> P, record_name<double> metric, int na) {
  // S and P must have the same rows in the same order: Cs, acc and the buffer size of P are all
  // taken from the rows of S.
  Batch s{lfx_row_functions(S)}, p{lfx_row_functions(P)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M();
  s.M = p.M = M;
  const Vec V = dense_metric(metric, M), C = lfx_read_shared(coef, i64(N) * N);
  const Vec Cs = gather_rows(C, s.fn, N, na);
  // Two batches are held at once, hence 2 M L doubles per column.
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
        // YS and YP are already complete sums, so each process gets the same MS and MP from a
        // local multiplication and no further message is needed.
        mat_mult_blocked(V.data(), YS.data(), MS.data(), M, M, na, 1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(V.data(), YP.data(), MP.data(), M, M, na, 1.0, 0.0, 1, 1, 1);
      }
      // The pairing is crosswise, S rows with the vector of P and P rows with that of S. Both
      // results go into one accumulator because the rows coincide.
      batch_add_transposed(s, b, MP, na, acc, -1.0);
      batch_add_transposed(p, b, MS, na, acc, -1.0);
    }
  }
  write_batch_response(out, N, na, {{&s, &acc}});
}

void lri_exchange_response_robust(record_name<double> out, record_name<double> coef, record_name<double> R,
                                  record_name<double> Q, record_name<double> S, record_name<double> P,
                                  record_name<double> metric, int na) {
  // R and Q must share one set of rows, and S and P another. The two sets may differ, which is why
  // each has its own coefficient block and accumulator.
  Batch r{lfx_row_functions(R)}, q{lfx_row_functions(Q)}, s{lfx_row_functions(S)},
      p{lfx_row_functions(P)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M();
  r.M = q.M = s.M = p.M = M;
  const Vec V = dense_metric(metric, M), C = lfx_read_shared(coef, i64(N) * N);
  const Vec Cs = gather_rows(C, s.fn, N, na), Cr = gather_rows(C, r.fn, N, na);
  // Four batches are held, two over the rows of R and two over those of S.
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
        // YR and YQ become the residuals R~ and Q~ in place (the factor 1.0 keeps their old
        // content), so the plain integral vectors are gone from here on. YS and YP stay unchanged
        // for the products below.
        mat_mult_blocked(V.data(), YS.data(), YR.data(), M, M, na, -1.0, 1.0, 1, 1, 1);
        mat_mult_blocked(V.data(), YP.data(), YQ.data(), M, M, na, -1.0, 1.0, 1, 1, 1);
      }
      // Integral-side rows take the plain fit vectors and coefficient-side rows the residuals. If
      // R_j = M S_j and Q_j = M P_j held exactly, the residuals would vanish and the result would
      // equal the fitted form.
      batch_add_transposed(r, b, YP, na, accR, -1.0);
      batch_add_transposed(q, b, YS, na, accR, -1.0);
      batch_add_transposed(s, b, YQ, na, accS, -1.0);
      batch_add_transposed(p, b, YR, na, accS, -1.0);
    }
  }
  write_batch_response(out, N, na, {{&r, &accR}, {&s, &accS}});
}

void lri_gradient_density3_fitted(double scale, record_name<double> out, record_name<double> S,
                                  record_name<double> two_index, record_name<double> metric,
                                  record_name<double> density, int na) {
  Batch s{lfx_row_functions(S)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M(), L = s.L();
  s.M = M;
  const Vec V = dense_metric(metric, M), D = dense_density(density, N, scale);
  copy_layout(out, S, na);
  const int nb = lfx_batch_size(double(M) * L, na);
  const MemDoubles bs(i64(nb) * M * L);
  s.X = bs.data();
  Vec X(static_cast<std::size_t>(std::max<i64>(i64(M) * N, 1))),
      H(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)), 0.0);
  for (int j0 = 0; j0 < na; j0 += nb) {
    const int n = std::min(nb, na - j0);
    lfx_load_columns(S, na, j0, n, s.X);
    for (int b = 0; b < n; ++b) {
      // X is complete for all N functions, although G below keeps just the columns at this
      // process's rows.
      density_product(s, b, D, N, X);
      const Vec G = own_columns(s, X);
      double* Sb = s.X + i64(b) * M * L;
      if (L > 0 && M > 0) {
        // H needs the coefficients in Sb, so it is updated before the next product overwrites that
        // slice with M X.
        mat_mult_blocked(Sb, G.data(), H.data(), M, L, M, 0.5, 1.0, 1, -1, 1);
        mat_mult_blocked(V.data(), G.data(), Sb, M, M, L, 1.0, 0.0, 1, 1, 1);
      }
    }
    // The buffer now holds results instead of coefficients; the write keeps only the fit functions
    // in each row's domain.
    store_columns(out, na, j0, n, s.X);
  }
  add_two_index(two_index, H, M);
}

void lri_gradient_density3_robust(double scale, record_name<double> outR, record_name<double> outS,
                                  record_name<double> R, record_name<double> S, record_name<double> two_index,
                                  record_name<double> metric, record_name<double> density, int na) {
  Batch r{lfx_row_functions(R)}, s{lfx_row_functions(S)};
  const ri_sparse3_layout h(S);
  const int N = h.N(), M = h.M(), L = s.L(), LR = r.L();
  r.M = s.M = M;
  const Vec V = dense_metric(metric, M), D = dense_density(density, N, scale);
  copy_layout(outR, R, na);
  copy_layout(outS, S, na);
  const int nb = lfx_batch_size(double(M) * (L + LR), na);
  const MemDoubles br(i64(nb) * M * LR), bs(i64(nb) * M * L);
  r.X = br.data();
  s.X = bs.data();
  Vec XS(static_cast<std::size_t>(std::max<i64>(i64(M) * N, 1))), XR(XS.size()),
      H(static_cast<std::size_t>(std::max<i64>(i64(M) * M, 1)), 0.0);
  for (int j0 = 0; j0 < na; j0 += nb) {
    const int n = std::min(nb, na - j0);
    lfx_load_columns(R, na, j0, n, r.X);
    lfx_load_columns(S, na, j0, n, s.X);
    for (int b = 0; b < n; ++b) {
      // Both density products come first, since they read the slices of S and R that are
      // overwritten further down.
      density_product(s, b, D, N, XS);
      density_product(r, b, D, N, XR);
      const Vec GS = own_columns(s, XS);
      // X^R is taken at the rows of S, because it goes into outS; X^S is taken at the rows of R
      // below for outR.
      Vec GR = own_columns(s, XR);
      double* Sb = s.X + i64(b) * M * L;
      if (L > 0 && M > 0) {
        mat_mult_blocked(Sb, GS.data(), H.data(), M, L, M, -0.5, 1.0, 1, -1, 1);
        // GR starts as X^R and has M X^S subtracted from it. It is a separate matrix because Sb
        // was still needed for H.
        mat_mult_blocked(V.data(), GS.data(), GR.data(), M, M, L, -1.0, 1.0, 1, 1, 1);
        std::copy_n(GR.data(), i64(M) * L, Sb);
      }
      const Vec GX = own_columns(r, XS);
      if (LR > 0) std::copy_n(GX.data(), i64(M) * LR, r.X + i64(b) * M * LR);
    }
    store_columns(outR, na, j0, n, r.X);
    store_columns(outS, na, j0, n, s.X);
  }
  add_two_index(two_index, H, M);
}

void lri_contract_local_coefficients(const char* X, const char* layout, const char* values,
                                     const char* out, int c0, int ncol) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const int N = L.n, nA = L.nA;
  Vec Y(static_cast<std::size_t>(std::max<i64>(i64(N) * ncol, 1)), 0.0), xs, buf;
  // Both records are read in sequence, X by a byte position and values by a count of doubles. With
  // nA = 3 the header of X takes 4 * 14 = 56 bytes and the first row's list 16 more, so its slabs
  // start at byte 72.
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
    for (int q = 0, o = 0; q < np; ++q) {
      // The offsets follow the partner order, as the slabs do: fit blocks of 10, 14 and 12
      // functions start at 0, 10 and 24. A must be among its own partners, because its offset is
      // used below too.
      off[static_cast<std::size_t>(L.partner(A, q))] = o;
      o += L.nfit(L.partner(A, q));
    }
    for (int q = 0; q < np; ++q) {
      const int B = L.partner(A, q), nB = L.nao(B);
      // The coefficients of a pair come in two blocks, fit functions on B first and then on A, or
      // in a single block when A and B are the same atom. The order matters, as cat advances with
      // what is read.
      for (int F : {B, A}) {
        const int nF = L.nfit(F), o = off[static_cast<std::size_t>(F)];
        const i64 size = i64(nR) * nB * nF;
        buf.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
        if (size > 0) rec_read(values, 8 * cat, buf.data(), 8 * size);
        cat += size;
        // Block [m on A][n on B][P on F]: C^P_mn.
        for (int m = 0; m < nR; ++m)
          for (int k = 0; k < ncol; ++k) {
            // Slab of function m and column k, shifted to the fit block of F: with u = 36, ncol =
            // 2, m = 1, k = 1 and o = 10 it starts at (1 * 2 + 1) * 36 + 10 = 118.
            const double* xm = xs.data() + (i64(m) * ncol + k) * u + o;
            for (int n = 0; n < nB; ++n) {
              const double* c = buf.data() + (i64(m) * nB + n) * nF;
              double s = 0.0;
              for (int P = 0; P < nF; ++P) s += xm[P] * c[P];
              // Different row atoms can have B as a partner, so their contributions add up here.
              Y[L.aoOff[B] + n + i64(N) * k] += s;
            }
          }
        if (A == B) break;
      }
    }
  }
  for (i64 x = 0; x < i64(N) * ncol; x += kChunk)
    message(Y.data() + x, static_cast<int>(std::min(kChunk, i64(N) * ncol - x)), MSG_DOUBLE, 0,
            '+');
  if (!run_state.master || i64(N) * ncol == 0) return;
  Vec cur(static_cast<std::size_t>(i64(N) * ncol));
  // The columns are read, increased and written back by the master alone, so out must exist and
  // hold defined values in them beforehand.
  rec_read(out, 8 * i64(c0) * N, cur.data(), 8 * i64(N) * ncol);
  for (i64 x = 0; x < i64(N) * ncol; ++x) cur[x] += Y[x];
  rec_write(out, 8 * i64(c0) * N, cur.data(), 8 * i64(N) * ncol);
}

} // namespace talvero
