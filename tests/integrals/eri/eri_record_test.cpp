// Stored integral record: header layout, block header words, and the stream
// writer and reader across buffer boundaries, with growth past the predicted
// size and header-only records.
#include "integrals/eri/eri_record.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero {
namespace eri_record_test {
namespace {

struct Block {
  int a, b, c, d;
  std::vector<double> values;
};

class EriRecord : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Shells of 1, 3, 5 and 7 functions.
const std::vector<int> kFirst = {0, 1, 4, 9, 16};

std::int64_t block_size(int a, int b, int c, int d) {
  auto nf = [](int s) { return kFirst[s + 1] - kFirst[s]; };
  return std::int64_t(nf(a)) * nf(b) * nf(c) * nf(d);
}

Block make_block(int a, int b, int c, int d, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Block blk{a, b, c, d, std::vector<double>(block_size(a, b, c, d))};
  for (double& v : blk.values)
    v = u(rng);
  return blk;
}

void write_blocks(const char* name, const std::vector<Block>& blocks, std::int64_t pred_blocks,
                  std::int64_t pred_values) {
  eri_record_writer w;
  eri_record_create(&w, name, 2401, 4, kFirst.data(), pred_blocks, pred_values);
  for (const Block& b : blocks)
    eri_record_append(&w, b.a, b.b, b.c, b.d, b.values.data(), b.values.size());
  eri_record_finish(&w);
  eri_record_release(&w);
}

// Reads the record's bytes directly and compares them with the layout built
// here; then reads it back through the reader.
void check_record(const char* name, const std::vector<Block>& blocks) {
  std::int64_t nvalues = 0;
  std::vector<unsigned char> expect(28 + 4 * 4);
  const std::int64_t nblocks = blocks.size();
  for (const Block& b : blocks)
    nvalues += b.values.size();
  const std::int32_t maxblock = 2401, nshell = 4;
  std::memcpy(&expect[0], &nblocks, 8);
  std::memcpy(&expect[8], &nvalues, 8);
  std::memcpy(&expect[16], &maxblock, 4);
  std::memcpy(&expect[20], &nshell, 4);
  std::memcpy(&expect[24], kFirst.data(), 20);
  for (const Block& b : blocks) {
    const std::uint32_t halves[2] = {std::uint32_t(b.c * 65536 + b.d),
                                     std::uint32_t(b.a * 65536 + b.b)};
    const auto* h = reinterpret_cast<const unsigned char*>(halves);
    expect.insert(expect.end(), h, h + 8);
    const auto* v = reinterpret_cast<const unsigned char*>(b.values.data());
    expect.insert(expect.end(), v, v + 8 * b.values.size());
  }
  std::vector<unsigned char> got(expect.size());
  rec_read(name, 0, got.data(), got.size());
  ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), expect.size()));

  std::int64_t left = 0, after = 0;
  mem(&left, 0, 'm');
  eri_record_reader r;
  eri_record_open(&r, name);
  EXPECT_EQ(r.nblocks, nblocks);
  EXPECT_EQ(r.nvalues, nvalues);
  EXPECT_EQ(r.W, 32768);
  std::size_t k = 0;
  while (eri_record_next(&r)) {
    ASSERT_LT(k, blocks.size());
    const Block& b = blocks[k++];
    ASSERT_EQ((std::vector<int>{r.a, r.b, r.c, r.d}), (std::vector<int>{b.a, b.b, b.c, b.d}));
    ASSERT_EQ(r.n, std::int64_t(b.values.size()));
    ASSERT_EQ(0, std::memcmp(r.values, b.values.data(), 8 * b.values.size())) << "block " << k;
  }
  EXPECT_EQ(k, blocks.size());
  eri_record_close(&r);
  mem(&after, 0, 'm');
  EXPECT_EQ(after, left);
}

TEST_F(EriRecord, HeaderWordHoldsShellNumbersInTwoHalves) {
  const double word = eri_block_header(65535, 7, 300, 2);
  std::uint32_t halves[2];
  std::memcpy(halves, &word, 8);
  EXPECT_EQ(halves[0], 300u * 65536u + 2u);
  EXPECT_EQ(halves[1], 65535u * 65536u + 7u);
  int a, b, c, d;
  eri_block_unpack(word, &a, &b, &c, &d);
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{65535, 7, 300, 2}));
  EXPECT_EQ(eri_stream_words(1), 32768);
  EXPECT_EQ(eri_stream_words(32765), 32768);
  EXPECT_EQ(eri_stream_words(32766), 32768);
  EXPECT_EQ(eri_stream_words(40000), 40002);
  EXPECT_EQ(eri_header_bytes(4), 44);
}

// Blocks of many sizes, about four buffers' worth: blocks cross the buffer
// boundary, and the record is sized exactly from the true counts.
TEST_F(EriRecord, RoundTripAcrossBufferBoundaries) {
  std::mt19937 rng(11);
  std::vector<Block> blocks;
  std::int64_t words = 0;
  while (words < 4 * 32768 + 100) {
    const int a = rng() % 4, b = rng() % (a + 1), c = rng() % 4, d = rng() % (c + 1);
    blocks.push_back(make_block(a, b, c, d, rng));
    words += 1 + blocks.back().values.size();
  }
  std::int64_t nvalues = words - blocks.size();
  write_blocks(rec::VNNNN, blocks, blocks.size(), nvalues);
  check_record(rec::VNNNN, blocks);
}

// A block whose words equal the free space fills the buffer exactly; the
// next block starts a fresh buffer (and the reader meets a chunk end exactly
// at a block end).
TEST_F(EriRecord, BlockThatExactlyFillsTheBuffer) {
  std::mt19937 rng(5);
  std::vector<Block> blocks;
  std::int64_t used = 0;
  while (32768 - used != 2402) { // every block has an even word count
    blocks.push_back(make_block(0, 0, 0, 0, rng));
    used += 2;
    if (32768 - used > 2402 + 2402 + 2) {
      blocks.push_back(make_block(3, 3, 3, 3, rng));
      used += 2402;
    }
  }
  blocks.push_back(make_block(3, 3, 3, 3, rng)); // fills the first buffer
  blocks.push_back(make_block(2, 1, 1, 0, rng));
  blocks.push_back(make_block(3, 3, 3, 3, rng));
  std::int64_t nvalues = 0;
  for (const Block& b : blocks)
    nvalues += b.values.size();
  write_blocks(rec::VNNNN, blocks, blocks.size(), nvalues);
  check_record(rec::VNNNN, blocks);
}

// Predicted counts below the blocks actually written: the record grows
// instead of stopping the run.
TEST_F(EriRecord, RecordGrowsPastThePrediction) {
  std::mt19937 rng(3);
  std::vector<Block> blocks;
  for (int k = 0; k < 40; ++k)
    blocks.push_back(make_block(3, 2, 3, 1, rng));
  const test::ChildResult res = test::run_in_child([&] {
    write_blocks(rec::VNNNN, blocks, 1, 10);
    check_record(rec::VNNNN, blocks);
    if (::testing::Test::HasFailure())
      std::exit(2);
  });
  EXPECT_EQ(res.status, 0) << res.out;
}

TEST_F(EriRecord, HeaderOnlyRecord) {
  write_blocks(rec::VNNNN, {}, 0, 0);
  check_record(rec::VNNNN, {});
  std::int64_t counts[2] = {-1, -1};
  rec_read(rec::VNNNN, 0, counts, 16);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
}

// eri_record_each, started after a few blocks read by eri_record_next,
// visits the remaining blocks in order, in place (odd shell count, or a
// caller that reads any alignment) and through the buffer.
TEST_F(EriRecord, EachVisitsTheBlocksLeftInOrder) {
  for (const int nshell : {3, 4})
    for (const bool any_alignment : {false, true}) {
      const std::vector<int> first(kFirst.begin(), kFirst.begin() + nshell + 1);
      std::mt19937 rng(5);
      std::vector<Block> blocks;
      for (int k = 0; k < 40; ++k) {
        const int a = rng() % nshell, b = rng() % (a + 1), c = rng() % nshell, d = rng() % (c + 1);
        blocks.push_back(make_block(a, b, c, d, rng));
      }
      eri_record_writer w;
      eri_record_create(&w, rec::VNNNN, 2401, nshell, first.data(), 0, 0);
      for (const Block& b : blocks)
        eri_record_append(&w, b.a, b.b, b.c, b.d, b.values.data(), b.values.size());
      eri_record_finish(&w);
      eri_record_release(&w);
      eri_record_reader r;
      eri_record_open(&r, rec::VNNNN, any_alignment);
      std::vector<Block> got;
      const auto keep = [&](const double* v, int a, int b, int c, int d) {
        std::vector<double> x(block_size(a, b, c, d));
        std::memcpy(x.data(), v, 8 * x.size());
        got.push_back({a, b, c, d, x});
      };
      for (int k = 0; k < 5 && eri_record_next(&r); ++k) keep(r.values, r.a, r.b, r.c, r.d);
      eri_record_each(&r, keep);
      EXPECT_FALSE(eri_record_next(&r));
      ASSERT_EQ(got.size(), blocks.size()) << nshell << " " << any_alignment;
      for (std::size_t k = 0; k < blocks.size(); ++k) {
        EXPECT_EQ((std::vector<int>{got[k].a, got[k].b, got[k].c, got[k].d}),
                  (std::vector<int>{blocks[k].a, blocks[k].b, blocks[k].c, blocks[k].d}));
        EXPECT_EQ(got[k].values, blocks[k].values) << "block " << k;
      }
      eri_record_close(&r);
      rec_free(rec::VNNNN);
    }
}

} // namespace
}  // namespace eri_record_test
} // namespace talvero

namespace talvero {
namespace eri_record_test {
namespace {

// Rewinding starts the stream again whether it is read through the buffer
// (an even shell count puts the stream off 8-byte alignment) or in place
// (an odd one, with the store in memory).
TEST_F(EriRecord, RewindReadsTheSameBlocksAgain) {
  for (const int nshell : {3, 4}) {
    const std::vector<int> first(kFirst.begin(), kFirst.begin() + nshell + 1);
    std::mt19937 rng(3);
    eri_record_writer w;
    eri_record_create(&w, rec::VNNNN, 2401, nshell, first.data(), 0, 0);
    std::vector<double> values;
    for (int k = 0; k < 40; ++k) {
      const int a = rng() % nshell, b = rng() % (a + 1);
      const std::int64_t n = block_size(a, b, a, b);
      std::vector<double> v(n);
      for (double& x : v) x = std::uniform_real_distribution<double>(-1.0, 1.0)(rng);
      eri_record_append(&w, a, b, a, b, v.data(), n);
      values.insert(values.end(), v.begin(), v.end());
    }
    eri_record_finish(&w);
    eri_record_release(&w);
    eri_record_reader r;
    eri_record_open(&r, rec::VNNNN);
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<double> got;
      while (eri_record_next(&r)) {
        std::vector<double> v(r.n);
        std::memcpy(v.data(), r.values, 8 * r.n);
        got.insert(got.end(), v.begin(), v.end());
      }
      EXPECT_EQ(got, values) << nshell << " pass " << pass;
      eri_record_rewind(&r);
    }
    eri_record_close(&r);
    rec_free(rec::VNNNN);
  }
}

} // namespace
}  // namespace eri_record_test
} // namespace talvero
