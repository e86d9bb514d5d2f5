// Shared pieces of the record kernels on any process count: the slices of a
// dealt record handed out in turn, gathered whole or broadcast one by one,
// against the stored slices (5 values dealt unevenly over 2 to 4 processes).
#include "correlation/cc_kernels/kernel_support.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace talvero::kernel_support_tests {
namespace kernel_support_mpi_test {
namespace {

using namespace test::cc;

constexpr const char* kX = rec::test::t_X;

// Every process sees every slice exactly as stored, in both ways of sharing
// them (limit 0 forces the slice-by-slice broadcasts), also with fewer values
// than processes; the work space is given back afterwards.
TEST(KernelSupportMpi, SlicesInTurnHandEveryProcessEveryStoredSlice) {
  struct shape {
    int dealt;
    std::int64_t limit;
  };
  for (const shape c : {shape{5, cck::slices_in_turn::kWholeDoubles}, shape{5, 0}, shape{2, 0},
                        shape{2, cck::slices_in_turn::kWholeDoubles}}) {
    const Tensor T = random_tensor({4, 3, c.dealt}, 31u + static_cast<unsigned>(c.dealt));
    put_dist(kX, T);
    const std::int64_t S = 12, before = cck::free_doubles();
    {
      cck::slices_in_turn xs(cck::slices{kX, S, c.dealt}, c.dealt, c.limit);
      for (int s = 0; s < c.dealt; ++s) {
        const double* got = xs(s);
        for (std::int64_t k = 0; k < S; ++k)
          ASSERT_EQ(got[k], T.v[static_cast<std::size_t>(s * S + k)])
              << "dealt " << c.dealt << " limit " << c.limit << " slice " << s;
      }
    }
    EXPECT_EQ(cck::free_doubles(), before);
    rec_free(kX);
  }
}

// The column parts of a slice left over tile its width in process order. In
// the even mode the parts differ by at most one column; owner-lighter gives
// no owner of a left-over slice more than any other process, and none at
// all while the left-over slices are at most half the process count.
TEST(KernelSupportMpi, LeftOverPartsTileTheWidthInBothModes) {
  const int P = run_state.nproc;
  struct shape {
    int n, width;
  };
  for (const shape c : {shape{5, 53}, shape{7, 10}, shape{4, 9}, shape{3, 2}}) {
    const int r = c.n % P;
    for (const cck::left_over mode : {cck::left_over::even, cck::left_over::owner_lighter}) {
      const cck::even_split split(c.n, c.width, mode);
      ASSERT_EQ(split.full, c.n - r);
      ASSERT_EQ(split.first(0), 0);
      ASSERT_EQ(split.first(P), c.width);
      ASSERT_EQ(split.c0, split.first(run_state.rank));
      ASSERT_EQ(split.nc, split.first(run_state.rank + 1) - split.c0);
      int least = c.width, most = 0, owners_most = 0, others_least = c.width;
      for (int p = 0; p < P; ++p) {
        const int part = split.first(p + 1) - split.first(p);
        ASSERT_GE(part, 0) << "n " << c.n << " width " << c.width << " process " << p;
        least = std::min(least, part);
        most = std::max(most, part);
        if (p < r) owners_most = std::max(owners_most, part);
        else others_least = std::min(others_least, part);
      }
      if (mode == cck::left_over::even || r == 0) {
        EXPECT_LE(most - least, 1) << "n " << c.n << " width " << c.width;
      } else {
        EXPECT_LE(owners_most, others_least) << "n " << c.n << " width " << c.width;
        if (2 * r <= P) {
          EXPECT_EQ(owners_most, 0) << "n " << c.n << " width " << c.width;
        }
      }
    }
  }
}

} // namespace
} // namespace kernel_support_mpi_test
} // namespace talvero::kernel_support_tests
