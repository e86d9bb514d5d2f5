// The exchange-type contractions of the local three-index records on
// synthetic owned and target records (orbital o owned by process o mod P)
// against dense sums over orbitals and fit functions, with patterns that
// leave AO segments and columns unreached and an orbital whose target list
// is empty: with the add flag the stored columns survive everywhere and
// gain the contributions; without it the written columns hold exactly the
// contributions; the grouped form over target groups; columns before c0
// untouched.
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_three_index.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_three_index_contract_mpi_test {
namespace {

using i64 = std::int64_t;

// AO segments {0 1 | 2 | 3 4}, fit segments {0 1 | 2}, three orbitals,
// four target columns, target groups {0 1 | 2 | 3 4} over five columns.
const std::vector<int> kOffA = {0, 2, 3, 5}, kOffB = {0, 2, 3}, kOffT = {0, 2, 3, 5};
constexpr int kNA = 3, kNB = 2, kN = 5, kM = 3, kNocc = 3, kK = 4, kNG = 3;
const std::vector<std::vector<int>> kA = {{0, 2}, {1}, {2}}, kB = {{0, 1}, {1}, {0}};
const std::vector<std::vector<int>> kT = {{1, 3}, {}, {0, 1, 2, 3}}, kG = {{0, 2}, {}, {1}};

std::vector<int> functions(const std::vector<int>& off, const std::vector<int>& segs) {
  std::vector<int> f;
  for (int s : segs)
    for (int i = off[s]; i < off[s + 1]; ++i) f.push_back(i);
  return f;
}

// Dense R(m|n o) at (o N + n) M + m and P(m|t o) at (o N + t) M + m.
const std::vector<double> kR = random_vec(std::size_t(kNocc) * kN * kM, 41);
const std::vector<double> kP = random_vec(std::size_t(kNocc) * kN * kM, 42);

// This process's owned layout "IMNa" / values "RMNa" and target layout
// "Imva" / values "Pmva" (grouped: "Igva" / "Pgva").
void write_records() {
  std::vector<int> owned;
  for (int o = run_state.rank; o < kNocc; o += run_state.nproc) owned.push_back(o);
  const int nO = static_cast<int>(owned.size());
  std::vector<int> W = {kNocc, nO, kNA, kNB}, T = {kNocc, nO, kK, kNB}, G = {kNocc, nO, kNG, kNB};
  W.insert(W.end(), kOffA.begin(), kOffA.end());
  W.insert(W.end(), kOffB.begin(), kOffB.end());
  G.insert(G.end(), kOffT.begin(), kOffT.end());
  for (auto* L : {&T, &G}) L->insert(L->end(), kOffB.begin(), kOffB.end());
  std::vector<double> R, P, PG;
  std::vector<int> bw = {0}, bt = {0}, bg = {0};
  for (int o : owned) {
    const std::vector<int> fit = functions(kOffB, kB[o]), ao = functions(kOffA, kA[o]),
                           gc = functions(kOffT, kG[o]);
    for (int n : ao)
      for (int m : fit) R.push_back(kR[(i64(o) * kN + n) * kM + m]);
    for (int t : kT[o])
      for (int m : fit) P.push_back(kP[(i64(o) * kN + t) * kM + m]);
    for (int t : gc)
      for (int m : fit) PG.push_back(kP[(i64(o) * kN + t) * kM + m]);
    bw.push_back(static_cast<int>(R.size()));
    bt.push_back(static_cast<int>(P.size()));
    bg.push_back(static_cast<int>(PG.size()));
  }
  W.insert(W.end(), bw.begin(), bw.end());
  T.insert(T.end(), bt.begin(), bt.end());
  G.insert(G.end(), bg.begin(), bg.end());
  for (auto* L : {&W, &T, &G}) L->insert(L->end(), owned.begin(), owned.end());
  for (int o : owned) W.push_back(static_cast<int>(kA[o].size()));
  for (int o : owned) T.push_back(static_cast<int>(kT[o].size()));
  for (int o : owned) G.push_back(static_cast<int>(kG[o].size()));
  for (auto* L : {&W, &T, &G})
    for (int o : owned) L->push_back(static_cast<int>(kB[o].size()));
  // Slots padded with junk past the counts.
  auto slots = [](std::vector<int>& L, const std::vector<int>& list, int w) {
    for (int q = 0; q < w; ++q) L.push_back(q < int(list.size()) ? list[q] : w - 1);
  };
  for (int o : owned) slots(W, kA[o], kNA);
  for (int o : owned) slots(T, kT[o], kK);
  for (int o : owned) slots(G, kG[o], kNG);
  for (auto* L : {&W, &T, &G})
    for (int o : owned) slots(*L, kB[o], kNB);
  const char* names[3][2] = {
      {rec::IMNa, rec::RMNa}, {rec::Imva, rec::Pmva}, {rec::test::Igva, rec::test::Pgva}};
  const std::vector<int>* layouts[3] = {&W, &T, &G};
  const std::vector<double>* vals[3] = {&R, &P, &PG};
  for (int i = 0; i < 3; ++i) {
    rec_alloc(names[i][0], 4 * i64(layouts[i]->size()));
    write_ints(names[i][0], *layouts[i]);
    rec_alloc(names[i][1], 8 * i64(vals[i]->size()));
    if (!vals[i]->empty()) write_doubles(names[i][1], *vals[i]);
  }
}

// sum over orbitals and listed fit functions of R(m|n o) P(m|t o), on the
// listed AO functions and targets (or the columns of the listed groups).
std::vector<double> dense_contraction(bool grouped) {
  std::vector<double> Y(std::size_t(kN) * (grouped ? kN : kK), 0.0);
  for (int o = 0; o < kNocc; ++o)
    for (int n : functions(kOffA, kA[o]))
      for (int t : grouped ? functions(kOffT, kG[o]) : kT[o])
        for (int m : functions(kOffB, kB[o]))
          Y[n + kN * t] += kR[(i64(o) * kN + n) * kM + m] * kP[(i64(o) * kN + t) * kM + m];
  return Y;
}

TEST(LocalThreeIndexContractMpi, PatternContractionsEqualDenseSums) {
  init_runtime(16, 16);
  write_records();
  constexpr int c0 = 1;
  const std::vector<double> stored = random_vec(std::size_t(kN) * (c0 + kK), 43);
  for (const int add : {0, 1}) {
    SCOPED_TRACE(add);
    if (run_state.master) {
      rec_alloc(rec::test::Yr, 8 * i64(stored.size()));
      write_doubles(rec::test::Yr, stored);
    }
    lri_contract_rmno_ynv(rec::Pmva, rec::Imva, rec::RMNa, rec::IMNa, rec::test::Yr, c0, add);
    if (!run_state.master) continue;
    const std::vector<double> Y = read_doubles(rec::test::Yr, i64(stored.size()));
    const std::vector<double> ref = dense_contraction(false);
    for (int n = 0; n < kN; ++n) {
      EXPECT_EQ(Y[n], stored[n]); // column before c0
      for (int t = 0; t < kK; ++t) {
        const double want = (add ? stored[n + kN * (c0 + t)] : 0.0) + ref[n + kN * t];
        EXPECT_NEAR(Y[n + kN * (c0 + t)], want, 1e-14) << n << " " << t;
      }
    }
    // AO function 2 (segment 1) is outside every pattern.
    EXPECT_EQ(Y[2 + kN * (c0 + 1)], add ? stored[2 + kN * (c0 + 1)] : 0.0);
    rec_free(rec::test::Yr);
  }
  if (run_state.master) rec_alloc(rec::test::Yg, 8 * i64(kN) * kN);
  lri_contract_rmno_ynv_groups(rec::test::Pgva, rec::test::Igva, rec::RMNa, rec::IMNa, rec::test::Yg);
  if (run_state.master) {
    const std::vector<double> Y = read_doubles(rec::test::Yg, i64(kN) * kN);
    const std::vector<double> ref = dense_contraction(true);
    for (std::size_t i = 0; i < Y.size(); ++i) EXPECT_NEAR(Y[i], ref[i], 1e-14) << i;
    EXPECT_EQ(Y[0 + kN * 2], 0.0); // AO segment 0 does not reach group 1
  }
}

} // namespace
}  // namespace local_three_index_contract_mpi_test
} // namespace talvero::test
