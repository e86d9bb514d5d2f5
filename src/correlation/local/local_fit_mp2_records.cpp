// Record steps of the relaxed local-fit MP2.
#include "correlation/local/local_fit_mp2_records.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "correlation/local/local_fit_exchange_kernels.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"
#include "scf/local/local_three_index.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Offsets and lengths count doubles and become byte positions by the factor 8. The vector keeps at
// least one element, so data() can be handed on even for n = 0, when no record is touched.
Vec master_read(const char* name, i64 first, i64 n) {
  Vec v(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0);
  if (n > 0) rec_read(name, 8 * first, v.data(), 8 * n);
  return v;
}

void master_write(const char* name, i64 first, const Vec& v, i64 n) {
  if (n > 0) rec_write(name, 8 * first, v.data(), 8 * n);
}

// Symmetric n x n from its packed form.
Vec unpack(const Vec& p, int n) {
  Vec A(static_cast<std::size_t>(std::max<i64>(i64(n) * n, 1)));
  // Both triangles are filled from one stored element each: for n = 2, p = {a, b, c} gives the
  // columns (a, b) and (b, c).
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) A[r + i64(n) * c] = p[lfx_packed(r, c)];
  return A;
}

// Packed lower triangle of the n x n matrix A (assumed symmetric).
Vec pack(const Vec& A, int n) {
  // Only c <= r is read below, so an asymmetry in the upper triangle of A is dropped without
  // notice.
  Vec p(static_cast<std::size_t>(std::max<i64>(lfx_tri(n), 1)));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) p[lfx_packed(r, c)] = A[r + i64(n) * c];
  return p;
}

// Y (n x k, this process's part) summed onto the master.
void sum_to_master(Vec& Y) {
  // Every process must pass a Y of the same length, since the number of messages follows from it.
  // The message count is an int, so long arrays go in pieces of 2^27 doubles; a length of 2^27 + 5
  // gives two messages, the second with 5 elements.
  const i64 n = static_cast<i64>(Y.size());
  for (i64 s = 0; s < n; s += i64{1} << 27)
    message(Y.data() + s, static_cast<int>(std::min<i64>(i64{1} << 27, n - s)), MSG_DOUBLE, 0,
            '+');
}

// Master: columns c0 .. c0+ncol-1 of an nbf-row record += Y.
void add_columns(const char* out, const Vec& Y, int nbf, int c0, int ncol) {
  if (!run_state.master) return;
  const i64 n = i64(nbf) * ncol;
  if (n == 0) return;
  // The columns are read, increased and written back, so contributions from successive calls with
  // the same c0 add up. Y holds the full sum only after sum_to_master.
  Vec cur = master_read(out, i64(c0) * nbf, n);
  for (i64 x = 0; x < n; ++x) cur[x] += Y[x];
  master_write(out, i64(c0) * nbf, cur, n);
}

// Walks the stored three-index values of this process: fn(l, m, n, lay,
// block) for every row function m (local index l) and listed partner
// function n, block
// pointing at the listed fit values (offB/listB of the layout give their
// fit functions); after fn, the block is written back when write is set.
template <class Fn>
void each_stored_value(const char* layout, const char* values, bool read, bool write, Fn&& fn) {
  ri_sparse3_layout lay(layout);
  // at counts doubles from the start of the values record and l counts row functions over all
  // rows. Both run on across rows, so the walk must visit the rows in stored order and cannot skip
  // one.
  i64 at = 0, l = 0;
  Vec block;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout, r);
    const i64 size = i64(lay.mA) * lay.mB;
    // Cleared once per row, not per function: with read off, fn still sees what it left in the
    // block for the previous m of the same shell.
    block.assign(static_cast<std::size_t>(std::max<i64>(size, 1)), 0.0);
    for (int m = lay.offA[lay.g]; m < lay.offA[lay.g + 1]; ++m, ++l) {
      if (size > 0 && read) rec_read(values, 8 * at, block.data(), 8 * size);
      int k = 0;
      // k numbers the partner functions in list order, and each owns mB consecutive fit values.
      // With mB = 6 the third listed partner starts at block element 12.
      for (int s = 0; s < lay.tA; ++s)
        for (int n = lay.offA[lay.listA[s]]; n < lay.offA[lay.listA[s] + 1]; ++n, ++k)
          fn(l, m, n, lay, block.data() + i64(k) * lay.mB);
      if (size > 0 && write) rec_write(values, 8 * at, block.data(), 8 * size);
      at += size;
    }
  }
}

} // namespace

void ri_ov_transform_sliced(record_name<double> in, record_name<double> out, record_name<double> partner,
                            record_name<double> coef, record_name<double> Y, int c0, int ni, int nv) {
  ri_back_transform_second_index(in, out, partner, coef, c0, ni, nv, 0);
  const ri_sparse3_layout h(partner);
  const std::vector<int> fn = lfx_row_functions(partner);
  const int M = h.M(), N = h.N();
  const i64 L = static_cast<i64>(fn.size());
  // One column of the partner takes M L doubles on this process; the batch size says how many fit
  // in work memory at once.
  const int nb = lfx_batch_size(double(M) * L, ni);
  const MemDoubles rows(i64(nb) * M * L);
  Vec slice(static_cast<std::size_t>(std::max<i64>(i64(M) * nv, 1)), 0.0),
      Yl(static_cast<std::size_t>(std::max<i64>(L * nv, 1)), 0.0);
  for (int i0 = 0; i0 < ni; i0 += nb) {
    const int n = std::min(nb, ni - i0);
    lfx_load_columns(partner, ni, i0, n, rows.data());
    for (int i = i0; i < i0 + n; ++i) {
      // Slices are dealt out round robin: with 4 processes slice 9 belongs to process 1 and is the
      // third one (position 2) in its record.
      const int owner = i % run_state.nproc;
      if (run_state.rank == owner && i64(M) * nv > 0)
        rec_read(in, 8 * (i / run_state.nproc) * i64(M) * nv, slice.data(), 8 * i64(M) * nv);
      // Every process joins the broadcast, also one without rows of its own (L = 0), because only
      // the multiplication below may be skipped. The order of the broadcasts depends on i alone,
      // not on the batch size.
      for (i64 s = 0; s < i64(M) * nv; s += i64{1} << 27)
        message(slice.data() + s, static_cast<int>(std::min<i64>(i64{1} << 27, i64(M) * nv - s)),
                MSG_DOUBLE, owner, 'b');
      // Yl(l, a) += sum_P partner(P, l, i) in_i(P, a). The factor 1.0 on the old Yl gathers the
      // sum over i across all batches.
      if (L > 0 && M > 0 && nv > 0)
        mat_mult_blocked(rows.data() + i64(i - i0) * M * L, slice.data(), Yl.data(),
                         static_cast<int>(L), M, nv, 1.0, 1.0, -1, 1, 1);
    }
  }
  Vec Yn(static_cast<std::size_t>(std::max<i64>(i64(N) * nv, 1)), 0.0);
  // Yl is indexed by the local row number; fn maps it to the basis function before the processes'
  // parts are summed, as local numbers mean different functions on different processes.
  for (int a = 0; a < nv; ++a)
    for (i64 l = 0; l < L; ++l) Yn[fn[static_cast<std::size_t>(l)] + i64(N) * a] += Yl[l + L * a];
  sum_to_master(Yn);
  add_columns(Y, Yn, N, c0, nv);
}

namespace {

// Y(q, k) += sum_m sum_P Xw(P, m, k) (P|m q) over the ncol columns of the
// half-transformed record X and this process's stored values, Xw = W X
// when the full M x M matrix W is given (else X itself); this process's part.
Vec contract_stored(const char* X, const char* layout, const char* values, int ncol,
                    const Vec* W) {
  // The row functions of X must come in the same order as those of layout, because the local index
  // l of the walk picks the column of X directly.
  const ri_sparse3_layout h(X);
  const i64 L = h.row_functions();
  const int N = h.N(), M = h.M();
  // With W a second buffer of the same size holds the product, hence the doubled need per column.
  const int nb = lfx_batch_size(double(M) * L * (W ? 2 : 1), ncol);
  const MemDoubles rows(i64(nb) * M * L), product(W ? i64(nb) * M * L : 1);
  Vec Y(static_cast<std::size_t>(std::max<i64>(i64(N) * ncol, 1)), 0.0);
  for (int k0 = 0; k0 < ncol; k0 += nb) {
    const int n = std::min(nb, ncol - k0);
    lfx_load_columns(X, ncol, k0, n, rows.data());
    const double* cols = rows.data();
    if (W && L > 0 && M > 0) {
      // The L n columns of the batch are multiplied as one M-row matrix. Applying W to X here
      // leaves the stored integrals untouched and lets one loop below serve both callers.
      mat_mult_blocked(W->data(), rows.data(), product.data(), M, M, static_cast<int>(L * n), 1.0,
                       0.0, 1, 1, 1);
      cols = product.data();
    }
    // The stored values are read again for every batch of columns, so a small batch size costs
    // repeated passes over the record.
    each_stored_value(layout, values, true, false,
                      [&](i64 l, int, int q, const ri_sparse3_layout& lay, const double* b) {
                        for (int k = 0; k < n; ++k) {
                          // xk is the full fit vector of row l and column k, while b holds the
                          // listed fit shells only, back to back. If those cover functions 0-2 and
                          // 7-9, b[3] pairs with xk[7].
                          const double* xk = cols + (i64(k) * L + l) * M;
                          double s = 0.0;
                          int t = 0;
                          for (int f = 0; f < lay.tB; ++f)
                            for (int P = lay.offB[lay.listB[f]]; P < lay.offB[lay.listB[f] + 1];
                                 ++P)
                              s += xk[P] * b[t++];
                          Y[q + i64(N) * (k0 + k)] += s;
                        }
                      });
  }
  return Y;
}

} // namespace

void ri_contract_three_index_gamma(const char* X, const char* layout, const char* values,
                                   const char* out, int c0, int ncol) {
  Vec Y = contract_stored(X, layout, values, ncol, nullptr);
  sum_to_master(Y);
  add_columns(out, Y, ri_sparse3_layout(X).N(), c0, ncol);
}

void ri_contract_three_index_metric(const char* out, const char* layout, const char* values,
                                    const char* B, const char* W, int c0, int ncol) {
  const int N = ri_sparse3_layout(B).N(), M = ri_sparse3_layout(B).M();
  const Vec Wfull = unpack(lfx_read_shared(W, lfx_tri(M)), M);
  Vec Y = contract_stored(B, layout, values, ncol, &Wfull);
  // The sign is turned before the summation, and the result then replaces the columns of out,
  // unlike the gamma contraction, which adds to them.
  for (double& y : Y) y = -y;
  sum_to_master(Y);
  if (run_state.master) master_write(out, i64(c0) * N, Y, i64(N) * ncol);
}

void ri_rec_local_metric_multiply(const char* X, const char* F, int w) {
  const ri_sparse3_layout h(X);
  const int M = h.M(), nSf = h.nSf;
  const Vec Fp = lfx_read_shared(F, lfx_tri(M));
  std::vector<std::int32_t> list(static_cast<std::size_t>(nSf) + 1);
  Vec sub, block, product;
  // The record is walked by byte position: the integer header, then for each row a shell list
  // followed by one block per function of the row shell.
  i64 at = 4 * h.header_ints();
  for (int r = 0; r < h.nRows; ++r) {
    rec_read(X, at, list.data(), 4 * i64(nSf + 1));
    // The list takes nSf + 1 integers whatever its count in list[0]; with nSf = 10 the blocks
    // start 44 bytes further on.
    at += 4 * i64(nSf + 1);
    const int tB = list[0];
    int mB = 0;
    for (int f = 0; f < tB; ++f) mB += h.offB[list[1 + f] + 1] - h.offB[list[1 + f]];
    sub.resize(static_cast<std::size_t>(std::max<i64>(lfx_tri(mB), 1)));
    // F is restricted once per row, since all functions of the shell share the fit list. The
    // result stays packed, which the first 0 flag of the multiplication below states.
    lri_packed_submatrix_by_shells(Fp.data(), sub.data(), h.offB.data(), list.data() + 1, tB);
    const i64 size = i64(mB) * w;
    block.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
    product.resize(block.size());
    const int g = h.rowShell[r];
    for (int m = h.offA[g]; m < h.offA[g + 1]; ++m) {
      if (size > 0) {
        // The product needs its own buffer because every element of a result column depends on the
        // whole old column. It has the size of the block, so the layout of the record is kept.
        rec_read(X, at, block.data(), 8 * size);
        mat_mult_blocked(sub.data(), block.data(), product.data(), mB, mB, w, 1.0, 0.0, 0, 1, 1);
        rec_write(X, at, product.data(), 8 * size);
      }
      at += 8 * size;
    }
  }
}

void ri_rec_three_product(const char* X, long long offset, const char* C, const char* Da,
                          const char* Dna, int nbf, int na, double scale) {
  if (!run_state.master) return;
  const int N = nbf, nv = nbf - na;
  const Vec c = master_read(C, 0, i64(N) * N);
  const Vec x = master_read(X, offset, i64(na) * nv);
  Vec T(static_cast<std::size_t>(std::max<i64>(i64(N) * na, 1)), 0.0),
      A(static_cast<std::size_t>(std::max<i64>(i64(N) * N, 1)), 0.0);
  // Occupied orbitals are the first na columns of C, so the virtual ones start at element N na.
  if (nv > 0 && na > 0)
    mat_mult_blocked(c.data() + i64(N) * na, x.data(), T.data(), N, nv, na, scale, 0.0, 1, 1, 1);
  if (na > 0) mat_mult_blocked(T.data(), c.data(), A.data(), N, na, N, 1.0, 0.0, 1, -1, 1);
  for (int r = 0; r < N; ++r)
    for (int q = 0; q <= r; ++q) {
      // Both elements are read before either is written, and the diagonal doubles: A_rr = 0.3
      // becomes 0.6, as the sum with the transpose requires.
      const double s = A[r + i64(N) * q] + A[q + i64(N) * r];
      A[r + i64(N) * q] = A[q + i64(N) * r] = s;
    }
  master_write(Dna, 0, T, i64(N) * na);
  master_write(Da, 0, pack(A, N), lfx_tri(N));
}

void ri_rec_ov_block(const char* out, const char* F, const char* J, const char* C, int nbf,
                     int na, long long offset, double alpha) {
  if (!run_state.master) return;
  const int N = nbf, nv = nbf - na;
  if (na == 0 || nv == 0) return;
  const Vec c = master_read(C, 0, i64(N) * N);
  const Vec j = unpack(master_read(J, 0, lfx_tri(N)), N);
  // G starts as F, so the multiplication with factor 1.0 on the old content leaves J C_o + F in
  // one step.
  Vec G = master_read(F, 0, i64(N) * na);
  mat_mult_blocked(j.data(), c.data(), G.data(), N, N, na, 1.0, 1.0, 1, 1, 1);
  Vec B(static_cast<std::size_t>(i64(nv) * na));
  mat_mult_blocked(c.data() + i64(N) * na, G.data(), B.data(), nv, N, na, 1.0, 0.0, -1, 1, 1);
  Vec o = master_read(out, offset, i64(nv) * na);
  for (i64 x = 0; x < i64(nv) * na; ++x) o[x] += alpha * B[x];
  master_write(out, offset, o, i64(nv) * na);
}

void ri_rec_mo_density_denominators(const char* D, const char* W, const char* X,
                                    const char* e, int nbf, int na, long long offset) {
  if (!run_state.master) return;
  const int nv = nbf - na;
  Vec d = master_read(D, 0, lfx_tri(nbf)), w = master_read(W, 0, lfx_tri(nbf));
  const Vec x = master_read(X, offset, i64(na) * nv), ev = master_read(e, 0, nbf);
  for (int k = 0; k < na; ++k) {
    for (int a = 0; a < nv; ++a) {
      const double xk = x[a + i64(nv) * k];
      // The virtual index na + a exceeds k, so this is the lower triangle: nbf = 5, na = 2, a = 1,
      // k = 0 lands at element 6. D is overwritten here while W accumulates; x = 0.4 and e_k =
      // -0.5 give D = -0.2 and raise W by 0.1.
      d[lfx_packed(na + a, k)] = -0.5 * xk;
      w[lfx_packed(na + a, k)] -= 0.5 * xk * ev[k];
    }
    // These terms add to what the records hold, so a second call on the same records would count
    // the occupation twice.
    d[lfx_packed(k, k)] += 2.0;
    w[lfx_packed(k, k)] += 2.0 * ev[k];
  }
  master_write(D, 0, d, lfx_tri(nbf));
  master_write(W, 0, w, lfx_tri(nbf));
}

namespace {

// C P C^T (dense N x N) of the packed MO matrix P, and C P into T.
Vec sandwich(const char* P, const char* C, int N, Vec& T) {
  const i64 NN = i64(N) * N;
  const Vec c = master_read(C, 0, NN), p = unpack(master_read(P, 0, lfx_tri(N)), N);
  T.assign(static_cast<std::size_t>(std::max<i64>(NN, 1)), 0.0);
  Vec A(T.size());
  if (N > 0) {
    // T = C P must be complete before the second product, which multiplies it by the transposed C.
    // T goes back to the caller, who may store it or drop it.
    mat_mult_blocked(c.data(), p.data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(T.data(), c.data(), A.data(), N, N, N, 1.0, 0.0, 1, -1, 1);
  }
  return A;
}

} // namespace

void ri_rec_packed_sandwich(const char* P, const char* C, const char* Dna, const char* Da,
                            int nbf) {
  if (!run_state.master) return;
  Vec T;
  const Vec A = sandwich(P, C, nbf, T);
  master_write(Dna, 0, T, i64(nbf) * nbf);
  master_write(Da, 0, pack(A, nbf), lfx_tri(nbf));
}

void ri_rec_packed_sandwich_accumulate(const char* P, const char* C, const char* out1, double a1,
                                       const char* out2, double a2, int nbf, int accumulate) {
  if (!run_state.master) return;
  const i64 np = lfx_tri(nbf);
  Vec T;
  const Vec s = pack(sandwich(P, C, nbf, T), nbf);
  // The triple product is formed once and scaled per target. The targets are handled in turn, so
  // when accumulating with both names equal the record gains (a1 + a2) times it.
  for (const auto& [out, a] : {std::pair{out1, a1}, std::pair{out2, a2}}) {
    if (out == nullptr) continue;
    Vec o = accumulate != 0 ? master_read(out, 0, np) : Vec(s.size(), 0.0);
    for (i64 x = 0; x < np; ++x) o[x] += a * s[x];
    master_write(out, 0, o, np);
  }
}

} // namespace talvero
