// Batch counts from the memory left: the largest count whose block can then
// be taken, clamped to 1 .. n, and a stop naming the setting to raise when
// not even one item fits.
#include "runtime/memory_batch.hpp"

#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace talvero {
namespace memory_batch_test {
namespace {

using i64 = std::int64_t;

TEST(MemoryBatch, CountIsTheLargestThatStillFits) {
  mem_stack(nullptr, i64{1} << 20, 0);
  i64 left = 0;
  mem(&left, 0, 'm');
  struct Case {
    i64 per_item;
    int n, want;
  };
  // per_item 0: nothing needed per item, all n; n <= 0: one (no batches).
  const i64 usable = (left - 64) / 8;
  const Case cases[] = {{1000, 10, 10},          {1000, 1000, static_cast<int>(usable / 1000)},
                        {usable, 5, 1},          {usable / 2, 5, 2},
                        {usable / 3 + 1, 5, 2},  {0, 7, 7},
                        {usable + 1, 0, 1},      {1000, -3, 1}};
  for (const Case& c : cases) {
    const int nb = mem_batch_count(c.per_item, c.n, "test");
    EXPECT_EQ(nb, c.want) << c.per_item << " " << c.n;
    if (c.n > 0 && c.per_item > 0) {
      // The batch can be taken, and one item more could not.
      EXPECT_GT(left, (i64{nb} * c.per_item * 8 + 63) / 64 * 64);
      if (nb < c.n) {
        EXPECT_LT(left - 64, (i64{nb} + 1) * c.per_item * 8);
      }
      double* p = mem_take_doubles(i64{nb} * c.per_item);
      mem(p, 0, -1);
    }
  }
}

TEST(MemoryBatch, NoRoomForOneItemStops) {
  const test::ChildResult r = test::run_in_child([] {
    mem_stack(nullptr, i64{1} << 20, 0);
    mem_batch_count(i64{1} << 20, 4, "slice step");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("slice step: a batch of 1048576 doubles (8.0 MB) does not fit"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("raise `$system memory=`"), std::string::npos) << r.out;
}

} // namespace
}  // namespace memory_batch_test
} // namespace talvero
