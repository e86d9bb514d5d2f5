// The listing of a dealt record on any process count: the master prints the
// blocks of every process in index order, each value where its indices put
// it, whatever process holds it.
#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace dist_record_print_mpi_test {
namespace {

using i64 = std::int64_t;

TEST(DistRecordPrint, EveryBlockInIndexOrder) {
  const int n = 3, m = 2;
  // A value that names its indices: block (i, j), element (a, b).
  auto value = [](int i, int j, int a, int b) { return 1000 * j + 100 * i + 10 * a + b; };
  mcscf_dist_amplitude_record_alloc(rec::Tvovopq, n, m, 1);
  std::vector<double> B(static_cast<std::size_t>(n) * m * m);
  for (int j = run_state.rank; j < n; j += run_state.nproc) {
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a) B[(i64(i) * m + b) * m + a] = value(i, j, a, b);
    dist_block_write(rec::Tvovopq, j, i64(n) * m * m, B.data(), n);
  }
  const std::string out = test::capture_stdout([&] { corr_print_dist_record(rec::Tvovopq, n, m, m); });
  rec_free(rec::Tvovopq);
  if (!run_state.master) return;
  std::istringstream s(out);
  std::string title;
  std::getline(s, title);
  EXPECT_EQ(title, "Tvovopq:");
  // Row a of the listing: for j, then i, then b.
  for (int a = 0; a < m; ++a)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int b = 0; b < m; ++b) {
          double v = -1.0;
          ASSERT_TRUE(s >> v) << out;
          EXPECT_EQ(v, value(i, j, a, b)) << a << j << i << b;
        }
  double extra;
  EXPECT_FALSE(s >> extra);
}

} // namespace
}  // namespace dist_record_print_mpi_test
} // namespace talvero
