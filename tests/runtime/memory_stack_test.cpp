#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace talvero {
namespace memory_stack_test {
namespace {

using test::run_in_child;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

void fresh_arena(std::int64_t bytes = kMiB) { mem_stack(nullptr, bytes, 0); }

std::int64_t bytes_left() {
  std::int64_t v = -1;
  EXPECT_EQ(mem(&v, 0, 'm'), &v);
  return v;
}

std::int64_t high_water() {
  std::int64_t v = -1;
  EXPECT_EQ(mem(&v, 0, 'u'), &v);
  return v;
}

char* take(std::int64_t n, void* p = nullptr) { return static_cast<char*>(mem(p, n, 1)); }

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 64 == 0; }

TEST(MemoryStack, SetUpGivesAlignedEmptyArena) {
  char* base = static_cast<char*>(mem_stack(nullptr, kMiB, 0));
  EXPECT_TRUE(aligned(base));
  EXPECT_EQ(bytes_left(), 1048512);
  EXPECT_EQ(high_water(), 0);
  EXPECT_EQ(take(10), base);  // the first block starts at the base
}

TEST(MemoryStack, RequestsTakeWholeMultiplesOf64Bytes) {
  struct Case {
    std::int64_t request, taken;
  } cases[] = {{0, 0}, {1, 64}, {63, 64}, {64, 64}, {65, 128}, {1000, 1024}, {4096, 4096}};
  for (const Case& c : cases) {
    fresh_arena();
    take(3);  // something below, so the block does not start at the base
    std::int64_t before = bytes_left();
    char* a = take(c.request);
    char* b = take(1);
    EXPECT_TRUE(aligned(a)) << c.request;
    EXPECT_TRUE(aligned(b)) << c.request;
    EXPECT_EQ(b - a, c.taken) << c.request;
    EXPECT_EQ(before - bytes_left(), c.taken + 64) << c.request;
  }
}

TEST(MemoryStack, ArenaFillsUpToBytesLeftAndNoFurther) {
  fresh_arena();
  ASSERT_EQ(bytes_left(), 1048512);
  char* a = take(1048512);
  ASSERT_NE(a, nullptr);
  std::memset(a, 1, 1048512);  // the whole block is usable
  EXPECT_EQ(bytes_left(), 0);
  EXPECT_EQ(high_water(), 1048512);

  // The stop names the setting and the least MiB that would hold the
  // request with the arena's last 64 bytes free.
  struct Case {
    std::int64_t used, request;
    const char* message;
    long give;
  } cases[] = {
      {0, 1048576, "\n we need 0 + 1048576 = 1048576 bytes of memory...\n", 2},
      {0, 1048513, "\n we need 0 + 1048576 = 1048576 bytes of memory...\n", 2},
      {100, 1048385, "\n we need 128 + 1048448 = 1048576 bytes of memory...\n", 2},
      {0, std::int64_t{1} << 40, "\n we need 0 + 1099511627776 = 1099511627776 bytes of memory...\n",
       (1L << 20) + 1},
  };
  for (const Case& c : cases) {
    auto r = run_in_child([&] {
      fresh_arena();
      if (c.used) take(c.used);
      take(c.request);
    });
    EXPECT_EQ(r.status, 1) << c.request;
    EXPECT_EQ(r.out, c.message + std::string(" process 0 has 1 MiB of work space: give `$system"
                                             " memory=") +
                         std::to_string(c.give) + "` or more\n")
        << c.request;
  }
  // One block less than the failing request fits.
  fresh_arena();
  take(100);
  EXPECT_EQ(bytes_left(), 1048384);
  EXPECT_NE(take(1048384), nullptr);
}

// A process of a job of several that runs short inside a collective step
// takes the blocks it lacks from the allocator, goes on with nothing left
// to plan with, and keeps the most it needed for the meeting where the job
// stops; releasing below the first borrowed block returns to the arena. A
// job of one process stops at once (above).
TEST(MemoryStack, ShortProcessOfSeveralBorrowsUntilTheMeeting) {
  auto r = run_in_child([] {
    run_state.nproc = 2;
    char* base = static_cast<char*>(mem_stack(nullptr, kMiB, 0));
    take(100);
    char* a = take(2 * kMiB);
    if (!a || bytes_left() != 0 || !aligned(a)) std::exit(2);
    std::memset(a, 7, static_cast<std::size_t>(2 * kMiB));
    char* b = take(3 * kMiB, a);  // the newest block resized keeps its contents
    if (b[2 * kMiB - 1] != 7 || b[0] != 7) std::exit(3);
    const mem_shortage_rec s = mem_shortage();
    if (!s.met || s.have != kMiB || s.need != 128 + 3 * kMiB) std::exit(4);
    if (high_water() != 128 + 3 * kMiB) std::exit(5);
    take(10);
    mem(b, 0, -1);
    if (bytes_left() != kMiB - 64 - 128 || take(10) != base + 128) std::exit(6);
    if (!mem_shortage().met) std::exit(7);  // kept until the stack is set up again
    mem_stack(nullptr, kMiB, 0);
    if (mem_shortage().met) std::exit(8);
    take(2 * std::int64_t{1} << 30);  // beyond the bound: stops here
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "\n we need 0 + 2147483648 = 2147483648 bytes of memory...\n"
                   " process 0 has 1 MiB of work space: give `$system memory=2049` or more\n");
  EXPECT_EQ(mem_setting_to_give(2, kMiB, 3 * kMiB),
            " process 2 has 1 MiB of work space: give `$system memory=` a second value of 4\n"
            " or more (the work space of each process after the first)\n");
}

TEST(MemoryStack, FreeReleasesTheBlockAndEveryNewerOne) {
  fresh_arena();
  char* a = take(100);
  char* b = take(200);
  take(300);
  EXPECT_EQ(mem(b, 0, -1), nullptr);
  EXPECT_EQ(take(10), b);  // top went back to b; a is still live
  EXPECT_EQ(mem(a, 0, -1), nullptr);
  EXPECT_EQ(bytes_left(), 1048512);
  EXPECT_EQ(take(10), a);
}

TEST(MemoryStack, FreeOfNoLiveBlockStops) {
  struct Case {
    const char* what;
    void (*fn)();
  } cases[] = {
      {"second of three after freeing the first",
       [] {
         fresh_arena();
         char* a = take(100);
         char* b = take(100);
         take(100);
         mem(a, 0, -1);
         mem(b, 0, -1);
       }},
      {"nothing allocated", [] {
         fresh_arena();
         mem(mem(nullptr, 0, 'q'), 0, -1);
       }},
      {"address inside a block", [] {
         fresh_arena();
         char* a = take(256);
         mem(a + 64, 0, -1);
       }},
  };
  for (const Case& c : cases) {
    auto r = run_in_child(c.fn);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "\n freemem...\n") << c.what;
  }
}

TEST(MemoryStack, ResizeOfNewestKeepsAddressAndContents) {
  fresh_arena();
  take(100);
  char* b = take(100);
  for (int i = 0; i < 100; ++i) b[i] = static_cast<char>(i);
  std::int64_t left = bytes_left();
  EXPECT_EQ(take(5000, b), b);
  EXPECT_EQ(left - bytes_left(), 5056 - 128);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(b[i], static_cast<char>(i));
  EXPECT_EQ(take(10, b), b);  // shrink
  EXPECT_EQ(left - bytes_left(), 64 - 128);
  EXPECT_EQ(high_water(), 128 + 5056);  // the shrink does not lower it

  // The zero-byte idiom: take the free space, fill it, then fix the size.
  char* c = take(0);
  EXPECT_EQ(c, b + 64);
  std::memset(c, 7, 300);
  EXPECT_EQ(take(300, c), c);
  EXPECT_EQ(take(1), c + 320);
  EXPECT_EQ(c[299], 7);
}

TEST(MemoryStack, ResizeOfOlderBlockStops) {
  auto r = run_in_child([] {
    fresh_arena();
    char* a = take(100);
    take(100);
    take(200, a);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n newmem...\n");
  r = run_in_child([] {
    fresh_arena();
    take(100, reinterpret_cast<char*>(64));  // no live block at all
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n newmem...\n");
}

TEST(MemoryStack, TableGrowsPastThousandsOfBlocks) {
  // 2049 live blocks pass two table growths; the dump lists every one.
  auto r = run_in_child([] {
    fresh_arena();
    char* first = take(1);
    for (int i = 1; i < 2049; ++i) take(i % 2 ? 1 : 65);
    mem(nullptr, 0, 'z');
    mem(first, 0, -1);
    std::int64_t left = -1;
    mem(&left, 0, 'm');
    std::printf("left %ld\n", static_cast<long>(left));
  });
  EXPECT_EQ(r.status, 0);
  std::string expected;
  for (int i = 0; i < 2049; ++i) expected += (i % 2 || i == 0) ? "64\n" : "128\n";
  expected += "left 1048512\n";
  EXPECT_EQ(r.out, expected);
}

TEST(MemoryStack, DumpListsBlockSizesOldestFirst) {
  auto r = run_in_child([] {
    fresh_arena();
    take(1);
    take(0);
    take(130);
    mem(nullptr, 0, 'z');
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "64\n0\n192\n");
}

TEST(MemoryStack, HighWaterMarkNeverFalls) {
  fresh_arena();
  char* a = take(1000);
  take(3000);
  EXPECT_EQ(high_water(), 1024 + 3008);
  mem(a, 0, -1);
  EXPECT_EQ(high_water(), 4032);
  take(64);
  EXPECT_EQ(high_water(), 4032);
  take(5000);
  EXPECT_EQ(high_water(), 64 + 5056);
  fresh_arena();
  EXPECT_EQ(high_water(), 0);
}

TEST(MemoryStack, OtherOpsReturnThePointer) {
  fresh_arena();
  int x = 0;
  for (int op : {2, -2, int{'a'}, int{'x'}}) EXPECT_EQ(mem(&x, 100, op), &x) << op;
  EXPECT_EQ(bytes_left(), 1048512);
}

// The VmFlags line of the mapping that holds p, empty where the kernel does
// not list it.
std::string mapping_flags(const void* p) {
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = lo <= at && at < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

// A large arena is offered to the kernel for huge pages (whole 2-MiB pages
// inside it), so its first touch takes few faults.
TEST(MemoryStack, LargeArenaIsOfferedAsHugePages) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::stringstream mode;
  mode << thp.rdbuf();
  if (!thp || mode.str().find("[never]") != std::string::npos)
    GTEST_SKIP() << "no transparent huge pages here";
  const std::int64_t bytes = 16 * kMiB;
  char* base = static_cast<char*>(mem_stack(nullptr, bytes, 0));
  const std::string flags = mapping_flags(base + bytes / 2);
  if (flags.empty()) GTEST_SKIP() << "no VmFlags in /proc/self/smaps";
  EXPECT_NE((flags + " ").find(" hg "), std::string::npos) << flags;
  fresh_arena();
}

TEST(MemoryStack, ArenaThatCannotBeTakenStops) {
  auto r = run_in_child([] { mem_stack(nullptr, std::int64_t{1} << 62, 0); });
  EXPECT_EQ(r.status, 1);
  // The size is refused before the allocator sees it.
  EXPECT_EQ(r.out, "\n malloc(4611686018427387904) failed.\n a memory stack of 4611686018427387904"
                   " bytes: more than any machine holds (at most 140737488355328)\n");
}

}  // namespace
}  // namespace memory_stack_test
}  // namespace talvero
