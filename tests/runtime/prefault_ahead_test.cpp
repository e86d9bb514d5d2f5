#include "runtime/prefault_ahead.hpp"

#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace talvero {
namespace prefault_ahead_test {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A fresh anonymous mapping (no page resident), released at the end.
struct Mapping {
  explicit Mapping(std::int64_t bytes) : size(bytes) {
    void* p = mmap(nullptr, static_cast<std::size_t>(bytes), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    // Plain pages, so that residency is seen page by page.
    if (base != nullptr) madvise(base, static_cast<std::size_t>(bytes), MADV_NOHUGEPAGE);
  }
  ~Mapping() {
    if (base != nullptr) munmap(base, static_cast<std::size_t>(size));
  }
  // Whether the page holding byte `at` is resident (the kernel's own view).
  bool resident(std::int64_t at) const {
    const long page = sysconf(_SC_PAGESIZE);
    unsigned char v = 0;
    char* p = base + at / page * page;
    return mincore(p, static_cast<std::size_t>(page), &v) == 0 && (v & 1) != 0;
  }
  char* base = nullptr;
  std::int64_t size = 0;
};

TEST(PrefaultAhead, PopulatesAWindowAheadOfTheWritesAndSkipsGaps) {
  Mapping m(512 * kMiB);
  ASSERT_NE(m.base, nullptr);
  prefault_ahead ahead(m.base, m.size);
  // Short of the first 64 MiB written: nothing is asked for, however often
  // the same bytes are written again.
  for (int k = 0; k < 20; ++k) ahead.wrote_up_to(0, 8 * kMiB);
  ahead.wait_idle();
  EXPECT_EQ(ahead.populated(), 0);
  EXPECT_FALSE(m.resident(8 * kMiB));
  if (!ahead.supported()) GTEST_SKIP() << "the kernel has no MADV_POPULATE_WRITE";

  // 80 MiB first written: as many bytes populated ahead.
  ahead.wrote_up_to(0, 80 * kMiB);
  ahead.wait_idle();
  if (!ahead.supported()) GTEST_SKIP() << "the kernel refuses MADV_POPULATE_WRITE";
  EXPECT_EQ(ahead.populated(), 160 * kMiB);
  EXPECT_TRUE(m.resident(40 * kMiB));
  EXPECT_TRUE(m.resident(159 * kMiB));
  EXPECT_FALSE(m.resident(164 * kMiB));
  // More written: the window stops growing at kWindow.
  ahead.wrote_up_to(80 * kMiB, 200 * kMiB);
  ahead.wait_idle();
  const std::int64_t reach = 200 * kMiB + prefault_ahead::kWindow;
  EXPECT_EQ(ahead.populated(), reach);
  EXPECT_TRUE(m.resident(reach - 1));
  EXPECT_FALSE(m.resident(reach + 4 * kMiB));

  // A write beyond the window: the bytes in between stay untouched; the
  // window is cut at the end of the block.
  ahead.wrote_up_to(440 * kMiB, 441 * kMiB);
  ahead.wait_idle();
  EXPECT_EQ(ahead.populated(), m.size);
  EXPECT_FALSE(m.resident(reach + 60 * kMiB));
  EXPECT_TRUE(m.resident(460 * kMiB));
  EXPECT_TRUE(m.resident(m.size - 1));
  // Populated pages read as zero: their contents are not touched.
  for (std::int64_t at : {std::int64_t{0}, 100 * kMiB, m.size - 8}) EXPECT_EQ(m.base[at], 0);
}

TEST(PrefaultAhead, WritesThroughTheMemoryStoreKeepTheirBytes) {
  // Records of a few hundred MiB written in pieces while the helper runs
  // ahead: every byte reads back as written, the untouched rest as zero.
  test::init_runtime(16, 400);
  constexpr std::int64_t kPiece = 3 * kMiB + 17;
  constexpr int kPieces = 60;
  // Nonzero bytes that differ from piece to piece.
  const auto fill = [](std::vector<unsigned char>& v, int k) {
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<unsigned char>(((i + 977 * static_cast<std::size_t>(k)) * 2654435761u) >> 24 | 1);
  };
  std::vector<unsigned char> piece(static_cast<std::size_t>(kPiece));
  rec_alloc(rec::test::a, kPiece * kPieces);
  for (int k = 0; k < kPieces; ++k) {
    fill(piece, k);
    rec_write(rec::test::a, k * kPiece, piece.data(), kPiece);
  }
  rec_alloc(rec::test::b, 100 * kMiB); // never written
  std::vector<unsigned char> back(static_cast<std::size_t>(kPiece));
  for (int k = 0; k < kPieces; ++k) {
    fill(piece, k);
    rec_read(rec::test::a, k * kPiece, back.data(), kPiece);
    ASSERT_EQ(std::memcmp(back.data(), piece.data(), piece.size()), 0) << "piece " << k;
  }
  rec_read(rec::test::b, 50 * kMiB, back.data(), kPiece);
  for (unsigned char b : back) ASSERT_EQ(b, 0);
  rec_cleanup();
}

TEST(PrefaultAhead, ARecordPlacedInMemoryIsBackedOnlyWhereTouched) {
  // A placed record is filled by its caller, often sparsely (a fixed layout
  // with room for every element): nothing of it or beyond is populated
  // ahead, while the pages written read back.
  test::init_runtime(16, 400);
  auto* p = static_cast<char*>(rec_place(rec::test::a, 200 * kMiB));
  ASSERT_NE(p, nullptr);
  p[0] = 1;
  p[100 * kMiB] = 2;
  // Time for a helper thread to have run well past 150 MiB, had one been asked.
  usleep(400000);
  const long page = sysconf(_SC_PAGESIZE);
  unsigned char v = 1;
  char* at = p + 150 * kMiB;
  at -= reinterpret_cast<std::uintptr_t>(at) % static_cast<std::uintptr_t>(page);
  ASSERT_EQ(mincore(at, static_cast<std::size_t>(page), &v), 0);
  EXPECT_EQ(v & 1, 0);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[100 * kMiB], 2);
  EXPECT_EQ(p[150 * kMiB], 0);
  rec_cleanup();
}

TEST(PrefaultAhead, AChildMadeByForkEndsWithoutTheHelper) {
  Mapping m(256 * kMiB);
  ASSERT_NE(m.base, nullptr);
  auto ahead = std::make_unique<prefault_ahead>(m.base, m.size);
  ahead->wrote_up_to(0, 70 * kMiB);
  // The child has no helper thread: its end neither waits for one nor stops.
  const test::ChildResult r = test::run_in_child([&] {
    ahead->wrote_up_to(0, 200 * kMiB);
    ahead.reset();
  });
  EXPECT_EQ(r.status, 0) << r.out;
  ahead->wait_idle();
  ahead.reset();
}

} // namespace
} // namespace prefault_ahead_test
} // namespace talvero
