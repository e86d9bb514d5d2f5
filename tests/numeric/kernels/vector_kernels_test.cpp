/*
 * Checks numeric kernels on arrays in two ways: hand-computed edge cases, and random data compared
 * with plain reference loops. Where a result is fully determined, a kernel and its loop run on two
 * copies of one random buffer and the copies must agree bit for bit, which also pins the behaviour
 * on overlapping operands and the order of additions. Dot products with several partial sums are
 * instead held to an error bound around a long double reference. Each random test seeds its own
 * generator, so a failure repeats, but adding a draw in the middle of a test changes the data of
 * the cases after it.
 */
#include "numeric/kernels/vector_kernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace vector_kernels_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

// Comparing bit patterns separates +0.0 from -0.0, which compare equal as doubles, and lets a NaN
// match itself.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Random doubles in [-2, 2] with an occasional exact +0 or -0.
std::vector<double> random_doubles(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  std::vector<double> v(n);
  for (auto& e : v) {
    const auto pick = rng() % 16;
    // Two of the sixteen picks give a signed zero, so about one element in eight is a zero. The
    // uniform draw is skipped for those, so the number of generator calls depends on the data.
    e = pick == 0 ? 0.0 : pick == 1 ? -0.0 : u(rng);
  }
  return v;
}

// Bitwise comparison of two equally long buffers (+0/-0 and NaN payloads count).
template <class T>
void expect_same_bits(const std::vector<T>& got, const std::vector<T>& want, const std::string& what) {
  // ASSERT_EQ returns from this helper only; the calling test carries on after a size mismatch.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::memcmp(&got[i], &want[i], sizeof(T)) != 0) {
      ADD_FAILURE() << what << ": element " << i << " is " << got[i] << ", expected " << want[i];
      // Stops at the first differing element, since one wrong step in an overlapping run usually
      // spoils many later ones.
      return;
    }
  }
}

// Runs kernel and reference loop on two copies of one random buffer.
void compare_on_buffer(std::mt19937_64& rng, std::size_t size, const std::function<void(double*)>& kernel,
                       const std::function<void(double*)>& reference, const std::string& what) {
  // The operands are offsets into this one buffer, so kernel and reference see the same overlap.
  // The whole buffer is compared afterwards, so a write outside the intended range fails as well.
  auto got = random_doubles(rng, size);
  auto want = got;
  kernel(got.data());
  reference(want.data());
  expect_same_bits(got, want, what);
}

// The d and d2 slots are plain labels: callers put offsets, strides or a trial number in them.
std::string case_name(const char* kernel, long n, long d, long d2 = 0) {
  return std::string(kernel) + " n=" + std::to_string(n) + " d=" + std::to_string(d) +
         " d2=" + std::to_string(d2);
}

// Offsets of a second operand relative to the first: same array, overlapping
// within and beyond one group of four, and disjoint.
constexpr long kDeltas[] = {-40, -5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 45};
// The offsets below must keep every access inside this size. With base 40 and at most 37 elements,
// delta -40 starts at index 0, delta 45 ends before 122, and the largest second offset, 50, ends
// before 127.
constexpr std::size_t kBuf = 128;
constexpr long kBase = 40;
constexpr long kMaxN = 37;

// ------------------------------------------------------------------ edge cases

TEST(VectorKernels, NonPositiveCountTouchesNothingAndReturnsZero) {
  for (int n : {0, -1, -7}) {
    // Each array has its own fill value and idx holds valid indices, so a kernel that wrongly ran
    // even one step would change a value that is compared below.
    std::vector<double> a(16, 3.5), b(16, -1.25), c(16, 0.5);
    std::vector<int> ia(16, 7), idx(16, 2), off{0, 2, 4, 6}, list{0, 1, 2};
    const auto a0 = a, b0 = b, c0 = c;
    const auto ia0 = ia;
    vec_fill(a.data(), n, 9.0);
    vec_copy(a.data(), b.data(), n);
    vec_axpy(a.data(), b.data(), n, 2.0);
    vec_add(a.data(), b.data(), n);
    vec_add_scalar(a.data(), n, 2.0);
    vec_mul_add(a.data(), b.data(), c.data(), n);
    vec_axpy_strided(a.data(), b.data(), 2, 3, n, 2.0);
    vec_scatter_axpy(a.data(), b.data(), idx.data(), n, 2.0);
    vec_div_shifted(a.data(), b.data(), c.data(), n, 1.0);
    vec_dots_accumulate(a.data(), b.data(), c.data(), 2, n);
    // Called twice with the arguments swapped, because either the block length or the block count
    // may be the one that is not positive.
    vec_sum_block_products(a.data(), b.data(), c.data(), n, 2);
    vec_sum_block_products(a.data(), b.data(), c.data(), 2, n);
    vec_gather(a.data(), b.data(), idx.data(), n);
    vec_scatter(a.data(), b.data(), idx.data(), n);
    vec_gather_segments(a.data(), b.data(), off.data(), list.data(), n);
    vec_scatter_segments(a.data(), b.data(), off.data(), list.data(), n);
    vec_gather_segments_axpy(a.data(), b.data(), off.data(), list.data(), n, 2.0);
    vec_scatter_segments_axpy(a.data(), b.data(), off.data(), list.data(), n, 2.0);
    // Factor 0.0 overwrites with zeros while other factors multiply, so the count is checked for
    // both kinds of factor.
    vec_scale(a.data(), n, 0.0);
    vec_scale(a.data(), n, 2.0);
    vec_fill_int(ia.data(), 1, n);
    vec_copy_int(ia.data(), idx.data(), n);
    vec_int_add(ia.data(), idx.data(), n);
    vec_iota_int(ia.data(), 5, n);
    expect_same_bits(a, a0, "a");
    expect_same_bits(b, b0, "b");
    expect_same_bits(c, c0, "c");
    EXPECT_EQ(ia, ia0);

    // The empty result has to be +0.0; comparing bits rejects -0.0.
    EXPECT_EQ(bits(vec_dot(b.data(), c.data(), n)), bits(0.0));
    EXPECT_EQ(bits(vec_dot3(a.data(), b.data(), c.data(), n)), bits(0.0));
    EXPECT_EQ(bits(vec_dot_pad4(b.data(), c.data(), n)), bits(0.0));
    EXPECT_EQ(bits(vec_max_abs(b.data(), n)), bits(0.0));
    EXPECT_EQ(bits(vec_sum(b.data(), n)), bits(0.0));
    EXPECT_EQ(bits(vec_max_block_norm(b.data(), n, 1)), bits(0.0));
    EXPECT_EQ(bits(vec_max_block_norm(b.data(), n, 3)), bits(0.0));
    EXPECT_EQ(vec_sum_int(ia.data(), n), 0);
    EXPECT_EQ(vec_sum_int_indexed(ia.data(), idx.data(), n), 0);
    EXPECT_EQ(vec_segment_total(off.data(), list.data(), n), 0);
    EXPECT_EQ(vec_segment_max(off.data(), list.data(), n), 0);
    // A null list is accepted too, and means that the segments are taken in order from 0.
    EXPECT_EQ(vec_segment_max(off.data(), nullptr, n), 0);
  }
}

// 0 * infinity is NaN, so an early return for a zero factor would leave 1.0 where NaN is required.
// The infinities sit at the last element and, for n above 2, also at the first, which covers both
// ends of the loop.
TEST(VectorKernels, AxpyWithZeroFactorHasNoShortcut) {
  for (long n : {1L, 3L, 4L, 9L}) {
    std::vector<double> y(n, 1.0), x(n, 2.0);
    x[n - 1] = kInf;
    if (n > 2) x[0] = -kInf;
    vec_axpy(y.data(), x.data(), n, 0.0);
    for (long i = 0; i < n; ++i) {
      if (std::isinf(x[i])) {
        EXPECT_TRUE(std::isnan(y[i])) << "n=" << n << " i=" << i;
      } else {
        EXPECT_EQ(y[i], 1.0);
      }
    }
  }
}

// The destination lies one element below the source, so each element must be read before it is
// overwritten. For n = 3, {0.5, 1.5, 2.5, 3.5} becomes {1.5, 2.5, 3.5, 3.5}; the last element is
// only a source and keeps its value.
TEST(VectorKernels, CopyShiftsDownByOne) {
  for (long n : {1L, 3L, 4L, 5L, 8L, 13L}) {
    std::vector<double> x(n + 1);
    for (long i = 0; i <= n; ++i) x[i] = double(i) + 0.5;
    vec_copy(x.data(), x.data() + 1, n);
    for (long i = 0; i < n; ++i) EXPECT_EQ(x[i], double(i) + 1.5) << "n=" << n << " i=" << i;
    EXPECT_EQ(x[n], double(n) + 0.5);
  }
}

TEST(VectorKernels, CopyMovesRawWords) {
  // Signalling-NaN patterns and arbitrary integers survive untouched.
  std::vector<std::uint64_t> src{0x7ff0000000000001ull, 0xfff4000000000000ull, 1ull, ~0ull, 0x8000000000000000ull,
                                 42ull, 0x7ff8dead0000beefull};
  std::vector<std::uint64_t> dst(src.size(), 0);
  vec_copy(dst.data(), src.data(), long(src.size()));
  // Compared as integers, since NaN values would never compare equal as doubles.
  EXPECT_EQ(dst, src);
  std::vector<std::uint64_t> g(3, 0);
  const int idx[] = {6, 0, 1};
  vec_gather(g.data(), src.data(), idx, 3);
  EXPECT_EQ(g, (std::vector<std::uint64_t>{src[6], src[0], src[1]}));
}

TEST(VectorKernels, MaxAbs) {
  struct Case {
    std::vector<double> x;
    double want;
  };
  // A NaN is skipped wherever it stands, and an input of nothing but NaN gives 0.0. The maximum of
  // negative zeros is +0.0, and in the last case the largest element is the ninth, left over after
  // two groups of four.
  const Case cases[] = {
      {{-3.0, 2.0}, 3.0},
      {{-0.0, -0.0, -0.0, -0.0, -0.0}, 0.0},
      {{kNaN, 1.0}, 1.0},
      {{1.0, kNaN, -2.0, kNaN, 0.5, kNaN}, 2.0},
      {{kNaN, kNaN, kNaN, kNaN, kNaN}, 0.0},
      {{0.25, -kInf, kNaN}, kInf},
      {{1, 2, 3, 4, 5, 6, 7, -8, 9}, 9.0},
  };
  for (const auto& c : cases) {
    const double m = vec_max_abs(c.x.data(), long(c.x.size()));
    EXPECT_EQ(bits(m), bits(c.want)) << "size " << c.x.size() << " got " << m;
    // With blocks shorter than 2 the block norm is the same maximum.
    EXPECT_EQ(bits(vec_max_block_norm(c.x.data(), long(c.x.size()), 1)), bits(c.want));
    // A block length of 0 must be handled like 1 and not lead to a loop that never advances.
    EXPECT_EQ(bits(vec_max_block_norm(c.x.data(), long(c.x.size()), 0)), bits(c.want));
  }
}

TEST(VectorKernels, AxpyStridedNegativeStrideWalksDown) {
  std::vector<double> buf(8, 1.0);
  const double x[] = {1.0, 2.0, 3.0, 4.0, 5.0};
  vec_axpy_strided(buf.data() + 5, x, -1, 2, 3, 10.0); // y[0], y[-1], y[-2] += 10 * (x0, x2, x4)
  // buf[5] = 1 + 10*1 = 11, buf[4] = 1 + 10*3 = 31 and buf[3] = 1 + 10*5 = 51, so the results
  // appear reversed in memory order.
  EXPECT_EQ(buf, (std::vector<double>{1, 1, 1, 51, 31, 11, 1, 1}));
}

TEST(VectorKernels, SegmentCountsStopAtNegativeEntry) {
  const int off[] = {0, 3, 3, 8, 10}; // lengths 3, 0, 5, 2
  const int list[] = {2, -1, 0};
  // Only segment 2, of length 5, counts; going on past the -1 would add the 3 elements of segment
  // 0 and give 8.
  EXPECT_EQ(vec_segment_total(off, list, 3), 5);
  EXPECT_EQ(vec_segment_max(off, list, 3), 5);
  const int list2[] = {0, 3, -1, 2};
  EXPECT_EQ(vec_segment_total(off, list2, 4), 5);
  // Segment 2 stands behind the -1, so its length 5 must not replace the 3 of segment 0.
  EXPECT_EQ(vec_segment_max(off, list2, 4), 3);
  // Without a list, segments 0 to n-1 are used: the longest of lengths 3, 0, 5, 2 is 5, and of the
  // first two it is 3.
  EXPECT_EQ(vec_segment_max(off, nullptr, 4), 5);
  EXPECT_EQ(vec_segment_max(off, nullptr, 2), 3);
}

// Entries are stored in list order: slot 2 first gets 1.0 and then 3.0. Slot 3 is not in the index
// list and keeps its 0.0.
TEST(VectorKernels, ScatterRepeatedIndexKeepsLaterValue) {
  std::vector<double> dst(4, 0.0);
  const double src[] = {1.0, 2.0, 3.0, 4.0};
  const int idx[] = {2, 0, 2, 1};
  vec_scatter(dst.data(), src, idx, 4);
  EXPECT_EQ(dst, (std::vector<double>{2.0, 4.0, 3.0, 0.0}));
}

// A factor of either zero means "clear": the result is +0.0 even for NaN and infinity, where a
// multiplication would give NaN. The other factors follow ordinary floating-point multiplication.
TEST(VectorKernels, ScaleSpecialFactors) {
  const std::vector<double> x{kNaN, kInf, -kInf, -1.5, 0.0, 2.0, -0.0};
  for (double a : {0.0, -0.0}) {
    auto y = x;
    vec_scale(y.data(), long(y.size()), a);
    for (double v : y) EXPECT_EQ(bits(v), bits(0.0)) << "a=" << a;
  }
  auto y = x;
  vec_scale(y.data(), long(y.size()), kNaN);
  for (double v : y) EXPECT_TRUE(std::isnan(v));
  y = x;
  vec_scale(y.data(), long(y.size()), 1.0);
  EXPECT_TRUE(std::isnan(y[0]));
  // Starts at 1 because x[0] is a NaN, for which only NaN-ness is checked and not the exact bits.
  for (std::size_t i = 1; i < x.size(); ++i) EXPECT_EQ(bits(y[i]), bits(x[i]));
  y = x;
  vec_scale(y.data(), long(y.size()), -2.0);
  EXPECT_EQ(y[1], -kInf);
  EXPECT_EQ(y[3], 3.0);
  EXPECT_EQ(bits(y[4]), bits(-0.0));
}

TEST(VectorKernels, SumAddsFirstToLast) {
  const double one[] = {-0.0};
  // The sum must start from the first element; starting from 0.0 would turn -0.0 into +0.0.
  EXPECT_EQ(bits(vec_sum(one, 1)), bits(-0.0));
  // 1 + 2^-53 + 2^-53 rounds to 1 each time when added from the first.
  const double x[] = {1.0, 0x1p-53, 0x1p-53, 0x1p-53};
  EXPECT_EQ(vec_sum(x, 4), 1.0);
  // Here the small terms come first: 2^-53 + 2^-53 = 2^-52 is exact and large enough to survive
  // adding 1. Together with the case above this fixes the direction of the summation.
  const double y[] = {0x1p-53, 0x1p-53, 1.0};
  EXPECT_EQ(vec_sum(y, 3), 1.0 + 0x1p-52);
}

TEST(VectorKernels, MaxBlockNorm) {
  std::vector<double> x{3, 4, 0, 1, 2, 2, 0, 0, 5, 100}; // blocks (3,4,0) (1,2,2) (0,0,5), x[9] partial
  // The block norms are 5, 3 and 5. The 100 lies in an incomplete last block, which is left out;
  // with block length 1 in the next check it counts.
  EXPECT_EQ(vec_max_block_norm(x.data(), 10, 3), 5.0);
  EXPECT_EQ(vec_max_block_norm(x.data(), 10, 1), 100.0);
  // With fewer elements than one block there is no complete block, and the result is 0.
  EXPECT_EQ(vec_max_block_norm(x.data(), 2, 3), 0.0);
  EXPECT_EQ(vec_max_block_norm(x.data(), 10, 4), std::sqrt(26.0)); // (3,4,0,1) (2,2,0,0), (5,100) partial
  EXPECT_EQ(vec_max_block_norm(x.data(), 9, 2), std::sqrt(25.0));  // (3,4) (0,1) (2,2) (0,0), x[8] partial
  // Now 5 and 100 form a complete block: 25 + 10000 = 10025.
  EXPECT_EQ(vec_max_block_norm(x.data(), 10, 2), std::sqrt(10025.0));
  const double y[] = {kNaN, 1, 1, 2, 2, 1};
  EXPECT_EQ(vec_max_block_norm(y, 6, 3), 3.0); // a NaN block never wins
}

TEST(VectorKernels, IntKernels) {
  const int big[] = {INT_MAX, 1, 5};
  EXPECT_EQ(vec_sum_int(big, 2), INT_MIN); // wraps
  EXPECT_EQ(vec_sum_int(big + 1, 2), 6);
  const int idx[] = {2, 2, 1};
  // Picks 5, 5 and 1; a repeated index counts each time.
  EXPECT_EQ(vec_sum_int_indexed(big, idx, 3), 11);
  std::vector<int> p(5, 0);
  vec_iota_int(p.data(), -2, 5);
  EXPECT_EQ(p, (std::vector<int>{-2, -1, 0, 1, 2}));
  // Both operands are the same array, so every element doubles. The steps from here to the end of
  // the test build on the same p, so their order matters.
  vec_int_add(p.data(), p.data(), 5);
  EXPECT_EQ(p, (std::vector<int>{-4, -2, 0, 2, 4}));
  vec_copy_int(p.data() + 1, p.data(), 4); // forward copy upward smears p[0]
  // A copy that protected its source, as memmove does, would give {-4, -4, -2, 0, 2} instead.
  EXPECT_EQ(p, (std::vector<int>{-4, -4, -4, -4, -4}));
  vec_fill_int(p.data(), 7, 3);
  EXPECT_EQ(p, (std::vector<int>{7, 7, 7, -4, -4}));
}

// The grouping of the additions is part of what is tested, since it changes the rounding. In the
// example s0 stays 1 after adding 2^-53, s0 + s1 rounds to 1 again, and s2 + s3 = 2^-52 is added
// without loss.
TEST(VectorKernels, DotUsesFourInterleavedPartialSums) {
  // n = 5: the leading element starts s0, then elements 1..4 go to s0..s3;
  // the result is (s0 + s1) + (s2 + s3) = 1 + 2^-52 (sequentially: 1).
  const double x[] = {1.0, 0x1p-53, 0x1p-53, 0x1p-53, 0x1p-53};
  const double one[] = {1, 1, 1, 1, 1};
  EXPECT_EQ(vec_dot(x, one, 5), 1.0 + 0x1p-52);
}

TEST(VectorKernels, DotPad4UsesPaddedLength) {
  // n = 5 sums over 8 elements; the padding holds zeros.
  const double x[] = {1, 2, 3, 4, 5, 0, 0, 0};
  const double y[] = {1, 1, 1, 1, 2, 0, 0, 0};
  // 1 + 2 + 3 + 4 + 5*2 = 20. Callers must provide readable storage up to the next multiple of
  // four, with zeros in the padding, because those products enter the sum.
  EXPECT_EQ(vec_dot_pad4(x, y, 5), 20.0);
  // Lane 0 takes elements 0, 2, 4, ...; lane 1 elements 1, 3, 5, ...; the
  // result is (lane 0 sum) + (lane 1 sum): 1 + (2^-53 + 2^-53) = 1 + 2^-52,
  // where the sequential sum would round back to 1 twice.
  const double a[] = {1.0, 0x1p-53, 0.0, 0x1p-53, 0.0, 0.0, 0.0, 0.0};
  const double one[] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(vec_dot_pad4(a, one, 4), 1.0 + 0x1p-52);
  EXPECT_EQ(vec_dot_pad4(a, one, 5), 1.0 + 0x1p-52);
}

// ------------------------------------------- randomized comparison with plain loops

TEST(VectorKernels, ElementwiseKernelsMatchPlainLoopsUnderAliasing) {
  std::mt19937_64 rng(12345);
  const double a = -0.75;
  for (long n = 0; n <= kMaxN; ++n) {
    for (long d : kDeltas) {
      // The reference loops run upward one element at a time, and this defines the expected result
      // under overlap. With d = -1 each step reads the element just written; with d = 1 it reads
      // one not yet written. A kernel working in groups of four must reproduce both.
      const long py = kBase, px = kBase + d;
      compare_on_buffer(
          rng, kBuf, [&](double* b) { vec_axpy(b + py, b + px, n, a); },
          [&](double* b) { for (long i = 0; i < n; ++i) b[py + i] += a * b[px + i]; },
          case_name("vec_axpy", n, d));
      compare_on_buffer(
          rng, kBuf, [&](double* b) { vec_add(b + py, b + px, int(n)); },
          [&](double* b) { for (long i = 0; i < n; ++i) b[py + i] += b[px + i]; },
          case_name("vec_add", n, d));
      compare_on_buffer(
          rng, kBuf, [&](double* b) { vec_copy(b + py, b + px, n); },
          [&](double* b) { for (long i = 0; i < n; ++i) b[py + i] = b[px + i]; },
          case_name("vec_copy", n, d));
      // The divisor starts three elements above the output, so it overlaps within one group of
      // four: b[py + 3] is the divisor at i = 0 and is overwritten at i = 3.
      compare_on_buffer(
          rng, kBuf, [&](double* b) { vec_div_shifted(b + py, b + px, b + py + 3, n, 0.5); },
          [&](double* b) { for (long i = 0; i < n; ++i) b[py + i] = b[px + i] / (b[py + 3 + i] + 0.5); },
          case_name("vec_div_shifted", n, d));
      // At d2 = 0 the output is the same array as the second factor; at 50 it is clear of that
      // factor.
      for (long d2 : {0L, -1L, 2L, 4L, 50L}) {
        const long pz = kBase + d2;
        compare_on_buffer(
            rng, kBuf, [&](double* b) { vec_mul_add(b + pz, b + px, b + py, n); },
            [&](double* b) { for (long i = 0; i < n; ++i) b[pz + i] += b[px + i] * b[py + i]; },
            case_name("vec_mul_add", n, d, d2));
      }
    }
    const long p = kBase;
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_fill(b + p, n, -2.5); },
        [&](double* b) { for (long i = 0; i < n; ++i) b[p + i] = -2.5; }, case_name("vec_fill", n, 0));
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_add_scalar(b + p, int(n), 0.125); },
        [&](double* b) { for (long i = 0; i < n; ++i) b[p + i] += 0.125; }, case_name("vec_add_scalar", n, 0));
    // s == 0.0 is also true for -0.0, so the reference stores +0.0 for both, where a
    // multiplication could leave -0.0.
    for (double s : {0.0, -0.0, 1.0, -3.0}) {
      compare_on_buffer(
          rng, kBuf, [&](double* b) { vec_scale(b + p, n, s); },
          [&](double* b) { for (long i = 0; i < n; ++i) b[p + i] = s == 0.0 ? 0.0 : b[p + i] * s; },
          case_name("vec_scale", n, 0));
    }
  }
}

TEST(VectorKernels, StridedAndIndexedKernelsMatchPlainLoops) {
  std::mt19937_64 rng(777);
  constexpr std::size_t kBig = 320;
  // Starting in the middle leaves room for strides in both directions: 36 steps of -3 reach down
  // to index 52, and 36 steps of 3 from 161 reach up to 269.
  constexpr long kMid = 160;
  for (long n = 0; n <= kMaxN; ++n) {
    // With a zero output stride all terms add up in one element, so the order of the additions
    // shows in the result; a zero input stride reads one element repeatedly.
    for (int incy : {1, -1, 2, -3, 0}) {
      for (int incx : {1, -1, 3, 0}) {
        const long py = kMid, px = kMid + 1;
        compare_on_buffer(
            rng, kBig, [&](double* b) { vec_axpy_strided(b + py, b + px, incy, incx, int(n), 1.5); },
            [&](double* b) {
              for (long i = 0; i < n; ++i) b[py + i * incy] += 1.5 * b[px + i * incx];
            },
            case_name("vec_axpy_strided", n, incy, incx));
      }
    }
    std::vector<int> idx(n);
    for (auto& v : idx) v = int(rng() % 20); // repeated indices are likely
    // Indices stay below 20 and the other operand starts at 60, so the two sides never overlap
    // here; repeated targets are the hard case.
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_scatter_axpy(b, b + 60, idx.data(), int(n), -2.0); },
        [&](double* b) { for (long i = 0; i < n; ++i) b[idx[i]] += -2.0 * b[60 + i]; },
        case_name("vec_scatter_axpy", n, 0));
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_gather(b + 60, b, idx.data(), int(n)); },
        [&](double* b) { for (long i = 0; i < n; ++i) b[60 + i] = b[idx[i]]; }, case_name("vec_gather", n, 0));
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_scatter(b, b + 60, idx.data(), int(n)); },
        [&](double* b) { for (long i = 0; i < n; ++i) b[idx[i]] = b[60 + i]; }, case_name("vec_scatter", n, 0));
    // Int kernels.
    std::vector<int> ip(n), iq(n);
    for (auto& v : ip) v = int(rng());
    for (auto& v : iq) v = int(rng());
    // The inputs span the whole int range and their sums overflow. The reference adds in unsigned,
    // where wrapping is defined, and converts back at the end.
    unsigned s = 0, si = 0;
    for (long i = 0; i < n; ++i) s += unsigned(ip[i]);
    // For n = 0 the loop body is not entered, so the remainder by n is never taken with a zero
    // divisor.
    for (long i = 0; i < n; ++i) si += unsigned(ip[idx[i] % n]);
    EXPECT_EQ(vec_sum_int(ip.data(), int(n)), int(s));
    std::vector<int> idx_n(n);
    for (long i = 0; i < n; ++i) idx_n[i] = idx[i] % int(n);
    EXPECT_EQ(vec_sum_int_indexed(ip.data(), idx_n.data(), int(n)), int(si));
    auto sum = ip;
    vec_int_add(sum.data(), iq.data(), int(n));
    for (long i = 0; i < n; ++i) ASSERT_EQ(sum[i], int(unsigned(ip[i]) + unsigned(iq[i])));
  }
}

TEST(VectorKernels, SegmentKernelsMatchPlainLoops) {
  std::mt19937_64 rng(4242);
  constexpr int kSeg = 12;
  for (int trial = 0; trial < 60; ++trial) {
    // Segment table with lengths 0..4 and the odd backwards (empty) segment.
    std::vector<int> off(kSeg + 1);
    off[0] = int(rng() % 3);
    // One draw in eight takes 2 off the length, so a drawn length of 1 becomes -1. Offsets stay at
    // or below 2 + 12*4 = 50.
    for (int s = 0; s < kSeg; ++s) off[s + 1] = off[s] + int(rng() % 5) - (rng() % 8 == 0 ? 2 : 0);
    for (auto& o : off) o = o < 0 ? 0 : o;
    const int n = int(rng() % 10);
    std::vector<int> list(n);
    for (auto& v : list) v = int(rng() % kSeg);

    int total = 0, longest = 0;
    // The total adds the plain differences, so a backwards segment lowers it. The maximum below
    // starts at 0 and never goes negative, and the copy loops treat such a segment as empty.
    for (int s : list) total += off[s + 1] - off[s];
    for (int s : list) longest = std::max(longest, off[s + 1] - off[s]);
    EXPECT_EQ(vec_segment_total(off.data(), list.data(), n), total);
    EXPECT_EQ(vec_segment_max(off.data(), list.data(), n), longest);

    // Segments live in [0, 60); the packed side starts at 64.
    const auto tag = case_name("segments", n, trial);
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_gather_segments(b + 64, b, off.data(), list.data(), n); },
        [&](double* b) {
          // The packed position runs on across segments, so each segment follows the one before it
          // without gaps. At most 9 segments of 4 elements end before index 100.
          long p = 64;
          for (int s : list)
            for (int k = off[s]; k < off[s + 1]; ++k) b[p++] = b[k];
        },
        "gather " + tag);
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_scatter_segments(b, b + 64, off.data(), list.data(), n); },
        [&](double* b) {
          // A segment may be listed twice; the later packed values then overwrite the earlier
          // ones, as the running position never goes back.
          long p = 64;
          for (int s : list)
            for (int k = off[s]; k < off[s + 1]; ++k) b[k] = b[p++];
        },
        "scatter " + tag);
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_gather_segments_axpy(b + 64, b, off.data(), list.data(), n, 0.5); },
        [&](double* b) {
          long p = 64;
          for (int s : list)
            for (int k = off[s]; k < off[s + 1]; ++k) b[p++] += 0.5 * b[k];
        },
        "gather axpy " + tag);
    compare_on_buffer(
        rng, kBuf, [&](double* b) { vec_scatter_segments_axpy(b, b + 64, off.data(), list.data(), n, 0.5); },
        [&](double* b) {
          long p = 64;
          for (int s : list)
            for (int k = off[s]; k < off[s + 1]; ++k) b[k] += 0.5 * b[p++];
        },
        "scatter axpy " + tag);
  }
}

// Error bound of a sum of products formed in at most n/4 + 2 steps per
// partial sum, relative to sum |x_i y_i z_i|.
void expect_close_to_long_double(double got, long double want, long double magnitude, long n,
                                 const std::string& what) {
  // The tiny constant keeps the bound above zero when there are no terms or all products are zero.
  // For n = 37 the factor is 37/4 + 4 = 13 epsilons, with the division done in integers.
  const long double tol = (n / 4 + 4) * kEps * magnitude + 1e-300L;
  EXPECT_LE(std::fabs((long double)got - want), tol) << what << " got " << got << " want " << double(want);
}

TEST(VectorKernels, ReductionsMatchReferences) {
  std::mt19937_64 rng(99);
  for (long n = 0; n <= kMaxN; ++n) {
    // Rounds n up to a multiple of four: 5 gives 8, and 0 stays 0.
    const long m = (n + 3) / 4 * 4;
    // Eight more random elements lie beyond the padded length, so a kernel that sums too far is
    // likely to miss the reference.
    auto x = random_doubles(rng, m + 8), y = random_doubles(rng, m + 8), z = random_doubles(rng, m + 8);
    long double dot = 0, mag = 0, dot3 = 0, mag3 = 0;
    double seq = 0.0;
    for (long i = 0; i < n; ++i) {
      dot += (long double)x[i] * y[i];
      mag += std::fabs((long double)x[i] * y[i]);
      dot3 += (long double)x[i] * y[i] * z[i];
      mag3 += std::fabs((long double)x[i] * y[i] * z[i]);
      seq += x[i] * y[i];
    }
    const std::string tag = "n=" + std::to_string(n);
    const double d = vec_dot(x.data(), y.data(), n);
    expect_close_to_long_double(d, dot, mag, n, "vec_dot " + tag);
    // Below four elements there is no group to split into partial sums, so the result must equal
    // the running sum bit for bit.
    if (n < 4) {
      EXPECT_EQ(bits(d), bits(seq)) << "short vec_dot is the sequential sum, " << tag;
    }
    // Passing 4 * n widens the bound to n + 4 epsilons, enough for a sum formed one term after
    // another.
    expect_close_to_long_double(vec_dot3(x.data(), y.data(), z.data(), int(n)), dot3, mag3, 4 * n,
                                "vec_dot3 " + tag);

    auto xp = x, yp = y; // zero padding up to a multiple of four
    for (long i = n; i < m; ++i) xp[i] = yp[i] = 0.0;
    expect_close_to_long_double(vec_dot_pad4(xp.data(), yp.data(), int(n)), dot, mag, n, "vec_dot_pad4 " + tag);

    double mx = 0.0;
    for (long i = 0; i < n; ++i) mx = std::fabs(x[i]) > mx ? std::fabs(x[i]) : mx;
    EXPECT_EQ(bits(vec_max_abs(x.data(), n)), bits(mx)) << tag;

    // Starts from the first element to keep a -0.0, as the sum kernel must.
    double sum = n > 0 ? x[0] : 0.0;
    for (long i = 1; i < n; ++i) sum += x[i];
    EXPECT_EQ(bits(vec_sum(x.data(), n)), bits(sum)) << tag;

    for (int b : {2, 3, 4, 5}) {
      double best = 0.0;
      // Only complete blocks enter; a shorter rest at the end is dropped.
      for (long i = 0; i + b <= n; i += b) {
        double s = 0.0;
        for (int k = 0; k < b; ++k) s += x[i + k] * x[i + k];
        best = std::max(best, std::sqrt(s));
      }
      EXPECT_EQ(bits(vec_max_block_norm(x.data(), n, b)), bits(best)) << tag << " b=" << b;
    }
  }
}

TEST(VectorKernels, BlockedProductKernelsMatchReferences) {
  std::mt19937_64 rng(5);
  for (int len : {0, 1, 3, 4, 7, 13}) {
    for (int count : {0, 1, 2, 5}) {
      // The spare element keeps the vectors non-empty when a length or count is 0.
      const std::size_t size = std::size_t(len) * count + 1;
      auto A = random_doubles(rng, size), B = random_doubles(rng, size);
      auto out = random_doubles(rng, count + 1);
      auto want_out = out;
      vec_dots_accumulate(out.data(), A.data(), B.data(), len, count);
      for (int k = 0; k < count; ++k) {
        long double dot = 0, mag = 0;
        for (int j = 0; j < len; ++j) {
          dot += (long double)A[k * len + j] * B[k * len + j];
          mag += std::fabs((long double)A[k * len + j] * B[k * len + j]);
        }
        // The kernel adds to the old value of out[k], so that value belongs both to the expected
        // result and to the magnitude that scales the tolerance.
        expect_close_to_long_double(out[k], want_out[k] + dot, mag + std::fabs(want_out[k]), len + 4,
                                    "vec_dots_accumulate");
      }
      EXPECT_EQ(bits(out[count]), bits(want_out[count])); // nothing beyond count

      // z[j] accumulates block by block, each block in increasing j.
      auto z = random_doubles(rng, len + 1);
      // The buffer has one element more than len, and the bitwise comparison below also checks
      // that it stays unchanged.
      auto want_z = z;
      vec_sum_block_products(z.data(), A.data(), B.data(), len, count);
      for (int b = 0; b < count; ++b)
        for (int j = 0; j < len; ++j) want_z[j] += A[b * len + j] * B[b * len + j];
      expect_same_bits(z, want_z, "vec_sum_block_products len=" + std::to_string(len));
    }
  }
}

// Integer data whose products (up to 2^56) exceed 2^53 and cancel to a
// remainder below 2^10: the product and sum errors are then small integers
// that the compensation adds exactly, so the compensated dot returns the
// exact sum (in 128-bit integers) in any order of the terms, where the plain
// dot loses it.
TEST(VectorKernels, CompensatedDotIsTheExactSumRoundedOnce) {
  std::mt19937_64 rng(17);
  // Both ranges convert to double without rounding, so errors can come only from the products and
  // sums under test.
  std::uniform_int_distribution<std::int64_t> big(-(std::int64_t{1} << 36), std::int64_t{1} << 36);
  std::uniform_int_distribution<std::int64_t> small(-(std::int64_t{1} << 20), std::int64_t{1} << 20);
  int plain_misses = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + trial % 30;
    std::vector<double> x(n), y(n);
    __int128 exact = 0;
    for (int i = 0; i < n - 1; ++i) {
      x[i] = static_cast<double>(big(rng));
      y[i] = static_cast<double>(small(rng));
      exact += static_cast<__int128>(x[i]) * static_cast<__int128>(y[i]);
    }
    // The last term cancels the others to a small remainder.
    y[n - 1] = 1.0;
    // The division truncates toward zero, so a multiple of 1024 is removed: from 5000 it takes
    // 4*1024 = 4096 and leaves 904. Up to 30 products stay below 2^61, which fits 64 bits, and a
    // multiple of 1024 of that size is exact as a double.
    x[n - 1] = -static_cast<double>(static_cast<std::int64_t>(exact / 1024) * 1024);
    exact += static_cast<__int128>(x[n - 1]);
    const double want = static_cast<double>(exact);
    EXPECT_EQ(vec_dot_compensated(x.data(), y.data(), n), want) << trial;
    // Reversing the arrays puts the large cancelling term first, so the result must not depend on
    // where the cancellation happens.
    std::vector<double> xr(x.rbegin(), x.rend()), yr(y.rbegin(), y.rend());
    EXPECT_EQ(vec_dot_compensated(xr.data(), yr.data(), n), want) << trial;
    if (vec_dot(x.data(), y.data(), n) != want) ++plain_misses;
  }
  // The cases are hard: the plain sum misses most of them.
  EXPECT_GT(plain_misses, 100);
  const double one[3] = {1e16, 1.0, -1e16}, ones[3] = {1.0, 1.0, 1.0};
  // Doubles near 1e16 are 2 apart, so plain left-to-right addition loses the 1 and returns 0.
  EXPECT_EQ(vec_dot_compensated(one, ones, 3), 1.0);
  EXPECT_EQ(vec_dot_compensated(one, ones, 0), 0.0);
}

} // namespace
}  // namespace vector_kernels_test
} // namespace talvero
