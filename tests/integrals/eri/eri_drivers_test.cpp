/*
 * Checks six integral storage drivers in a single process against reference integrals, a closed
 * formula and the exact behaviour at the threshold. Each case follows the same path: screen fills
 * the estimates, owner table and counts, run_driver hands them to the chosen driver, and
 * read_record copies the stored blocks back for comparison. The record is freed before its name is
 * used again. Stored values carry symmetry weights, which the tests divide out before they
 * compare.
 */
#include "integrals/eri/eri_drivers.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace talvero {
namespace eri_drivers_test {
namespace {

using i64 = std::int64_t;

class EriDrivers : public ::testing::Test {
protected:
  // Runs before each test, so every test starts from its own call of init_runtime.
  void SetUp() override { test::init_runtime(128, 64); }
};

enum class Kind { lblock, atompair, shellpair, full, lblock_rel, atompair_rel };

// The two lblock kinds group shells by the offsets from bas_block_offsets; the other four use one
// group for each atom.
bool atom_groups(Kind k) { return k != Kind::lblock && k != Kind::lblock_rel; }

// Estimates, owner table and predicted counts as the stage makes them.
struct Screening {
  // One estimate for each shell pair, in the order of pair_index.
  std::vector<double> Q;
  // One entry for each pair of groups, not of shells.
  std::vector<int> owner;
  // Entry 0 belongs to the only process, entry 1 is the total; with one process both must agree.
  std::vector<i64> blocks, values;
  double tp = 0.0;
};

// The grouping must fit the driver that gets the result, because the owner table is laid out by
// group pairs. A Screening made for one kind therefore cannot be passed to a driver with the other
// grouping.
Screening screen(const basis_rec* basis, Kind kind, double thr) {
  Screening s;
  const int S = basis->nshell;
  s.Q.assign(static_cast<std::size_t>(S) * (S + 1) / 2, 0.0);
  gint_schwarz_estimates(basis, s.Q.data(), thr);
  std::vector<int> groups;
  if (atom_groups(kind)) {
    groups.assign(basis->atom_first_shell, basis->atom_first_shell + basis->natom + 1);
  } else {
    const int G = bas_block_offsets(nullptr, basis->sets, basis->natom);
    groups.resize(G + 1);
    bas_block_offsets(groups.data(), basis->sets, basis->natom);
  }
  const int G = static_cast<int>(groups.size()) - 1;
  // The fill of -2 is neither a rank nor the -1 used further down for pairs without an owner.
  s.owner.assign(static_cast<std::size_t>(G) * (G + 1) / 2, -2);
  s.blocks.assign(2, 0);
  s.values.assign(2, 0);
  gint_screen_pairs(s.Q.data(), basis->shell_first, groups.data(), s.owner.data(),
                    s.blocks.data(), s.values.data(), thr, S, G, kind == Kind::full ? 0 : 1);
  const double qmax = *std::max_element(s.Q.begin(), s.Q.end());
  s.tp = thr / (8 * qmax);
  return s;
}

// Only the shellpair and full drivers also take the estimates Q. The Screening is not const
// because a driver writes its counts back into blocks and values.
void run_driver(Kind kind, const char* name, const basis_rec* basis, Screening& s, double thr) {
  switch (kind) {
  case Kind::lblock:
    int2e_eri_store_lblock(name, basis, s.owner.data(), s.values.data(), s.blocks.data(), thr,
                           s.tp);
    break;
  case Kind::atompair:
    int2e_eri_store_atompair(name, basis, s.owner.data(), s.values.data(), s.blocks.data(), thr,
                             s.tp);
    break;
  case Kind::shellpair:
    int2e_eri_store_shellpair(name, basis, s.Q.data(), s.owner.data(), s.values.data(),
                              s.blocks.data(), thr, s.tp);
    break;
  case Kind::full:
    int2e_eri_store_full(name, basis, s.Q.data(), s.owner.data(), s.values.data(),
                         s.blocks.data(), thr, s.tp);
    break;
  case Kind::lblock_rel:
    int2e_eri_store_lblock_rel(name, basis, s.owner.data(), s.values.data(), s.blocks.data(), thr,
                               s.tp);
    break;
  case Kind::atompair_rel:
    int2e_eri_store_atompair_rel(name, basis, s.owner.data(), s.values.data(), s.blocks.data(),
                                 thr, s.tp);
    break;
  }
}

struct Block {
  int a, b, c, d;
  // Values with the index of d running fastest, then c, b and a.
  std::vector<double> v;
};

// The values are copied out, so the blocks stay valid after the reader is closed and the record
// freed.
std::vector<Block> read_record(const char* name, i64* nblocks = nullptr, i64* nvalues = nullptr) {
  eri_record_reader r{};
  eri_record_open(&r, name);
  // Taken from the opened record before any block is read, so the caller can hold them against
  // what the stream really contains.
  if (nblocks) *nblocks = r.nblocks;
  if (nvalues) *nvalues = r.nvalues;
  std::vector<Block> out;
  while (eri_record_next(&r)) out.push_back({r.a, r.b, r.c, r.d, {r.values, r.values + r.n}});
  eri_record_close(&r);
  return out;
}

// Each coincidence halves the weight: (1 0|0 0) has 0.5, (1 1|0 0) has 0.25, (1 0|1 0) has 0.5 and
// (0 0|0 0) has 0.125.
double canonical_weight(int a, int b, int c, int d) {
  return (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) * (a == c && b == d ? 0.5 : 1.0);
}

i64 pair_index(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// Reference tensor over all functions (eight permutations filled).
struct Tensor {
  int N = 0;
  std::vector<double> t;
  double& at(int a, int b, int c, int d) {
    return t[((static_cast<std::size_t>(a) * N + b) * N + c) * N + d];
  }
  // Assigns rather than adds, so coinciding indices, or the same quartet given in the other order,
  // do not double a value.
  void set8(int a, int b, int c, int d, double v) {
    at(a, b, c, d) = at(b, a, c, d) = at(a, b, d, c) = at(b, a, d, c) = v;
    at(c, d, a, b) = at(d, c, a, b) = at(c, d, b, a) = at(d, c, b, a) = v;
  }
};

// Reference (ab|cd) of every canonical shell quartet; largest |value| of
// each in `largest` keyed by (pair ab, pair cd).
Tensor reference_tensor(const basis_rec* basis, std::map<std::pair<i64, i64>, double>& largest) {
  const auto ref = test::reference_shells(basis);
  const int S = basis->nshell;
  const int* f = basis->shell_first;
  Tensor T;
  T.N = basis->nf;
  T.t.assign(static_cast<std::size_t>(T.N) * T.N * T.N * T.N, 0.0);
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= c; ++d) {
          // Equal first shells alone do not make a quartet canonical: (1 0|1 1) passes the loop
          // bounds, but pair 2 is above pair 1 and it is skipped.
          if (pair_index(c, d) > pair_index(a, b)) continue;
          const auto v = test::eri_reference(ref[a], ref[b], ref[c], ref[d]);
          double m = 0.0;
          std::size_t x = 0;
          for (int ia = f[a]; ia < f[a + 1]; ++ia)
            for (int ib = f[b]; ib < f[b + 1]; ++ib)
              for (int ic = f[c]; ic < f[c + 1]; ++ic)
                for (int id = f[d]; id < f[d + 1]; ++id) {
                  m = std::max(m, std::fabs(v[x]));
                  T.set8(ia, ib, ic, id, v[x++]);
                }
          // The largest value decides later whether a missing block is an error or a permitted
          // omission.
          largest[{pair_index(a, b), pair_index(c, d)}] = m;
        }
  return T;
}

// The record of each driver, weights divided out and the eight permutations
// applied, reproduces the reference tensor; every significant canonical
// quartet is stored once (twice, in both orders, in the full layout), in
// the header order of the layout, and the counts match the record.
TEST_F(EriDrivers, RecordsReproduceTheFullTensor) {
  test::TestBasis tb({0.0, 0.0, 0.0, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  const basis_rec* basis = tb.basis;
  std::map<std::pair<i64, i64>, double> largest;
  Tensor ref = reference_tensor(basis, largest);
  const int* f = basis->shell_first;
  const double thr = 1e-10;
  for (Kind kind : {Kind::lblock, Kind::atompair, Kind::shellpair, Kind::full, Kind::lblock_rel,
                    Kind::atompair_rel}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Screening s = screen(basis, kind, thr);
    run_driver(kind, rec::test::V_test, basis, s, thr);
    i64 nblocks = 0, nvalues = 0;
    const auto blocks = read_record("V_test", &nblocks, &nvalues);
    // The header count, the blocks read and the counts returned by the driver must all name the
    // same number.
    EXPECT_EQ(nblocks, static_cast<i64>(blocks.size()));
    EXPECT_EQ(s.blocks[1], nblocks);
    EXPECT_EQ(s.blocks[0], nblocks);
    EXPECT_EQ(s.values[1], nvalues);
    Tensor got;
    got.N = ref.N;
    got.t.assign(ref.t.size(), 0.0);
    std::map<std::pair<i64, i64>, int> seen;
    i64 values = 0;
    for (const Block& B : blocks) {
      // Stops here on a wrong order, since pair_index would give a misleading number for a < b.
      ASSERT_GE(B.a, B.b);
      ASSERT_GE(B.c, B.d);
      const i64 ab = pair_index(B.a, B.b), cd = pair_index(B.c, B.d);
      double w = canonical_weight(B.a, B.b, B.c, B.d);
      if (kind == Kind::full) {
        // Both orders are stored, so the last factor is one half even off the diagonal: (1 1|0 0)
        // has 0.125 here and 0.25 in the canonical layouts.
        w = (B.a == B.b ? 0.5 : 1.0) * (B.c == B.d ? 0.5 : 1.0) * 0.5;
        seen[{ab, cd}] += 1;
      } else {
        ASSERT_LE(cd, ab);
        seen[{ab, cd}] += 1;
      }
      values += static_cast<i64>(B.v.size());
      std::size_t x = 0;
      for (int ia = f[B.a]; ia < f[B.a + 1]; ++ia)
        for (int ib = f[B.b]; ib < f[B.b + 1]; ++ib)
          for (int ic = f[B.c]; ic < f[B.c + 1]; ++ic)
            for (int id = f[B.d]; id < f[B.d + 1]; ++id) got.set8(ia, ib, ic, id, B.v[x++] / w);
    }
    EXPECT_EQ(values, nvalues);
    // Also holds in the full layout, because the two orders have different keys.
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1);
    for (const auto& [key, m] : largest) {
      const auto [ab, cd] = key;
      const bool stored = seen.count(key) > 0;
      if (m > 10 * thr) {
        EXPECT_TRUE(stored) << ab << " " << cd;
        // With ab == cd both orders are the same block, so a second one is asked for only off the
        // diagonal.
        if (kind == Kind::full && ab != cd) {
          EXPECT_TRUE(seen.count({cd, ab}) > 0) << ab << " " << cd;
        }
      }
    }
    double worst = 0.0;
    // Skips an element only if nothing was stored and the reference is within 10 * thr, so
    // screened blocks pass while a wrong stored value does not.
    for (std::size_t x = 0; x < ref.t.size(); ++x)
      if (got.t[x] != 0.0 || std::fabs(ref.t[x]) > 10 * thr)
        worst = std::max(worst, std::fabs(got.t[x] - ref.t[x]));
    EXPECT_LT(worst, 1e-9);
    rec_free(rec::test::V_test);
  }
}

// Atom of one s shell of exponent a.
struct SAtom {
  // Stays allocated until the test releases it through mem.
  shell_set_rec* set;
  basis_rec* basis;
  std::vector<double> xyz{0.2, 0.1, -0.3};
};

SAtom s_atom(double a) {
  SAtom at;
  // The factor (2a/pi)^(3/4) normalizes a single s Gaussian of exponent a, on which the closed
  // formula in the test relies.
  at.set = test::make_shell_set({{0, {{a, std::pow(2 * a / M_PI, 0.75)}}}});
  const int index[1] = {0};
  const shell_set_rec* const sets[1] = {at.set};
  at.basis = bas_build(1, index, sets, at.xyz.data());
  return at;
}

// One atom with one s shell: one block (0 0|0 0) holding (ss|ss)/8.
TEST_F(EriDrivers, SingleSShellAtomStoresOneBlock) {
  SAtom at = s_atom(1.7);
  for (Kind kind : {Kind::lblock, Kind::atompair, Kind::shellpair, Kind::lblock_rel}) {
    Screening s = screen(at.basis, kind, 1e-12);
    run_driver(kind, rec::test::V_s, at.basis, s, 1e-12);
    const auto blocks = read_record("V_s");
    ASSERT_EQ(blocks.size(), 1u);
    // Shell indices are not negative, so a zero sum means that all four are zero.
    EXPECT_EQ(blocks[0].a + blocks[0].b + blocks[0].c + blocks[0].d, 0);
    ASSERT_EQ(blocks[0].v.size(), 1u);
    // Four equal normalized s functions of exponent a give 2 sqrt(a/pi), about 1.471 for 1.7. The
    // weight 1/8 for three coincidences leaves about 0.184 in the record.
    EXPECT_NEAR(blocks[0].v[0], 2.0 * std::sqrt(1.7 / M_PI) / 8, 1e-15);
    rec_free(rec::test::V_s);
  }
  mem(at.set, 0, -1);
}

// A quartet whose largest value equals thr is kept by the lblock, atompair
// and shellpair drivers and dropped by the full and relativistic ones (the
// quartet (11|00) of two s atoms, below its Schwarz bound and kernel
// bound); a process without owned group pairs writes the header only.
TEST_F(EriDrivers, ThresholdAtEqualityAndEmptyRecords) {
  // The 1.8 is twice the exponent 0.9, as the normalization needs.
  shell_set_rec* set = test::make_shell_set({{0, {{0.9, std::pow(1.8 / M_PI, 0.75)}}}});
  std::vector<double> xyz = {0.0, 0.0, 0.0, 0.3, 0.6, -0.7};
  // Both atoms refer to the same shell set, so shells 0 and 1 differ only in their centre.
  const int index[2] = {0, 0};
  const shell_set_rec* const sets[1] = {set};
  const basis_rec* basis = bas_build(2, index, sets, xyz.data());
  // Accepts either order of the quartet and prefers (1 1|0 0). The pointer leads into the given
  // vector, which has to outlive it.
  const auto find = [](const std::vector<Block>& blocks) -> const Block* {
    for (const Block& B : blocks)
      if (B.a == 1 && B.b == 1 && B.c == 0 && B.d == 0) return &B;
    for (const Block& B : blocks)
      if (B.a == 0 && B.b == 0 && B.c == 1 && B.d == 1) return &B;
    return nullptr;
  };
  const struct {
    Kind kind;
    bool kept;
  } cases[] = {{Kind::lblock, true},   {Kind::atompair, true},    {Kind::shellpair, true},
               {Kind::full, false},    {Kind::lblock_rel, false}, {Kind::atompair_rel, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    Screening s = screen(basis, c.kind, 1e-12);
    run_driver(c.kind, rec::test::V_eq, basis, s, 1e-12);
    const auto first = read_record("V_eq");
    const Block* B = find(first);
    ASSERT_NE(B, nullptr);
    // Exact: the weights are powers of two.
    const double value = B->v[0] / (c.kind == Kind::full ? 0.125 : 0.25);
    const std::size_t all = first.size();
    rec_free(rec::test::V_eq);
    // The unweighted integral itself becomes the threshold, so the driver meets exact equality. A
    // rounding error in the value would put it on one side and decide the outcome by chance.
    Screening t = screen(basis, c.kind, value);
    run_driver(c.kind, rec::test::V_eq, basis, t, value);
    const auto second = read_record("V_eq");
    EXPECT_EQ(find(second) != nullptr, c.kept);
    // Raising the threshold from 1e-12 must cost at least one block, also for the drivers that
    // keep the quartet at equality.
    EXPECT_LT(second.size(), all);
    rec_free(rec::test::V_eq);

    // No process has rank -1, so the driver finds no group pair of its own although the estimates
    // are unchanged.
    std::fill(s.owner.begin(), s.owner.end(), -1);
    // Starting from -1 shows that the zeros checked below were really read from the record.
    i64 nb = -1, nv = -1;
    run_driver(c.kind, rec::test::V_none, basis, s, 1e-12);
    EXPECT_TRUE(read_record("V_none", &nb, &nv).empty());
    EXPECT_EQ(nb, 0);
    EXPECT_EQ(nv, 0);
    // The count from screening was for the full owner table, so this holds only if the driver
    // replaces it with what it wrote.
    EXPECT_EQ(s.blocks[1], 0);
    rec_free(rec::test::V_none);
  }
  mem(set, 0, -1);
}

} // namespace
}  // namespace eri_drivers_test
} // namespace talvero
