/*
 * Checks routines that move matrices and tensors between plain or packed storage and layouts cut
 * into blocks by a list of segment boundaries. Closed-form offsets written here are first compared
 * with the computed tables; position helpers built on them then tell where each element must lie
 * in the copy and gather tests. Many output arrays start at a marker value, so stray or absent
 * writes show up. Boundaries start at 0, segment p covers s[p] up to but not including s[p + 1],
 * and an empty segment has two equal boundaries.
 */
#include "numeric/linear_algebra/segment_layouts.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace segment_layouts_test {
namespace {

using Segs = std::vector<int>;
using Vec = std::vector<double>;
using i64 = std::int64_t;
using test::random_vec;

// Marks untouched output. Tests count or compare entries against it, so the input data must not
// contain this value.
constexpr double kUnset = -99.0;

i64 tri(i64 p) { return p * (p + 1) / 2; }
int nseg(const Segs& s) { return static_cast<int>(s.size()) - 1; }
int total(const Segs& s) { return s.back(); }
int len(const Segs& s, int p) { return s[p + 1] - s[p]; }
// Segment holding index i (empty segments never hold one).
int seg_of(const Segs& s, int i) {
  // Needs i below the last boundary, otherwise the scan runs off the list. For {0, 2, 2, 5, 6}, i
  // = 2 passes the empty segment 1 and returns 2.
  int p = 0;
  while (i >= s[p + 1]) ++p;
  return p;
}

// Closed forms of the offsets: all blocks of earlier column segments fill
// seg[p] complete columns of N values.
i64 block_start(const Segs& s, int p, int q) {
  // For {0, 2, 5}, p = q = 1 gives 2 * 5 + 3 * 2 = 16. The operands are widened first, so the
  // products are formed in 64 bits.
  return i64{s[p]} * total(s) + i64{len(s, p)} * s[q];
}
i64 triple_start(const Segs& s, int p, int q, int t) {
  i64 pairs = 0; // elements of the pairs (p', q'), p' < p, q' <= p'
  // The segments q' <= p' together hold s[pp + 1] indices, so one product covers them. For {0, 1,
  // 3} and p = q = t = 1 there are 1 + 2 = 3 earlier pair elements, and the result is 3 * 3 + 4 *
  // 1 = 13.
  for (int pp = 0; pp < p; ++pp) pairs += i64{len(s, pp)} * s[pp + 1];
  pairs += i64{len(s, p)} * s[q];
  return pairs * total(s) + i64{len(s, p)} * len(s, q) * s[t];
}

struct Addr {
  // a is the start, b the stride, d the number of blocks kept per segment pair and c selects one
  // of them; the defaults give a single dense block.
  int a = 0, b = 1, c = 0, d = 1;
};
// Position of element (r, s) in a block-pair array.
i64 pair_addr(const Segs& sg, Addr k, int r, int s) {
  const int p = seg_of(sg, s), q = seg_of(sg, r);
  const i64 lp = len(sg, p), lq = len(sg, q);
  // The row index runs fastest inside a block. For kSegs and {1, 2, 1, 3}, r = 0 and s = 2 give
  // block start 12 and block size 6, hence 1 + 2 * (36 + 6) = 85.
  return k.a + i64{k.b} * (k.d * block_start(sg, p, q) + k.c * lp * lq + (s - sg[p]) * lq + (r - sg[q]));
}

std::vector<i64> pair_offsets(const Segs& s) {
  const int n = nseg(s);
  std::vector<i64> boff(i64{n} * n + 1, -1);
  std::vector<int> l(n + 1, -1);
  mat_block_pair_offsets(boff.data(), l.data(), s.data(), n);
  return boff;
}

TEST(SegmentOffsets, WorkedExamplesAndClosedForm) {
  {
    const Segs s{0, 2, 5};
    std::vector<i64> boff(5, -1);
    std::vector<int> l(3, -1);
    mat_block_pair_offsets(boff.data(), l.data(), s.data(), 2);
    // The block sizes 4, 6, 6 and 9 add up to these offsets, the last entry being the total. The
    // third length slot keeps its -1, so just n lengths are written.
    EXPECT_EQ(boff, (std::vector<i64>{0, 4, 10, 16, 25}));
    EXPECT_EQ(l, (std::vector<int>{2, 3, -1}));
  }
  {
    const Segs s{0, 1, 3};
    std::vector<i64> toff(7, -1);
    std::vector<int> l(2, -1);
    mat_block_triple_offsets(toff.data(), l.data(), s.data(), 2);
    // The pairs (0,0), (1,0), (1,1) hold 1, 2 and 4 elements; times the lengths 1 and 2 this gives
    // steps of 1, 2, 2, 4, 4, 8.
    EXPECT_EQ(toff, (std::vector<i64>{0, 1, 3, 5, 9, 13, 21}));
    EXPECT_EQ(l, (std::vector<int>{1, 2}));
  }
  // An empty segment adds no block and leaves the offsets unchanged.
  EXPECT_EQ(pair_offsets(Segs{0, 2, 2, 5}), (std::vector<i64>{0, 4, 4, 10, 10, 10, 10, 16, 16, 25}));

  const Segs s{0, 3, 4, 4, 8, 9};
  const int n = nseg(s);
  const std::vector<i64> boff = pair_offsets(s);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) EXPECT_EQ(boff[p * n + q], block_start(s, p, q)) << p << q;
  EXPECT_EQ(boff[n * n], 81);
  std::vector<i64> toff(n * tri(n) + 1, -1);
  std::vector<int> l(n);
  mat_block_triple_offsets(toff.data(), l.data(), s.data(), n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int t = 0; t < n; ++t)
        EXPECT_EQ(toff[(tri(p) + q) * n + t], triple_start(s, p, q, t)) << p << q << t;
  // Total: N times the element count of the pair triangle (p >= q), 54.
  EXPECT_EQ(toff[n * tri(n)], 9 * 54);

  // With a zero or negative segment count the leading 0 is still stored, and the length pointer
  // may be null.
  std::vector<i64> none{-1, -1};
  mat_block_pair_offsets(none.data(), nullptr, s.data(), 0);
  mat_block_triple_offsets(none.data() + 1, nullptr, s.data(), -1);
  EXPECT_EQ(none, (std::vector<i64>{0, 0}));
}

// Segment lists with an empty segment, and two addressings (plain and
// interleaved with several blocks per pair).
const Segs kSegs{0, 2, 2, 5, 6};
const Addr kAddrs[] = {Addr{}, Addr{1, 2, 1, 3}};

Vec blocked_array(const Segs& s, Addr k) {
  const i64 N = total(s);
  return Vec(k.a + k.b * k.d * N * N + 1, kUnset);
}

TEST(MatBlockLayoutCopy, DenseGatherAddressesAndRoundTrip) {
  const std::vector<i64> boff = pair_offsets(kSegs);
  const int n = nseg(kSegs), N = total(kSegs);
  for (Addr k : kAddrs) {
    const Vec M = random_vec(N * N, 1);
    Vec X = blocked_array(kSegs, k);
    // Code 1 stands for a dense square matrix; a last argument of 1 copies into the blocks and 0
    // copies back. M is const, so this direction must not write to it.
    mat_block_layout_copy(const_cast<double*>(M.data()), X.data(), kSegs.data(), boff.data(), k.a,
                          k.b, k.c, k.d, n, 1, 1);
    int written = 0;
    for (double v : X) written += v != kUnset;
    // Together with the address checks below, a count of exactly 36 rules out writes into the gaps
    // left by the stride and the extra blocks.
    EXPECT_EQ(written, N * N);
    for (int r = 0; r < N; ++r)
      for (int s = 0; s < N; ++s) EXPECT_EQ(X[pair_addr(kSegs, k, r, s)], M[r + s * N]) << r << s;

    Vec back(N * N, 0.0);
    mat_block_layout_copy(back.data(), X.data(), kSegs.data(), boff.data(), k.a, k.b, k.c, k.d, n,
                          1, 0);
    EXPECT_EQ(back, M);
  }
}

TEST(MatBlockLayoutCopy, PackedGatherMirrorsWithSign) {
  const std::vector<i64> boff = pair_offsets(kSegs);
  const int n = nseg(kSegs), N = total(kSegs);
  for (int code : {0, 2})
    for (Addr k : kAddrs) {
      Vec S = random_vec(tri(N), 2 + code);
      Vec X = blocked_array(kSegs, k);
      mat_block_layout_copy(S.data(), X.data(), kSegs.data(), boff.data(), k.a, k.b, k.c, k.d, n,
                            code, 1);
      const double sigma = code == 0 ? 1.0 : -1.0;
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          // The stored half r <= s is copied as it is and the other half gets the sign. The
          // diagonal belongs to the stored half, so code 2 copies it and does not set it to 0.
          const double want = r <= s ? S[tri(s) + r] : sigma * S[tri(r) + s];
          EXPECT_EQ(X[pair_addr(kSegs, k, r, s)], want) << code << " " << r << s;
        }
    }
}

TEST(MatBlockLayoutCopy, PackedScatterFoldsBothTriangles) {
  const std::vector<i64> boff = pair_offsets(kSegs);
  const int n = nseg(kSegs), N = total(kSegs);
  for (int code : {0, 2})
    for (Addr k : kAddrs) {
      Vec X = random_vec(blocked_array(kSegs, k).size(), 3 + code);
      Vec S(tri(N), kUnset);
      mat_block_layout_copy(S.data(), X.data(), kSegs.data(), boff.data(), k.a, k.b, k.c, k.d, n,
                            code, 0);
      const double sigma = code == 0 ? 1.0 : -1.0;
      for (int s = 0; s < N; ++s)
        for (int r = 0; r <= s; ++r) {
          const double x = X[pair_addr(kSegs, k, r, s)];
          // Both mirrored elements are added into one packed slot but the diagonal is taken once,
          // so scatter is not the inverse of gather.
          const double want = r < s ? x + sigma * X[pair_addr(kSegs, k, s, r)] : x;
          EXPECT_EQ(S[tri(s) + r], want) << code << " " << r << s;
        }
    }

  // Gather then scatter of a symmetric matrix doubles the off-diagonal
  // elements; a blocked antisymmetric matrix scatters to 2 A(r, s), r < s.
  const Vec S0 = random_vec(tri(N), 9);
  Vec S = S0, X(N * N, kUnset);
  mat_block_layout_copy(S.data(), X.data(), kSegs.data(), boff.data(), 0, 1, 0, 1, n, 0, 1);
  mat_block_layout_copy(S.data(), X.data(), kSegs.data(), boff.data(), 0, 1, 0, 1, n, 0, 0);
  for (int s = 0; s < N; ++s)
    for (int r = 0; r <= s; ++r) EXPECT_EQ(S[tri(s) + r], (r < s ? 2.0 : 1.0) * S0[tri(s) + r]);

  const Vec A = random_vec(N * N, 10);
  for (int r = 0; r < N; ++r)
    for (int s = 0; s < N; ++s)
      X[pair_addr(kSegs, Addr{}, r, s)] = r == s ? 0.0 : r < s ? A[r + s * N] : -A[s + r * N];
  mat_block_layout_copy(S.data(), X.data(), kSegs.data(), boff.data(), 0, 1, 0, 1, n, 2, 0);
  for (int s = 0; s < N; ++s)
    for (int r = 0; r < s; ++r) EXPECT_EQ(S[tri(s) + r], 2.0 * A[r + s * N]);
}

TEST(MatBlockLayoutCopy, OtherCodesDoNothing) {
  const std::vector<i64> boff = pair_offsets(kSegs);
  const int n = nseg(kSegs), N = total(kSegs);
  // Codes outside 0 .. 2 must leave both arrays alone in either direction.
  for (int code : {-1, 3, -2, 4})
    for (int dir : {0, 1}) {
      Vec M = random_vec(N * N, 4);
      Vec X = random_vec(N * N, 5);
      const Vec M0 = M, X0 = X;
      mat_block_layout_copy(M.data(), X.data(), kSegs.data(), boff.data(), 0, 1, 0, 1, n, code, dir);
      EXPECT_EQ(M, M0);
      EXPECT_EQ(X, X0);
    }
}

TEST(MatBlockAbsSums, AccumulatesPerSegmentPair) {
  const int n = nseg(kSegs), N = total(kSegs);
  const Vec M = random_vec(N * N, 6), S = random_vec(tri(N), 7);
  for (int full : {1, 0}) {
    // Starting at 1 shows that the sums are added to what T already holds.
    Vec T(tri(n), 1.0);
    mat_block_abs_sums(full ? M.data() : S.data(), T.data(), kSegs.data(), n, full);
    Vec want(tri(n), 1.0);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < N; ++y) {
        const int p = seg_of(kSegs, x), q = seg_of(kSegs, y);
        if (q > p) continue;
        // The full form counts M(x, y) and its mirror. Within one segment x and y also take both
        // orders, so each element enters twice: the last segment, index 5 alone, adds 2 |M(5,5)|.
        // The packed form counts each stored element once.
        if (full)
          want[tri(p) + q] += std::fabs(M[x * N + y]) + std::fabs(M[y * N + x]);
        else if (y <= x)
          want[tri(p) + q] += std::fabs(S[tri(x) + y]);
      }
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(T[i], want[i], 1e-13) << full << i;
  }
}

TEST(MatBlock3Gather, SliceOfTheTripleLayoutBothWays) {
  const Segs sg{0, 1, 3, 3, 5};
  const int n = nseg(sg), N = total(sg);
  std::vector<i64> toff(n * tri(n) + 1);
  std::vector<int> l(n);
  mat_block_triple_offsets(toff.data(), l.data(), sg.data(), n);
  const i64 e = 3, f = 2;
  const Vec S = random_vec(tri(N), 8);
  Vec X(e + f * toff.back() + 1, kUnset);
  for (int z = 0; z < N; ++z)
    mat_block3_gather(const_cast<double*>(S.data()), X.data(), sg.data(), toff.data(), z, e, n, f, 1);

  auto addr = [&](int x, int y, int z) {
    // Inside a triple block z runs fastest, then y, then x.
    const int p = seg_of(sg, x), q = seg_of(sg, y), t = seg_of(sg, z);
    return e + f * (triple_start(sg, p, q, t) +
                    ((i64{x} - sg[p]) * len(sg, q) + (y - sg[q])) * len(sg, t) + (z - sg[t]));
  };
  int written = 0, want_written = 0;
  for (double v : X) written += v != kUnset;
  for (int x = 0; x < N; ++x)
    for (int y = 0; y < N; ++y) {
      // Only segment pairs with q <= p are stored, yet within one segment both orders of x and y
      // are. That makes 1 + 6 + 10 = 17 pairs and, times N = 5, 85 entries.
      if (seg_of(sg, y) > seg_of(sg, x)) continue;
      want_written += N;
      const double s = x >= y ? S[tri(x) + y] : S[tri(y) + x];
      for (int z = 0; z < N; ++z) EXPECT_EQ(X[addr(x, y, z)], s) << x << y << z;
    }
  EXPECT_EQ(written, want_written);

  // Back from the slice: elements of one segment doubled, diagonal included.
  for (int z : {0, 4}) {
    Vec back(tri(N), kUnset);
    // The diagonal is doubled here, whereas the packed scatter of mat_block_layout_copy takes it
    // once.
    mat_block3_gather(back.data(), X.data(), sg.data(), toff.data(), z, e, n, f, 0);
    for (int x = 0; x < N; ++x)
      for (int y = 0; y <= x; ++y)
        EXPECT_EQ(back[tri(x) + y], (seg_of(sg, x) == seg_of(sg, y) ? 2.0 : 1.0) * S[tri(x) + y]);
  }

  // z outside 0 .. N-1 and n <= 0 touch nothing.
  Vec back(tri(N), kUnset);
  mat_block3_gather(back.data(), X.data(), sg.data(), toff.data(), N, e, n, f, 0);
  mat_block3_gather(back.data(), X.data(), sg.data(), toff.data(), 0, e, 0, f, 0);
  EXPECT_EQ(back, Vec(tri(N), kUnset));
}

TEST(MatBlock3Copy, CoefficientProductTrianglesPerBasisPair) {
  const Segs sg{0, 2, 3, 3, 5};
  const int n = nseg(sg), N = total(sg);
  const std::vector<i64> boff = pair_offsets(sg);
  for (int K : {1, 3})
    for (int dir : {1, 0}) {
      const Vec C = random_vec(N * K, 11 + K);
      const i64 a = 2, c = tri(K) + 1; // one spare slot between basis pairs
      Vec T(a + c * N * N, kUnset);
      // dir does not reverse the copy: both values write T from C, 1 storing the plain product and
      // 0 its average over swapped h and l.
      mat_block3_copy(C.data(), T.data(), sg.data(), boff.data(), a, n, c, K, dir);
      auto Cv = [&](int x, int h) { return C[x + h * N]; };
      for (int y = 0; y < N; ++y)
        for (int x = 0; x < N; ++x) {
          // Each basis pair owns c slots, 7 for K = 3: six products with l <= h and a spare one
          // that must stay untouched.
          const i64 base = a + c * pair_addr(sg, Addr{}, y, x);
          for (int h = 0; h < K; ++h)
            for (int l = 0; l <= h; ++l) {
              const double want = dir ? Cv(y, l) * Cv(x, h)
                                      : 0.5 * (Cv(y, l) * Cv(x, h) + Cv(y, h) * Cv(x, l));
              EXPECT_EQ(T[base + tri(h) + l], want) << K << dir << " " << x << y << h << l;
            }
          EXPECT_EQ(T[base + tri(K)], kUnset);
        }
      EXPECT_EQ(T[0], kUnset);
      EXPECT_EQ(T[1], kUnset);
    }
}

TEST(MatSegColumns, TransposeCopyAndColumnAbsSums) {
  const int n = nseg(kSegs), N = total(kSegs), K = 35;
  const Vec C = random_vec(N * K, 12);
  Vec Y(N * K, kUnset);
  // Element (x, h) moves from x + h * N to x * K + h; the segment boundaries leave no trace in the
  // result.
  mat_seg_transpose_copy(const_cast<double*>(C.data()), Y.data(), kSegs.data(), n, K, 1);
  for (int x = 0; x < N; ++x)
    for (int h = 0; h < K; ++h) EXPECT_EQ(Y[x * K + h], C[x + h * N]);
  Vec back(N * K, 0.0);
  mat_seg_transpose_copy(back.data(), Y.data(), kSegs.data(), n, K, 0);
  EXPECT_EQ(back, C);

  Vec out(n * K, kUnset);
  // The empty segment 1 must receive an explicit 0, since the output starts at the marker and is
  // overwritten, not added to.
  mat_seg_col_abs_sums(C.data(), out.data(), kSegs.data(), n, K);
  for (int p = 0; p < n; ++p)
    for (int h = 0; h < K; ++h) {
      double want = 0.0;
      for (int x = kSegs[p]; x < kSegs[p + 1]; ++x) want += std::fabs(C[x + h * N]);
      EXPECT_NEAR(out[p * K + h], want, 1e-15) << p << " " << h;
    }
  Vec none(4, kUnset);
  // Zero columns or zero segments write nothing, not even zeros.
  mat_seg_col_abs_sums(C.data(), none.data(), kSegs.data(), n, 0);
  mat_seg_col_abs_sums(C.data(), none.data(), kSegs.data(), 0, K);
  EXPECT_EQ(none, Vec(4, kUnset));
}

} // namespace
}  // namespace segment_layouts_test
} // namespace talvero
