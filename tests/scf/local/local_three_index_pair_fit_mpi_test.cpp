// The occupied transformation of the pair-local fit coefficients on any
// process count: every row function's block equals the dense sum
// R(P|o n) = sum_m C(P, m, n) S(m, o) over the partner atoms' fit functions,
// with S the coefficients screened per atom (a column below the threshold
// on one atom, and exactly at it on another, which is kept).
#include "scf/local/local_three_index.hpp"

#include "local_exchange_blocks_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_three_index_pair_fit_mpi_test {
namespace {

using i64 = std::int64_t;

TEST(LocalThreeIndexPairFitMpi, OccupiedTransformEqualsDenseSum) {
  init_runtime(64, 64);
  const PairFitCase pf(17);
  const int n = pf.n(), k = 3, c0 = 1;
  const double thr = 0.05;
  std::vector<double> C = random_values(std::size_t(n) * (k + c0), 18);
  // Column 1 (o = 0) small on atom 1; column 2 (o = 1) exactly at the
  // threshold on atom 3 (one function).
  for (int m = pf.aoOff[1]; m < pf.aoOff[2]; ++m) C[m + i64(n) * 1] = 0.01;
  C[pf.aoOff[3] + i64(n) * 2] = -thr;
  if (run_state.master) {
    rec_alloc(rec::test::Cx, 8 * i64(C.size()));
    rec_write(rec::test::Cx, 0, C.data(), 8 * i64(C.size()));
  }
  pf.write(rec::test::ICp, rec::test::Cp);
  lri_transform_pair_fit_cno(rec::test::Rp, rec::test::IRp, rec::test::Cp, rec::test::ICp, rec::test::Cx, c0, thr, k);
  auto kept = [&](int A, int o) {
    double mx = 0.0;
    for (int m = pf.aoOff[A]; m < pf.aoOff[A + 1]; ++m)
      mx = std::max(mx, std::fabs(C[m + i64(n) * (c0 + o)]));
    return mx >= thr;
  };
  EXPECT_FALSE(kept(1, 0));
  EXPECT_TRUE(kept(3, 1));
  const lri_row_layout L = lri_read_row_layout(rec::test::IRp);
  double err = 0.0;
  i64 at = 0;
  int functions = 0;
  for (int r = 0; r < L.nRows; ++r) {
    const int B = L.rowSeg[r], tO = L.tO[r];
    std::vector<int> fit;
    for (int q = 0; q < L.tB[r]; ++q) {
      const int A = L.listB[i64(r) * L.nB + q];
      EXPECT_TRUE(pf.partner(A, B));
      for (int P = pf.fitOff[A]; P < pf.fitOff[A + 1]; ++P) fit.push_back(P);
    }
    const int F = static_cast<int>(fit.size());
    for (int nn = pf.aoOff[B]; nn < pf.aoOff[B + 1]; ++nn, ++functions) {
      std::vector<double> Y(std::size_t(F) * tO);
      if (!Y.empty()) rec_read(rec::test::Rp, 8 * at, Y.data(), 8 * i64(Y.size()));
      at += i64(Y.size());
      for (int c = 0; c < tO; ++c) {
        const int o = L.listO[i64(r) * k + c];
        for (int p = 0; p < F; ++p) {
          double ref = 0.0;
          for (int m = 0; m < n; ++m)
            if (kept(pf.atom_ao(m), o)) ref += pf.c(fit[p], m, nn) * C[m + i64(n) * (c0 + o)];
          err = std::max(err, std::fabs(Y[p + i64(F) * c] - ref));
        }
      }
    }
  }
  message(&err, 1, MSG_DOUBLE, 0, '>');
  message(&functions, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_LT(err, 1e-13);
    EXPECT_EQ(functions, n);
  }
  rec_free(rec::test::Rp);
  rec_free(rec::test::IRp);
  rec_free(rec::test::Cp);
  rec_free(rec::test::ICp);
  if (run_state.master) rec_free(rec::test::Cx);
}

} // namespace
}  // namespace local_three_index_pair_fit_mpi_test
} // namespace talvero::test
