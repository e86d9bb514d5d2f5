/*
 * Runs four integral storage drivers over all processes and checks that their partial records add
 * up to one complete reference tensor. The reference is computed in shares and summed first; then,
 * for each layout, the estimates are shared, the quartets screened, the driver run and each
 * process's own record read back. The message calls must be reached by every process in the same
 * order, so only the comparison at the end of a layout is left to the master.
 */
#include "integrals/eri/eri_drivers.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace eri_drivers_mpi_test {
namespace {

using i64 = std::int64_t;

// Needs x >= y, which numbers the pairs without gaps: (0,0) is 0, (1,0) is 1, (1,1) is 2, (2,0) is
// 3.
i64 pair_index(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// A failure trace shows the value as a number: 0 lblock, 1 atompair, 2 shellpair, 3 full.
enum class Kind { lblock, atompair, shellpair, full };

// The union over the processes of the records of each driver is the same
// set of blocks on any process count: every significant canonical quartet
// once (in both orders for the full layout) with the reference values, and
// the master's counts equal to what the records hold.
TEST(EriDriversMpi, UnionOfRecordsIsTheFullTensorOnAnyProcessCount) {
  const int P = run_state.nproc;
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  const int S = basis->nshell, N = basis->nf;
  // Shell a covers the functions f[a] up to but not including f[a + 1].
  const int* f = basis->shell_first;
  // One past the last pair index: three shells give 6, and the pair (2,2) has index 5.
  const i64 npair = pair_index(S, 0);
  const double thr = 1e-10;

  // Reference tensor on the master. The slow reference quartets are dealt
  // round the processes and summed (each element is written by one only).
  std::vector<double> ref(static_cast<std::size_t>(N) * N * N * N, 0.0);
  {
    const auto shells = test::reference_shells(basis);
    i64 quartet = 0;
    for (int a = 0; a < S; ++a)
      for (int b = 0; b <= a; ++b)
        for (int c = 0; c <= a; ++c)
          for (int d = 0; d <= c; ++d) {
            if (pair_index(c, d) > pair_index(a, b)) continue;
            // The counter moves only for canonical quartets and runs alike on every process, so
            // each quartet falls to exactly one rank.
            if (quartet++ % P != run_state.rank) continue;
            const auto v = test::eri_reference(shells[a], shells[b], shells[c], shells[d]);
            std::size_t x = 0;
            for (int ia = f[a]; ia < f[a + 1]; ++ia)
              for (int ib = f[b]; ib < f[b + 1]; ++ib)
                for (int ic = f[c]; ic < f[c + 1]; ++ic)
                  for (int id = f[d]; id < f[d + 1]; ++id)
                    ref[((static_cast<std::size_t>(ia) * N + ib) * N + ic) * N + id] = v[x++];
          }
  }
  // Elements a process did not compute are still zero, so the sum leaves each reference value
  // unchanged.
  message(ref.data(), static_cast<int>(ref.size()), MSG_DOUBLE, 0, '+');

  for (Kind kind : {Kind::lblock, Kind::atompair, Kind::shellpair, Kind::full}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<double> Q(static_cast<std::size_t>(npair), 0.0);
    gint_schwarz_estimates(basis, Q.data(), thr);
    // Owner table and counts follow from Q, so all processes must screen the same numbers.
    message(Q.data(), static_cast<int>(npair), MSG_DOUBLE, 0, 'b');
    std::vector<int> groups;
    if (kind == Kind::lblock) {
      // The first call, with a null table, gives only the number of groups; one more entry holds
      // the end of the last group.
      groups.resize(bas_block_offsets(nullptr, basis->sets, basis->natom) + 1);
      bas_block_offsets(groups.data(), basis->sets, basis->natom);
    } else {
      groups.assign(basis->atom_first_shell, basis->atom_first_shell + basis->natom + 1);
    }
    const int G = static_cast<int>(groups.size()) - 1;
    std::vector<int> owner(static_cast<std::size_t>(G) * (G + 1) / 2);
    // One slot for each process and, at index P, the total that the master checks below.
    std::vector<i64> blocks(P + 1), values(P + 1);
    gint_screen_pairs(Q.data(), f, groups.data(), owner.data(), blocks.data(), values.data(), thr,
                      S, G, kind == Kind::full ? 0 : 1);
    const double tp = thr / (8 * *std::max_element(Q.begin(), Q.end()));
    switch (kind) {
    case Kind::lblock:
      int2e_eri_store_lblock(rec::test::V_mpi, basis, owner.data(), values.data(), blocks.data(), thr, tp);
      break;
    case Kind::atompair:
      int2e_eri_store_atompair("V_mpi", basis, owner.data(), values.data(), blocks.data(), thr,
                               tp);
      break;
    case Kind::shellpair:
      int2e_eri_store_shellpair(rec::test::V_mpi, basis, Q.data(), owner.data(), values.data(),
                                blocks.data(), thr, tp);
      break;
    case Kind::full:
      int2e_eri_store_full("V_mpi", basis, Q.data(), owner.data(), values.data(), blocks.data(),
                           thr, tp);
      break;
    }

    // This process's record: values without weights, and per ordered pair
    // couple the number of blocks; summed over the processes.
    std::vector<double> tensor(static_cast<std::size_t>(N) * N * N * N, 0.0);
    // Indexed by the ordered couple, so (ab|cd) and (cd|ab) are counted apart. Doubles let the
    // counts go through the same sum as the values.
    std::vector<double> seen(static_cast<std::size_t>(npair * npair), 0.0);
    double counts[2] = {0, 0};
    eri_record_reader r{};
    eri_record_open(&r, "V_mpi");
    while (eri_record_next(&r)) {
      const int a = r.a, b = r.b, c = r.c, d = r.d;
      double w = (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0);
      // The full layout holds both orders of a couple, so its last factor is always one half. The
      // block (1 0|0 0) has weight 0.5 in the canonical layouts and 0.25 in the full one.
      w *= kind == Kind::full ? 0.5 : (a == c && b == d ? 0.5 : 1.0);
      seen[pair_index(a, b) * npair + pair_index(c, d)] += 1;
      counts[0] += 1;
      counts[1] += static_cast<double>(r.n);
      std::size_t x = 0;
      for (int ia = f[a]; ia < f[a + 1]; ++ia)
        for (int ib = f[b]; ib < f[b + 1]; ++ib)
          for (int ic = f[c]; ic < f[c + 1]; ++ic)
            for (int id = f[d]; id < f[d + 1]; ++id) {
              // Adding instead of assigning makes a block stored by two processes show up as a
              // doubled value.
              tensor[((static_cast<std::size_t>(ia) * N + ib) * N + ic) * N + id] +=
                  r.values[x++] / w;
            }
    }
    eri_record_close(&r);
    rec_free(rec::test::V_mpi);
    message(tensor.data(), static_cast<int>(tensor.size()), MSG_DOUBLE, 0, '+');
    message(seen.data(), static_cast<int>(seen.size()), MSG_DOUBLE, 0, '+');
    message(counts, 2, MSG_DOUBLE, 0, '+');
    // The other processes hold only their part of the sums; they go on to the next layout, where
    // the master meets them again at the first message.
    if (!run_state.master) continue;

    EXPECT_EQ(static_cast<double>(blocks[P]), counts[0]);
    EXPECT_EQ(static_cast<double>(values[P]), counts[1]);
    const auto T = [&](int a, int b, int c, int d) {
      return tensor[((static_cast<std::size_t>(a) * N + b) * N + c) * N + d];
    };
    double worst = 0.0;
    for (int a = 0; a < S; ++a)
      for (int b = 0; b <= a; ++b)
        for (int c = 0; c < S; ++c)
          for (int d = 0; d <= c; ++d) {
            const i64 ab = pair_index(a, b), cd = pair_index(c, d);
            double m = 0.0;
            for (int ia = f[a]; ia < f[a + 1]; ++ia)
              for (int ib = f[b]; ib < f[b + 1]; ++ib)
                for (int ic = f[c]; ic < f[c + 1]; ++ic)
                  for (int id = f[d]; id < f[d + 1]; ++id) {
                    // Only quartets with cd <= ab were filled in the reference, so the others are
                    // read with bra and ket exchanged.
                    const double e =
                        cd <= ab ? ref[((static_cast<std::size_t>(ia) * N + ib) * N + ic) * N + id]
                                 : ref[((static_cast<std::size_t>(ic) * N + id) * N + ia) * N + ib];
                    m = std::max(m, std::fabs(e));
                    // Stored canonical or ordered element (a b | c d).
                    const double g = kind == Kind::full || cd <= ab ? T(ia, ib, ic, id)
                                                                    : T(ic, id, ia, ib);
                    // A missing element reads as zero and is accepted up to 10 * thr, here 1e-9,
                    // as screening may drop it. Whatever was stored is compared, however small.
                    if (g != 0.0 || std::fabs(e) > 10 * thr)
                      worst = std::max(worst, std::fabs(g - e));
                  }
            const double n = seen[ab * npair + cd];
            if (kind == Kind::full) {
              EXPECT_LE(n, 1.0);
              // Between zero and this limit a block may be present or absent; above it, it has to
              // be there.
              if (m > 10 * thr) {
                EXPECT_EQ(n, 1.0) << a << b << c << d;
              }
            } else if (cd <= ab) {
              EXPECT_LE(n, 1.0);
              if (m > 10 * thr) {
                EXPECT_EQ(n, 1.0) << a << b << c << d;
              }
            } else {
              // The canonical layouts must not hold the exchanged order at all.
              EXPECT_EQ(n, 0.0);
            }
          }
    EXPECT_LT(worst, 1e-9);
  }
}

} // namespace
}  // namespace eri_drivers_mpi_test
} // namespace talvero
