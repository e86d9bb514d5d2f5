// Density-fitted Coulomb and exchange over the three-index spinor records.
#include "correlation/spinor/spinor_ri.hpp"

#include "numeric/linear_algebra/complex_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

// One process's three-index layout: its row shells with their column and
// fit shells, and the value offset of every row spinor's block.
struct ri3_layout {
  // N and M are the totals of spinors and fit functions, taken from the closing entries of first
  // and ffirst. Shell s covers first[s] up to but not including first[s + 1]: with first = {0, 2,
  // 6}, shell 1 holds spinors 2 to 5 and N is 6.
  int ns = 0, nf = 0, N = 0, M = 0;
  std::vector<int> first, ffirst;
  struct row {
    int shell;
    // cols and fits hold shell numbers; col_spinor and fit_fn hold the same shells expanded to
    // function numbers, in the stored order of the block. Position c in a block is spinor
    // col_spinor[c], and position p is fit function fit_fn[p].
    std::vector<int> cols, fits, col_spinor, fit_fn; // expanded lists
    // Counted in 16-byte complex values, not bytes, so the readers multiply it by 16.
    i64 offset;                                      // complex values before the row
  };
  std::vector<row> rows;
  int local = 0; // row spinors of this process

  // Walks the index record front to back: two counts, a head whose size depends on them, then one
  // slot per row shell. Value offsets are rebuilt here by adding up block sizes, so the rows must
  // come in the order in which their values were written.
  explicit ri3_layout(const char* index) {
    std::int32_t h[2];
    rec_read(index, 0, h, 8);
    ns = h[0];
    nf = h[1];
    // The counts size the vectors below, so a negative one has to stop the run first.
    if (ns < 0 || nf < 0) {
      std::printf(" three-index record %s: corrupt header\n", index);
      run_abort();
    }
    // Room for ns row shells is there whatever the row count is, so the slots start at a place
    // fixed by ns and nf. With ns = 3 and nf = 2 the head has 4 + 3 + 1 + 3 = 11 integers and the
    // slots start at byte 52.
    std::vector<std::int32_t> head(static_cast<std::size_t>(ns + 1 + nf + 1 + 1 + ns));
    rec_read(index, 8, head.data(), 4 * static_cast<i64>(head.size()));
    first.assign(head.begin(), head.begin() + ns + 1);
    ffirst.assign(head.begin() + ns + 1, head.begin() + ns + nf + 2);
    N = first[ns];
    M = ffirst[nf];
    const int nrows = head[ns + nf + 2];
    i64 pos = 8 + 4 * static_cast<i64>(head.size());
    // A slot has one length for every row shell; the two counts, slot[0] and slot[ns + 1], tell
    // how many entries of each list are in use.
    std::vector<std::int32_t> slot(static_cast<std::size_t>(ns + nf + 2));
    i64 offset = 0;
    for (int r = 0; r < nrows; ++r) {
      rec_read(index, pos, slot.data(), 4 * static_cast<i64>(slot.size()));
      pos += 4 * static_cast<i64>(slot.size());
      row w;
      w.shell = head[ns + nf + 3 + r];
      w.cols.assign(slot.begin() + 1, slot.begin() + 1 + slot[0]);
      w.fits.assign(slot.begin() + ns + 2, slot.begin() + ns + 2 + slot[ns + 1]);
      for (int c : w.cols)
        for (int p = first[c]; p < first[c + 1]; ++p) w.col_spinor.push_back(p);
      for (int f : w.fits)
        for (int p = ffirst[f]; p < ffirst[f + 1]; ++p) w.fit_fn.push_back(p);
      w.offset = offset;
      const int n = first[w.shell + 1] - first[w.shell];
      // One block follows for each spinor of the shell. A shell of 2 spinors with 10 column
      // spinors and 30 fit functions moves the offset on by 600.
      offset += static_cast<i64>(n) * w.col_spinor.size() * w.fit_fn.size();
      local += n;
      rows.push_back(std::move(w));
    }
  }
};

// Upper triangle stored by columns. The formula holds for r <= c only, so callers put the pair in
// order first. Slot (1, 2) is 2 * 3 / 2 + 1 = 4, and a matrix of order 3 fills slots 0 to 5.
i64 packed_slot(int r, int c) { return static_cast<i64>(c) * (c + 1) / 2 + r; }

// Full Hermitian element (r, c) of a packed matrix.
inline void hermitian_element(const double* P, int r, int c, double* z) {
  // An element below the diagonal is read from its mirror, with the sign of the imaginary part
  // turned.
  const double* s = P + 2 * (r <= c ? packed_slot(r, c) : packed_slot(c, r));
  z[0] = s[0];
  z[1] = r <= c ? s[1] : -s[1];
}

// Broadcast of the master's packed matrix of order N.
std::vector<double> broadcast_packed(const char* name, int N) {
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2;
  std::vector<double> P(static_cast<std::size_t>(2 * nn));
  // Only the master reads the record; the broadcast fills the zeroed vector of the other
  // processes, so a process without row shells has to make this call too.
  if (run_state.master) rec_read(name, 0, P.data(), 16 * nn);
  message_long(P.data(), 2 * nn, MSG_DOUBLE, 0, 'b');
  return P;
}

} // namespace

// Each process contracts its own row shells, and the sum over processes completes the vector. One
// row spinor's block is held at a time, so memory grows with the largest block and not with the
// value record.
void mcm_ri_fit_rhs(const char* index, const char* values, const char* density, const char* out) {
  const ri3_layout t(index);
  const std::vector<double> D = broadcast_packed(density, t.N);
  std::vector<double> v(static_cast<std::size_t>(std::max(t.M, 1)), 0.0), block, d;
  for (const ri3_layout::row& w : t.rows) {
    const int nv = static_cast<int>(w.col_spinor.size()), nw = static_cast<int>(w.fit_fn.size());
    block.resize(static_cast<std::size_t>(2 * static_cast<i64>(nv) * nw + 2));
    d.resize(static_cast<std::size_t>(2 * nv + 2));
    // The blocks of a row shell lie back to back from its offset, so off moves on by one block per
    // mu.
    i64 off = w.offset;
    for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu) {
      rec_read(values, 16 * off, block.data(), 16 * static_cast<i64>(nv) * nw);
      off += static_cast<i64>(nv) * nw;
      // The density row is gathered in block column order, with the conjugation for nu < mu
      // settled before the inner loop.
      for (int c = 0; c < nv; ++c) hermitian_element(D.data(), mu, w.col_spinor[c], &d[2 * c]);
      for (int c = 0; c < nv; ++c) {
        const double dr = d[2 * c], di = d[2 * c + 1];
        const double* b = block.data() + 2 * static_cast<i64>(nw) * c;
        // Real part of B times D: B = 1 + 2i and D = 3 + 4i add 3 - 8 = -5. The target goes
        // through fit_fn because the block has rows for the listed fit functions only.
        for (int p = 0; p < nw; ++p) v[w.fit_fn[p]] += b[2 * p] * dr - b[2 * p + 1] * di;
      }
    }
  }
  message(v.data(), t.M, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, v.data(), 8 * static_cast<i64>(t.M));
}

void mcm_ri_coulomb_matrix(const char* index, const char* values, const char* out,
                           const char* coefficients) {
  const ri3_layout t(index);
  const i64 nn = static_cast<i64>(t.N) * (t.N + 1) / 2;
  std::vector<double> dm(static_cast<std::size_t>(std::max(t.M, 1)));
  if (run_state.master) rec_read(coefficients, 0, dm.data(), 8 * static_cast<i64>(t.M));
  message(dm.data(), t.M, MSG_DOUBLE, 0, 'b');
  std::vector<double> J(static_cast<std::size_t>(2 * nn + 2), 0.0), block;
  std::vector<int> shell_of(static_cast<std::size_t>(t.N));
  // Inverts first, so that a column spinor leads back to its shell in the test below.
  for (int sh = 0; sh < t.ns; ++sh)
    for (int p = t.first[sh]; p < t.first[sh + 1]; ++p) shell_of[p] = sh;
  for (const ri3_layout::row& w : t.rows) {
    const int nv = static_cast<int>(w.col_spinor.size()), nw = static_cast<int>(w.fit_fn.size());
    block.resize(static_cast<std::size_t>(2 * static_cast<i64>(nv) * nw + 2));
    i64 off = w.offset;
    for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu) {
      rec_read(values, 16 * off, block.data(), 16 * static_cast<i64>(nv) * nw);
      off += static_cast<i64>(nv) * nw;
      // Element (nu, mu) for the columns of shells that start at or before
      // mu: every packed slot is stored by exactly one row spinor.
      for (int c = 0; c < nv; ++c) {
        const int nu = w.col_spinor[c];
        // Columns ascend, so the first one from a shell that starts past mu ends the row. The rest
        // of mu's own shell still passes: for a shell of spinors 2 to 5 and mu = 3, nu = 4 and 5
        // are visited and nu = 6 stops the loop.
        if (t.first[shell_of[nu]] > mu) break;
        const double* b = block.data() + 2 * static_cast<i64>(nw) * c;
        double yr = 0.0, yi = 0.0;
        for (int p = 0; p < nw; ++p) {
          yr += dm[w.fit_fn[p]] * b[2 * p];
          yi += dm[w.fit_fn[p]] * b[2 * p + 1];
        }
        double* s = J.data() + 2 * (nu <= mu ? packed_slot(nu, mu) : packed_slot(mu, nu));
        // Assigned and not added, because a pair inside one shell is reached from both of its
        // spinors and must count once. For nu > mu the value goes to the mirrored slot,
        // conjugated.
        s[0] = yr;
        s[1] = nu <= mu ? yi : -yi;
      }
    }
  }
  // Slots a process did not store are zero, so the sum merges the parts. This relies on a row
  // shell being listed by one process alone.
  message_long(J.data(), 2 * nn, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, J.data(), 16 * nn);
}

void mcm_ri_transform_mno(const char* out_index, const char* out_values, const char* index,
                          const char* values, const char* orbitals, int t0, int a) {
  const ri3_layout t(index);
  const int N = t.N, ns = t.ns, nf = t.nf;
  const i64 na = std::max(a, 0);
  // Output sizes: the header, one fit slot per row shell; the blocks.
  i64 nvalues = 0;
  // The value record is created before anything is computed, so its size is added up in advance
  // from the same factors that move voff below. The two must stay in step.
  for (const ri3_layout::row& w : t.rows)
    nvalues += static_cast<i64>(t.first[w.shell + 1] - t.first[w.shell]) * w.fit_fn.size() * na;
  // Two counts, ns + 1 and nf + 1 starts, the row count and ns places for row shells. half_layout
  // reads the record back by this same arithmetic.
  const i64 head = 2 * static_cast<i64>(ns) + nf + 5;
  const i64 nints = head + static_cast<i64>(t.rows.size()) * (nf + 1);
  rec_alloc(out_index, 4 * nints);
  // At least one complex value, so that the record has a size above zero even with no rows or no
  // orbitals.
  rec_alloc(out_values, std::max<i64>(16 * nvalues, 16));
  // The fill of -1 marks unused places; half_layout ends a fit list at a negative entry.
  std::vector<std::int32_t> ints(static_cast<std::size_t>(nints), -1);
  ints[0] = ns;
  ints[1] = nf;
  std::copy(t.first.begin(), t.first.end(), ints.begin() + 2);
  std::copy(t.ffirst.begin(), t.ffirst.end(), ints.begin() + ns + 3);
  ints[static_cast<std::size_t>(ns + nf + 4)] = static_cast<std::int32_t>(t.rows.size());
  for (std::size_t r = 0; r < t.rows.size(); ++r)
    ints[static_cast<std::size_t>(ns + nf + 5) + r] = t.rows[r].shell;
  // The conjugated orbital columns, broadcast from the master.
  std::vector<double> C(static_cast<std::size_t>(2 * static_cast<i64>(N) * std::max<i64>(na, 1)));
  if (run_state.master && na > 0) rec_read(orbitals, 16 * static_cast<i64>(N) * t0, C.data(), 16 * N * na);
  message_long(C.data(), 2 * N * na, MSG_DOUBLE, 0, 'b');
  std::vector<double> Cs, block, X;
  i64 at = head, voff = 0;
  for (const ri3_layout::row& w : t.rows) {
    const int nv = static_cast<int>(w.col_spinor.size()), nw = static_cast<int>(w.fit_fn.size());
    ints[static_cast<std::size_t>(at)] = static_cast<std::int32_t>(w.fits.size());
    std::copy(w.fits.begin(), w.fits.end(), ints.begin() + at + 1);
    at += nf + 1;
    // Cs(i, c) = C(nu_c, t0 + i), a x v.
    Cs.assign(static_cast<std::size_t>(2 * na * nv + 2), 0.0);
    // The coefficients are gathered in block column order as they are; the conjugation comes from
    // the Hermitian transpose in the product below.
    for (int c = 0; c < nv; ++c)
      for (i64 i = 0; i < na; ++i) {
        const double* src = C.data() + 2 * (w.col_spinor[c] + N * i);
        Cs[2 * (i + na * c)] = src[0];
        Cs[2 * (i + na * c) + 1] = src[1];
      }
    block.resize(static_cast<std::size_t>(2 * static_cast<i64>(nv) * nw + 2));
    X.resize(static_cast<std::size_t>(2 * nw * na + 2));
    i64 off = w.offset;
    for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu) {
      rec_read(values, 16 * off, block.data(), 16 * static_cast<i64>(nv) * nw);
      off += static_cast<i64>(nv) * nw;
      // X = block Cs^H (w x a).
      mat_cmult_blocked(block.data(), Cs.data(), X.data(), nw, nv, static_cast<int>(na), 1.0, 0.0,
                        0.0, 0.0, 1, -1, 1);
      // With no listed fit functions or no orbitals nothing is written, and voff stays where it
      // is.
      if (nw > 0 && na > 0) rec_write(out_values, 16 * voff, X.data(), 16 * nw * na);
      voff += nw * na;
    }
  }
  // Written last, since the fit lists were filled in during the loop over rows.
  rec_write(out_index, 0, ints.data(), 4 * nints);
}

// A batch of orbitals is half-transformed into W for the local row spinors. Then, one orbital at a
// time, the inverse metric is applied to the local columns, the result is shared over all spinors
// in Y, and its product with W is added to Kloc. Each process so builds the columns of K that
// belong to its own rows.
void mcm_ri_exchange_matrix(const char* out, const char* index, const char* values,
                            const char* inverse_metric, const char* orbitals, int nocc, int bt) {
  const ri3_layout t(index);
  const int N = t.N, M = t.M, f = t.local;
  const i64 nn = static_cast<i64>(N) * (N + 1) / 2, mm = static_cast<i64>(M) * (M + 1) / 2;
  std::vector<double> Vp(static_cast<std::size_t>(std::max<i64>(mm, 1)));
  if (run_state.master) rec_read(inverse_metric, 0, Vp.data(), 8 * mm);
  message_long(Vp.data(), mm, MSG_DOUBLE, 0, 'b');
  // The inverse metric unpacked, row P contiguous.
  std::vector<double> Vinv(static_cast<std::size_t>(std::max<i64>(static_cast<i64>(M) * M, 1)));
  // Both triangles are filled so that the metric product can run along one contiguous row per P.
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      Vinv[static_cast<i64>(P) * M + Q] = Vinv[static_cast<i64>(Q) * M + P] = Vp[packed_slot(Q, P)];
  std::vector<double> C(static_cast<std::size_t>(2 * static_cast<i64>(N) * std::max(nocc, 1)));
  if (run_state.master && nocc > 0) rec_read(orbitals, 0, C.data(), 16 * static_cast<i64>(N) * nocc);
  message_long(C.data(), 2 * static_cast<i64>(N) * nocc, MSG_DOUBLE, 0, 'b');
  // Global spinor of every local row.
  std::vector<int> spinor;
  // The same walk as that of tl below, so spinor[tl] is the global number of local row tl.
  for (const ri3_layout::row& w : t.rows)
    for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu) spinor.push_back(mu);
  const i64 mf = static_cast<i64>(M) * std::max(f, 1), mn = static_cast<i64>(M) * N;
  MemDoubles Kbuf(2 * static_cast<i64>(N) * std::max(f, 1) + 2), Ybuf(2 * mn + 2),
      Ylbuf(2 * mf + 2);
  double* Kloc = Kbuf.data();
  std::fill(Kloc, Kloc + 2 * static_cast<i64>(N) * f, 0.0);
  i64 batch = bt;
  if (batch <= 0) {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    // Free memory in complex values, less a reserve of 4096, divided by what W needs per orbital.
    // With 1004096 values free and 100000 per orbital the batch is 10. A process without rows
    // offers nocc, so it does not pull the minimum down.
    batch = f > 0 ? (left / 16 - 4096) / std::max<i64>(mf, 1) : nocc;
    message_long(&batch, 1, MSG_LONG, 0, '<');
    message_long(&batch, 1, MSG_LONG, 0, 'b');
  }
  // Lifts a zero or negative estimate to one orbital, so the loop always moves forward, and cuts a
  // large bt down to nocc.
  batch = std::clamp<i64>(batch, 1, std::max(nocc, 1));
  MemDoubles Wbuf(2 * batch * mf + 2);
  std::vector<double> block;
  // Each pass reads the local blocks again, so a smaller batch saves memory at the price of more
  // reading. Ten orbitals at batch 4 go in passes of 4, 4 and 2.
  for (int s0 = 0; s0 < nocc; s0 += static_cast<int>(batch)) {
    const int b = static_cast<int>(std::min<i64>(batch, nocc - s0));
    // W_i(P, t) = X(P; mu_t, s0 + i), zero off the listed fit functions.
    double* W = Wbuf.data();
    std::fill(W, W + 2 * b * mf, 0.0);
    int tl = 0;
    for (const ri3_layout::row& w : t.rows) {
      const int nv = static_cast<int>(w.col_spinor.size()), nw = static_cast<int>(w.fit_fn.size());
      block.resize(static_cast<std::size_t>(2 * static_cast<i64>(nv) * nw + 2));
      i64 off = w.offset;
      for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu, ++tl) {
        rec_read(values, 16 * off, block.data(), 16 * static_cast<i64>(nv) * nw);
        off += static_cast<i64>(nv) * nw;
        for (int i = 0; i < b; ++i) {
          double* x = W + 2 * (i * mf + static_cast<i64>(M) * tl);
          const double* ci = C.data() + 2 * static_cast<i64>(N) * (s0 + i);
          for (int c = 0; c < nv; ++c) {
            // The minus sign conjugates the coefficient.
            const double cr = ci[2 * w.col_spinor[c]], cim = -ci[2 * w.col_spinor[c] + 1];
            const double* bc = block.data() + 2 * static_cast<i64>(nw) * c;
            for (int p = 0; p < nw; ++p) {
              double* xp = x + 2 * w.fit_fn[p];
              xp[0] += bc[2 * p] * cr - bc[2 * p + 1] * cim;
              xp[1] += bc[2 * p] * cim + bc[2 * p + 1] * cr;
            }
          }
        }
      }
    }
    for (int i = 0; i < b; ++i) {
      const double* Wi = W + 2 * i * mf;
      // Y_loc = Vinv W_i, placed at the global spinors and shared.
      double* Y = Ybuf.data();
      // Each process fills the columns of its own spinors only, so the others must be zero for the
      // sum to put Y together.
      std::fill(Y, Y + 2 * mn, 0.0);
      double* Yl = Ylbuf.data();
      for (int tt = 0; tt < f; ++tt) {
        const double* w = Wi + 2 * static_cast<i64>(M) * tt;
        double* y = Yl + 2 * static_cast<i64>(M) * tt;
        for (int P = 0; P < M; ++P) {
          const double* vrow = Vinv.data() + static_cast<i64>(P) * M;
          double yr = 0.0, yi = 0.0;
          for (int Q = 0; Q < M; ++Q) {
            yr += vrow[Q] * w[2 * Q];
            yi += vrow[Q] * w[2 * Q + 1];
          }
          y[2 * P] = yr;
          y[2 * P + 1] = yi;
        }
        std::copy(y, y + 2 * M, Y + 2 * static_cast<i64>(M) * spinor[tt]);
      }
      // The sum arrives on process 0 and the broadcast hands it on. Both calls stand outside the
      // test on f, so processes without rows join them and the collective calls stay matched.
      message_long(Y, 2 * mn, MSG_DOUBLE, 0, '+');
      message_long(Y, 2 * mn, MSG_DOUBLE, 0, 'b');
      // Kloc(nu, t) += sum_P conj(Y(P, nu)) W_i(P, t).
      if (f > 0)
        mat_cmult_blocked(Y, Wi, Kloc, N, M, f, 1.0, 0.0, 1.0, 0.0, -1, 1, 1);
    }
  }
  std::vector<double> K(static_cast<std::size_t>(2 * nn + 2), 0.0);
  for (int tt = 0; tt < f; ++tt) {
    const int mu = spinor[tt];
    for (int r = 0; r <= mu; ++r) {
      const double* k = Kloc + 2 * (r + static_cast<i64>(N) * tt);
      // The owner of row spinor mu holds the whole column mu, so its upper part goes straight into
      // the packed slots with the sign turned, while the other processes add zeros there.
      K[2 * packed_slot(r, mu)] = -k[0];
      K[2 * packed_slot(r, mu) + 1] = -k[1];
    }
  }
  message_long(K.data(), 2 * nn, MSG_DOUBLE, 0, '+');
  if (run_state.master) rec_write(out, 0, K.data(), 16 * nn);
}

void mcm_ri_dump_three_index(const char* index, const char* values, const char* out, int full) {
  const ri3_layout t(index);
  const int N = t.N, M = t.M;
  // Number of spinor pairs: N = 3 gives 9 in the full form and 6 in the packed one.
  const i64 D = full != 0 ? static_cast<i64>(N) * N : static_cast<i64>(N) * (N + 1) / 2;
  std::vector<double> R(static_cast<std::size_t>(2 * D * M + 2), 0.0), block;
  for (const ri3_layout::row& w : t.rows) {
    const int nv = static_cast<int>(w.col_spinor.size()), nw = static_cast<int>(w.fit_fn.size());
    block.resize(static_cast<std::size_t>(2 * static_cast<i64>(nv) * nw + 2));
    i64 off = w.offset;
    for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu) {
      rec_read(values, 16 * off, block.data(), 16 * static_cast<i64>(nv) * nw);
      off += static_cast<i64>(nv) * nw;
      for (int c = 0; c < nv; ++c) {
        const int nu = w.col_spinor[c];
        if (full == 0 && nu > mu) continue;
        // With N = 3, mu = 2 and nu = 1 this is pair 7 in the full form and pair 4 in the packed
        // one. Pairs and fit functions that no row lists stay zero.
        const i64 pair = full != 0 ? static_cast<i64>(mu) * N + nu : packed_slot(nu, mu);
        for (int p = 0; p < nw; ++p) {
          const double* b = block.data() + 2 * (p + static_cast<i64>(nw) * c);
          double* r = R.data() + 2 * (pair * M + w.fit_fn[p]);
          r[0] = b[0];
          r[1] = b[1];
        }
      }
    }
  }
  message_long(R.data(), 2 * D * M, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  std::printf("%s:\n", out);
  mat_cprint(R.data(), M, static_cast<int>(D), 0);
  std::fflush(stdout);
  rec_alloc(out, 16 * D * M);
  rec_write(out, 0, R.data(), 16 * D * M);
}

} // namespace talvero
