/*
 * Checks a four-term contraction of four-index arrays and a product of vectors with a pair-packed
 * symmetric tensor, each against direct sums. Contract4 holds the operands of the first and Eri
 * builds the tensor of the second in both packed and full form, so the kernel reads one and the
 * expected value comes from the other. The contraction adds to its output, so expected values must
 * be formed before the kernel runs.
 */
#include "numeric/linear_algebra/four_index.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace four_index_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Row-major index of a four-index array with extents (e0, e1, e2, e3).
std::size_t at4(int e1, int e2, int e3, int i, int j, int k, int l) {
  // The last index runs fastest, and the first extent is not needed. With extents (2, 3, 5, 4),
  // element (1, 2, 3, 0) is at ((1 * 3 + 2) * 5 + 3) * 4 = 112. The cast on i makes the whole sum
  // std::size_t.
  return ((std::size_t(i) * e1 + j) * e2 + k) * e3 + l;
}

// Operands for one contraction. The extents are declared before the vectors because the
// initialisers size the vectors from those members, and members are initialised in declaration
// order.
struct Contract4 {
  int M, N, K, L, R;
  Vec out, A1, A2, A3, A4, B1, B2, B3, B4;
  Contract4(int M_, int N_, int K_, int L_, int R_, unsigned seed)
      : M(M_), N(N_), K(K_), L(L_), R(R_), out(random_vec(M * N * K * L, seed)),
        A1(random_vec(M * N * L * R, seed + 1)), A2(random_vec(M * N * K * R, seed + 2)),
        A3(random_vec(K * L * N * R, seed + 3)), A4(random_vec(K * L * M * R, seed + 4)),
        B1(random_vec(K * R, seed + 5)), B2(random_vec(L * R, seed + 6)),
        B3(random_vec(N * R, seed + 7)), B4(random_vec(M * R, seed + 8)) {}
  void run() {
    // The call order differs from the member order: B2 comes before B1, and the extents go in as
    // L, K, N, M, R.
    mat_contract4(out.data(), B2.data(), B1.data(), B3.data(), B4.data(), A1.data(), A2.data(),
                  A3.data(), A4.data(), L, K, N, M, R);
  }
  // Each of the four transformations as its own direct sum.
  Vec reference() const {
    // Starts from the current out, so this must be called before run(), which accumulates into it.
    Vec w = out;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < N; ++j)
        for (int k = 0; k < K; ++k)
          for (int l = 0; l < L; ++l) {
            double t1 = 0, t2 = 0, t3 = 0, t4 = 0;
            for (int m = 0; m < R; ++m) {
              t1 += A1[at4(N, L, R, i, j, l, m)] * B1[k * R + m];
              t2 += A2[at4(N, K, R, i, j, k, m)] * B2[l * R + m];
              // A3 and A4 lead with the pair (k, l). A3 lacks i and is paired with B4, A4 lacks j
              // and is paired with B3.
              t3 += A3[at4(L, N, R, k, l, j, m)] * B4[i * R + m];
              t4 += A4[at4(L, M, R, k, l, i, m)] * B3[j * R + m];
            }
            w[at4(N, K, L, i, j, k, l)] += t1 + t2 + t3 + t4;
          }
    return w;
  }
};

TEST(MatContract4, MatchesDirectLoops) {
  struct Dims {
    int M, N, K, L, R;
  };
  // The first case has different M, N, K and L, so a swapped extent or index shows up.
  for (Dims d : {Dims{2, 3, 4, 5, 3}, Dims{1, 1, 1, 1, 1}, Dims{3, 2, 2, 3, 7}}) {
    Contract4 t(d.M, d.N, d.K, d.L, d.R, 17 * d.R);
    const Vec want = t.reference();
    t.run();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(t.out[i], want[i], 1e-13) << i;
  }
}

TEST(MatContract4, SingleIndexTransformAndEmptyCases) {
  // Only B1 non-zero: out[i][j][k][l] += sum_m A1[i][j][l][m] B1[k][m].
  Contract4 t(2, 3, 2, 4, 3, 5);
  // A2, A3 and A4 stay random; zero matrices alone remove their three terms.
  for (Vec* b : {&t.B2, &t.B3, &t.B4}) b->assign(b->size(), 0.0);
  const Vec before = t.out;
  t.run();
  for (int i = 0; i < t.M; ++i)
    for (int j = 0; j < t.N; ++j)
      for (int k = 0; k < t.K; ++k)
        for (int l = 0; l < t.L; ++l) {
          double s = 0;
          for (int m = 0; m < t.R; ++m) s += t.A1[at4(t.N, t.L, t.R, i, j, l, m)] * t.B1[k * t.R + m];
          const std::size_t o = at4(t.N, t.K, t.L, i, j, k, l);
          EXPECT_NEAR(t.out[o], before[o] + s, 1e-14);
        }

  // R = 0 leaves out unchanged; M or N <= 0 does nothing.
  Contract4 z(2, 2, 2, 2, 0, 9);
  const Vec z0 = z.out;
  z.run();
  EXPECT_EQ(z.out, z0);
  Vec out(4, 7.0);
  // Null operands show that the call returns before reading any of them when N is 0, and below
  // when M is 0.
  mat_contract4(out.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                2, 2, 0, 1, 3);
  mat_contract4(out.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                2, 2, 1, 0, 3);
  EXPECT_EQ(out, Vec(4, 7.0));
}

// Index into a packed lower triangle, the same for both orders: pair(2, 1) = pair(1, 2) = 3 + 1 =
// 4.
int pair(int a, int b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; }

// Full N^4 tensor with the eightfold symmetry of (pq|rs) and its pair-packed
// form.
struct Eri {
  int N;
  Vec full, packed;
  Eri(int N_, unsigned seed) : N(N_) {
    const int P = N * (N + 1) / 2;
    packed = random_vec(std::size_t(P) * (P + 1) / 2, seed);
    full.resize(std::size_t(N) * N * N * N);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        for (int r = 0; r < N; ++r)
          for (int s = 0; s < N; ++s) {
            // Pairing is applied twice, so swaps inside a pair or between the pairs reach the same
            // packed value. For (10|21), a = 1 and b = 4 give entry 10 + 1 = 11.
            const int a = pair(p, q), b = pair(r, s);
            full[((std::size_t(p) * N + q) * N + r) * N + s] = packed[pair(a, b)];
          }
  }
  double operator()(int p, int q, int r, int s) const {
    return full[((std::size_t(p) * N + q) * N + r) * N + s];
  }
};

TEST(MatPairProducts, MatchesDirectSumOverTheFullTensor) {
  for (int N : {1, 2, 3, 6}) {
    const int P = N * (N + 1) / 2, nv = 3;
    const Eri G(N, 31 + N);
    const Vec x = random_vec(std::size_t(nv) * N, 41 + N);
    // The fill of 99 shows that the output is overwritten, not added to.
    Vec out(std::size_t(nv) * N * P, 99.0);
    mat_pair_products(out.data(), x.data(), G.packed.data(), N, nv);
    for (int v = 0; v < nv; ++v)
      for (int t = 0; t < N; ++t)
        for (int p = 0; p < N; ++p)
          for (int q = 0; q <= p; ++q) {
            double want = 0.0;
            for (int u = 0; u < N; ++u) want += G(p, q, t, u) * x[v * N + u];
            // The output has one row of P packed pairs for each (v, t), with t the index left open
            // after summing over u.
            EXPECT_NEAR(out[(std::size_t(v) * N + t) * P + pair(p, q)], want, 1e-14)
                << "N=" << N << " v=" << v << " t=" << t << " pq=" << p << q;
          }
  }
}

// For N = 1 there is one pair and one packed value, so the results are plain products, 1.5 and
// -2.25, and can be compared exactly.
TEST(MatPairProducts, SingleFunctionAndNoVectors) {
  const double g = 0.75, x[2] = {2.0, -3.0};
  double out[2] = {5.0, 5.0};
  mat_pair_products(out, x, &g, 1, 2);
  EXPECT_EQ(out[0], g * x[0]);
  EXPECT_EQ(out[1], g * x[1]);

  double untouched = 5.0;
  mat_pair_products(&untouched, x, &g, 1, 0);
  EXPECT_EQ(untouched, 5.0);
}

} // namespace
}  // namespace four_index_test
} // namespace talvero
