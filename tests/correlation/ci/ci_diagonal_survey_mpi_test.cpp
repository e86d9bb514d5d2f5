// The diagonal survey of the level-blocked determinant CI on any number of
// processes: the reference energy and the lowest diagonal elements against
// the Slater-Condon diagonal of every determinant of the space, formed here
// from its occupations; through the set-up check it prints the Fock
// matrices and one set of tables per non-empty block and leaves the scratch
// store as it was.
#include "correlation/ci/ci_setup_check.hpp"

#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace ci_diagonal_survey_mpi_test {
namespace {

using i64 = std::int64_t;

constexpr record_name<double> ha_rec{"t.dci.ha"};
constexpr record_name<double> hb_rec{"t.dci.hb"};
constexpr record_name<double> gaa_rec{"t.dci.gaa"};
constexpr record_name<double> gbb_rec{"t.dci.gbb"};
constexpr record_name<double> gab_rec{"t.dci.gab"};

i64 pk(i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

struct Integrals {
  int n;
  std::vector<double> ha, hb, gaa, gbb, gab;
  // (rr|ss) of both spins and the exchange pairs (rs|rs) of one spin.
  double aa(int r, int s) const { return gaa[pk(pk(r, r), pk(s, s))] - gaa[pk(pk(r, s), pk(r, s))]; }
  double bb(int r, int s) const { return gbb[pk(pk(r, r), pk(s, s))] - gbb[pk(pk(r, s), pk(r, s))]; }
  double ab(int r, int s) const { return gab[pk(r, r) + pk(s, s) * (i64(n) * (n + 1) / 2)]; }
};

Integrals random_integrals(int n, unsigned seed) {
  const std::size_t L = std::size_t(n) * (n + 1) / 2;
  Integrals I{n,
              test::random_vec(L, seed),
              test::random_vec(L, seed + 1),
              test::random_vec(L * (L + 1) / 2, seed + 2),
              test::random_vec(L * (L + 1) / 2, seed + 3),
              test::random_vec(L * L, seed + 4)};
  // Orbital energies that order the orbitals as a reference would.
  for (int r = 0; r < n; ++r) {
    I.ha[pk(r, r)] += 0.5 * r - 1.0;
    I.hb[pk(r, r)] += 0.5 * r - 1.0;
  }
  return I;
}

// The diagonal element of the determinant of occupied alpha and beta sets.
double diagonal(const Integrals& I, const std::vector<int>& a, const std::vector<int>& b) {
  double e = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    e += I.ha[pk(a[i], a[i])];
    for (std::size_t j = 0; j < i; ++j) e += I.aa(a[i], a[j]);
    for (int s : b) e += I.ab(a[i], s);
  }
  for (std::size_t i = 0; i < b.size(); ++i) {
    e += I.hb[pk(b[i], b[i])];
    for (std::size_t j = 0; j < i; ++j) e += I.bb(b[i], b[j]);
  }
  return e;
}

// Occupied sets of k electrons in n orbitals with their excitation level
// (electrons outside the first k).
void strings(int n, int k, std::vector<std::vector<int>>& sets, std::vector<int>& level) {
  for (unsigned m = 0; m < (1u << n); ++m) {
    if (__builtin_popcount(m) != k) continue;
    std::vector<int> s;
    int out = 0;
    for (int r = 0; r < n; ++r)
      if (m & (1u << r)) {
        s.push_back(r);
        out += r >= k ? 1 : 0;
      }
    sets.push_back(s);
    level.push_back(out);
  }
}

TEST(CiDiagonalSurvey, LowestDiagonalElementsOfTheLevelSpace) {
  struct Case {
    int na, nb, n, K, count;
  } cases[] = {{2, 2, 5, 2, 12}, {3, 1, 5, 3, 400}, {2, 0, 4, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.na * 1000 + c.nb * 100 + c.n * 10 + c.K);
    const Integrals I = random_integrals(c.n, 11u + c.n + c.na);
    rec_write_as(ha_rec, I.ha.data(), i64(I.ha.size()));
    rec_write_as(hb_rec, I.hb.data(), i64(I.hb.size()));
    rec_write_as(gaa_rec, I.gaa.data(), i64(I.gaa.size()));
    rec_write_as(gbb_rec, I.gbb.data(), i64(I.gbb.size()));
    rec_write_as(gab_rec, I.gab.data(), i64(I.gab.size()));
    const dci_survey_integrals in{ha_rec, hb_rec, gaa_rec, gbb_rec, gab_rec};
    dci_survey_result r;
    const std::string out =
        test::capture_stdout([&] { r = mcscf_dci_diagonal_survey(in, c.na, c.nb, c.n, c.K, c.count); });

    std::vector<std::vector<int>> A, B;
    std::vector<int> la, lb;
    strings(c.n, c.na, A, la);
    strings(c.n, c.nb, B, lb);
    const double e_ref = diagonal(I, A[0], B[0]);
    std::vector<double> all;
    for (std::size_t i = 0; i < A.size(); ++i)
      for (std::size_t j = 0; j < B.size(); ++j)
        if (la[i] + lb[j] <= c.K) all.push_back(diagonal(I, A[i], B[j]) - e_ref);
    std::sort(all.begin(), all.end());
    if (!run_state.master) continue;
    EXPECT_NEAR(r.E0, e_ref, 1e-12);
    const std::size_t keep = std::min<std::size_t>(all.size(), std::size_t(c.count));
    ASSERT_EQ(r.values.size(), keep);
    ASSERT_EQ(r.lowest.size(), keep);
    for (std::size_t k = 0; k < keep; ++k) {
      EXPECT_NEAR(r.values[k], all[k], 1e-12) << k;
      EXPECT_GE(r.lowest[k], 0);
      EXPECT_LT(r.lowest[k], i64(all.size()));
    }
    std::vector<i64> positions = r.lowest;
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(std::adjacent_find(positions.begin(), positions.end()), positions.end());
    EXPECT_NE(out.find("Fa:\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Fb:\n"), std::string::npos) << out;
  }
}

TEST(CiDiagonalSurvey, SetUpCheckRunsTheSurvey) {
  const int na = 2, nb = 1, n = 4, K = 2;
  const Integrals I = random_integrals(n, 5);
  rec_write_as(ha_rec, I.ha.data(), i64(I.ha.size()));
  rec_write_as(hb_rec, I.hb.data(), i64(I.hb.size()));
  rec_write_as(gaa_rec, I.gaa.data(), i64(I.gaa.size()));
  rec_write_as(gbb_rec, I.gbb.data(), i64(I.gbb.size()));
  rec_write_as(gab_rec, I.gab.data(), i64(I.gab.size()));
  dci_setup_check_args a;
  a.integrals = {ha_rec, hb_rec, gaa_rec, gbb_rec, gab_rec};
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.K = K;
  a.M = 2;
  a.m = 2;
  a.source_flag = 0;
  const std::int64_t free_before = rec_free_space();
  const std::string out = test::capture_stdout([&] { corr_dci_setup_check(a); });
  EXPECT_EQ(rec_free_space(), free_before);
  if (!run_state.master) return;
  // Blocks (p, q) with p + q <= 2, p <= min(2, 2), q <= min(1, 3).
  int blocks = 0;
  for (int p = 0; p <= 2; ++p)
    for (int q = 0; q <= 1; ++q) blocks += p + q <= K ? 1 : 0;
  EXPECT_EQ(test::count_of(out, "fp:\n"), blocks) << out;
  for (const char* label : {"Fa:\n", "Fb:\n", "fq:\n", "rpp:\n", "rqq:\n", "rpq:\n"})
    EXPECT_NE(out.find(label), std::string::npos) << label;
}

} // namespace
}  // namespace ci_diagonal_survey_mpi_test
} // namespace talvero
