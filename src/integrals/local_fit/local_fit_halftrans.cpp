// Half-transformation and back-contraction of the local-fit three-centre
// integrals over the L-block engine.
#include "integrals/local_fit/local_fit_halftrans.hpp"

#include "integrals/local_fit/local_fit_blocks.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The message count is an int, so long arrays go in pieces of 2^28 doubles: n = 600000000 is sent
// as 268435456, 268435456 and 63129088. All processes must pass the same n, or the numbers of
// collective calls differ.
void bcast_doubles(double* v, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 28)
    message(v + at, static_cast<int>(std::min<i64>(i64{1} << 28, n - at)), MSG_DOUBLE, 0, 'b');
}

// Adds the processes' arrays onto process 0 in the same pieces as bcast_doubles; the total is to
// be used there and not on the other processes.
void sum_doubles(double* v, i64 n) {
  for (i64 at = 0; at < n; at += i64{1} << 28)
    message(v + at, static_cast<int>(std::min<i64>(i64{1} << 28, n - at)), MSG_DOUBLE, 0, '+');
}

// Header of the half-transformed record (int32): nS, nF, offA, offB, t,
// rows padded to nS; returns the row functions of the process in *R.
std::vector<std::int32_t> header(const basis_rec* ob, const basis_rec* fb, const int* Kpr,
                                 i64* R) {
  const int nS = ob->nshell, nF = fb->nshell;
  std::vector<int> rows;
  *R = 0;
  // Ascending atoms and shells, the order in which each_row_shell later visits them, so the row
  // list describes the blocks that follow in the record.
  for (int i = 0; i < ob->natom; ++i)
    if (Kpr[i] == run_state.rank)
      for (int s = ob->atom_first_shell[i]; s < ob->atom_first_shell[i + 1]; ++s) {
        rows.push_back(s);
        *R += ob->shell_first[s + 1] - ob->shell_first[s];
      }
  std::vector<std::int32_t> h;
  h.push_back(nS);
  h.push_back(nF);
  for (int s = 0; s <= nS; ++s) h.push_back(ob->shell_first[s]);
  for (int s = 0; s <= nF; ++s) h.push_back(fb->shell_first[s]);
  h.push_back(static_cast<int>(rows.size()));
  // Padding keeps the header at 2 nS + nF + 5 ints whatever the number of own rows, which lets
  // int2e_fit3c_back_contract step over it without reading it.
  for (int s = 0; s < nS; ++s) h.push_back(s < static_cast<int>(rows.size()) ? rows[s] : 0);
  return h;
}

// Visits every row shell of this process's row atoms after the L-block
// engine step: fn(s, G) with the row shell's lists and gathered block in e.
template <class Fn> void each_row_shell(local_fit_blocks& e, const int* Kpr, Fn&& fn) {
  // Writer and reader both go through this loop, and the record is purely sequential, so their
  // agreement rests on this visiting order. The lists and the block in e are replaced at each
  // step, so fn must finish with them before it returns.
  const basis_rec* ob = e.orbital;
  for (int i = 0; i < ob->natom; ++i) {
    if (Kpr[i] != run_state.rank) continue;
    const shell_set_rec* si = ob->sets[i];
    const int s0 = ob->atom_first_shell[i];
    for (int lA = 0; lA <= si->lmax; ++lA) {
      if (si->l_count[lA] == 0) continue;
      local_fit_blocks_lblock(e, i, lA);
      const int first = si->l_first[lA], base = si->shell_first[first];
      for (int u = first; u < first + si->l_count[lA]; ++u) {
        // The row shell is located relative to its L block: for the third p shell the offset is 6,
        // wherever the p block lies in the atom.
        local_fit_blocks_row(e, s0 + u, si->shell_first[u] - base, true);
        fn(s0 + u, 2 * lA + 1);
      }
    }
  }
}

// Column offsets of the listed orbital functions: cols[p] the function of
// the p-th listed place.
void listed_functions(const local_fit_blocks& e, std::vector<int>& cols) {
  // For listed shells with functions 1 ... 3 and 5 the result is 1, 2, 3, 5. It links the compact
  // index p of the gathered integrals to the basis function.
  cols.clear();
  for (int q = 0; q < e.nA; ++q) {
    const int s = e.listA[q];
    for (int b = e.orbital->shell_first[s]; b < e.orbital->shell_first[s + 1]; ++b)
      cols.push_back(b);
  }
}

} // namespace

// Forms X(a, k, P) = sum_b c(b, k0 + k) (ab|P) for the own row functions a, with b over the listed
// orbital functions. The record then holds, per row shell, the fit list followed by one n_o x TB
// block per function.
void int2e_fit3c_half_transform(const char* XName, const char* coefName,
                                const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                                const int* Krr, double thr, int k0, int n_o, int dual) {
  timer_op("Coulomb-type Integrals", '-');
  const int nbf = orbital->nf, nfit = fit->nf, nS = orbital->nshell, nF = fit->nshell;
  i64 R = 0;
  const std::vector<std::int32_t> h = header(orbital, fit, Kpr, &R);
  // An upper bound in bytes: it assumes full fit lists, one list per row function instead of per
  // row shell, and 8 bytes for each 4-byte header or list int.
  rec_alloc(XName, 8 * (i64{nfit} * n_o * R + nF + 2 * i64{nS} + R * (nF + 1) + 5));
  rec_write(XName, 0, h.data(), 4 * static_cast<i64>(h.size()));
  i64 at = 4 * static_cast<i64>(h.size());

  // The batch of orbitals, column k at k nbf.
  std::vector<double> c(static_cast<std::size_t>(nbf) * std::max(n_o, 0));
  // Orbital k0 starts k0 columns of nbf doubles into the record: for nbf = 100 and k0 = 5 at byte
  // 4000. The broadcast that follows is outside the condition because all processes take part in
  // it.
  if (run_state.master && n_o > 0) rec_read(coefName, 8 * i64{k0} * nbf, c.data(), 8 * i64{n_o} * nbf);
  bcast_doubles(c.data(), static_cast<i64>(c.size()));

  local_fit_blocks e;
  local_fit_blocks_setup(e, orbital, fit, Krr, thr, dual, local_fit_widest_lblock(orbital));
  std::vector<double> cb(static_cast<std::size_t>(nbf) * std::max(n_o, 1));
  std::vector<double> x(static_cast<std::size_t>(nfit) * std::max(n_o, 1));
  std::vector<std::int32_t> list(static_cast<std::size_t>(nF) + 1);
  std::vector<int> cols;
  each_row_shell(e, Kpr, [&](int, int G) {
    // The list is written at its full length nF + 1, so entries left from a longer previous list
    // are cleared first.
    std::fill(list.begin(), list.end(), 0);
    list[0] = e.nB;
    std::copy_n(e.listB.data(), e.nB, list.begin() + 1);
    rec_write(XName, at, list.data(), 4 * static_cast<i64>(list.size()));
    at += 4 * static_cast<i64>(list.size());
    const i64 block = static_cast<i64>(n_o) * e.TB;
    // The fit list has been written even though there are no values; the reader expects one list
    // per row shell and moves by zero values in the same case.
    if (block == 0) return;
    // Coefficients of the listed functions, [orbital k][listed function].
    listed_functions(e, cols);
    // Packs the listed rows of the coefficients without gaps, so that column k is TA long instead
    // of nbf and lines up with the orbital index of the integral block.
    for (int k = 0; k < n_o; ++k)
      for (int p = 0; p < e.TA; ++p)
        cb[static_cast<std::size_t>(k) * e.TA + p] = c[static_cast<std::size_t>(k) * nbf + cols[p]];
    for (int a = 0; a < G; ++a) {
      const double* v = e.out.data() + static_cast<i64>(a) * e.TA * e.TB;
      if (e.TA > 0) mat_mult_blocked(cb.data(), v, x.data(), n_o, e.TA, e.TB, 1.0, 0.0, -1, -1, -1);
      else std::fill_n(x.data(), block, 0.0);
      rec_write(XName, at, x.data(), 8 * block);
      at += 8 * block;
    }
  });
  local_fit_blocks_release(e);
  timer_op("Coulomb-type Integrals", '+');
}

// Forms Y(b, k) = sum over a and P of X(a, k, P) (ab|P), with the integrals recomputed and X read
// back in the order it was written. Bases, owner table, lists, threshold, dual flag and n_o must
// be those of the half-transformation.
void int2e_fit3c_back_contract(const char* XName, const char* resultName,
                               const basis_rec* orbital, const basis_rec* fit, const int* Kpr,
                               const int* Krr, double thr, int k0, int n_o, int dual) {
  timer_op("Coulomb-type Integrals", '-');
  const int nbf = orbital->nf, nfit = fit->nf, nS = orbital->nshell, nF = fit->nshell;
  std::vector<double> Y(static_cast<std::size_t>(nbf) * std::max(n_o, 0), 0.0);
  // First byte behind the header; must stay equal to the length produced by header.
  i64 at = 4 * (i64{nF} + 2 * i64{nS} + 5);

  local_fit_blocks e;
  local_fit_blocks_setup(e, orbital, fit, Krr, thr, dual, local_fit_widest_lblock(orbital));
  std::vector<double> w(static_cast<std::size_t>(nbf) * std::max(n_o, 1));
  std::vector<double> x(static_cast<std::size_t>(nfit) * std::max(n_o, 1));
  std::vector<std::int32_t> list(static_cast<std::size_t>(nF) + 1);
  std::vector<int> cols;
  // Row shell of the first mismatch on this process, or -1.
  int fault = -1;
  each_row_shell(e, Kpr, [&](int s, int G) {
    // After a mismatch the position is no longer meaningful, so the remaining shells are visited
    // without reading. The stop waits until after the loop, where all processes meet.
    if (fault >= 0) return;
    rec_read(XName, at, list.data(), 4 * static_cast<i64>(list.size()));
    at += 4 * static_cast<i64>(list.size());
    // The stored fit list fixes the layout; the recomputed one the values.
    // Records of other bases, lists, threshold or dual flag would be read
    // out of step: stop instead.
    if (list[0] != e.nB || !std::equal(e.listB.begin(), e.listB.begin() + e.nB, list.begin() + 1)) {
      if (fault < 0) fault = s;
      return;
    }
    const i64 block = static_cast<i64>(n_o) * e.TB;
    if (block == 0) {
      at += 8 * block * G;
      return;
    }
    listed_functions(e, cols);
    // The listed rows of Y are loaded into w, all row functions of the shell are added there, and
    // the result goes back once.
    for (int k = 0; k < n_o; ++k)
      for (int p = 0; p < e.TA; ++p)
        w[static_cast<std::size_t>(k) * e.TA + p] = Y[static_cast<std::size_t>(k) * nbf + cols[p]];
    for (int a = 0; a < G; ++a) {
      rec_read(XName, at, x.data(), 8 * block);
      at += 8 * block;
      const double* v = e.out.data() + static_cast<i64>(a) * e.TA * e.TB;
      // Adds to w, so it must not be cleared between row functions. X is [k][P] and the integrals
      // are [b][P], hence the product with the second factor transposed.
      if (e.TA > 0) mat_mult_blocked(x.data(), v, w.data(), n_o, e.TB, e.TA, 1.0, 1.0, -1, 1, -1);
    }
    for (int k = 0; k < n_o; ++k)
      for (int p = 0; p < e.TA; ++p)
        Y[static_cast<std::size_t>(k) * nbf + cols[p]] = w[static_cast<std::size_t>(k) * e.TA + p];
  });
  local_fit_blocks_release(e);
  int bad = fault >= 0 ? 1 : 0;
  // The flags are combined on process 0 and sent back, so that all processes take the same branch.
  // A process that stopped alone would leave the others waiting in the sum below.
  message(&bad, 1, MSG_INT, 0, '>');
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) {
    if (fault >= 0)
      std::printf("%d: record %s does not match the recomputed fit lists (row shell %d)\n",
                  run_state.rank, XName, fault);
    run_abort();
  }
  // Each process has contributions of its own row atoms only, so the sum has to come before the
  // master writes. The result uses the column layout of the coefficient record, starting at
  // orbital k0, and resultName is not allocated here.
  sum_doubles(Y.data(), static_cast<i64>(Y.size()));
  if (run_state.master && n_o > 0) rec_write(resultName, 8 * i64{k0} * nbf, Y.data(), 8 * static_cast<i64>(Y.size()));
  timer_op("Coulomb-type Integrals", '+');
}

} // namespace talvero
