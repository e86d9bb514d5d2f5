// Pair-record helpers: subspace copies and domain masks touch only the own
// slices; the back-transformation of two pair indices reduces one output
// slice at a time onto its holder.
#include "correlation/cc_kernels/pair_record_helpers.hpp"

#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

// Moves the leading c x c corner of the first n blocks of each large slice to the small record
// (direction >= 1) or back. Both records are dealt over the same n values, so the owner of slice i
// handles both sides without messages. Needs c <= F and n <= A.
void dcc_copy_subspace_blocks(const char* large, const char* small, int A, int F, int n, int c,
                              int direction) {
  const i64 F2 = i64(F) * F, c2 = i64(c) * c;
  MemDoubles buf(F2 * n + c2 * n);
  double* big = buf.data();
  double* sm = big + F2 * n;
  const slices ls{large, F2 * A, n}, ss{small, c2 * n, n};
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    // Read in both directions: on the way back, whole F x F blocks are written, and their elements
    // outside the corner must survive.
    ls.read_part(i, 0, F2 * n, big);
    if (direction >= 1) {
      for (int j = 0; j < n; ++j) cck::cut_rows(big + j * F2, F, 0, c, c, sm + j * c2);
      ss.write(i, sm);
    } else {
      ss.read(i, sm);
      for (int j = 0; j < n; ++j) cck::put_rows(sm + j * c2, F, 0, c, c, big + j * F2);
      ls.write_part(i, 0, F2 * n, big);
    }
  }
}

namespace {

// A domain size outside 0 .. a, or an orbital index of a domain outside the
// block, stops the run naming the pair (1-based).
void check_domains(const char* name, const std::vector<int>& dom, int n, int a) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // The n * n sizes come first, then a slots per pair. With n = 3 and a = 4, j = 2 and i = 1
      // give pair 5, whose list starts at 9 + 20 = 29.
      const i64 pair = j + i64(n) * i;
      const int size = dom[static_cast<std::size_t>(pair)];
      // The size is tested first, so that the loop stays within the a slots of the pair.
      bool bad = size < 0 || size > a;
      for (int e = 0; !bad && e < size; ++e) {
        const int g = dom[static_cast<std::size_t>(i64(n) * n + a * pair + e)];
        bad = g < 0 || g >= a;
      }
      if (bad) {
        std::printf("\n pair domain (%d,%d) of '%s' is invalid: size %d, orbitals must be at most"
                    " %d of 1 .. %d\n",
                    j + 1, i + 1, name, size, a, a);
        run_abort();
      }
    }
}

} // namespace

void dcc_mask_pair_domains(const char* pairs, const char* domains, int n, int a) {
  const i64 n2 = i64(n) * n, a2 = i64(a) * a, len = n2 + a * n2;
  std::vector<int> dom(static_cast<std::size_t>(len));
  if (run_state.master) {
    rec_read(domains, 0, dom.data(), 4 * len);
    // Checked before the broadcast, because every process later uses the entries as indices into
    // mark without a test.
    check_domains(domains, dom, n, a);
  }
  message_long(dom.data(), len, MSG_INT, 0, 'b');
  MemDoubles buf(3 * a2);
  double* blk = buf.data();
  double* out = blk + a2;
  double* mark = out + a2;
  const slices xs{pairs, a2 * n, n};
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    for (int j = 0; j < n; ++j) {
      xs.read_part(i, j * a2, a2, blk);
      vec_fill(out, a2, 0.0);
      vec_fill(mark, a, 0.0);
      const i64 pair = j + i64(n) * i;
      const int size = dom[pair];
      const int* list = dom.data() + n2 + a * pair;
      // A repeated orbital just sets its mark again; an empty domain sets none, and the whole
      // block becomes zeros.
      for (int e = 0; e < size; ++e) mark[list[e]] = 1.0;
      for (int g = 0; g < a; ++g) {
        if (mark[g] == 0.0) continue;
        for (int r = 0; r < a; ++r)
          if (mark[r] != 0.0) out[r + i64(a) * g] = blk[r + i64(a) * g];
      }
      xs.write_part(i, j * a2, a2, out);
    }
  }
}

void dcc_backtransform_pair_indices(const char* out, const char* X, const char* A, const char* P,
                                    int n, int a, double b, int flag) {
  const i64 a2 = i64(a) * a, n2 = i64(n) * n, S = a2 * n, SX = n2 * n, an = i64(a) * n;
  MemDoubles buf(S + SX + 2 * an + n2 + an);
  double* acc = buf.data();
  double* x = acc + S;
  double* am = x + SX;
  double* pm = am + an;
  double* w = pm + an;
  double* g = w + n2;
  cck::read_broadcast(A, am, an);
  cck::read_broadcast(P, pm, an);
  const slices os{out, S, n}, xs{X, SX, n};
  // Every process passes through each i, even one that owns no j, because the sum at the end of
  // the pass is collective.
  for (int i = 0; i < n; ++i) {
    // Only the holder starts from the stored slice and the others from zeros, so the sum counts
    // the old values once.
    cck::start_slice(os, i, acc, cck::start::acc);
    for (int j = 0; j < n; ++j) {
      if (!drec_owns(j)) continue;
      xs.read(j, x);
      // Row k + n i of the n^2 x n slice belongs to the pair (k, i); for n = 4 and i = 2 the cut
      // takes rows 8 to 11.
      cck::cut_rows(x, n2, i64(n) * i, n, n, w); // W[k, l] = X[k, i, l, j]
      for (int pass = 0; pass < (flag != 0 ? 2 : 1); ++pass) {
        const double* left = pass == 0 ? pm : am;  // P[., j] (or A with the flag)
        const double* right = pass == 0 ? am : pm; // G = A W^T (or P W^T)
        cck::mm(right, w, g, a, n, n, 1.0, 0.0, 1, -1, 1);
        // Block k gains b times the outer product of column j of left and column k of G; the
        // second pass swaps A and P over the same W.
        for (int k = 0; k < n; ++k) mat_rank_update(acc + k * a2, left + i64(a) * j, g + i64(a) * k, a, a, 1, b, 1.0);
      }
    }
    cck::reduce(acc, S, drec_owner(i));
    if (drec_owns(i)) os.write(i, acc);
  }
}

} // namespace talvero
