// Two-spinor RI-MP2: virtual-occupied fitted quantities, the inverse metric
// applied, and the antisymmetrised pair energies.
#include "correlation/spinor/spinor_rimp2.hpp"

#include "correlation/spinor/spinor_ri.hpp"
#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/complex_matrix.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {
using i64 = std::int64_t;

// Slots of the orbitals 0 .. n-1 dealt over the processes that this one owns.
i64 rimp2_own_slots(int n) {
  // Orbitals go round robin, so process p owns p, p + P, p + 2P and so on. With n = 10 and P = 4
  // the ranks get 3, 3, 2 and 2 slots, and a rank at or beyond n gets none.
  const int P = run_state.nproc, p = run_state.rank;
  return std::max(0, (n + P - 1 - p) / P);
}

// The head of a half-transformed index record and its row shells with
// their fit shell lists.
struct half_layout {
  int ns = 0, nf = 0, N = 0, M = 0;
  std::vector<int> first, ffirst;
  struct row {
    int shell;
    std::vector<int> fits;
    // Also the row count of this shell's value blocks. The record stores no offsets, so a reader
    // keeps a running one from w and the orbital count.
    int w; // listed fit functions
  };
  std::vector<row> rows;
  int local = 0; // row spinors

  explicit half_layout(const char* index) {
    std::int32_t h[2];
    rec_read(index, 0, h, 8);
    ns = h[0];
    nf = h[1];
    if (ns < 0 || nf < 0) {
      std::printf(" three-index record %s: corrupt header\n", index);
      run_abort();
    }
    // Length of the head without the two counts already read, which is why the slots start 8 bytes
    // later than its own size.
    const i64 nhead = 2 * static_cast<i64>(ns) + nf + 3;
    std::vector<std::int32_t> head(static_cast<std::size_t>(nhead));
    rec_read(index, 8, head.data(), 4 * nhead);
    first.assign(head.begin(), head.begin() + ns + 1);
    ffirst.assign(head.begin() + ns + 1, head.begin() + ns + nf + 2);
    N = first[ns];
    M = ffirst[nf];
    const int nrows = head[ns + nf + 2];
    std::vector<std::int32_t> slot(static_cast<std::size_t>(nf + 1));
    i64 pos = 8 + 4 * nhead;
    for (int r = 0; r < nrows; ++r) {
      rec_read(index, pos, slot.data(), 4 * static_cast<i64>(slot.size()));
      pos += 4 * static_cast<i64>(slot.size());
      row w{head[ns + nf + 3 + r], {}, 0};
      // Ends at the count or at the first negative entry, whichever comes first.
      for (int k = 0; k < slot[0] && slot[1 + k] >= 0; ++k) w.fits.push_back(slot[1 + k]);
      w.w = vec_segment_total(ffirst.data(), w.fits.data(), static_cast<int>(w.fits.size()));
      local += first[w.shell + 1] - first[w.shell];
      rows.push_back(std::move(w));
    }
  }
};

} // namespace

// Each batch expands the half-transformed blocks into one dense M x NL matrix per occupied
// orbital. The product with CL contracts the local row spinors, and the sum over processes,
// delivered to the orbital's owner, completes R_i. Nocc must be the orbital count of the half
// transformation, because it sets the block length in the value record.
void mcm_rimp2_transform_mvo(const char* out, const char* half_index, const char* half_values,
                             const char* orbitals, int first, int Nocc, int Nv, int batch) {
  const half_layout t(half_index);
  const int N = t.N, M = t.M, NL = t.local, P = run_state.nproc;
  const i64 mv = static_cast<i64>(M) * Nv;
  rec_alloc(out, std::max<i64>(16 * mv * rimp2_own_slots(Nocc), 16));
  // The virtual columns, broadcast, and their rows of the listed row shells.
  std::vector<double> Cv(static_cast<std::size_t>(2 * static_cast<i64>(N) * std::max(Nv, 1)));
  if (run_state.master && Nv > 0)
    rec_read(orbitals, 16 * static_cast<i64>(N) * (first + Nocc), Cv.data(),
             16 * static_cast<i64>(N) * Nv);
  message_long(Cv.data(), 2 * static_cast<i64>(N) * Nv, MSG_DOUBLE, 0, 'b');
  // The rows follow the local counter x, which also numbers the columns of A below. The product is
  // right only while both walks take the row shells in the same order.
  std::vector<double> CL(static_cast<std::size_t>(2 * static_cast<i64>(std::max(NL, 1)) * std::max(Nv, 1)));
  {
    int x = 0;
    for (const half_layout::row& w : t.rows)
      for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu, ++x)
        for (int a = 0; a < Nv; ++a) {
          CL[2 * (x + static_cast<i64>(NL) * a)] = Cv[2 * (mu + static_cast<i64>(N) * a)];
          CL[2 * (x + static_cast<i64>(NL) * a) + 1] = Cv[2 * (mu + static_cast<i64>(N) * a) + 1];
        }
  }
  MemDoubles Rbuf(2 * mv + 2);
  // Orbitals per pass from the smallest free memory of all processes.
  i64 B = batch;
  if (B <= 0) {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    const i64 per = static_cast<i64>(NL) * M;
    // Each orbital of a batch needs one M x NL complex matrix. A process with no rows offers Nocc
    // and so leaves the minimum to the others.
    B = per > 0 ? (left / 16 - 4096) / per : Nocc;
    message_long(&B, 1, MSG_LONG, 0, '<');
  }
  // The minimum arrives on process 0, so it is handed out from there; a forced batch takes the
  // same way.
  message_long(&B, 1, MSG_LONG, 0, 'b');
  B = std::clamp<i64>(B, 1, std::max(Nocc, 1));
  const i64 mnl = static_cast<i64>(M) * NL;
  MemDoubles Abuf(2 * mnl * B + 2);
  std::vector<double> block;
  double* R = Rbuf.data();
  for (int i0 = 0; i0 < Nocc; i0 += static_cast<int>(B)) {
    const int nb = static_cast<int>(std::min<i64>(B, Nocc - i0));
    double* A = Abuf.data();
    // The scatter reaches the listed fit functions only, so the rest must be cleared for each
    // pass.
    std::fill(A, A + 2 * mnl * nb, 0.0);
    i64 voff = 0;
    int x = 0;
    for (const half_layout::row& w : t.rows) {
      block.resize(static_cast<std::size_t>(2 * static_cast<i64>(w.w) * Nocc + 2));
      const int nfits = static_cast<int>(w.fits.size());
      for (int mu = t.first[w.shell]; mu < t.first[w.shell + 1]; ++mu, ++x) {
        // A block holds the columns of all Nocc orbitals. It is read whole in each pass, and the
        // scatter picks out columns i0 to i0 + nb - 1.
        if (w.w > 0) rec_read(half_values, 16 * voff, block.data(), 16 * static_cast<i64>(w.w) * Nocc);
        voff += static_cast<i64>(w.w) * Nocc;
        for (int j = 0; j < nb; ++j)
          vec_cscatter_segments(A + 2 * (mnl * j + static_cast<i64>(M) * x),
                                block.data() + 2 * static_cast<i64>(w.w) * (i0 + j),
                                t.ffirst.data(), w.fits.data(), nfits);
      }
    }
    for (int j = 0; j < nb; ++j) {
      const int i = i0 + j, owner = i % P;
      // Stays zero on a process without rows, which still has to join the sum.
      std::fill(R, R + 2 * mv, 0.0);
      if (NL > 0)
        mat_cmult_blocked(A + 2 * mnl * j, CL.data(), R, M, NL, Nv, 1.0, 0.0, 0.0, 0.0, 1, 1, 1);
      message_long(R, 2 * mv, MSG_DOUBLE, owner, '+');
      // Orbital 9 on 4 processes belongs to process 1 and goes to its slot 2.
      if (run_state.rank == owner && mv > 0) rec_write(out, 16 * mv * (i / P), R, 16 * mv);
    }
  }
}

void mcm_rimp2_metric_apply(const char* out, const char* rmvo, const char* inverse_metric, int Nc,
                            int No, int Nv, int M) {
  const int Nocc = Nc + No, P = run_state.nproc;
  const i64 mv = static_cast<i64>(M) * Nv, mm = static_cast<i64>(M) * (M + 1) / 2;
  // Sized with the core orbitals included, so that slot i / P means the same orbital here as in
  // rmvo. The core slots are left unwritten.
  rec_alloc(out, std::max<i64>(16 * mv * rimp2_own_slots(Nocc), 16));
  std::vector<double> Vp(static_cast<std::size_t>(std::max<i64>(mm, 1)));
  if (run_state.master) rec_read(inverse_metric, 0, Vp.data(), 8 * mm);
  message_long(Vp.data(), mm, MSG_DOUBLE, 0, 'b');
  // Stands after the broadcast, so the collective call is complete before an empty case leaves.
  if (mv == 0) return;
  // R_i split into its real and imaginary parts, side by side as one real
  // M x 2 Nv matrix, and the product with the packed symmetric Vinv.
  MemDoubles Rbuf(2 * mv), Sbuf(2 * mv), Qbuf(2 * mv);
  for (int i = Nc; i < Nocc; ++i) {
    if (i % P != run_state.rank) continue;
    double* R = Rbuf.data();
    double* S = Sbuf.data();
    double* Q = Qbuf.data();
    rec_read(rmvo, 16 * mv * (i / P), R, 16 * mv);
    // The metric is real, so it acts on the real and imaginary parts separately: columns 0 to Nv -
    // 1 of S take the real parts, and columns Nv to 2 Nv - 1 the imaginary ones.
    for (i64 k = 0; k < mv; ++k) {
      S[k] = R[2 * k];
      S[mv + k] = R[2 * k + 1];
    }
    mat_mult_blocked(Vp.data(), S, Q, M, M, 2 * Nv, 1.0, 0.0, 0, 1, 1);
    for (i64 k = 0; k < mv; ++k) {
      R[2 * k] = Q[k];
      R[2 * k + 1] = Q[mv + k];
    }
    rec_write(out, 16 * mv * (i / P), R, 16 * mv);
  }
}

// Q_i is broadcast one orbital at a time, and each process pairs it with the R_j it owns, so each
// ordered pair (i, j) is computed once. Memory stays at one Q, one R and one Nv x Nv matrix.
void mcm_rimp2_pair_energies(const char* rmvo, const char* qmvo, const char* energies, double* e2,
                             int Nc, int No, int Nv, int M) {
  const int P = run_state.nproc, me = run_state.rank;
  const i64 mv = static_cast<i64>(M) * Nv, nv = Nv;
  std::vector<double> e(static_cast<std::size_t>(No + Nv + 1));
  // Reading starts past the core energies, so e[i] is an active occupied energy and e[No + a] a
  // virtual one.
  if (run_state.master && No + Nv > 0) rec_read(energies, 8 * static_cast<i64>(Nc), e.data(), 8 * static_cast<i64>(No + Nv));
  message(e.data(), No + Nv, MSG_DOUBLE, 0, 'b');
  MemDoubles Qbuf(2 * mv + 2), Rbuf(2 * mv + 2), Hbuf(2 * nv * nv + 2);
  double sum = 0.0;
  for (int i = 0; i < No; ++i) {
    const int gi = Nc + i;
    double* Q = Qbuf.data();
    if (me == gi % P && mv > 0) rec_read(qmvo, 16 * mv * (gi / P), Q, 16 * mv);
    message_long(Q, 2 * mv, MSG_DOUBLE, gi % P, 'b');
    for (int j = 0; j < No; ++j) {
      const int gj = Nc + j;
      if (gj % P != me || mv == 0) continue;
      double* R = Rbuf.data();
      // Read again for each i, because the one buffer is shared by the orbitals j and the sign
      // change below overwrites it.
      rec_read(rmvo, 16 * mv * (gj / P), R, 16 * mv);
      // H = R_j^T Q_i as (conj R_j)^H Q_i.
      for (i64 k = 0; k < mv; ++k) R[2 * k + 1] = -R[2 * k + 1];
      double* H = Hbuf.data();
      mat_cmult_blocked(R, Q, H, Nv, M, Nv, 1.0, 0.0, 0.0, 0.0, -1, 1, 1);
      const double eij = e[i] + e[j];
      // The term is the same for (a, b) and (b, a) and vanishes for a = b, so a < b is enough. The
      // factor 1/4 of the full sum then becomes 1/2, which is the 2.0 in the divisor.
      for (int b = 0; b < Nv; ++b)
        for (int a = 0; a < b; ++a) {
          const double* hab = H + 2 * (a + nv * b);
          const double* hba = H + 2 * (b + nv * a);
          const double dr = hab[0] - hba[0], di = hab[1] - hba[1];
          const double D = eij - e[No + a] - e[No + b];
          // The negated comparison also stops the run on a NaN denominator, which a test for
          // equality with zero would let through.
          if (!(std::fabs(D) > 0.0)) {
            std::printf(" RI-MP2: zero orbital-energy denominator for the pair (%d, %d)\n", i, j);
            run_abort();
          }
          // A difference of 0.2 + 0i with D = -2 adds 0.04 / -4 = -0.01.
          sum += (dr * dr + di * di) / (2.0 * D);
        }
    }
  }
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master) *e2 = sum;
}

void mcm_spinor_rimp2(const spinor_rimp2_records& r, double* energy, int Nc, int No, int N, int M) {
  const int Nocc = Nc + No, Nv = N - Nocc;
  timer_op("RI-MP2", '0');
  timer_op("RI-MP2", '-');
  // Each step reads records left by the one before: the half-transformed pair gives rmvo, rmvo
  // gives qmvo, and the energies need both. The records can therefore be freed only after the last
  // step.
  mcm_ri_transform_mno(r.half_index, r.half_values, r.index, r.values, r.orbitals, 0, Nocc);
  mcm_rimp2_transform_mvo(r.rmvo, r.half_index, r.half_values, r.orbitals, 0, Nocc, Nv);
  mcm_rimp2_metric_apply(r.qmvo, r.rmvo, r.inverse_metric, Nc, No, Nv, M);
  // Set on the master only; elsewhere it stays zero and is not used.
  double e2 = 0.0;
  mcm_rimp2_pair_energies(r.rmvo, r.qmvo, r.energies, &e2, Nc, No, Nv, M);
  if (run_state.master) {
    const double e0 = *energy;
    *energy = e0 + e2;
    std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, *energy);
    std::fflush(stdout);
  }
  rec_free(r.qmvo);
  rec_free(r.rmvo);
  rec_free(r.half_values);
  rec_free(r.half_index);
  timer_op("RI-MP2", '+');
  timer_op("RI-MP2", 'r');
}

} // namespace talvero
