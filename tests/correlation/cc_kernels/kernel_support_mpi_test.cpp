// Shared pieces of the record kernels on any process count: the slices of a
// dealt record handed out in turn, gathered whole or broadcast one by one,
// against the stored slices (5 values dealt unevenly over 2 to 4 processes).
#include "correlation/cc_kernels/kernel_support.hpp"

#include "dense_cc_reference.hpp"
#include "runtime/run.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kernel_support_mpi_test
} // namespace talvero::kernel_support_tests
