// First-index transformation of the sparse three-index records, the
// second-index steps and the exchange builds over the half-transformed
// record. The steps that need whole Nfit x L slices of the half record
// (second index, back transformation of the second index, exchange) hold
// them in batches on the memory stack, as many as the memory left allows on
// every process, and stream the record once per batch; per column they take
// part in one sum or broadcast of its fitted block.
#include "integrals/coulomb_fit/ri_half3.hpp"

#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_batch.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using i32 = std::int32_t;

inline i64 tri_ri_half3(i64 p) { return p * (p + 1) / 2; }

void broadcast_ri_half3(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            'b');
}

void sum_onto_master_ri_half3(std::vector<double>& v) {
  const i64 n = static_cast<i64>(v.size());
  for (i64 s = 0; s < n; s += i64{1} << 28)
    message(v.data() + s, static_cast<int>(std::min<i64>(i64{1} << 28, n - s)), MSG_DOUBLE, 0,
            '+');
}

// Columns c0 ... c0+n-1 of a dense coefficient record with N rows, on every
// process.
std::vector<double> coefficient_columns(const char* name, int N, int c0, int n) {
  std::vector<double> C(static_cast<std::size_t>(i64{N} * n));
  if (run_state.master && !C.empty()) rec_read(name, 8 * i64{N} * c0, C.data(), 8 * i64{N} * n);
  broadcast_ri_half3(C);
  return C;
}

// Coefficient rows of the current row's listed partner functions (mA x n)
// from the N x n coefficient columns C.
void partner_rows(const ri_sparse3_layout& lay, const std::vector<double>& C, int N, int n,
                  std::vector<double>& Cg) {
  Cg.assign(static_cast<std::size_t>(i64{lay.mA} * n), 0.0);
  int q = 0;
  for (int s = 0; s < lay.tA; ++s)
    for (int j = lay.offA[lay.listA[s]]; j < lay.offA[lay.listA[s] + 1]; ++j, ++q)
      for (int i = 0; i < n; ++i) Cg[q + i64{lay.mA} * i] = C[j + i64{N} * i];
}

// Global numbers of the local functions of a half record's rows, in row
// order.
std::vector<int> local_functions(const ri_sparse3_layout& h) {
  std::vector<int> global;
  for (int r = 0; r < h.nRows; ++r)
    for (int f = h.offA[h.rowShell[r]]; f < h.offA[h.rowShell[r] + 1]; ++f) global.push_back(f);
  return global;
}

// The row head (nB and listB) of a half or screened record at byte offset
// at into h's current row; at moves past it.
void read_row_head(const char* rec, ri_sparse3_layout& h, std::vector<i32>& head, i64& at) {
  rec_read(rec, at, head.data(), 4 * static_cast<i64>(head.size()));
  at += 4 * static_cast<i64>(head.size());
  h.tB = head[0];
  std::copy(head.begin() + 1, head.end(), h.listB.begin());
  h.tA = 0;
  h.count_functions();
}

// Columns i0 .. i0+nb-1 of this process's half record (n columns, comps
// value blocks per row function) into X: column i0 + b, component k, as the
// Nfit x L matrix at X + (b comps + k) Nfit L, zero outside the fit
// functions of the rows' lists. h is the record's layout (its row fields
// are overwritten).
void load_half_columns(const char* half_rec, ri_sparse3_layout& h, int n, int comps, int i0,
                       int nb, double* X) {
  const int M = h.M();
  const i64 L = h.row_functions();
  std::fill_n(X, i64{nb} * comps * M * L, 0.0);
  i64 at = 4 * h.header_ints(), l = 0;
  std::vector<i32> head(static_cast<std::size_t>(h.nSf + 1));
  std::vector<double> block;
  for (int row = 0; row < h.nRows; ++row) {
    const int g = h.rowShell[row];
    read_row_head(half_rec, h, head, at);
    const int NB = h.mB;
    // Only the batch's columns of each NB x n block are read.
    block.resize(static_cast<std::size_t>(i64{NB} * nb));
    for (int f = h.offA[g]; f < h.offA[g + 1]; ++f, ++l)
      for (int k = 0; k < comps; ++k) {
        if (!block.empty())
          rec_read(half_rec, at + 8 * i64{NB} * i0, block.data(),
                   8 * static_cast<i64>(block.size()));
        at += 8 * i64{NB} * n;
        for (int b = 0; b < nb; ++b) {
          double* x = X + ((i64{b} * comps + k) * L + l) * M;
          int q = 0;
          for (int s = 0; s < h.tB; ++s)
            for (int P = h.offB[h.listB[s]]; P < h.offB[h.listB[s] + 1]; ++P)
              x[P] = block[q++ + i64{NB} * b];
        }
      }
  }
}

// Header ints of an ri_screened3_rec: the layout header and the four
// significance tables (n columns each over the fit and the orbital shells).
i64 screened_header_ints(const ri_sparse3_layout& h, int n) {
  return h.header_ints() + 2 * i64{n} * (h.nS + h.nSf);
}

// As load_half_columns for an ri_screened3_rec (one component): each row
// head carries the kept columns, each block holds NB x K values of them;
// columns not kept for a row stay zero.
void load_screened_columns(const char* rec, ri_sparse3_layout& h, int n, int i0, int nb,
                           double* X) {
  const int M = h.M();
  const i64 L = h.row_functions();
  std::fill_n(X, i64{nb} * M * L, 0.0);
  i64 at = 4 * screened_header_ints(h, n), l = 0;
  std::vector<i32> head(static_cast<std::size_t>(h.nSf + 1)), kept(static_cast<std::size_t>(n + 1));
  std::vector<double> block;
  for (int row = 0; row < h.nRows; ++row) {
    const int g = h.rowShell[row];
    read_row_head(rec, h, head, at);
    rec_read(rec, at, kept.data(), 4 * static_cast<i64>(kept.size()));
    at += 4 * static_cast<i64>(kept.size());
    const int NB = h.mB, K = kept[0];
    block.resize(static_cast<std::size_t>(i64{NB} * K));
    for (int f = h.offA[g]; f < h.offA[g + 1]; ++f, ++l) {
      if (!block.empty()) rec_read(rec, at, block.data(), 8 * static_cast<i64>(block.size()));
      at += 8 * static_cast<i64>(block.size());
      for (int c = 0; c < K; ++c) {
        const int j = kept[1 + c];
        if (j < i0 || j >= i0 + nb) continue;
        double* x = X + (i64{j - i0} * L + l) * M;
        int q = 0;
        for (int s = 0; s < h.tB; ++s)
          for (int P = h.offB[h.listB[s]]; P < h.offB[h.listB[s] + 1]; ++P)
            x[P] = block[q++ + i64{NB} * c];
      }
    }
  }
}

// One component of a half record's n columns in batches held on the memory
// stack: as many Nfit x L slices as the memory left allows (the same count
// on every process).
struct half_batches {
  const char* rec;
  ri_sparse3_layout h;
  int N, M, n;
  i64 L;
  std::vector<int> global;
  int nb;
  MemDoubles X;
  int i0 = 0;
  bool screened = false; // an ri_screened3_rec rather than an ri_half3_rec

  half_batches(const char* half_rec, int ncol, const char* what, bool screened_rec = false)
      : rec(half_rec), h(half_rec), N(h.N()), M(h.M()), n(ncol), L(h.row_functions()),
        global(local_functions(h)), nb(mem_batch_count(i64{M} * L, ncol, what)),
        X(i64{nb} * M * L), screened(screened_rec) {}
  const double* column(int i) const { return X.data() + i64{i - i0} * M * L; }
  // Calls fn(i) for every column i in increasing order with column(i) loaded.
  template <class Fn>
  void each_column(Fn&& fn) {
    for (i0 = 0; i0 < n; i0 += nb) {
      const int count = std::min(nb, n - i0);
      if (screened)
        load_screened_columns(rec, h, n, i0, count, X.data());
      else
        load_half_columns(rec, h, n, 1, i0, count, X.data());
      for (int i = i0; i < i0 + count; ++i) fn(i);
    }
    i0 = 0;
  }
};

std::vector<double> inverse_metric(const char* Vinv_rec, int M) {
  std::vector<double> V(static_cast<std::size_t>(tri_ri_half3(M)));
  if (run_state.master && !V.empty()) rec_read(Vinv_rec, 0, V.data(), 8 * tri_ri_half3(M));
  broadcast_ri_half3(V);
  return V;
}

// Kp (N x L) -= Z_i^T X_i for the loaded column i, Z_i = V^-1 (P|v i) over
// all functions v after the sum over processes.
void exchange_column(const half_batches& h, const std::vector<double>& V, int i,
                     std::vector<double>& Kp, std::vector<double>& Y, std::vector<double>& Z) {
  const int M = h.M, N = h.N, L = static_cast<int>(h.L);
  if (L > 0) mat_mult_blocked(V.data(), h.column(i), Y.data(), M, M, L, 1.0, 0.0, 0, 1, 1);
  std::fill(Z.begin(), Z.end(), 0.0);
  for (int l = 0; l < L; ++l)
    std::copy(Y.begin() + i64{l} * M, Y.begin() + i64{l + 1} * M, Z.begin() + i64{h.global[l]} * M);
  sum_onto_master_ri_half3(Z);
  broadcast_ri_half3(Z);
  if (L > 0) mat_mult_blocked(Z.data(), h.column(i), Kp.data(), N, M, L, -1.0, 1.0, -1, 1, 1);
}

// Packed K from Kp: K(r, s) = Kp(s, l) for s <= r, r = global(l); summed
// onto the master.
std::vector<double> pack_rows(const half_batches& h, const std::vector<double>& Kp) {
  std::vector<double> K(static_cast<std::size_t>(tri_ri_half3(h.N)), 0.0);
  for (i64 l = 0; l < h.L; ++l) {
    const int r = h.global[l];
    for (int s = 0; s <= r; ++s) K[tri_ri_half3(r) + s] = Kp[s + i64{h.N} * l];
  }
  sum_onto_master_ri_half3(K);
  return K;
}

void write_result(const char* name, std::vector<double>& v, int accumulate) {
  if (!run_state.master) return;
  if (accumulate != 0 && rec_exists(name)) {
    std::vector<double> old(v.size());
    rec_read(name, 0, old.data(), 8 * static_cast<i64>(old.size()));
    for (std::size_t k = 0; k < v.size(); ++k) v[k] += old[k];
  }
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

} // namespace

ri_half_rows ri_load_half_rows(const char* half_rec, int n, int comps) {
  ri_sparse3_layout h(half_rec);
  ri_half_rows r;
  r.N = h.N();
  r.M = h.M();
  r.n = n;
  r.comps = comps;
  r.L = h.row_functions();
  r.global = local_functions(h);
  r.X.resize(static_cast<std::size_t>(i64{n} * comps * r.M * r.L));
  load_half_columns(half_rec, h, n, comps, 0, n, r.X.data());
  return r;
}

void ri_transform_first_index(const char* out_rec, const char* layout_rec, const char* value_rec,
                              const char* coef_rec, int c0, int n, int comps) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N(), M = lay.M();
  const i64 L = lay.row_functions();
  const std::vector<double> C = coefficient_columns(coef_rec, N, c0, n);
  const i64 head = lay.header_ints();
  rec_alloc(out_rec, 8 * (head + L * (lay.nSf + 1) + i64{comps} * n * M * L));
  std::vector<i32> h(static_cast<std::size_t>(head));
  rec_read(layout_rec, 0, h.data(), 4 * head);
  rec_write(out_rec, 0, h.data(), 4 * head);
  i64 at = 4 * head, value_at = 0;
  std::vector<double> block, Cg, out;
  std::vector<i32> rowhead(static_cast<std::size_t>(lay.nSf + 1));
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    rowhead[0] = lay.tB;
    std::copy(lay.listB.begin(), lay.listB.begin() + lay.nSf, rowhead.begin() + 1);
    rec_write(out_rec, at, rowhead.data(), 4 * static_cast<i64>(rowhead.size()));
    at += 4 * static_cast<i64>(rowhead.size());
    partner_rows(lay, C, N, n, Cg);
    block.resize(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    out.resize(static_cast<std::size_t>(i64{lay.mB} * n));
    for (int f = 0; f < comps * (lay.offA[lay.g + 1] - lay.offA[lay.g]); ++f) {
      if (!block.empty())
        rec_read(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      value_at += static_cast<i64>(block.size());
      // The block (row-major mA x mB) is the column-major mB x mA matrix.
      if (!out.empty()) {
        if (lay.mA > 0)
          mat_mult_blocked(block.data(), Cg.data(), out.data(), lay.mB, lay.mA, n, 1.0, 0.0, 1, 1,
                           1);
        else
          std::fill(out.begin(), out.end(), 0.0);
        rec_write(out_rec, at, out.data(), 8 * static_cast<i64>(out.size()));
      }
      at += 8 * static_cast<i64>(out.size());
    }
  }
}

void ri_exchange_matrix(const char* K_rec, const char* half_rec, const char* Vinv_rec, int n,
                        int accumulate) {
  half_batches h(half_rec, n, "the density-fitted exchange matrix");
  const std::vector<double> V = inverse_metric(Vinv_rec, h.M);
  std::vector<double> Kp(static_cast<std::size_t>(i64{h.N} * h.L), 0.0),
      Y(static_cast<std::size_t>(i64{h.M} * h.L)), Z(static_cast<std::size_t>(i64{h.M} * h.N));
  h.each_column([&](int i) { exchange_column(h, V, i, Kp, Y, Z); });
  std::vector<double> K = pack_rows(h, Kp);
  write_result(K_rec, K, accumulate);
}

void ri_exchange_matrix_uhf(const char* K1_rec, const char* K2_rec, const char* half_rec,
                            const char* Vinv_rec, int n, int nsub, int accumulate) {
  half_batches h(half_rec, n, "the density-fitted exchange matrices of both spins");
  const std::vector<double> V = inverse_metric(Vinv_rec, h.M);
  std::vector<double> Kp1(static_cast<std::size_t>(i64{h.N} * h.L), 0.0), Kp2(Kp1),
      Y(static_cast<std::size_t>(i64{h.M} * h.L)), Z(static_cast<std::size_t>(i64{h.M} * h.N));
  h.each_column([&](int i) { exchange_column(h, V, i, i < nsub ? Kp2 : Kp1, Y, Z); });
  std::vector<double> K1 = pack_rows(h, Kp1), K2 = pack_rows(h, Kp2);
  if (run_state.master)
    for (std::size_t k = 0; k < K1.size(); ++k) K1[k] += K2[k];
  write_result(K1_rec, K1, accumulate);
  write_result(K2_rec, K2, accumulate);
}

void ri_exchange_matrix_screened(const char* K_rec, const char* screened_rec, const char* Vinv_rec,
                                 int n) {
  half_batches h(screened_rec, n, "the screened density-fitted exchange matrix", true);
  const std::vector<double> V = inverse_metric(Vinv_rec, h.M);
  std::vector<double> Kp(static_cast<std::size_t>(i64{h.N} * h.L), 0.0),
      Y(static_cast<std::size_t>(i64{h.M} * h.L)), Z(static_cast<std::size_t>(i64{h.M} * h.N));
  h.each_column([&](int i) { exchange_column(h, V, i, Kp, Y, Z); });
  std::vector<double> K = pack_rows(h, Kp);
  write_result(K_rec, K, 0);
}

namespace {

// Column j of the marks (count entries each) as positions 0, 1, ... of the
// marked entries (-1 elsewhere) and the list of the marked entries, closed
// by -1 when shorter than count.
void significance_tables(const std::vector<i32>& marks, int count, int n, i32* pos, i32* list) {
  for (int j = 0; j < n; ++j) {
    int next = 0;
    for (int k = 0; k < count; ++k) {
      const i64 e = k + i64{count} * j;
      pos[e] = marks[e] != 0 ? next : -1;
      if (marks[e] != 0) list[next++ + i64{count} * j] = k;
    }
    for (int k = next; k < count; ++k) list[k + i64{count} * j] = -1;
  }
}

void sum_ints_onto_master(std::vector<i32>& v) {
  if (!v.empty()) message(v.data(), static_cast<int>(v.size()), MSG_INT, 0, '+');
}

} // namespace

void ri_transform_first_index_screened(const char* out_rec, const char* layout_rec,
                                       const char* value_rec, const char* coef_rec, int c0, int n,
                                       double threshold, int comps) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N(), M = lay.M(), nS = lay.nS, nSf = lay.nSf;
  const i64 L = lay.row_functions();
  const std::vector<double> C = coefficient_columns(coef_rec, N, c0, n);
  const i64 head = lay.header_ints(), tables = 2 * i64{n} * (nS + nSf);
  rec_alloc(out_rec, 8 * (tables + head + (i64{n} + nSf + 2) * L + i64{M} * n * L * comps));
  std::vector<i32> h(static_cast<std::size_t>(head));
  rec_read(layout_rec, 0, h.data(), 4 * head);
  rec_write(out_rec, 0, h.data(), 4 * head);
  // Marks: Kmo(k, j) for fit shell k, Kno(s, j) for row shell s.
  std::vector<i32> Kmo(static_cast<std::size_t>(i64{nSf} * n), 0),
      Kno(static_cast<std::size_t>(i64{nS} * n), 0), tab(static_cast<std::size_t>(tables), 0);
  if (tables > 0) rec_write(out_rec, 4 * head, tab.data(), 4 * tables);
  i64 at = 4 * (head + tables), value_at = 0;
  std::vector<double> block, Cg, out;
  std::vector<i32> rowhead(static_cast<std::size_t>(nSf + 1)), kept(static_cast<std::size_t>(n + 1));
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    rowhead[0] = lay.tB;
    std::copy(lay.listB.begin(), lay.listB.begin() + nSf, rowhead.begin() + 1);
    rec_write(out_rec, at, rowhead.data(), 4 * static_cast<i64>(rowhead.size()));
    at += 4 * static_cast<i64>(rowhead.size());
    partner_rows(lay, C, N, n, Cg);
    // All blocks of the row (NB x n each) together, so that a column is
    // kept or dropped for the whole row.
    const int nblocks = comps * (lay.offA[lay.g + 1] - lay.offA[lay.g]);
    const i64 bs = i64{lay.mB} * n;
    block.resize(static_cast<std::size_t>(i64{lay.mA} * lay.mB));
    out.assign(static_cast<std::size_t>(bs * nblocks), 0.0);
    for (int f = 0; f < nblocks; ++f) {
      if (!block.empty())
        rec_read(value_rec, 8 * value_at, block.data(), 8 * static_cast<i64>(block.size()));
      value_at += static_cast<i64>(block.size());
      if (bs > 0 && lay.mA > 0)
        mat_mult_blocked(block.data(), Cg.data(), out.data() + f * bs, lay.mB, lay.mA, n, 1.0,
                         0.0, 1, 1, 1);
    }
    ri_drop_small_columns(out.data(), kept.data() + 1, lay.mB, n, nblocks, threshold);
    const int K = kept[0];
    for (int c = 0; c < K; ++c) {
      const int j = kept[1 + c];
      Kno[lay.g + i64{nS} * j] = 1;
      for (int f = 0; f < nblocks; ++f) {
        const double* col = out.data() + i64{f} * lay.mB * K + i64{lay.mB} * c;
        int p = 0;
        for (int s = 0; s < lay.tB; ++s) {
          const int k = lay.listB[s];
          double big = 0.0;
          for (int P = lay.offB[k]; P < lay.offB[k + 1]; ++P, ++p) big = std::max(big, std::fabs(col[p]));
          if (!(big < threshold)) Kmo[k + i64{nSf} * j] = 1;
        }
      }
    }
    rec_write(out_rec, at, kept.data(), 4 * static_cast<i64>(kept.size()));
    at += 4 * static_cast<i64>(kept.size());
    const i64 kept_doubles = i64{lay.mB} * K * nblocks;
    if (kept_doubles > 0) rec_write(out_rec, at, out.data(), 8 * kept_doubles);
    at += 8 * kept_doubles;
  }
  // The tables from the marks of all processes, printed by the master and
  // written into every process's record: "Kmo", "mmo", "Kno", "nno".
  sum_ints_onto_master(Kmo);
  sum_ints_onto_master(Kno);
  i32* kmo = tab.data();
  i32* mmo = kmo + i64{n} * nSf;
  i32* kno = mmo + i64{n} * nSf;
  i32* nno = kno + i64{n} * nS;
  if (run_state.master) {
    significance_tables(Kmo, nSf, n, kmo, mmo);
    significance_tables(Kno, nS, n, kno, nno);
    const std::pair<const char*, const i32*> printed[] = {
        {"Kmo", kmo}, {"Kno", kno}, {"mmo", mmo}, {"nno", nno}};
    for (const auto& [name, t] : printed) {
      std::printf("%s:\n", name);
      if (n > 0) out_print_int_matrix(t, t == kmo || t == mmo ? nSf : nS, n, 0);
    }
    std::fflush(stdout);
  }
  if (tables > 0) {
    message(tab.data(), static_cast<int>(tables), MSG_INT, 0, 'b');
    rec_write(out_rec, 4 * head, tab.data(), 4 * tables);
  }
}

namespace {

// Orbital rows of the local functions (L x a) from the a columns from c0 of
// the coefficient record.
std::vector<double> local_orbital_rows(const half_batches& h, const char* orb_rec, int a,
                                       int c0 = 0) {
  const std::vector<double> Co = coefficient_columns(orb_rec, h.N, c0, a);
  std::vector<double> Cl(static_cast<std::size_t>(h.L * a));
  for (i64 l = 0; l < h.L; ++l)
    for (int j = 0; j < a; ++j) Cl[l + h.L * j] = Co[h.global[l] + i64{h.N} * j];
  return Cl;
}

// R (L x a) -= X_i^T V^-1 T, T = X_i Cl summed over the processes, for the
// loaded column i; T and U are Nfit x a work arrays.
void orbital_exchange_column(const half_batches& h, const std::vector<double>& V,
                             const std::vector<double>& Cl, int i, int a, std::vector<double>& T,
                             std::vector<double>& U, std::vector<double>& R) {
  const int M = h.M, L = static_cast<int>(h.L);
  if (L > 0 && a > 0)
    mat_mult_blocked(h.column(i), Cl.data(), T.data(), M, L, a, 1.0, 0.0, 1, 1, 1);
  else
    std::fill(T.begin(), T.end(), 0.0);
  sum_onto_master_ri_half3(T);
  broadcast_ri_half3(T);
  if (a > 0) mat_mult_blocked(V.data(), T.data(), U.data(), M, M, a, 1.0, 0.0, 0, 1, 1);
  if (L > 0 && a > 0)
    mat_mult_blocked(h.column(i), U.data(), R.data(), L, M, a, -1.0, 1.0, -1, 1, 1);
}

// The dense Nbf x a output from R (L x a), summed onto the master.
std::vector<double> orbital_rows_out(const half_batches& h, const std::vector<double>& R, int a) {
  std::vector<double> out(static_cast<std::size_t>(i64{h.N} * a), 0.0);
  for (i64 l = 0; l < h.L; ++l)
    for (int j = 0; j < a; ++j) out[h.global[l] + i64{h.N} * j] = R[l + h.L * j];
  sum_onto_master_ri_half3(out);
  return out;
}

} // namespace

void ri_exchange_from_orbitals(const char* out_rec, const char* orb_rec, const char* half_rec,
                               const char* Vinv_rec, int a, int n, int accumulate) {
  half_batches h(half_rec, n, "the density-fitted exchange of the orbitals");
  const std::vector<double> V = inverse_metric(Vinv_rec, h.M);
  const std::vector<double> Cl = local_orbital_rows(h, orb_rec, a);
  std::vector<double> T(static_cast<std::size_t>(i64{h.M} * a)), U(T.size()),
      R(static_cast<std::size_t>(h.L * a), 0.0);
  h.each_column([&](int i) { orbital_exchange_column(h, V, Cl, i, a, T, U, R); });
  std::vector<double> out = orbital_rows_out(h, R, a);
  write_result(out_rec, out, accumulate);
}

void ri_drop_small_columns(double* blocks, int* kept, int r, int n, int b, double threshold) {
  int K = 0;
  for (int j = 0; j < n; ++j) {
    double big = 0.0;
    for (int k = 0; k < b; ++k)
      for (int x = 0; x < r; ++x)
        big = std::max(big, std::fabs(blocks[i64{k} * r * n + x + i64{r} * j]));
    if (!(big < threshold)) kept[K++] = j;
  }
  kept[-1] = K;
  if (K == 0) return;
  // In place: the packed block k starts at k r K <= its old start k r n.
  for (int k = 0; k < b; ++k)
    for (int c = 0; c < K; ++c) {
      const double* src = blocks + i64{k} * r * n + i64{r} * kept[c];
      double* dst = blocks + i64{k} * r * K + i64{r} * c;
      if (dst != src) std::copy(src, src + r, dst);
    }
}

namespace {

// Slices held by process p of N dealt cyclically.
i64 slices_held(int N, int p) {
  return (i64{run_state.nproc} + N - 1 - p) / run_state.nproc;
}

} // namespace

void ri_transform_second_index(const char* out_rec, const char* half_rec, const char* coef_rec,
                               int c0, int ni, int m) {
  half_batches h(half_rec, ni, "the orbital transformation of the fitted three-index integrals");
  const int M = h.M;
  rec_alloc(out_rec, 8 * std::max<i64>(1, i64{M} * m * slices_held(ni, run_state.rank)));
  const std::vector<double> Cl = local_orbital_rows(h, coef_rec, m, c0);
  const int L = static_cast<int>(h.L);
  std::vector<double> S(static_cast<std::size_t>(i64{M} * m));
  h.each_column([&](int i) {
    if (L > 0 && m > 0)
      mat_mult_blocked(h.column(i), Cl.data(), S.data(), M, L, m, 1.0, 0.0, 1, 1, 1);
    else
      std::fill(S.begin(), S.end(), 0.0);
    const int owner = i % run_state.nproc;
    for (i64 s0 = 0; s0 < static_cast<i64>(S.size()); s0 += i64{1} << 28)
      message(S.data() + s0, static_cast<int>(std::min<i64>(i64{1} << 28, S.size() - s0)),
              MSG_DOUBLE, owner, '+');
    if (run_state.rank == owner && !S.empty())
      rec_write(out_rec, 8 * (i / run_state.nproc) * i64{M} * m, S.data(),
                8 * static_cast<i64>(S.size()));
  });
}

void ri_back_transform_first_index(const char* half_rec, const char* layout_rec,
                                   const char* value_rec, const char* coef_rec, int c0, int n,
                                   int accumulate) {
  ri_sparse3_layout lay(layout_rec);
  const int N = lay.N();
  const std::vector<double> C = coefficient_columns(coef_rec, N, c0, n);
  i64 at = 4 * lay.header_ints(), value_at = 0;
  std::vector<i32> head(static_cast<std::size_t>(lay.nSf + 1));
  std::vector<double> in, G, out, old;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout_rec, r);
    rec_read(half_rec, at, head.data(), 4 * static_cast<i64>(head.size()));
    at += 4 * static_cast<i64>(head.size());
    // G (n x NA): G(j, k) = C(k, c0 + j) over the listed partner functions.
    G.assign(static_cast<std::size_t>(i64{n} * lay.mA), 0.0);
    int q = 0;
    for (int s = 0; s < lay.tA; ++s)
      for (int k = lay.offA[lay.listA[s]]; k < lay.offA[lay.listA[s] + 1]; ++k, ++q)
        for (int j = 0; j < n; ++j) G[j + i64{n} * q] = C[k + i64{N} * j];
    in.resize(static_cast<std::size_t>(i64{lay.mB} * n));
    out.resize(static_cast<std::size_t>(i64{lay.mB} * lay.mA));
    for (int f = lay.offA[lay.g]; f < lay.offA[lay.g + 1]; ++f) {
      if (!in.empty()) rec_read(half_rec, at, in.data(), 8 * static_cast<i64>(in.size()));
      at += 8 * static_cast<i64>(in.size());
      if (out.empty()) continue;
      if (n > 0)
        mat_mult_blocked(in.data(), G.data(), out.data(), lay.mB, n, lay.mA, 1.0, 0.0, 1, 1, 1);
      else
        std::fill(out.begin(), out.end(), 0.0);
      if (accumulate) {
        old.resize(out.size());
        rec_read(value_rec, 8 * value_at, old.data(), 8 * static_cast<i64>(old.size()));
        for (std::size_t k = 0; k < out.size(); ++k) out[k] += old[k];
      }
      rec_write(value_rec, 8 * value_at, out.data(), 8 * static_cast<i64>(out.size()));
      value_at += static_cast<i64>(out.size());
    }
  }
}

void ri_back_transform_second_index(const char* in_rec, const char* out_rec,
                                    const char* template_rec, const char* coef_rec, int c0, int ni,
                                    int m, int accumulate) {
  const char* tmpl = accumulate ? out_rec : template_rec;
  const bool separate = std::string_view(tmpl) != std::string_view(out_rec);
  ri_sparse3_layout h(tmpl);
  const int M = h.M(), N = h.N();
  const i64 L = h.row_functions(), head = h.header_ints();
  if (separate) {
    rec_alloc(out_rec, 8 * (head + L * (h.nSf + 1) + i64{M} * ni * L));
    std::vector<i32> hd(static_cast<std::size_t>(head));
    rec_read(tmpl, 0, hd.data(), 4 * head);
    rec_write(out_rec, 0, hd.data(), 4 * head);
  }
  const std::vector<double> C = coefficient_columns(coef_rec, N, c0, m);
  // Global functions of the local rows and G (m x L).
  const std::vector<int> global = local_functions(h);
  std::vector<double> G(static_cast<std::size_t>(i64{m} * L));
  for (i64 l = 0; l < L; ++l)
    for (int j = 0; j < m; ++j) G[j + i64{m} * l] = C[global[l] + i64{N} * j];
  // Batches of Y_i = slice_i G (M x L), the slices broadcast from their
  // owners; one pass over the output rows per batch.
  const int nb = mem_batch_count(i64{M} * L, ni, "the back transformation of the fitted three-index integrals");
  const MemDoubles Y(i64{nb} * M * L);
  std::vector<double> slice(static_cast<std::size_t>(i64{M} * m));
  std::vector<i32> rowhead(static_cast<std::size_t>(h.nSf + 1));
  std::vector<double> block;
  // One pass at least, so that the row heads are written when n_i is 0.
  for (int i0 = 0; i0 == 0 || i0 < ni; i0 += nb) {
    const int count = std::max(0, std::min(nb, ni - i0));
    for (int i = i0; i < i0 + count; ++i) {
      const int owner = i % run_state.nproc;
      if (run_state.rank == owner && !slice.empty())
        rec_read(in_rec, 8 * (i / run_state.nproc) * i64{M} * m, slice.data(),
                 8 * static_cast<i64>(slice.size()));
      for (i64 s0 = 0; s0 < static_cast<i64>(slice.size()); s0 += i64{1} << 28)
        message(slice.data() + s0,
                static_cast<int>(std::min<i64>(i64{1} << 28, slice.size() - s0)), MSG_DOUBLE,
                owner, 'b');
      double* y = Y.data() + i64{i - i0} * M * L;
      if (L > 0 && m > 0)
        mat_mult_blocked(slice.data(), G.data(), y, M, m, static_cast<int>(L), 1.0, 0.0, 1, 1, 1);
      else
        std::fill_n(y, i64{M} * L, 0.0);
    }
    // The first pass without the flag starts every block from zeros (all
    // n_i columns); the others add the batch's columns to what is stored.
    const bool add = accumulate != 0 || i0 > 0;
    i64 at_t = 4 * head, at_o = 4 * head, l = 0;
    for (int r = 0; r < h.nRows; ++r) {
      rec_read(tmpl, at_t, rowhead.data(), 4 * static_cast<i64>(rowhead.size()));
      at_t += 4 * static_cast<i64>(rowhead.size());
      if (separate && i0 == 0)
        rec_write(out_rec, at_o, rowhead.data(), 4 * static_cast<i64>(rowhead.size()));
      at_o += 4 * static_cast<i64>(rowhead.size());
      h.tB = rowhead[0];
      std::copy(rowhead.begin() + 1, rowhead.end(), h.listB.begin());
      h.tA = 0;
      h.count_functions();
      const int NB = h.mB;
      // Columns i0 ... of the block: the batch's (adding) or all n_i (the
      // first pass, i0 = 0).
      block.resize(static_cast<std::size_t>(i64{NB} * (add ? count : ni)));
      const i64 part = 8 * i64{NB} * i0;
      for (int f = h.offA[h.rowShell[r]]; f < h.offA[h.rowShell[r] + 1]; ++f, ++l) {
        // In place, the template's rows follow the blocks being rewritten.
        at_t += 8 * i64{NB} * ni;
        if (add && !block.empty())
          rec_read(out_rec, at_o + part, block.data(), 8 * static_cast<i64>(block.size()));
        else
          std::fill(block.begin(), block.end(), 0.0);
        for (int b = 0; b < count; ++b) {
          const double* y = Y.data() + (i64{b} * L + l) * M;
          int q = 0;
          for (int s = 0; s < h.tB; ++s)
            for (int P = h.offB[h.listB[s]]; P < h.offB[h.listB[s] + 1]; ++P)
              block[q++ + i64{NB} * b] += y[P];
        }
        if (!block.empty())
          rec_write(out_rec, at_o + part, block.data(), 8 * static_cast<i64>(block.size()));
        at_o += 8 * i64{NB} * ni;
      }
    }
  }
}

void ri_dist_metric_multiply(const char* out_rec, const char* in_rec, const char* metric_rec, int K,
                             int m, int N) {
  const i64 np = tri_ri_half3(K), held = slices_held(N, run_state.rank);
  if (std::string_view(out_rec) != std::string_view(in_rec))
    rec_alloc(out_rec, 8 * std::max<i64>(1, i64{K} * m * held));
  std::vector<double> V(static_cast<std::size_t>(np));
  if (run_state.master && np > 0) rec_read(metric_rec, 8 * np, V.data(), 8 * np);
  broadcast_ri_half3(V);
  std::vector<double> x(static_cast<std::size_t>(i64{K} * m)), y(x.size());
  for (i64 s = 0; s < held; ++s) {
    if (x.empty()) break;
    rec_read(in_rec, 8 * s * i64{K} * m, x.data(), 8 * static_cast<i64>(x.size()));
    mat_mult_blocked(V.data(), x.data(), y.data(), K, K, m, 1.0, 0.0, 0, 1, 1);
    rec_write(out_rec, 8 * s * i64{K} * m, y.data(), 8 * static_cast<i64>(y.size()));
  }
}

void ri_rec_packed_rank_update(const char* D_rec, const char* vec_rec, int n, int k, double alpha,
                               double beta) {
  if (!run_state.master) return;
  if (k != 1 && k != 2) run_abort();
  const i64 np = tri_ri_half3(n);
  std::vector<double> D(static_cast<std::size_t>(np), 0.0), v(static_cast<std::size_t>(i64{k} * n));
  if (beta != 0.0) {
    rec_read(D_rec, 0, D.data(), 8 * np);
    for (double& d : D) d *= beta;
  }
  if (!v.empty()) rec_read(vec_rec, 0, v.data(), 8 * static_cast<i64>(v.size()));
  const double* x = v.data();
  const double* y = k == 2 ? v.data() + n : x;
  const double a = k == 2 ? 0.5 * alpha : alpha;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c)
      D[tri_ri_half3(r) + c] += k == 2 ? a * (x[r] * y[c] + y[r] * x[c]) : a * x[r] * x[c];
  rec_write(D_rec, 0, D.data(), 8 * np);
}

void ri_exchange_from_orbitals_uhf(record_name<double> out1_rec, record_name<double> out2_rec, record_name<double> orb_rec,
                                   record_name<mixed_layout> half_rec, record_name<double> Vinv_rec, int a, int nsub) {
  half_batches h(half_rec, a, "the density-fitted exchange of the orbitals of both spins");
  const std::vector<double> V = inverse_metric(Vinv_rec, h.M);
  const std::vector<double> Cl = local_orbital_rows(h, orb_rec, a);
  std::vector<double> T(static_cast<std::size_t>(i64{h.M} * a)), U(T.size()),
      R1(static_cast<std::size_t>(h.L * a), 0.0), R2(R1);
  h.each_column([&](int i) { orbital_exchange_column(h, V, Cl, i, a, T, U, i < nsub ? R2 : R1); });
  std::vector<double> o1 = orbital_rows_out(h, R1, a), o2 = orbital_rows_out(h, R2, a);
  if (!run_state.master) return;
  for (std::size_t k = 0; k < o1.size(); ++k) o1[k] += o2[k];
  if (!o1.empty()) rec_write(out1_rec, 0, o1.data(), 8 * static_cast<i64>(o1.size()));
  if (nsub > 0) rec_write(out2_rec, 0, o2.data(), 8 * i64{h.N} * nsub);
}

namespace {

// Output slices held here: slice i = sum of blocks A_k^T Y_i (each K x wa
// against K x wy, block k at k wa wy), over nblocks of the first input.
void write_block_slices(const char* out_rec, const double* X, const double* Y, int K, int nblocks,
                        int wa, int nslices, int wy) {
  const i64 bs = i64{wa} * wy, slice = nblocks * bs;
  std::vector<double> out(static_cast<std::size_t>(slice));
  for (int i = run_state.rank; i < nslices; i += run_state.nproc) {
    for (int k = 0; k < nblocks; ++k)
      if (K > 0 && bs > 0)
        mat_mult_blocked(X + i64{k} * K * wa, Y + i64{i} * K * wy, out.data() + k * bs, wa, K, wy,
                         1.0, 0.0, -1, 1, 1);
    if (slice > 0) rec_write(out_rec, 8 * (i / run_state.nproc) * slice, out.data(), 8 * slice);
  }
}

// All count slices (size each) of a distributed record, on every process.
std::vector<double> gather_slices(const char* rec, int count, i64 size) {
  std::vector<double> all(static_cast<std::size_t>(count * size));
  for (int i = 0; i < count; ++i) {
    const int owner = i % run_state.nproc;
    double* s = all.data() + i64{i} * size;
    if (run_state.rank == owner && size > 0)
      rec_read(rec, 8 * (i / run_state.nproc) * size, s, 8 * size);
    for (i64 k = 0; k < size; k += i64{1} << 28)
      message(s + k, static_cast<int>(std::min<i64>(i64{1} << 28, size - k)), MSG_DOUBLE, owner,
              'b');
  }
  return all;
}

} // namespace

void ri_pair_blocks_self(const char* out_rec, const char* in_rec, int K, int count, int b) {
  ri_pair_blocks_self(out_rec, gather_slices(in_rec, count, i64{K} * b).data(), K, count, b);
}

void ri_pair_blocks_self(const char* out_rec, const double* X, int K, int count, int b) {
  write_block_slices(out_rec, X, X, K, count, b, count, b);
}

void ri_pair_blocks_symmetric(const char* out_rec, const char* in_rec, int K, int n) {
  ri_pair_blocks_symmetric(out_rec, gather_slices(in_rec, n, i64{K} * n).data(), K, n);
}

namespace {

// The symmetric pairs of n slices X_c of K x n (column d of X_c equal to
// column c of X_d): column d of block c (d >= c) packed at K (first[c] + d -
// c), so that the pairs of one block lie together.
struct packed_pairs {
  int K, n;
  std::vector<i64> first;
  std::vector<double> X;

  packed_pairs(const double* x, int K_, int n_)
      : K(K_), n(n_), first(static_cast<std::size_t>(n_) + 1, 0) {
    for (int c = 0; c < n; ++c) first[std::size_t(c) + 1] = first[std::size_t(c)] + (n - c);
    X.resize(static_cast<std::size_t>(i64{K} * count()));
    for (int c = 0; c < n; ++c)
      std::copy(x + (i64{c} * n + c) * K, x + (i64{c} + 1) * n * K,
                X.begin() + first[std::size_t(c)] * K);
  }
  i64 count() const { return first[std::size_t(n)]; }
  i64 at(int d, int c) const {
    return d >= c ? first[std::size_t(c)] + d - c : first[std::size_t(d)] + c - d;
  }
  const double* column(int d, int c) const { return X.data() + K * at(d, c); }

  // P(pair (d, c), q) = sum over the K rows of X_c(., d) Y(., q), q < nq.
  void times(const double* Y, int nq, std::vector<double>& P) const {
    const i64 np = count();
    if (K > 0 && np > 0 && nq > 0)
      mat_mult_blocked(X.data(), Y, P.data(), static_cast<int>(np), K, nq, 1.0, 0.0, -1, 1, 1);
    else
      std::fill(P.begin(), P.end(), 0.0);
  }
  // Column q of P as the n x n block of every c: o_c[d + n q] for o_c = o + c nn.
  void scatter(const double* p, double* o, i64 nn) const {
    for (int c = 0; c < n; ++c, o += nn) {
      for (int d = 0; d < c; ++d) o[d] = p[first[std::size_t(d)] + c - d];
      std::copy(p + first[std::size_t(c)], p + first[std::size_t(c) + 1], o + c);
    }
  }
};

} // namespace

void ri_pair_blocks_symmetric(const char* out_rec, const double* X, int K, int n) {
  // Both operands of every product are taken from the pairs d >= c, so that
  // the result has the symmetries of the four-index integrals exactly.
  const packed_pairs pp(X, K, n);
  const i64 np = pp.count(), nn = i64{n} * n, slice = nn * n;
  // Slice i, column b < i equals slice b, column i ((d c|b i) = (d c|i b)):
  // copied from slice b when this process holds it (every earlier slice on
  // one process, half the products), multiplied otherwise.
  const auto copied = [&](int b, int i) { return b < i && b % run_state.nproc == run_state.rank; };
  std::vector<double> P(static_cast<std::size_t>(np * n)), Y(static_cast<std::size_t>(i64{K} * n)),
      out(static_cast<std::size_t>(slice));
  std::vector<int> column(static_cast<std::size_t>(n));
  for (int i = run_state.rank; i < n; i += run_state.nproc) {
    int nq = 0;
    for (int b = 0; b < n; ++b) {
      if (copied(b, i)) continue;
      column[std::size_t(b)] = nq;
      if (K > 0) std::copy(pp.column(b, i), pp.column(b, i) + K, Y.begin() + i64{K} * nq);
      ++nq;
    }
    pp.times(Y.data(), nq, P);
    // Block c of slice i at d + n b.
    for (int b = 0; b < n; ++b) {
      if (!copied(b, i)) {
        pp.scatter(P.data() + i64{column[std::size_t(b)]} * np, out.data() + i64{b} * n, nn);
        continue;
      }
      // Column i of every block of slice b, written before.
      const i64 at = 8 * (b / run_state.nproc) * slice;
      const void* v = rec_view(out_rec, at, 8 * slice);
      for (int c = 0; c < n; ++c) {
        double* o = out.data() + i64{c} * nn + i64{b} * n;
        const i64 from = 8 * (i64{c} * nn + i64{i} * n);
        if (v)
          std::memcpy(o, static_cast<const char*>(v) + from, 8 * i64{n});
        else
          rec_read(out_rec, at + from, o, 8 * i64{n});
      }
    }
    if (slice > 0) rec_write(out_rec, 8 * (i / run_state.nproc) * slice, out.data(), 8 * slice);
  }
}

void ri_pair_blocks_cross_symmetric(const char* out_rec, const double* X, const double* Y, int K,
                                    int count, int n) {
  // (c b|a i) = (b c|a i): one product over the pairs c >= b per slice.
  const packed_pairs pp(X, K, n);
  const i64 np = pp.count(), nn = i64{n} * n, slice = nn * n;
  std::vector<double> P(static_cast<std::size_t>(np * n)), out(static_cast<std::size_t>(slice));
  for (int i = run_state.rank; i < count; i += run_state.nproc) {
    pp.times(Y + i64{i} * K * n, n, P);
    // Block b of slice i at c + n a.
    for (int a = 0; a < n; ++a) pp.scatter(P.data() + i64{a} * np, out.data() + i64{a} * n, nn);
    if (slice > 0) rec_write(out_rec, 8 * (i / run_state.nproc) * slice, out.data(), 8 * slice);
  }
}

void ri_pair_blocks_cross(const char* out_rec, const char* x_rec, const char* y_rec, int K,
                          int count, int n) {
  const std::vector<double> X = gather_slices(x_rec, n, i64{K} * n);
  const std::vector<double> Y = gather_slices(y_rec, count, i64{K} * n);
  ri_pair_blocks_cross(out_rec, X.data(), Y.data(), K, count, n);
}

void ri_pair_blocks_cross(const char* out_rec, const double* X, const double* Y, int K, int count,
                          int n) {
  write_block_slices(out_rec, X, Y, K, n, n, count, n);
}

void ri_pair_blocks_mixed(const char* out_rec, const char* x_rec, const char* y_rec, int K, int n,
                          int b) {
  const std::vector<double> X = gather_slices(x_rec, n, i64{K} * b);
  const std::vector<double> Y = gather_slices(y_rec, n, i64{K} * n);
  ri_pair_blocks_mixed(out_rec, X.data(), Y.data(), K, n, b);
}

void ri_pair_blocks_mixed(const char* out_rec, const double* X, const double* Y, int K, int n,
                          int b) {
  write_block_slices(out_rec, X, Y, K, n, b, n, n);
}

void ri_pair_blocks_stacked(const char* out_rec, const char* x_rec, const char* y_rec, int K,
                            int count, int n) {
  const std::vector<double> X = gather_slices(x_rec, n, i64{K} * n);
  const std::vector<double> Y = gather_slices(y_rec, count, i64{K} * count);
  ri_pair_blocks_stacked(out_rec, X.data(), Y.data(), K, count, n);
}

void ri_pair_blocks_stacked(const char* out_rec, const double* X, const double* Y, int K, int count,
                            int n) {
  // The n slices side by side are one K x n^2 matrix (column-major).
  write_block_slices(out_rec, X, Y, K, 1, n * n, count, count);
}

} // namespace talvero
