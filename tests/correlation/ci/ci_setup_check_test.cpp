// Set-up check of the level-blocked determinant CI: the size report against
// counts formed here from binomials, the scratch store left as it was, no
// output without the print flag, and the stop for a copy that does not fit
// (the diagonal survey: ci_diagonal_survey_mpi_test.cpp).
#include "correlation/ci/ci_setup_check.hpp"

#include "correlation/record_names.hpp"
#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace ci_setup_check_test {
namespace {

constexpr record_name<double> source_rec{"t.dci.trial"};

long binom(int n, int k) {
  if (k < 0 || k > n) return 0;
  long r = 1;
  for (int i = 1; i <= k; ++i) r = r * (n - k + i) / i;
  return r;
}

dci_setup_check_args copy_args(int na, int nb, int n, int K, int M, int m, int print) {
  dci_setup_check_args a;
  a.source = source_rec;
  a.na = na;
  a.nb = nb;
  a.n = n;
  a.K = K;
  a.M = M;
  a.m = m;
  a.source_flag = 1;
  a.print = print;
  return a;
}

TEST(CiSetupCheck, ReportsSizesAndLeavesStoreAsItWas) {
  struct Case {
    int na, nb, n, K, M, m;
  };
  // NK > MT (copies in several pieces), a single-block space, unequal spins.
  for (const Case c : {Case{2, 2, 5, 2, 2, 2}, Case{1, 1, 3, 0, 1, 1}, Case{3, 1, 5, 3, 3, 1}}) {
    test::init_runtime(16, 16);
    // Counts per level, the space and its largest block.
    std::vector<long> ta(c.K + 1), tb(c.K + 1), nt(c.K + 1, 0);
    long NK = 0, MT = 0;
    for (int k = 0; k <= c.K; ++k) {
      ta[k] = binom(c.na, k) * binom(c.n - c.na, k);
      tb[k] = binom(c.nb, k) * binom(c.n - c.nb, k);
    }
    for (int I = 0; I <= c.K; ++I)
      for (int q = 0; q <= I; ++q) {
        nt[I] += ta[I - q] * tb[q];
        MT = std::max(MT, ta[I - q] * tb[q]);
      }
    for (long x : nt) NK += x;
    const std::vector<double> src = test::random_vec(std::size_t(NK * c.M), 3);
    rec_write_as(source_rec, src.data(), NK * c.M);
    const std::int64_t free_before = rec_free_space();
    const std::string out =
        test::capture_stdout([&] { corr_dci_setup_check(copy_args(c.na, c.nb, c.n, c.K, c.M, c.m, 1)); });
    std::string expect = " Configuration Interaction:\n";
    char line[128];
    for (int k = 0; k <= c.K; ++k) {
      std::snprintf(line, sizeof line, " K=%2d: NTa=%6ld, NTb=%6ld, NT=%8ld\n", k, ta[k], tb[k], nt[k]);
      expect += line;
    }
    std::snprintf(line, sizeof line, " NK=%9ld, MT=%6ld\n", NK, MT);
    expect += line;
    EXPECT_EQ(out, expect);
    EXPECT_EQ(rec_free_space(), free_before);
    for (const char* name : {rec::ci_G, rec::ci_X, rec::ci_TL, rec::ci_GL})
      EXPECT_EQ(rec_exists(name), 0) << name;
    std::vector<double> back(src.size());
    rec_read_as(source_rec, back.data(), NK * c.M);
    EXPECT_EQ(back, src);
    // Silent without the print flag.
    EXPECT_EQ(test::capture_stdout(
                  [&] { corr_dci_setup_check(copy_args(c.na, c.nb, c.n, c.K, c.M, c.m, 0)); }),
              "");
  }
}

TEST(CiSetupCheck, StopsWhereItCannotProceed) {
  // Three roots in a space of one determinant: "ci.TL" holds one vector.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    const double x[3] = {1, 2, 3};
    rec_write_as(source_rec, x, 3);
    corr_dci_setup_check(copy_args(1, 1, 3, 0, 3, 2, 0));
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("do not fit"), std::string::npos) << r.out;
}

} // namespace
}  // namespace ci_setup_check_test
} // namespace talvero
