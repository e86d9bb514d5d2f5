// Block localising transforms of the Fock matrix.
#include "analysis/mbf_density/sparsean_block_localize.hpp"

#include "analysis/mbf_density/eigfit_objectives.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/local/population_localization.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The two indices may come in either order: (1, 3) and (3, 1) both give 3*4/2 + 1 = 7. The i64
// parameters keep the product from being formed in int.
inline i64 packed_at(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// U_b = identity for every block.
void set_identity_blocks(double* U, const int* offs, int nblk) {
  i64 at = 0;
  for (int b = 0; b < nblk; ++b) {
    const int m = offs[b + 1] - offs[b];
    for (int k = 0; k < m; ++k)
      for (int r = 0; r < m; ++r) U[at + i64{k} * m + r] = r == k ? 1.0 : 0.0;
    at += i64{m} * m;
  }
}

// The rows of T outside the block [l, l + m) in the block's columns, as an
// (N - m) x m column-major strip (dir != 0), or the strip written back into
// T (dir == 0).
void coupling_strip_copy(double* T, double* S, int N, int l, int m, int dir) {
  // The strip closes the gap left by the block's own rows: with N = 5, l = 1, m = 2, rows 0, 3, 4
  // of T become strip rows 0, 1, 2. The block's diagonal part of T is not written back and goes
  // stale, but no strip reads it.
  const i64 rows = N - m;
  for (int c = 0; c < m; ++c) {
    const i64 j = l + c;
    double* col = S + c * rows;
    i64 r = 0;
    for (int i = 0; i < N; ++i) {
      if (i >= l && i < l + m) continue;
      double& t = T[packed_at(i, j)];
      if (dir)
        col[r] = t;
      else
        t = col[r];
      ++r;
    }
  }
}

} // namespace

void mbfx_block_localize_start(double* U, const double* F, const int* offs, int nblk, int nsweep,
                               double thr) {
  if (nblk < 1) return;
  int e = 0;
  eigfit_block_sizes(nullptr, nullptr, &e, offs, nblk);
  const int N = offs[nblk];
  MemDoubles work(i64{N} * e + i64{e} * e);
  double* strip = work.data();
  set_identity_blocks(U, offs, nblk);
  i64 at = 0;
  for (int b = 0; b < nblk; ++b) {
    const int l = offs[b], m = offs[b + 1] - l;
    if (m > 1) {
      for (int c = 0; c < m; ++c) {
        double* col = strip + i64{c} * N;
        // The own rows are zeroed rather than dropped, so the strip keeps N rows and offs still
        // marks the atom blocks in it for the sweep.
        for (int i = 0; i < N; ++i) col[i] = (i >= l && i < l + m) ? 0.0 : F[packed_at(i, l + c)];
      }
      lri_jacobi_sweeps_smax(strip, U + at, offs, nblk, m, nsweep, thr);
    }
    at += i64{m} * m;
  }
}

void mbfx_block_localize_iterate(double* U, const double* F, const int* offs, int nblk, int nsweep,
                                 int npass, double thr) {
  if (npass <= 0) return;
  if (nblk < 1) {
    std::printf("It=%2d: Nt=%3d\n", 0, 0);
    return;
  }
  int e = 0;
  eigfit_block_sizes(nullptr, nullptr, &e, offs, nblk);
  const int N = offs[nblk];
  const i64 len = i64{N} * (N + 1) / 2;
  MemDoubles work(len + 2 * i64{N} * e);
  double* T = work.data();
  double* strip = T + len;
  // T is built from F once. After that the strips written back keep its couplings in step with U,
  // so a later block already sees the rotations of earlier blocks in the same pass.
  oos_blockdiag_transform(T, F, U, offs, nblk);
  for (int t = 0; t < npass; ++t) {
    int nt = 0;
    i64 at = 0;
    for (int b = 0; b < nblk; ++b) {
      const int l = offs[b], m = offs[b + 1] - l;
      if (m > 1) {
        coupling_strip_copy(T, strip, N, l, m, 1);
        const int k = lri_jacobi_sweeps_smax(strip, U + at, nullptr, N - m, m, nsweep, thr);
        if (k != 0) coupling_strip_copy(T, strip, N, l, m, 0);
        // Magnitudes are summed so that counts of opposite sign cannot cancel to 0 and end the
        // passes early.
        nt += std::abs(k);
      }
      at += i64{m} * m;
    }
    std::printf("It=%2d: Nt=%3d\n", t, nt);
    std::fflush(stdout);
    if (nt == 0) break;
  }
}

} // namespace talvero
