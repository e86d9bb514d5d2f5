// Helpers of the local-fit writer tests: lists from the program's own
// estimates, a reader of the stored index / values records of this process,
// and a check of the half-transformation and back-contraction against dense
// sums of an independent three-centre reference over the stored lists.
#pragma once

#include "integrals/local_fit/local_fit_halftrans.hpp"
#include "integrals/local_fit/local_fit_writers.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "local_fit_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace talvero::test {

using Writer = void (*)(const char*, const char*, const basis_rec*, const basis_rec*, const int*,
                        const int*, double, std::int64_t*, std::int64_t*, int);
// The entries share one signature and argument order, so a test can loop over them and expect the
// same index record and nearly equal values from each. Reordering the table changes only which
// engine a loop index names.
inline const Writer kWriters[3] = {int2e_fit3c_store_lblock, int2e_fit3c_store_atom,
                                   int2e_fit3c_store_atomtriple};

// Input shared by the writers and the half-transform drivers. Krr holds natom entries per atom:
// its partner atoms, closed by -1 unless the row is full. Kpr gives the process each atom's row is
// dealt to, or -1 for an atom without partners. With three atoms, a Krr row 0, 1, -1 means that
// the atom pairs with atoms 0 and 1.
struct LocalFitSetup {
  std::vector<int> Kpr, Krr;
  // Entry p belongs to process p and entry nproc is the total. The list routine fills only the
  // per-process predictions; the totals are there after a writer has run.
  std::vector<std::int64_t> integrals, blocks; // nproc + 1
};

// Estimates, lists and dealing as the RI set-up forms them. Collective.
inline LocalFitSetup local_fit_setup_lists(const FitSystem& sys, double thr) {
  const basis_rec* ob = sys.orbital;
  const int nS = ob->nshell, natom = ob->natom;
  // Packed lower triangle over shell pairs, with pair (s, u), s >= u, at s(s+1)/2 + u. Four shells
  // give 10 entries.
  std::vector<double> E(static_cast<std::size_t>(nS) * (nS + 1) / 2, 0.0);
  // Every process must make this call, but only the master hands over a buffer, so E stays zero on
  // the others.
  gint_schwarz_estimates(ob, run_state.master ? E.data() : nullptr, thr);
  LocalFitSetup s;
  s.Kpr.assign(natom, 0);
  s.Krr.assign(static_cast<std::size_t>(natom) * natom, 0);
  s.integrals.assign(run_state.nproc + 1, 0);
  s.blocks.assign(run_state.nproc + 1, 0);
  int2e_sparsity_lists(E.data(), ob->shell_first, ob->atom_first_shell, s.Krr.data(), s.Kpr.data(),
                       s.blocks.data(), thr, s.integrals.data(), nS, natom);
  return s;
}

// One decoded row of the index record: an orbital shell with the orbital shells and fit shells
// kept for it. Its values form a full block over both lists, so a position follows from the lists
// alone.
struct StoredRow {
  int shell = 0;
  std::vector<int> listA, listB;
  std::size_t at = 0; // first value in StoredRecords::values
};
// The raw index record is kept beside the decoded rows so that tests can compare the records of
// two engines entry by entry.
struct StoredRecords {
  std::vector<std::int32_t> index;
  std::vector<double> values;
  std::vector<StoredRow> rows;
};

// This process's records, the values trimmed to what the rows hold.
inline StoredRecords read_stored(const FitSystem& sys, const char* values, const char* index) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nS = ob->nshell, nF = fb->nshell;
  StoredRecords r;
  std::int32_t t = 0;
  // The index record opens with head 32-bit integers. The last nS of them name the shell of each
  // row, and the row count stands just before those. With nS = 4 and nF = 6, head is 19, the count
  // is integer 14 (byte 56) and the shells are integers 15 to 18.
  const std::int64_t head = 2 * static_cast<std::int64_t>(nS) + nF + 5;
  // The count has to be read first, because the length of the record depends on it.
  rec_read(index, 4 * (head - nS - 1), &t, 4);
  r.index.resize(static_cast<std::size_t>(head + static_cast<std::int64_t>(t) * (nS + nF + 2)));
  rec_read(index, 0, r.index.data(), 4 * static_cast<std::int64_t>(r.index.size()));
  std::size_t n = 0;
  for (int q = 0; q < t; ++q) {
    // Each row takes a fixed nS + nF + 2 integers however short its lists are: a count, room for
    // nS orbital shells, a second count, room for nF fit shells. With nS = 4 and nF = 6 the stride
    // is 12 and the second count is e[5].
    const std::int32_t* e = r.index.data() + head + static_cast<std::int64_t>(q) * (nS + nF + 2);
    StoredRow row;
    row.shell = r.index[head - nS + q];
    row.listA.assign(e + 1, e + 1 + e[0]);
    row.listB.assign(e + nS + 2, e + nS + 2 + e[nS + 1]);
    // Rows follow each other without gaps, so the running sum of block sizes is the start of this
    // row. A row of shell width 3 with 4 listed orbital functions and 10 fit functions moves the
    // next start on by 120.
    row.at = n;
    int TA = 0, TB = 0;
    for (int s : row.listA) TA += ob->shell_first[s + 1] - ob->shell_first[s];
    for (int Q : row.listB) TB += fb->shell_first[Q + 1] - fb->shell_first[Q];
    n += static_cast<std::size_t>(ob->shell_first[row.shell + 1] - ob->shell_first[row.shell]) *
         TA * TB;
    r.rows.push_back(row);
  }
  r.values.resize(n);
  // A process without rows has nothing to read and skips the values record.
  if (n > 0) rec_read(values, 0, r.values.data(), 8 * static_cast<std::int64_t>(n));
  return r;
}

// fn(a, b, P, value) for every stored value, in record order.
inline void for_each_stored(const FitSystem& sys, const StoredRecords& r,
                            const std::function<void(int, int, int, double)>& fn) {
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  for (const StoredRow& row : r.rows) {
    // The loop nest below is the storage order: a slowest, then b through listA, with P through
    // listB fastest. Changing the nest would pair values with the wrong indices.
    std::size_t v = row.at;
    for (int a = ob->shell_first[row.shell]; a < ob->shell_first[row.shell + 1]; ++a)
      for (int s : row.listA)
        for (int b = ob->shell_first[s]; b < ob->shell_first[s + 1]; ++b)
          for (int Q : row.listB)
            for (int P = fb->shell_first[Q]; P < fb->shell_first[Q + 1]; ++P) fn(a, b, P, r.values[v++]);
  }
}

// The figures are complete on the master only. Other processes return their own share of the
// half-transform errors and leave the back-contraction fields at their defaults.
struct HalfBackCheck {
  double half_error = 0.0;    // X against the dense sum over the listed b
  double full_error = 0.0;    // X against the sum over every b
  double back_error = 0.0;    // Y against the dense sum over the stored lists, relative
  double adjoint_error = 0.0; // |<X, X> - <Y, C>| / <X, X>
  bool outside_kept = true;   // result rows outside the batch untouched
};

// Collective: records, half-transform of orbitals k0 ... k0 + n_o - 1 of a
// random nbf x norb matrix, back-contraction of that record. T: the
// reference (P|ab) at (P nbf + a) nbf + b.
inline HalfBackCheck half_back_check(const FitSystem& sys, const LocalFitSetup& set,
                                     const std::vector<double>& T, double thr, int k0, int n_o,
                                     int norb) {
  using i64 = std::int64_t;
  const basis_rec* ob = sys.orbital;
  const basis_rec* fb = sys.fit;
  const int nbf = sys.nbf(), nS = ob->nshell, nF = fb->nshell;
  auto t = [&](int P, int a, int b) { return T[(static_cast<std::size_t>(P) * nbf + a) * nbf + b]; };
  // The writer updates its counts in place, so it gets copies and the caller's set stays usable
  // for further runs.
  std::vector<i64> integrals = set.integrals, blocks(set.blocks.size(), 0);
  int2e_fit3c_store_lblock(rec::VMNN, rec::IMNN, ob, fb, set.Kpr.data(), set.Krr.data(), thr,
                           integrals.data(), blocks.data(), 0);
  const StoredRecords st = read_stored(sys, rec::VMNN, rec::IMNN);
  // The stored integrals (checked against T elsewhere) over the lists.
  std::vector<double> Ts(T.size(), 0.0);
  for_each_stored(sys, st, [&](int a, int b, int P, double v) {
    Ts[(static_cast<std::size_t>(P) * nbf + a) * nbf + b] = v;
  });
  // Unlike t, this is zero for whatever the lists leave out and for rows held by other processes.
  auto ts = [&](int P, int a, int b) { return Ts[(static_cast<std::size_t>(P) * nbf + a) * nbf + b]; };
  // Built on every process from the same seed: the record is written by the master alone, yet each
  // process needs C for its own reference sums. Orbital k is the row starting at k nbf.
  const auto C = random_vec(static_cast<std::size_t>(nbf) * norb, 41u);
  // Marks result rows that must not be written. The value is exact in double precision, so it can
  // be tested with ==.
  const double sentinel = -123.0;
  if (run_state.master) {
    rec_alloc(rec::Ca, 8 * static_cast<i64>(C.size()));
    rec_write(rec::Ca, 0, C.data(), 8 * static_cast<i64>(C.size()));
    std::vector<double> fill(C.size(), sentinel);
    rec_alloc(rec::test::Yr, 8 * static_cast<i64>(fill.size()));
    rec_write(rec::test::Yr, 0, fill.data(), 8 * static_cast<i64>(fill.size()));
  }
  int2e_fit3c_half_transform(rec::test::Xh, rec::Ca, ob, fb, set.Kpr.data(), set.Krr.data(), thr, k0, n_o, 0);
  HalfBackCheck out;
  // Read the half-transformed record row by row.
  i64 at = 4 * (2 * static_cast<i64>(nS) + nF + 5);
  std::vector<double> Yref(static_cast<std::size_t>(nbf) * n_o, 0.0);
  double xx = 0.0;
  for (const StoredRow& row : st.rows) {
    std::vector<std::int32_t> lb(static_cast<std::size_t>(nF) + 1);
    rec_read(rec::test::Xh, at, lb.data(), 4 * static_cast<i64>(lb.size()));
    at += 4 * static_cast<i64>(lb.size());
    // A list mismatch also shifts all later offsets, so the error is set to a value that the later
    // maxima cannot hide.
    if (std::vector<int>(lb.begin() + 1, lb.begin() + 1 + lb[0]) != row.listB) out.half_error = 1e99;
    std::vector<int> fits;
    for (int Q : row.listB)
      for (int P = fb->shell_first[Q]; P < fb->shell_first[Q + 1]; ++P) fits.push_back(P);
    std::vector<int> orbs;
    for (int s : row.listA)
      for (int b = ob->shell_first[s]; b < ob->shell_first[s + 1]; ++b) orbs.push_back(b);
    for (int a = ob->shell_first[row.shell]; a < ob->shell_first[row.shell + 1]; ++a) {
      std::vector<double> X(fits.size() * n_o);
      if (!X.empty()) rec_read(rec::test::Xh, at, X.data(), 8 * static_cast<i64>(X.size()));
      at += 8 * static_cast<i64>(X.size());
      for (int k = 0; k < n_o; ++k)
        for (std::size_t p = 0; p < fits.size(); ++p) {
          const double x = X[k * fits.size() + p];
          double listed = 0.0, full = 0.0;
          for (int b = 0; b < nbf; ++b) full += t(fits[p], a, b) * C[static_cast<std::size_t>(k0 + k) * nbf + b];
          for (int b : orbs) {
            listed += ts(fits[p], a, b) * C[static_cast<std::size_t>(k0 + k) * nbf + b];
            // Uses the x read from the record, not the sum formed here, so back_error measures the
            // back-contraction alone.
            Yref[static_cast<std::size_t>(k) * nbf + b] += x * ts(fits[p], a, b);
          }
          out.half_error = std::max(out.half_error, std::fabs(x - listed));
          out.full_error = std::max(out.full_error, std::fabs(x - full));
          xx += x * x;
        }
    }
  }
  int2e_fit3c_back_contract(rec::test::Xh, rec::test::Yr, ob, fb, set.Kpr.data(), set.Krr.data(), thr, k0, n_o, 0);
  // Each process has only the contributions of its own rows; the full reference is their sum.
  // These calls are collective and must stay outside the master branches.
  message(Yref.data(), static_cast<int>(Yref.size()), MSG_DOUBLE, 0, '+');
  message(&xx, 1, MSG_DOUBLE, 0, '+');
  double e[3] = {out.half_error, out.full_error, 0.0};
  message(e, 3, MSG_DOUBLE, 0, '>');
  std::vector<double> Y(C.size());
  if (run_state.master) rec_read(rec::test::Yr, 0, Y.data(), 8 * static_cast<i64>(Y.size()));
  rec_free(rec::test::Xh);
  if (run_state.master) {
    out.half_error = e[0];
    out.full_error = e[1];
    // A floor of 1 makes the error absolute for small results and relative for large ones: a
    // deviation of 1e-9 with a largest element of 50 counts as 2e-11.
    double yc = 0.0, scale = 1.0;
    for (double y : Yref) scale = std::max(scale, std::fabs(y));
    for (int k = 0; k < norb; ++k)
      for (int b = 0; b < nbf; ++b) {
        const double y = Y[static_cast<std::size_t>(k) * nbf + b];
        if (k < k0 || k >= k0 + n_o) {
          out.outside_kept = out.outside_kept && y == sentinel;
          continue;
        }
        out.back_error = std::max(out.back_error,
                                  std::fabs(y - Yref[static_cast<std::size_t>(k - k0) * nbf + b]) / scale);
        yc += y * C[static_cast<std::size_t>(k) * nbf + b];
      }
    // Y is built from X with the same integrals that gave X from C, so <Y, C> over the batch must
    // equal <X, X>. The small floor keeps an empty batch from dividing zero by zero.
    out.adjoint_error = std::fabs(xx - yc) / std::max(xx, 1e-300);
    rec_free(rec::test::Yr);
    rec_free(rec::Ca);
  }
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  return out;
}

} // namespace talvero::test
