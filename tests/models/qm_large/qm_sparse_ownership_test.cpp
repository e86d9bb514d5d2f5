// Ownership of atom pairs on one process: the balanced rule against a
// direct reference (alternate dealing per process pair), its per-process
// forms, the far-pair lists, the split by owner, and the stops for an
// asymmetric pattern and an owner outside the process range.
#include "models/qm_large/qm_sparse_exchange.hpp"

#include "qm_sparse_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace talvero {
namespace qm_sparse_ownership_test {

using test::sparse_pattern;

// Reference owner of every lower entry: each process pair {p, q} deals its
// entries in row-major order, the first to the higher-numbered process.
std::vector<int> reference_owners(const sparse_pattern& g, const std::vector<int>& atom, int* first_to_higher) {
  std::map<std::pair<int, int>, int> dealt;
  // Entries above the diagonal keep -1, since only the lower triangle is dealt here; callers must
  // compare lower entries alone.
  std::vector<int> owner(g.columns.size(), -1);
  *first_to_higher = 1;
  for (int i = 0; i < g.n(); ++i)
    for (int e = g.rows[i]; e < g.rows[i + 1]; ++e) {
      const int j = g.columns[e];
      if (j > i) continue;
      const int p = atom[i], q = atom[j];
      // A pair inside one process stays there and does not advance any counter, so it cannot shift
      // the alternation of the cross-process entries.
      if (p == q) {
        owner[e] = p;
        continue;
      }
      // The key is ordered (higher, lower), so entries (p, q) and (q, p) draw from one counter,
      // which the map starts at 0 on first use. With processes 2 and 0, the entries numbered 0, 1,
      // 2 go to 2, 0, 2.
      int& k = dealt[{std::max(p, q), std::min(p, q)}];
      owner[e] = k % 2 == 0 ? std::max(p, q) : std::min(p, q);
      if (k == 0 && owner[e] != std::max(p, q)) *first_to_higher = 0;
      ++k;
    }
  return owner;
}

TEST(QmSparseOwnership, BalancedRuleCoversEveryEntryOnceAndMirrorsTheUpperTriangle) {
  const sparse_pattern g = test::random_symmetric_pattern(9, 5, 0.6);
  for (int P : {1, 2, 3, 4}) {
    std::vector<int> atom(9);
    // Both the spread and the degenerate case are covered: P = 4 gives 3, 2, 1, 0, 3, 2, 1, 0, 3,
    // so each process holds atoms, while P = 1 puts every pair on process 0.
    for (int i = 0; i < 9; ++i) atom[i] = (i * 7 + 3) % P;
    // The fill value -7 is no process number, so an entry that the assignment leaves unwritten
    // fails the range check below.
    std::vector<int> owners(g.columns.size(), -7);
    qm_assign_entry_owners(owners.data(), g.view(), atom.data(), P, 0);
    int first_high = 0;
    const std::vector<int> ref = reference_owners(g, atom, &first_high);
    ASSERT_EQ(first_high, 1);
    std::vector<int> covered(g.columns.size(), 0);
    for (int i = 0; i < g.n(); ++i)
      for (int e = g.rows[i]; e < g.rows[i + 1]; ++e) {
        const int j = g.columns[e];
        ASSERT_GE(owners[e], 0);
        ASSERT_LT(owners[e], P);
        if (j <= i) {
          EXPECT_EQ(owners[e], ref[e]) << P << " " << i << "," << j;
          continue;
        }
        // An upper entry (i, j) is compared with its mirror, found by searching row j for column
        // i, because the reference holds no owner for it.
        for (int m = g.rows[j]; m < g.rows[j + 1]; ++m)
          if (g.columns[m] == i) {
            EXPECT_EQ(owners[e], owners[m]);
          }
      }
    // The per-process selections partition the lower entries in the same way.
    for (int me = 0; me < P; ++me) {
      sparse_pattern own, bal;
      // Ten offsets serve the nine rows: row i spans rows[i] to rows[i + 1], so the last row needs
      // one more value.
      own.rows.assign(10, 0);
      bal.rows.assign(10, 0);
      // The selection runs twice: with null columns it returns the number of entries, which sizes
      // the array, and the second call fills it. The column array must be resized between the two
      // calls.
      own.columns.resize(static_cast<std::size_t>(qm_select_owned_entries(nullptr, own.rows.data(), g.view(), owners.data(), me, 0)));
      qm_select_owned_entries(own.columns.data(), own.rows.data(), g.view(), owners.data(), me, 0);
      bal.columns.resize(static_cast<std::size_t>(qm_select_balanced_entries(nullptr, bal.rows.data(), g.view(), atom.data(), P, me, 0)));
      qm_select_balanced_entries(bal.columns.data(), bal.rows.data(), g.view(), atom.data(), P, me, 0);
      // One selection reads the finished owner array, the other works from the atom map alone;
      // they have to agree in order as well as in content.
      EXPECT_EQ(own.columns, bal.columns);
      EXPECT_EQ(own.rows, bal.rows);
      for (int i = 0; i < g.n(); ++i)
        for (int e = own.rows[i]; e < own.rows[i + 1]; ++e) {
          EXPECT_LE(own.columns[e], i);
          // Each selected column is traced back to its entry number in g, so the counts add up
          // over all processes in the pattern's own numbering.
          for (int m = g.rows[i]; m < g.rows[i + 1]; ++m)
            if (g.columns[m] == own.columns[e]) ++covered[static_cast<std::size_t>(m)];
        }
    }
    // A lower entry claimed by two processes would show 2 and a forgotten one 0; upper entries
    // must stay at 0, as the selections list only the lower triangle.
    for (int i = 0; i < g.n(); ++i)
      for (int e = g.rows[i]; e < g.rows[i + 1]; ++e) EXPECT_EQ(covered[e], g.columns[e] <= i ? 1 : 0);
  }
}

TEST(QmSparseOwnership, TwoProcessesAlternateTheirSharedBlocksHigherFirst) {
  // Atoms 0, 1 on process 0 and 2, 3 on process 1: the pairs between them in
  // row-major order (2,0) (2,1) (3,0) (3,1) go to 1, 0, 1, 0.
  const sparse_pattern g = test::pattern_where(4, [](int i, int j) { return (i < 2) != (j < 2); });
  const std::vector<int> atom{0, 0, 1, 1};
  std::vector<int> owners(g.columns.size());
  qm_assign_entry_owners(owners.data(), g.view(), atom.data(), 2, 0);
  std::vector<int> lower;
  for (int i = 0; i < 4; ++i)
    for (int e = g.rows[i]; e < g.rows[i + 1]; ++e)
      if (g.columns[e] <= i) lower.push_back(owners[e]);
  EXPECT_EQ(lower, (std::vector<int>{1, 0, 1, 0}));
}

TEST(QmSparseOwnership, RowAndColumnModesAndWholeRows) {
  const sparse_pattern g = test::random_symmetric_pattern(6, 2, 0.5);
  const std::vector<int> atom{2, 0, 1, 1, 0, 2};
  std::vector<int> owners(g.columns.size());
  // Mode 1 takes the owner from the row atom and mode -1 from the column atom. An entry (0, 1)
  // would go to process 2 in the first mode and to 0 in the second.
  for (int mode : {1, -1}) {
    qm_assign_entry_owners(owners.data(), g.view(), atom.data(), 3, mode);
    for (int i = 0; i < 6; ++i)
      for (int e = g.rows[i]; e < g.rows[i + 1]; ++e) EXPECT_EQ(owners[e], atom[mode > 0 ? i : g.columns[e]]);
  }
  sparse_pattern rows;
  rows.rows.assign(7, 0);
  // With the last argument 1 the selection returns whole rows, here rows 2 and 3 of process 1,
  // including columns above the diagonal that mode 0 leaves out.
  rows.columns.resize(static_cast<std::size_t>(qm_select_balanced_entries(nullptr, rows.rows.data(), g.view(), atom.data(), 3, 1, 1)));
  qm_select_balanced_entries(rows.columns.data(), rows.rows.data(), g.view(), atom.data(), 3, 1, 1);
  const sparse_pattern want = test::pattern_where(6, [&](int i, int j) { return atom[i] == 1 && g.has(i, j); });
  EXPECT_EQ(rows.columns, want.columns);
  EXPECT_EQ(rows.rows, want.rows);
}

TEST(QmSparseOwnership, FarPairsDealEveryFreePairOnceAndKeepFixedOwners) {
  const int n = 7, P = 3;
  const std::vector<int> atom{0, 0, 1, 2, 1, 2, 0};
  const sparse_pattern fixed = test::pattern_where(n, [](int i, int j) { return j <= i && (i + j) % 3 == 0; });
  std::vector<int> fixed_owner(fixed.columns.size());
  // Fixed owners follow the entry number and not the atoms, so the two can disagree: (3, 3) is
  // entry 3 and goes to process 0, although atom 3 sits on process 2.
  for (std::size_t e = 0; e < fixed_owner.size(); ++e) fixed_owner[e] = static_cast<int>(e) % P;
  // Given their owners, the fixed pairs are listed by those owners; with a null owner array they
  // must appear in no list at all.
  for (bool with_owners : {true, false}) {
    // Both tables are indexed i * n + j and filled across all processes, so a pair listed twice
    // shows up as a count of 2.
    std::vector<int> seen(static_cast<std::size_t>(n) * n, 0), owner_of(static_cast<std::size_t>(n) * n, -1);
    for (int me = 0; me < P; ++me) {
      sparse_pattern far;
      far.rows.assign(n + 1, 0);
      const int count = qm_select_far_pairs(nullptr, far.rows.data(), atom.data(), fixed.view(),
                                            with_owners ? fixed_owner.data() : nullptr, n, P, me);
      far.columns.resize(static_cast<std::size_t>(count));
      qm_select_far_pairs(far.columns.data(), far.rows.data(), atom.data(), fixed.view(),
                          with_owners ? fixed_owner.data() : nullptr, n, P, me);
      for (int i = 0; i < n; ++i)
        for (int e = far.rows[i]; e < far.rows[i + 1]; ++e) {
          ++seen[i * n + far.columns[e]];
          owner_of[i * n + far.columns[e]] = me;
        }
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        int fe = -1;
        for (int e = fixed.rows[i]; e < fixed.rows[i + 1]; ++e)
          if (fixed.columns[e] == j) fe = e;
        EXPECT_EQ(seen[i * n + j], fe >= 0 && !with_owners ? 0 : 1) << i << "," << j;
        if (fe >= 0 && with_owners) {
          EXPECT_EQ(owner_of[i * n + j], fixed_owner[fe]);
        }
        // Only free pairs within one process have a prescribed owner here; free pairs across
        // processes are checked just for being dealt once.
        if (fe < 0 && atom[i] == atom[j]) {
          EXPECT_EQ(owner_of[i * n + j], atom[i]);
        }
      }
  }
}

TEST(QmSparseOwnership, SplitByOwnerRebuildsEachOwnersEntriesAndDropsUnowned) {
  const sparse_pattern g = test::random_symmetric_pattern(6, 9, 0.7);
  std::vector<int> owners(g.columns.size());
  // The owners cycle through -1, 0, 1, 2: entry 3 gives 15 % 4 - 1 = 2. The value -1 matches no
  // process in the loop below, so those entries must be missing from every list.
  for (std::size_t e = 0; e < owners.size(); ++e) owners[e] = static_cast<int>(e * 5 % 4) - 1;  // -1 .. 2
  const int P = 3, n = 6;
  // All processes share one column array; starts[q] is where the part of process q begins, and
  // rows holds P consecutive blocks of n + 1 offsets.
  std::vector<int> cols(g.columns.size()), rows(static_cast<std::size_t>(P) * (n + 1)), starts(P);
  qm_split_by_owner(cols.data(), rows.data(), starts.data(), g.view(), owners.data(), P);
  for (int q = 0; q < P; ++q) {
    // The offsets of each process count from 0 within its own part, so starts[q] has to be added
    // before they index the columns.
    const int* r = rows.data() + q * (n + 1);
    EXPECT_EQ(r[0], 0);
    for (int i = 0; i < n; ++i) {
      std::vector<int> want, got(cols.begin() + starts[q] + r[i], cols.begin() + starts[q] + r[i + 1]);
      for (int e = g.rows[i]; e < g.rows[i + 1]; ++e)
        if (owners[e] == q) want.push_back(g.columns[e]);
      EXPECT_EQ(got, want);
    }
  }
}

TEST(QmSparseOwnership, AsymmetricPatternAndOwnersOutsideTheRangeStop) {
  // (0, 2) without its mirror (2, 0).
  const sparse_pattern g = test::pattern_where(3, [](int i, int j) { return j == i || (i == 0 && j == 2); });
  const std::vector<int> atom{0, 1, 1};
  std::vector<int> owners(g.columns.size());
  // The call is expected to end its process, so it runs in a child whose status and output can be
  // inspected.
  const test::ChildResult r = test::run_in_child([&] { qm_assign_entry_owners(owners.data(), g.view(), atom.data(), 2, 0); });
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("0: i,j=2,0"), std::string::npos) << r.out;
  // Atom 1 names process 3 while only 0 and 1 exist. The pattern is still the asymmetric one, so
  // in mode 1 the range message has to appear in spite of the absent mirror.
  const std::vector<int> bad{0, 3, 1};
  const test::ChildResult r2 = test::run_in_child([&] { qm_assign_entry_owners(owners.data(), g.view(), bad.data(), 2, 1); });
  EXPECT_NE(r2.status, 0);
  EXPECT_NE(r2.out.find("owner process 3 outside 0..1"), std::string::npos) << r2.out;
  // Every entry claims owner 5 with two processes; the offsets need 2 * (3 + 1) places. Only the
  // failing status is checked, not the text.
  std::vector<int> entry(g.columns.size(), 5), cols(g.columns.size()), rows(2 * 4), starts(2);
  const test::ChildResult r3 = test::run_in_child([&] { qm_split_by_owner(cols.data(), rows.data(), starts.data(), g.view(), entry.data(), 2); });
  EXPECT_NE(r3.status, 0);
}

} // namespace qm_sparse_ownership_test
} // namespace talvero
