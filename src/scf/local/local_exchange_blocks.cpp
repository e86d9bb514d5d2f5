// Pair-fit block builders of the local-exchange SCF.
#include "scf/local/local_exchange_blocks.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Index of the first entry of row p in a packed lower triangle, and for p = n the size of the
// triangle. The 64-bit argument keeps the product from overflowing for large int dimensions.
inline i64 tri(i64 p) { return p * (p + 1) / 2; }
// Takes the indices in either order, since (m, n) and (n, m) share one entry: (2, 4) and (4, 2)
// both give 10 + 2 = 12.
inline i64 packed_exchange_blocks(int m, int n) { return m >= n ? tri(m) + n : tri(n) + m; }

// Sends in pieces of at most 2^28 doubles because the message count is an int: n = 2^28 + 5 goes
// out as two messages, the second of 5. Processes must agree on n, or the number of messages
// differs; n = 0 sends nothing.
void bcast(double* v, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 28)
    message(v + at, static_cast<int>(std::min<i64>(i64{1} << 28, n - at)), MSG_DOUBLE, 0, 'b');
}
// Element-wise sum over the processes, in the same pieces as bcast. Code below that needs the
// total on each process follows it with bcast; code that only hands the total to master_write does
// not.
void sum_exchange_blocks(double* v, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 28)
    message(v + at, static_cast<int>(std::min<i64>(i64{1} << 28, n - at)), MSG_DOUBLE, 0, '+');
}

// Master reads n doubles from offset 0 of name; broadcast.
std::vector<double> master_read(const char* name, i64 n, i64 offset = 0) {
  // The offset counts doubles, not bytes. Other processes allocate the same length and receive the
  // data through bcast, so they must make this call too, with the same n; n <= 0 yields an empty
  // vector.
  std::vector<double> v(static_cast<std::size_t>(std::max<i64>(n, 0)));
  if (run_state.master && n > 0) rec_read(name, 8 * offset, v.data(), 8 * n);
  bcast(v.data(), n);
  return v;
}

// Writes the master's copy only, so a distributed result must be summed before it gets here. An
// empty vector leaves the record untouched.
void master_write(const char* name, const std::vector<double>& v) {
  if (run_state.master && !v.empty())
    rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// Sequential walk over the value record: fn(B, A, P-atom, block) for every
// block in record order, the block read into buf (nAO(B) nAO(A) nfit(X)).
template <class Fn>
void each_block(const lri_pair_fit_layout& L, const char* values, std::vector<double>& buf, Fn&& fn) {
  // Position in doubles. The blocks carry no stored offsets, so their place follows purely from
  // walking own rows, partners and fit atoms in this order; other walks over the record must match
  // it.
  i64 at = 0;
  for (int r = 0; r < L.nOwn; ++r) {
    const int B = L.own[r];
    const int np = L.partner_count(B);
    for (int q = 0; q < np; ++q) {
      const int A = L.partner(B, q);
      // A pair of different atoms has two blocks, fit functions on A first, then on B. With nao 2
      // and 3 and nfit(A) = 10, nfit(B) = 8 they take 60 and 48 doubles, and the next pair starts
      // 108 further on.
      for (int X : {A, B}) {
        const i64 size = static_cast<i64>(L.nao(B)) * L.nao(A) * L.nfit(X);
        buf.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
        if (size > 0) rec_read(values, 8 * at, buf.data(), 8 * size);
        // The start position is passed along so that a callback can write the block back to where
        // it came from.
        fn(B, A, X, buf.data(), at);
        at += size;
        // A one-atom pair has a single block; without the break it would be visited twice and
        // later positions would shift.
        if (A == B) break;
      }
    }
  }
}

// Domain offset of atom X in row B's domain.
int domain_offset(const lri_pair_fit_layout& L, int B, int X) {
  // Adds up the fit functions of the partners listed before X: partners with 10, 8 and 12
  // functions put the third at 18.
  int off = 0;
  const int np = L.partner_count(B);
  for (int q = 0; q < np; ++q) {
    if (L.partner(B, q) == X) return off;
    off += L.nfit(L.partner(B, q));
  }
  // X is no partner of B. The transforms below use the result unchecked for X = A and X = B, so a
  // row's partner list has to contain B itself.
  return -1;
}

// Two leading integers, two offset tables of nA + 1, the own-row count and an own list of full
// width nA: 14 integers for nA = 3.
i64 blockrow_header_ints(int nA) { return 3 * i64{nA} + 5; }

} // namespace

// A partner list ends at its first negative entry, or after nA entries when the slot is full.
int lri_pair_fit_layout::partner_count(int B) const {
  int q = 0;
  while (q < nA && partner(B, q) >= 0) ++q;
  return q;
}

// Length of the fit index in row B of a block-row record: the fit functions of B's partners,
// joined in list order.
int lri_pair_fit_layout::domain(int B) const {
  int F = 0;
  for (int q = 0; q < partner_count(B); ++q) F += nfit(partner(B, q));
  return F;
}

// After the two counts the record holds both offset tables, the own list and the partner table as
// 32-bit integers, 3 nA + 2 + nA^2 of them starting at byte 8. The own list takes nA places even
// though only the first nOwn are used.
lri_pair_fit_layout lri_read_pair_fit_layout(const char* name) {
  lri_pair_fit_layout L;
  std::int32_t two[2];
  rec_read(name, 0, two, 8);
  L.nA = two[0];
  L.nOwn = two[1];
  const int nA = L.nA;
  // Computed in 64 bits, because nA * nA could exceed an int.
  std::vector<std::int32_t> rest(static_cast<std::size_t>(3 * i64{nA} + 2 + i64{nA} * nA));
  rec_read(name, 8, rest.data(), 4 * static_cast<i64>(rest.size()));
  auto it = rest.begin();
  L.aoOff.assign(it, it + nA + 1);
  it += nA + 1;
  L.fitOff.assign(it, it + nA + 1);
  it += nA + 1;
  L.own.assign(it, it + nA);
  it += nA;
  L.partners.assign(it, it + static_cast<i64>(nA) * nA);
  // The last offset of each partition is its total: n AO functions and M fit functions.
  L.n = L.aoOff[nA];
  L.M = L.fitOff[nA];
  return L;
}

// For each density k, d(P) is the sum of C^P_nm D_k(m, n) over the pair blocks. Each process
// contracts its own rows and the parts are summed, so the processes must call this together.
void lri_fit_density_pair_fit(const char* layout, const char* values, const char* densities,
                              const char* output, int count) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const i64 U = tri(L.n);
  const std::vector<double> D = master_read(densities, count * U);
  std::vector<double> d(static_cast<std::size_t>(count) * L.M, 0.0), buf;
  each_block(L, values, buf, [&](int B, int A, int X, const double* c, i64) {
    const int nB = L.nao(B), nA = L.nao(A), nX = L.nfit(X);
    for (int k = 0; k < count; ++k) {
      double* dk = d.data() + static_cast<i64>(k) * L.M + L.fitOff[X];
      const double* Dk = D.data() + k * U;
      for (int n = 0; n < nB; ++n)
        for (int m = 0; m < nA; ++m) {
          // No factor of two is applied to off-diagonal pairs: a pair counts twice only by
          // appearing in the rows of both its atoms.
          const double w = Dk[packed_exchange_blocks(L.aoOff[A] + m, L.aoOff[B] + n)];
          const double* row = c + (static_cast<i64>(n) * nA + m) * nX;
          for (int P = 0; P < nX; ++P) dk[P] += row[P] * w;
        }
    }
  });
  sum_exchange_blocks(d.data(), static_cast<i64>(d.size()));
  master_write(output, d);
}

// Contracts the fit index with each vector: J_k(m, n) is the sum over P of C^P_nm v_k(P), stored
// packed. The processes must call it together.
void lri_coulomb_from_pair_fit(const char* layout, const char* values, const char* output,
                               const char* vectors, int count) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const i64 U = tri(L.n);
  const std::vector<double> v = master_read(vectors, static_cast<i64>(count) * L.M);
  std::vector<double> J(static_cast<std::size_t>(count * U), 0.0), buf;
  each_block(L, values, buf, [&](int B, int A, int X, const double* c, i64) {
    // The packed result has one entry per symmetric pair, so a pair is taken only from the row of
    // its higher atom; counting both rows would double it. The walk still advances past the
    // skipped block.
    if (A > B) return;
    const int nB = L.nao(B), nA = L.nao(A), nX = L.nfit(X);
    for (int k = 0; k < count; ++k) {
      const double* vk = v.data() + static_cast<i64>(k) * L.M + L.fitOff[X];
      double* Jk = J.data() + k * U;
      for (int n = 0; n < nB; ++n)
        for (int m = 0; m < nA; ++m) {
          const int gm = L.aoOff[A] + m, gn = L.aoOff[B] + n;
          if (A == B && gm < gn) continue; // one triangle of the diagonal block
          const double* row = c + (static_cast<i64>(n) * nA + m) * nX;
          double s = 0.0;
          for (int P = 0; P < nX; ++P) s += row[P] * vk[P];
          // Added rather than assigned, since the blocks with fit functions on A and on B both
          // contribute to the same element.
          Jk[packed_exchange_blocks(gm, gn)] += s;
        }
    }
  });
  sum_exchange_blocks(J.data(), static_cast<i64>(J.size()));
  master_write(output, J);
}

// Forms X(n, i, P) as the sum over m of c(m, i) C^P_nm for the orbitals first .. first + count -
// 1. Each own row B is written as its partner list followed by nao(B) x count rows of domain
// length, fit index fastest.
void lri_half_transform_pair_fit(const char* output, const char* layout, const char* values,
                                 const char* orbitals, int first, int count) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const int nA = L.nA, n = L.n;
  const std::vector<double> c = master_read(orbitals, static_cast<i64>(count) * n, static_cast<i64>(first) * n);
  // Header and size.
  i64 slots = 0;
  for (int r = 0; r < L.nOwn; ++r)
    slots += static_cast<i64>(count) * L.domain(L.own[r]) * L.nao(L.own[r]);
  // Integers are counted here at 8 bytes each but written at 4, so the allocation is an upper
  // bound on what the loop below fills.
  const i64 bytes = 8 * (3 * i64{nA} + 5 + L.nOwn + i64{nA} * L.nOwn + slots);
  rec_alloc(output, bytes);
  std::vector<std::int32_t> h = {nA, nA};
  h.insert(h.end(), L.aoOff.begin(), L.aoOff.end());
  h.insert(h.end(), L.fitOff.begin(), L.fitOff.end());
  h.push_back(L.nOwn);
  // The whole nA-wide own list is written, not just nOwn entries, which keeps the header at the
  // length that blockrow_header_ints gives to the readers.
  h.insert(h.end(), L.own.begin(), L.own.end());
  rec_write(output, 0, h.data(), 4 * static_cast<i64>(h.size()));
  // From here on a byte position, because the rows mix 4-byte lists with 8-byte values.
  i64 at = 4 * static_cast<i64>(h.size());

  i64 vat = 0;
  std::vector<double> acc, buf;
  std::vector<std::int32_t> list(static_cast<std::size_t>(nA) + 1);
  for (int r = 0; r < L.nOwn; ++r) {
    const int B = L.own[r], nB = L.nao(B), F = L.domain(B), np = L.partner_count(B);
    list[0] = np;
    // Unused slots are copied too, so each row's list has the fixed length nA + 1 that
    // lri_back_transform_pair_fit skips.
    for (int q = 0; q < nA; ++q) list[q + 1] = L.partner(B, q);
    rec_write(output, at, list.data(), 4 * static_cast<i64>(list.size()));
    at += 4 * static_cast<i64>(list.size());
    // Cleared per row because the partners add up in it: the part for fit functions on B collects
    // a contribution from each partner A.
    acc.assign(static_cast<std::size_t>(nB) * count * F, 0.0);
    for (int q = 0; q < np; ++q) {
      const int A = L.partner(B, q), nAA = L.nao(A);
      for (int X : {A, B}) {
        const int nX = L.nfit(X), off = domain_offset(L, B, X);
        const i64 size = static_cast<i64>(nB) * nAA * nX;
        buf.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
        if (size > 0) rec_read(values, 8 * vat, buf.data(), 8 * size);
        // Must advance exactly as in each_block, including the single block for A == B, or later
        // reads land in the wrong block.
        vat += size;
        for (int nn = 0; nn < nB; ++nn)
          for (int i = 0; i < count; ++i) {
            // Row (nn, i) starts at (nn count + i) F, and off selects the part of atom X: nn = 1,
            // i = 2, count = 5, F = 30, off = 18 gives 228.
            double* out = acc.data() + (static_cast<i64>(nn) * count + i) * F + off;
            for (int m = 0; m < nAA; ++m) {
              const double cm = c[static_cast<i64>(i) * n + L.aoOff[A] + m];
              const double* row = buf.data() + (static_cast<i64>(nn) * nAA + m) * nX;
              for (int P = 0; P < nX; ++P) out[P] += cm * row[P];
            }
          }
        if (A == B) break;
      }
    }
    if (!acc.empty()) rec_write(output, at, acc.data(), 8 * static_cast<i64>(acc.size()));
    at += 8 * static_cast<i64>(acc.size());
  }
}

// Reverse of the half transform: C^P_nm gains the sum over i of c(m, i) X(n, i, P), written into
// the value record in place. With accumulate 0 the old values are replaced, otherwise added to, so
// orbital batches can be summed by passing 0 for the first batch only.
void lri_back_transform_pair_fit(const char* blockrow, const char* layout, const char* values,
                                 const char* orbitals, int first, int count, int accumulate) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const int nA = L.nA, n = L.n;
  const std::vector<double> c = master_read(orbitals, static_cast<i64>(count) * n, static_cast<i64>(first) * n);
  i64 at = 4 * blockrow_header_ints(nA);
  i64 vat = 0;
  std::vector<double> X, buf;
  for (int r = 0; r < L.nOwn; ++r) {
    const int B = L.own[r], nB = L.nao(B), F = L.domain(B), np = L.partner_count(B);
    // The stored partner list is skipped and the layout's own is used, so the block-row record
    // must have been built with the same layout and the same count.
    at += 4 * (i64{nA} + 1);
    X.resize(static_cast<std::size_t>(nB) * count * F);
    if (!X.empty()) rec_read(blockrow, at, X.data(), 8 * static_cast<i64>(X.size()));
    at += 8 * static_cast<i64>(X.size());
    for (int q = 0; q < np; ++q) {
      const int A = L.partner(B, q), nAA = L.nao(A);
      for (int Xa : {A, B}) {
        const int nX = L.nfit(Xa), off = domain_offset(L, B, Xa);
        const i64 size = static_cast<i64>(nB) * nAA * nX;
        // Zeroing is what makes the replacing mode work: without the read below, the buffer would
        // still hold the previous block.
        buf.assign(static_cast<std::size_t>(std::max<i64>(size, 1)), 0.0);
        if (accumulate && size > 0) rec_read(values, 8 * vat, buf.data(), 8 * size);
        for (int nn = 0; nn < nB; ++nn)
          for (int m = 0; m < nAA; ++m) {
            double* row = buf.data() + (static_cast<i64>(nn) * nAA + m) * nX;
            for (int i = 0; i < count; ++i) {
              const double cm = c[static_cast<i64>(i) * n + L.aoOff[A] + m];
              const double* x = X.data() + (static_cast<i64>(nn) * count + i) * F + off;
              for (int P = 0; P < nX; ++P) row[P] += cm * x[P];
            }
          }
        if (size > 0) rec_write(values, 8 * vat, buf.data(), 8 * size);
        vat += size;
        if (A == B) break;
      }
    }
  }
}

// Replaces each pair block by the sum over k of D_k(m, n) v_k(P), the outer product of density and
// fit vector. Only the shape of the value record is kept; its former contents are lost.
void lri_three_index_density_pair_fit(const char* layout, const char* values,
                                      const char* densities, const char* vectors, int count) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const i64 U = tri(L.n);
  const std::vector<double> D = master_read(densities, count * U);
  const std::vector<double> v = master_read(vectors, static_cast<i64>(count) * L.M);
  std::vector<double> buf;
  each_block(L, values, buf, [&](int B, int A, int X, double* blk, i64 at) {
    const int nB = L.nao(B), nA = L.nao(A), nX = L.nfit(X);
    const i64 size = static_cast<i64>(nB) * nA * nX;
    // The walk has just read the old block into this buffer, so it is cleared before the terms are
    // added.
    std::fill_n(blk, size, 0.0);
    for (int k = 0; k < count; ++k) {
      const double* vk = v.data() + static_cast<i64>(k) * L.M + L.fitOff[X];
      for (int nn = 0; nn < nB; ++nn)
        for (int m = 0; m < nA; ++m) {
          const double w = D[k * U + packed_exchange_blocks(L.aoOff[A] + m, L.aoOff[B] + nn)];
          double* row = blk + (static_cast<i64>(nn) * nA + m) * nX;
          for (int P = 0; P < nX; ++P) row[P] += w * vk[P];
        }
    }
    // Goes back to the position the walk reported, which leaves the order of the record unchanged.
    if (size > 0) rec_write(values, 8 * at, blk, 8 * size);
  });
}

// Computes output = alpha V x + beta output for count vectors of length M. Runs on the master
// alone without any messages, so other processes return at once and hold no result.
void lri_metric_times_vectors(const char* metric, const char* input, const char* output, int M,
                              int count, double alpha, double beta) {
  if (!run_state.master) return;
  const i64 U = tri(M);
  std::vector<double> V(static_cast<std::size_t>(U)), x(static_cast<std::size_t>(count) * M),
      w(static_cast<std::size_t>(count) * M, 0.0);
  // Skips the first two packed blocks of the metric record and reads the third, the same one that
  // dense_metric_of uses.
  rec_read(metric, 8 * 2 * U, V.data(), 8 * U);
  if (!x.empty()) rec_read(input, 0, x.data(), 8 * static_cast<i64>(x.size()));
  // With beta = 0 the old output is never read, so that record need not hold values yet. The input
  // is fully in memory before the write, so both names may refer to one record.
  if (beta != 0.0 && !w.empty()) rec_read(output, 0, w.data(), 8 * static_cast<i64>(w.size()));
  for (int k = 0; k < count; ++k) {
    const double* xk = x.data() + static_cast<i64>(k) * M;
    double* wk = w.data() + static_cast<i64>(k) * M;
    for (int P = 0; P < M; ++P) {
      double s = 0.0;
      for (int Q = 0; Q < M; ++Q) s += V[packed_exchange_blocks(P, Q)] * xk[Q];
      wk[P] = alpha * s + beta * wk[P];
    }
  }
  if (!w.empty()) rec_write(output, 0, w.data(), 8 * static_cast<i64>(w.size()));
}

namespace {

// This process's rows of a block-row record as full-length fit rows:
// rows[(p No + i) M + P] = C^P_{fn[p] i} for its own functions fn.
struct BlockRows {
  int n = 0, M = 0;
  // Global function numbers in the order of the local rows; they map a local p to its row or
  // column in the full matrices.
  std::vector<int> fn;
  std::vector<double> rows;
};

// Reads nA first, since the header length depends on it, then the whole header again from the
// start so that the offsets below count from its first integer.
BlockRows load_blockrow(const char* blockrow, int No) {
  std::int32_t two[2];
  rec_read(blockrow, 0, two, 8);
  const int nA = two[0];
  std::vector<std::int32_t> h(static_cast<std::size_t>(blockrow_header_ints(nA)));
  rec_read(blockrow, 0, h.data(), 4 * static_cast<i64>(h.size()));
  const int* aoOff = h.data() + 2;
  const int* fitOff = aoOff + nA + 1;
  // The own-row count follows directly on the fit offsets: for nA = 3 the AO offsets start at 2,
  // the fit offsets at 6, the count is at 10 and the own list at 11.
  const int nOwn = fitOff[nA + 1];
  const int* own = fitOff + nA + 2;
  BlockRows b;
  b.n = aoOff[nA];
  b.M = fitOff[nA];
  const int M = b.M;
  for (int r = 0; r < nOwn; ++r)
    for (int f = aoOff[own[r]]; f < aoOff[own[r] + 1]; ++f) b.fn.push_back(f);
  const int c = static_cast<int>(b.fn.size());
  // Starts at zero so that fit functions outside a row's domain contribute nothing in the
  // full-length products.
  b.rows.assign(static_cast<std::size_t>(c) * No * M, 0.0);
  lri_blockrow_scatter(blockrow, h, No, [&](int l, int i) {
    return b.rows.data() + (static_cast<i64>(l) * No + i) * M;
  });
  return b;
}

// The dense metric V (third packed block of the metric record), every
// process.
std::vector<double> dense_metric_of(const char* metric, int M) {
  // The offset of 2 U doubles passes the first two packed blocks. The square result is symmetric,
  // so reading it by rows or by columns gives the same matrix. It broadcasts, so the processes
  // must call it together.
  const i64 U = tri(M);
  const std::vector<double> Vp = master_read(metric, U, 2 * U);
  std::vector<double> V(static_cast<std::size_t>(M) * M);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) V[static_cast<i64>(P) * M + Q] = Vp[packed_exchange_blocks(P, Q)];
  return V;
}

} // namespace

// Builds K(m, n) as the sum over i, P and Q of C^P_mi V_PQ C^Q_ni. Each process computes the
// columns n of its own functions, one orbital at a time, which limits the assembled full matrix to
// n x M.
void lri_exchange_local(const char* output, const char* blockrow, const char* metric, int No) {
  const BlockRows b = load_blockrow(blockrow, No);
  const int n = b.n, M = b.M;
  const std::vector<int>& fn = b.fn;
  const std::vector<double>& rows = b.rows;
  const int c = static_cast<int>(fn.size());
  const std::vector<double> V = dense_metric_of(metric, M);
  // A (n x c) += X_i Y, X_i = C^P_mi for all m (n x M), Y = V X_i(own)^T.
  std::vector<double> A(static_cast<std::size_t>(n) * std::max(c, 1), 0.0),
      Xi(static_cast<std::size_t>(n) * M), Xo(static_cast<std::size_t>(std::max(c, 1)) * M),
      Y(static_cast<std::size_t>(M) * std::max(c, 1));
  for (int i = 0; i < No; ++i) {
    // Still holds the previous orbital's rows from all processes; leftovers would be added again
    // in the sum.
    std::fill(Xi.begin(), Xi.end(), 0.0);
    for (int p = 0; p < c; ++p) {
      const double* src = rows.data() + (static_cast<i64>(p) * No + i) * M;
      std::copy_n(src, M, Xi.data() + static_cast<i64>(fn[p]) * M);
      std::copy_n(src, M, Xo.data() + static_cast<i64>(p) * M);
    }
    // Rows owned elsewhere are zero here, so the sum merely assembles the full matrix. This
    // requires that no function be owned by two processes.
    sum_exchange_blocks(Xi.data(), static_cast<i64>(Xi.size()));
    bcast(Xi.data(), static_cast<i64>(Xi.size()));
    // Comes after the sum and broadcast on purpose: a process without functions must still take
    // part in them for every orbital, or the others would wait.
    if (c == 0 || M == 0) continue;
    // Y (M x c, row-major) = V (M x M) Xo^T.
    mat_mult_blocked(V.data(), Xo.data(), Y.data(), M, M, c, 1.0, 0.0, -1, 1, -1);
    // A (n x c, row-major) += Xi (n x M) Y.
    mat_mult_blocked(Xi.data(), Y.data(), A.data(), n, M, c, 1.0, 1.0, -1, -1, -1);
  }
  // K with A's columns at the own functions; -(K + K^T)/2 packed.
  std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
  // Puts each local column at its global number and leaves the rest zero, so the sum over the
  // processes completes K. A is stored by rows here.
  for (int m = 0; m < n; ++m)
    for (int p = 0; p < c; ++p) K[static_cast<i64>(m) * n + fn[p]] = A[static_cast<i64>(m) * c + p];
  sum_exchange_blocks(K.data(), static_cast<i64>(K.size()));
  std::vector<double> out(static_cast<std::size_t>(tri(n)));
  // Averages K with its transpose and flips the sign: K(2, 1) = 0.3 and K(1, 2) = 0.5 store -0.4
  // at packed index 4.
  for (int m = 0; m < n; ++m)
    for (int q = 0; q <= m; ++q)
      out[tri(m) + q] = -0.5 * (K[static_cast<i64>(m) * n + q] + K[static_cast<i64>(q) * n + m]);
  master_write(output, out);
}

// Uses C^T R + R^T C - C^T V C, with R the half-transformed integrals (P|m i), instead of C^T V C
// alone. If the fit were exact, R = V C, the correction Y would vanish and R^T C would remain.
// Columns are split over the processes as in lri_exchange_local.
void lri_exchange_robust(const char* output, const char* blockrow, const char* half,
                         const char* metric, int No) {
  const BlockRows b = load_blockrow(blockrow, No);
  const ri_half_rows r = ri_load_half_rows(half, No);
  const int n = b.n, M = b.M, c = static_cast<int>(b.fn.size());
  const std::vector<double> V = dense_metric_of(metric, M);
  std::vector<double> Qi(static_cast<std::size_t>(M) * n), Ri(Qi.size()),
      Qo(static_cast<std::size_t>(M) * std::max(c, 1)), Y(Qo.size()),
      A(static_cast<std::size_t>(n) * std::max(c, 1), 0.0);
  for (int i = 0; i < No; ++i) {
    // Full columns C^P_mi and (P|m i), assembled from every process.
    std::fill(Qi.begin(), Qi.end(), 0.0);
    std::fill(Ri.begin(), Ri.end(), 0.0);
    for (int p = 0; p < c; ++p)
      std::copy_n(b.rows.data() + (static_cast<i64>(p) * No + i) * M, M,
                  Qi.data() + static_cast<i64>(b.fn[p]) * M);
    // The half rows carry their own global numbering, separate from b.fn, so their distribution
    // over the processes need not match that of the block rows.
    for (i64 l = 0; l < r.L; ++l)
      std::copy_n(r.column(i) + l * M, M,
                  Ri.data() + static_cast<i64>(r.global[static_cast<std::size_t>(l)]) * M);
    sum_exchange_blocks(Qi.data(), static_cast<i64>(Qi.size()));
    bcast(Qi.data(), static_cast<i64>(Qi.size()));
    sum_exchange_blocks(Ri.data(), static_cast<i64>(Ri.size()));
    bcast(Ri.data(), static_cast<i64>(Ri.size()));
    if (c == 0 || M == 0) continue;
    // Own columns: Qo = C_n, Y = (P|n i) - V C_n.
    for (int p = 0; p < c; ++p) {
      std::copy_n(Qi.data() + static_cast<i64>(b.fn[p]) * M, M, Qo.data() + static_cast<i64>(p) * M);
      std::copy_n(Ri.data() + static_cast<i64>(b.fn[p]) * M, M, Y.data() + static_cast<i64>(p) * M);
    }
    // Y already holds the integrals, so the product is subtracted from it in place; the copy above
    // has to come first.
    mat_mult_blocked(V.data(), Qo.data(), Y.data(), M, M, c, -1.0, 1.0, 1, 1, 1);
    // A (n x c) += C^T Y + R^T C_own.
    mat_mult_blocked(Qi.data(), Y.data(), A.data(), n, M, c, 1.0, 1.0, -1, 1, 1);
    mat_mult_blocked(Ri.data(), Qo.data(), A.data(), n, M, c, 1.0, 1.0, -1, 1, 1);
  }
  std::vector<double> K(static_cast<std::size_t>(n) * n, 0.0);
  // Here A is stored by columns, unlike in lri_exchange_local, hence the index m + n p.
  for (int m = 0; m < n; ++m)
    for (int p = 0; p < c; ++p) K[static_cast<i64>(m) * n + b.fn[p]] = A[m + static_cast<i64>(n) * p];
  sum_exchange_blocks(K.data(), static_cast<i64>(K.size()));
  std::vector<double> out(static_cast<std::size_t>(tri(n)));
  for (int m = 0; m < n; ++m)
    for (int q = 0; q <= m; ++q)
      out[tri(m) + q] = -0.5 * (K[static_cast<i64>(m) * n + q] + K[static_cast<i64>(q) * n + m]);
  master_write(output, out);
}

namespace {

// Shared body of the two gradient-density steps; R and Phi null for the
// plain form.
void grad_density(double b, record_name<double> Gamma, record_name<double> Phi, record_name<double> PMM, record_name<double> R,
                  record_name<double> C, record_name<double> metric, int nslices, int width, int M) {
  // A slice is M x width doubles, fit index fastest; it is the unit in which C, Gamma, Phi and R
  // are read and updated.
  const i64 UM = tri(M), blk = static_cast<i64>(M) * width;
  const std::vector<double> Vp = master_read(metric, UM, 2 * UM);
  std::vector<double> V(static_cast<std::size_t>(M) * M);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) V[static_cast<i64>(P) * M + Q] = Vp[packed_exchange_blocks(P, Q)];
  std::vector<double> T(static_cast<std::size_t>(UM), 0.0);
  // Only the master loads the existing matrix while the others start from zero, so the final sum
  // counts the old values once. Results therefore accumulate from call to call.
  if (run_state.master && UM > 0) rec_read(PMM, 0, T.data(), 8 * UM);
  // The two forms weight C C^T with opposite signs: b = 2 gives +1 when Phi is present and -1 when
  // it is not.
  const double sign = Phi ? 0.5 * b : -0.5 * b;
  std::vector<double> c(static_cast<std::size_t>(std::max<i64>(blk, 1))), g(c.size()), vc(c.size()),
      f(c.size()), r(c.size());
  // Slices are dealt out in turn, and each process stores its own ones consecutively: with 4
  // processes, rank 1 handles slices 1, 5 and 9 at local positions 0, 1 and 2.
  for (int i = run_state.rank, local = 0; i < nslices; i += run_state.nproc, ++local) {
    const i64 at = 8 * local * blk;
    if (blk == 0) continue;
    rec_read(C, at, c.data(), 8 * blk);
    rec_read(Gamma, at, g.data(), 8 * blk);
    for (int j = 0; j < width; ++j) {
      const double* cj = c.data() + static_cast<i64>(j) * M;
      // Only the lower triangle is formed, and off-diagonal elements are not doubled.
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q <= P; ++Q) T[tri(P) + Q] += sign * cj[P] * cj[Q];
    }
    // vc = V C_i (column j at j M).
    mat_mult_blocked(V.data(), c.data(), vc.data(), M, M, width, 1.0, 0.0, -1, 1, 1);
    if (!Phi) {
      // Plain form: Gamma loses b V C, and no other per-slice record is touched.
      for (i64 k = 0; k < blk; ++k) g[k] -= b * vc[k];
    } else {
      rec_read(Phi, at, f.data(), 8 * blk);
      rec_read(R, at, r.data(), 8 * blk);
      // Robust form: Gamma loses b C, while Phi gains b (V C - R), which is zero where the fit
      // reproduces R exactly.
      for (i64 k = 0; k < blk; ++k) {
        g[k] -= b * c[k];
        f[k] += -b * r[k] + b * vc[k];
      }
      rec_write(Phi, at, f.data(), 8 * blk);
    }
    rec_write(Gamma, at, g.data(), 8 * blk);
  }
  // Outside the slice loop, so a process that received no slices still joins the sum.
  sum_exchange_blocks(T.data(), UM);
  if (run_state.master && UM > 0) rec_write(PMM, 0, T.data(), 8 * UM);
}

} // namespace

// Updates Gamma and PMM in place, so they must hold valid values on entry. The processes must call
// it together.
void lri_exchange_grad_density_local(record_name<double> Gamma, record_name<double> PMM, record_name<double> C,
                                     record_name<double> metric, int nslices, int width, double b,
                                     int M) {
  // Passing no_record for Phi selects the plain branch; R is then never read.
  grad_density(b, Gamma, no_record, PMM, no_record, C, metric, nslices, width, M);
}

// Updates Gamma, Phi and PMM in place and only reads R, C and the metric. The factor b comes first
// here but near the end in the plain variant.
void lri_exchange_grad_density_robust(double b, record_name<double> Gamma, record_name<double> Phi,
                                      record_name<double> PMM, record_name<double> R, record_name<double> C,
                                      record_name<double> metric, int nslices, int width, int M) {
  grad_density(b, Gamma, Phi, PMM, R, C, metric, nslices, width, M);
}

} // namespace talvero
