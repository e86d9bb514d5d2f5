// The segment-by-orbital magnitude estimate of the local three-index
// chains on any process count (the product shared out over the processes
// when the segments are many): Q = QNN Cno against a slow dense sum, with
// Cno(s, j) the sum of |C(n, j)| over the functions of segment s (an empty
// segment and a column that vanishes on one segment included).
#include "correlation/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_three_index.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::test {
namespace local_three_index_estimate_mpi_test {
namespace {

// Q of the given segments against the slow sum; returns the matrix Cno.
std::vector<double> check_qno(const std::vector<int>& off, int k, std::vector<double> C,
                              double tol) {
  const int nA = static_cast<int>(off.size()) - 1, N = off[nA];
  const std::vector<double> QNN = random_vec(std::size_t(nA) * (nA + 1) / 2, 6);
  if (run_state.master) {
    std::vector<int> layout = {nA, 1};
    layout.insert(layout.end(), off.begin(), off.end());
    rec_alloc(rec::test::Ilay, 4 * std::int64_t(layout.size()));
    write_ints(rec::test::Ilay, layout);
    rec_alloc(rec::Qnn, 8 * std::int64_t(QNN.size()));
    write_doubles(rec::Qnn, QNN);
    rec_alloc(rec::test::Cno, 8 * std::int64_t(C.size() + N)); // one column more than used
    write_doubles(rec::test::Cno, C);
  }
  lri_estimate_qno("Qno", rec::Qnn, "Cno", rec::test::Ilay, k);
  if (run_state.master) {
    const std::vector<double> Q = read_doubles(rec::test::Qno, nA * k);
    auto qnn = [&](int s, int u) {
      return s >= u ? QNN[s * (s + 1) / 2 + u] : QNN[u * (u + 1) / 2 + s];
    };
    for (int j = 0; j < k; ++j)
      for (int s = 0; s < nA; ++s) {
        double ref = 0.0;
        for (int u = 0; u < nA; ++u)
          for (int n = off[u]; n < off[u + 1]; ++n) ref += qnn(s, u) * std::fabs(C[n + N * j]);
        EXPECT_NEAR(Q[s + nA * j], ref, tol) << s << " " << j;
      }
    for (const char* r : {"Qno", "Cno", rec::Qnn.text, "Ilay"}) rec_free(r);
  }
  std::vector<double> cno(std::size_t(nA) * k);
  lri_segment_abs_sums(cno.data(), C.data(), off.data(), nA, k);
  return cno;
}

TEST(LocalThreeIndexEstimateMpi, QnoIsTheSegmentProduct) {
  init_runtime(64, 64);
  const std::vector<int> off = {0, 3, 3, 7, 8, 12};
  const int nA = 5, N = 12, k = 3;
  std::vector<double> C = random_vec(std::size_t(N) * k, 5);
  for (int n = 3; n < 7; ++n) C[n + N * 1] = 0.0; // column 1 vanishes on segment 2
  const std::vector<double> cno = check_qno(off, k, C, 1e-13);
  EXPECT_EQ(cno[1 + nA * 0], 0.0); // empty segment
  EXPECT_EQ(cno[2 + nA * 1], 0.0);
}

// Enough segments that the product is shared out over the processes.
TEST(LocalThreeIndexEstimateMpi, QnoOfManySegments) {
  init_runtime(64, 64);
  std::vector<int> off = {0};
  for (int s = 0; s < 160; ++s) off.push_back(off.back() + s % 3);
  check_qno(off, 2, random_vec(std::size_t(off.back()) * 2, 9), 1e-11);
}

} // namespace
}  // namespace local_three_index_estimate_mpi_test
} // namespace talvero::test
