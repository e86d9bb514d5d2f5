/*
 * Checks pair and row screening and the Schwarz estimates when the work is dealt over several
 * processes. The screening tests build the same input on every process and compare owners and
 * counts there, with the expected values worked out for the current process count. The Schwarz
 * tests also make the call on every process, but only the master passes a result array and
 * compares it, with a serial block-by-block computation or an independent reference.
 */
#include "integrals/pairs/integral_estimates.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/pairs/schwarz_estimates.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "screening_reference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace integral_estimates_mpi_test {
namespace {

// Filled with negative or otherwise implausible start values before each call, so an entry the
// screening fails to write shows up as a mismatch.
struct Shared {
  std::vector<int> owner;
  std::vector<std::int64_t> blocks, integrals;
};

// Every process gets the same owner table and counts, equal to the
// brute-force result for this process count.
TEST(ScreeningMpi, PairsAndRowsMatchBruteForceOnEveryProcess) {
  const int P = run_state.nproc;
  const int S = 19;
  std::vector<int> first(S + 1, 0);
  // Shell sizes repeat 1, 3, 5, so first begins 0, 1, 4, 9, 10 and ends at 55 functions for the 19
  // shells.
  for (int s = 0; s < S; ++s) first[s + 1] = first[s] + 1 + 2 * (s % 3);
  // Group g covers shells groups[g] to groups[g + 1] - 1; the uneven sizes 2, 3, 1, 5, 3, 5 make
  // the cost differ between groups.
  const std::vector<int> groups = {0, 2, 5, 6, 11, 14, 19};
  const int G = 6;
  const auto Q = test::random_estimates(S, 21);
  for (int canonical : {0, 1}) {
    Shared o{std::vector<int>(G * (G + 1) / 2, -7), std::vector<std::int64_t>(P + 1, -5),
             std::vector<std::int64_t>(P + 1, -5)};
    gint_screen_pairs(Q.data(), first.data(), groups.data(), o.owner.data(), o.blocks.data(),
                      o.integrals.data(), 1e-7, S, G, canonical);
    const auto r = test::screen_pairs_reference(Q, first, groups, 1e-7, canonical, P);
    EXPECT_EQ(o.owner, r.owner);
    EXPECT_EQ(o.blocks, r.blocks);
    EXPECT_EQ(o.integrals, r.integrals);
  }
  Shared o{std::vector<int>(G, -7), std::vector<std::int64_t>(P + 1, 99),
           std::vector<std::int64_t>(P + 1, 99)};
  gint_screen_rows(Q.data(), first.data(), groups.data(), o.owner.data(), o.blocks.data(),
                   o.integrals.data(), 1e-4, S, G);
  const auto r = test::screen_rows_reference(Q, first, groups, 1e-4, P);
  EXPECT_EQ(o.owner, r.owner);
  for (int p = 0; p < P; ++p) {
    EXPECT_EQ(o.blocks[p], r.blocks[p]);
    EXPECT_EQ(o.integrals[p], r.integrals[p]);
  }
  // Unlike the pair screening, whose entry P is compared too, the row screening must leave the
  // entry after the last process as it was.
  EXPECT_EQ(o.blocks[P], 99);
}

// Equal group pairs go to the processes in turn, the first to process 0.
TEST(ScreeningMpi, TiesGoToTheLowestProcess) {
  const int P = run_state.nproc;
  const int S = 5;
  std::vector<int> first = {0, 1, 2, 3, 4, 5}, groups = {0, 1, 2, 3, 4, 5};
  std::vector<double> Q(S * (S + 1) / 2, 0.0);
  // Only the diagonal of the packed triangle exceeds the threshold 0.5, so five equal one-function
  // pairs survive and every other pair must get owner -1.
  for (int k = 0; k < S; ++k) Q[k * (k + 1) / 2 + k] = 1.0;
  std::vector<int> owner(S * (S + 1) / 2, -7);
  std::vector<std::int64_t> b(P + 1), v(P + 1);
  gint_screen_pairs(Q.data(), first.data(), groups.data(), owner.data(), b.data(), v.data(), 0.5,
                    S, S, 0);
  // The turn advances on surviving pairs only: with two processes the diagonal owners are 0, 1, 0,
  // 1, 0.
  int turn = 0;
  for (int g = 0; g < S; ++g)
    for (int h = 0; h <= g; ++h)
      EXPECT_EQ(owner[g * (g + 1) / 2 + h], h == g ? turn++ % P : -1) << g << "," << h;
  // The entry after the last process holds the total: 5 surviving pairs times 5 gives 25
  // integrals.
  EXPECT_EQ(v[P], S * S);
}

// The estimate matrix assembled from blocks dealt over the processes equals
// the one computed block by block on a single process.
TEST(SchwarzEstimatesMpi, DistributedBlocksAssembleTheSerialMatrix) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5, 0.2, 2.0, -1.0});
  const basis_rec* basis = tb.basis;
  const int S = basis->nshell;
  const double tau = 1e-8, tp = 0.01 * tau * tau;
  std::vector<double> Q(S * (S + 1) / 2, -1.0);
  gint_schwarz_estimates(basis, run_state.master ? Q.data() : nullptr, tau);
  if (run_state.master) {
    // R starts at zero, so blocks without primitive pairs must come out as zero in Q, which itself
    // started at -1.
    std::vector<double> R(S * (S + 1) / 2, 0.0), block(64);
    for (int A = 0; A < basis->natom; ++A)
      for (int B = 0; B <= A; ++B) {
        const shell_set_rec *sA = basis->sets[A], *sB = basis->sets[B];
        // On one atom LB stops at LA, since the remaining blocks would only mirror ones already
        // covered in the lower triangle.
        for (int LA = 0; LA <= sA->lmax; ++LA)
          for (int LB = 0; LB <= (A == B ? LA : sB->lmax); ++LB) {
            prim_pair_rec* list = nullptr;
            int n = 0;
            const double *rA = basis->coords + 3 * A, *rB = basis->coords + 3 * B;
            gint_pairs_lblock(&list, &n, sB, sA, rB, rA, tp, LB, LA, 0, 1);
            if (!list) continue;
            gint_pairexp_value(list, sB, sA, rB, rA, n, 0.0, LB, LA);
            const int nA = sA->l_first[LA + 1] - sA->l_first[LA];
            const int nB = sB->l_first[LB + 1] - sB->l_first[LB];
            gint_schwarz_block(block.data(), list, sB, sA, n, LB, tp, LA);
            // B supplies the row and A the column offset; with B <= A this addresses the stored
            // triangle.
            mat_block_copy(R.data(), block.data(), 0, 0, 0,
                           basis->atom_first_shell[B] + sB->l_first[LB],
                           basis->atom_first_shell[A] + sA->l_first[LA], nB, nA, 0);
            mem(list, 0, -1);
          }
      }
    // Exact equality, with no tolerance: distributing the blocks must not change even the last
    // bit.
    for (int k = 0; k < S * (S + 1) / 2; ++k) EXPECT_EQ(Q[k], R[k]) << k;
  }
  mem(tb.mark, 0, -1);
}

// The exact factors do not depend on the number of processes: they equal the
// independent reference on every process count.
TEST(SchwarzEstimatesMpi, ShellPairFactorsMatchReference) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5}, false);
  const basis_rec* basis = tb.basis;
  const int S = basis->nshell;
  std::vector<double> Q(S * (S + 1) / 2, -1.0);
  gint_schwarz_shellpairs(basis, run_state.master ? Q.data() : nullptr, 1e-10);
  if (run_state.master) {
    const auto ref = test::reference_shells(basis);
    for (int s = 0; s < S; ++s)
      for (int r = 0; r <= s; ++r) {
        const double e = test::reference_q(ref[r], ref[s]);
        // The tolerance is relative to the reference value, so small factors are held to the same
        // accuracy as large ones.
        EXPECT_NEAR(Q[s * (s + 1) / 2 + r], e, 1e-10 * e) << r << " " << s;
      }
  }
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace integral_estimates_mpi_test
} // namespace talvero
