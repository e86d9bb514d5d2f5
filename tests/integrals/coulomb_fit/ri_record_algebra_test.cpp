// Record expressions of the density-fitted drivers against plain loops over
// the same random operands.
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace talvero::test {
namespace ri_record_algebra_test {
namespace {

using i64 = std::int64_t;

// Counts the packed elements in the rows before row n, so tri(i) + j with j <= i addresses element
// (i, j) of a packed lower triangle: tri(3) + 1 = 7 is element (3, 1).
i64 tri(i64 n) { return n * (n + 1) / 2; }

// Folds an index pair onto the stored lower triangle: (1, 2) and (2, 1) both read P[tri(2) + 1] =
// P[4].
double at_packed(const std::vector<double>& P, int i, int j) {
  return i >= j ? P[tri(i) + j] : P[tri(j) + i];
}

// A new record of the values (each test case starts from a fresh store).
void put(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

// Count and offset are in doubles while rec_read takes bytes, hence the factor 8 on both; an
// offset of 5 would start at byte 40.
std::vector<double> get(const char* name, i64 count, i64 offset = 0) {
  std::vector<double> v(static_cast<std::size_t>(count));
  rec_read(name, 8 * offset, v.data(), 8 * count);
  return v;
}

// Dense (column-major n x n) of a packed symmetric matrix.
std::vector<double> dense(const std::vector<double>& P, int n) {
  std::vector<double> A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i + i64{j} * n] = at_packed(P, i, j);
  return A;
}

// The sizes give b = 1, 4 and 36, so X and Y are square only at n = 1 and a swap of n and b inside
// a call shows at the larger sizes. The output records are put in place before the calls, at their
// final sizes.
TEST(RiRecordAlgebra, ProductsAgainstLoops) {
  for (int n : {1, 7, 70}) {
    SCOPED_TRACE(n);
    init_runtime(16, 16);
    const int b = n > 1 ? n / 2 + 1 : 1, count = 3;
    const std::vector<double> A = random_vec(tri(n), 1), B = random_vec(i64{n} * count, 2),
                              X = random_vec(i64{n} * b, 3), Y = random_vec(i64{n} * b, 4),
                              Q = random_vec(i64{n} * n, 5), O = random_vec(tri(b), 6),
                              On = random_vec(tri(n), 7);
    put(rec::test::ra_A, A);
    put(rec::test::ra_B, B);
    put(rec::test::ra_X, X);
    put(rec::test::ra_Y, Y);
    put(rec::test::ra_Q, Q);
    put(rec::test::ra_Z, std::vector<double>(i64{n} * count));
    put(rec::test::ra_P, std::vector<double>(tri(b)));
    // The starting values matter here: out begins as random O because its call adds to what the
    // record holds, and sim and sim0 both begin as On, so the accumulating call has to keep On and
    // the other has to discard it.
    put(rec::test::ra_out, O);
    put(rec::test::ra_sim, On);
    put(rec::test::ra_sim0, On);
    const std::vector<double> Ad = dense(A, n);

    ri_rec_packed_times_rect(rec::test::ra_A, rec::test::ra_B, rec::test::ra_Z, n, count);
    const std::vector<double> Z = get(rec::test::ra_Z, i64{n} * count);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < count; ++k) {
        // Z = A B with A expanded to full storage, so elements above the diagonal enter the sum
        // through their stored mirror images.
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += Ad[i + i64{j} * n] * B[j + i64{k} * n];
        EXPECT_NEAR(Z[i + i64{k} * n], s, 1e-12 * n);
      }

    // Vectors of length n, b of them.
    ri_rec_vector_overlaps(rec::test::ra_P, rec::test::ra_X, rec::test::ra_Y, n, b);
    const std::vector<double> P = get(rec::test::ra_P, tri(b));
    for (int r = 0; r < b; ++r)
      for (int c = 0; c <= r; ++c) {
        // P_rc is vector r of X times vector c of Y. X and Y are independent, so the full product
        // is not symmetric; exchanging them would put the wrong triangle into the packed result.
        double s = 0.0;
        for (int p = 0; p < n; ++p) s += X[i64{r} * n + p] * Y[i64{c} * n + p];
        EXPECT_NEAR(P[tri(r) + c], s, 1e-12 * n);
      }

    ri_rec_packed_from_rect_pair("ra.out", "ra.X", rec::test::ra_A, rec::test::ra_Y, n, b, -0.5);
    const std::vector<double> out = get(rec::test::ra_out, tri(b));
    for (int r = 0; r < b; ++r)
      for (int c = 0; c <= r; ++c) {
        // The expected update is O - 0.5 Y^T (X + A Y): xp is element p of column c of the
        // bracket, and the row index r comes from the Y on the left.
        double s = 0.0;
        for (int p = 0; p < n; ++p) {
          double xp = X[p + i64{c} * n];
          for (int q = 0; q < n; ++q) xp += Ad[p + i64{q} * n] * Y[q + i64{c} * n];
          s += Y[p + i64{r} * n] * xp;
        }
        // The tolerance grows with n * n because each element sums that many products.
        EXPECT_NEAR(out[tri(r) + c], O[tri(r) + c] - 0.5 * s, 1e-11 * n * n);
      }
    // The input X record is not changed.
    EXPECT_EQ(get(rec::test::ra_X, i64{n} * b), X);

    // Both modes compute 2 Q A Q^T, with the outer indices r and c on the rows of Q; Q is not
    // symmetric, so Q^T A Q would fail. Only acc = 1 adds the starting On.
    for (int acc : {0, 1}) {
      const char* name = acc ? "ra.sim" : "ra.sim0";
      ri_rec_packed_similarity(rec::test::ra_A, name, rec::test::ra_Q, n, acc, 2.0);
      const std::vector<double> S = get(name, tri(n));
      for (int r = 0; r < n; ++r)
        for (int c = 0; c <= r; ++c) {
          double s = 0.0;
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q) s += Q[r + i64{p} * n] * Ad[p + i64{q} * n] * Q[c + i64{q} * n];
          EXPECT_NEAR(S[tri(r) + c], 2.0 * s + (acc ? On[tri(r) + c] : 0.0), 1e-11 * n * n)
              << "accumulate " << acc;
        }
    }
  }
}

TEST(RiRecordAlgebra, OrbitalEnergyTermTouchesOnlyItsBlock) {
  init_runtime(16, 16);
  const int b = 3, n = 4;
  // Five values before the block and six after it are guards: of the 23 elements, only 5 to 16 may
  // change.
  const i64 offset = 5, total = offset + b * n + 6;
  const std::vector<double> Y = random_vec(total, 8), X = random_vec(total, 9),
                            e = random_vec(b + n, 10);
  put(rec::test::ra_Yo, Y);
  put(rec::test::ra_Xo, X);
  put(rec::test::ra_e, e);
  ri_rec_add_orbital_energy_term(rec::test::ra_Yo, rec::test::ra_Xo, rec::test::ra_e, b, n, offset);
  const std::vector<double> out = get(rec::test::ra_Yo, total);
  for (i64 k = 0; k < total; ++k) {
    double expect = Y[k];
    if (k >= offset && k < offset + b * n) {
      // Position k splits into row i of b and column a of n. For k = 10, i = 5 / 4 = 1 and a = 5 %
      // 4 = 1, so the factor is e[3 + 1] - e[1]; the n energies follow the b energies in e.
      const i64 i = (k - offset) / n, a = (k - offset) % n;
      expect += (e[b + a] - e[i]) * X[k];
    }
    EXPECT_DOUBLE_EQ(out[k], expect) << k;
  }
  // One block of a single element.
  put(rec::test::ra_Y1, {2.0});
  put(rec::test::ra_X1, {3.0});
  put(rec::test::ra_e1, {-1.0, 0.5});
  ri_rec_add_orbital_energy_term(rec::test::ra_Y1, rec::test::ra_X1, rec::test::ra_e1, 1, 1, 0);
  // The energy difference is 0.5 - (-1.0) = 1.5, so the result is 2.0 + 4.5 = 6.5.
  EXPECT_DOUBLE_EQ(get(rec::test::ra_Y1, 1)[0], 2.0 + 1.5 * 3.0);
}

// The packed rows of a three-index array taken to an orbital block.
TEST(RiRecordAlgebra, TransformPackedRows) {
  init_runtime(16, 16);
  const int a = 9, b = 2, c = 5, count = 4;
  const std::vector<double> in = random_vec(tri(a) * count, 11), R = random_vec(i64{a} * b, 12),
                            S = random_vec(i64{a} * c, 13);
  std::vector<double> out(static_cast<std::size_t>(count) * c * b);
  // R has b columns and gives the last output index y, while S has c columns and gives the middle
  // index x. With b = 2 and c = 5, exchanged roles would misplace the values.
  ri_transform_packed_rows(out.data(), in.data(), R.data(), S.data(), a, b, c, count);
  for (int k = 0; k < count; ++k)
    for (int x = 0; x < c; ++x)
      for (int y = 0; y < b; ++y) {
        double s = 0.0;
        for (int p = 0; p < a; ++p)
          for (int q = 0; q < a; ++q) {
            // The array index k runs fastest and the packed pair pq slowest. Both (p, q) and (q,
            // p) are summed from one stored value, so off-diagonal pairs count twice, each time
            // with its own S and R factors.
            const i64 pq = p >= q ? tri(p) + q : tri(q) + p;
            s += S[p + i64{x} * a] * in[k + count * pq] * R[q + i64{y} * a];
          }
        EXPECT_NEAR(out[k + count * (x + i64{c} * y)], s, 1e-12 * a * a);
      }
}

} // namespace
}  // namespace ri_record_algebra_test
} // namespace talvero::test

namespace talvero::test {
namespace ri_record_algebra_test {
namespace {

// Column-major dense product of two column-major n x n matrices.
std::vector<double> mul(const std::vector<double>& A, const std::vector<double>& B, int n) {
  std::vector<double> C(static_cast<std::size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < n; ++i) C[i + i64{j} * n] += A[i + i64{k} * n] * B[k + i64{j} * n];
  return C;
}

// The pair (0, 1) removes the product term, which leaves G itself in block 0 and zero in J; the
// second pair exercises both terms with opposite signs.
TEST(RiRecordAlgebra, RangeSeparatedMetricTerms) {
  const int M = 11;
  const i64 np = tri(M);
  for (auto [a, b] : {std::pair{0.0, 1.0}, std::pair{-0.7, 0.4}}) {
    SCOPED_TRACE(a);
    init_runtime(16, 16);
    const std::vector<double> H0 = random_vec(np, 31), G = random_vec(np, 32),
                              J = random_vec(np, 33), I = random_vec(np, 34);
    std::vector<double> H2(H0);
    // The record has room for two packed matrices. The second is filled with 7.0 so that the saved
    // copy of H0 expected there cannot be mistaken for leftover contents.
    H2.resize(2 * np, 7.0);
    put(rec::H, H2);
    put(rec::test::G, G);
    put(rec::test::J, J);
    put(rec::test::I, I);
    ri_attenuated_metric_inverse(rec::H, rec::test::G, M, a, b);
    const std::vector<double> h = get(rec::H, 2 * np);
    const std::vector<double> Gd = dense(G, M), Hd = dense(H0, M);
    const std::vector<double> GHG = mul(Gd, mul(Hd, Gd, M), M);
    for (int r = 0; r < M; ++r)
      for (int c = 0; c <= r; ++c) {
        // Block 0 becomes b G + a G H0 G, while block 1 must hold the input H0 exactly, hence the
        // equality without tolerance on the next line.
        EXPECT_NEAR(h[tri(r) + c], b * Gd[r + i64{c} * M] + a * GHG[r + i64{c} * M], 1e-12 * M * M);
        EXPECT_EQ(h[np + tri(r) + c], H0[tri(r) + c]);
      }
    // Gradient terms with H = H0 restored in block 0.
    rec_write(rec::H, 0, H0.data(), 8 * np);
    ri_attenuated_metric_gradient_terms(rec::test::J, rec::test::I, rec::H, rec::test::G, M, a, b);
    const std::vector<double> Jn = get(rec::test::J, np), In = get(rec::test::I, np);
    const std::vector<double> Jd = dense(J, M);
    // W = J G is shared by both expected results; G W gives the a G J G that replaces J.
    const std::vector<double> W = mul(Jd, Gd, M), GJG = mul(Gd, W, M);
    std::vector<double> K = Hd;
    // With K = H0 - (b / 2) G, the sum K W + (K W)^T equals H0 J G + G J H0 - b G J G, since all
    // three matrices are symmetric. Halving b here makes up for that term appearing in both
    // halves.
    for (std::size_t x = 0; x < K.size(); ++x) K[x] -= 0.5 * b * Gd[x];
    const std::vector<double> KW = mul(K, W, M);
    for (int r = 0; r < M; ++r)
      for (int c = 0; c <= r; ++c) {
        EXPECT_NEAR(Jn[tri(r) + c], a * GJG[r + i64{c} * M], 1e-11 * M * M);
        const double expect = I[tri(r) + c] - KW[r + i64{c} * M] - KW[c + i64{r} * M];
        EXPECT_NEAR(In[tri(r) + c], expect, 1e-11 * M * M);
      }
  }
}

// alpha = 0 creates the missing X records from beta Y; a second call with
// alpha != 0 combines; an empty second spin leaves its records empty.
TEST(RiRecordAlgebra, DistributedSpinBlockUpdate) {
  init_runtime(16, 16);
  const int no1 = 3, no2 = 2, nv1 = 2, nv2 = 3;
  // Sizes of one slice: 12, 18 and 18 values. The first record has no1 = 3 slices and the other
  // two have no2 = 2, so each record holds 36 values.
  const i64 s1 = i64{nv1} * nv1 * no1, s2 = i64{nv2} * nv2 * no2, s3 = i64{nv1} * nv2 * no1;
  const std::vector<double> Y1 = random_vec(no1 * s1, 41), Y2 = random_vec(no2 * s2, 42),
                            Y3 = random_vec(no2 * s3, 43);
  put(rec::test::Y1, Y1);
  put(rec::test::Y2, Y2);
  put(rec::test::Y3, Y3);
  // The update is X = alpha X + beta Y. The X records do not exist before this call, which has to
  // come first and leaves 2 Y in them.
  ri_dist_vovo_combine(rec::test::X1, rec::test::X2, rec::test::X3, rec::test::Y1, rec::test::Y2, rec::test::Y3, 0.0, 2.0, no1, no2, nv1, nv2);
  ri_dist_vovo_combine(rec::test::X1, rec::test::X2, rec::test::X3, rec::test::Y1, rec::test::Y2, rec::test::Y3, 0.5, -1.0, no1, no2, nv1, nv2);
  const std::vector<double> X1 = get(rec::test::X1, no1 * s1), X2 = get(rec::test::X2, no2 * s2),
                            X3 = get(rec::test::X3, no2 * s3);
  // 0.5 (2 Y) - Y = 0 up to rounding.
  for (double v : X1) EXPECT_NEAR(v, 0.0, 1e-15);
  for (double v : X2) EXPECT_NEAR(v, 0.0, 1e-15);
  for (double v : X3) EXPECT_NEAR(v, 0.0, 1e-15);
  // X is zero up to rounding at this point, so alpha = 3 contributes nothing visible and 1.5 Y
  // remains.
  ri_dist_vovo_combine(rec::test::X1, rec::test::X2, rec::test::X3, rec::test::Y1, rec::test::Y2, rec::test::Y3, 3.0, 1.5, no1, no2, nv1, nv2);
  const std::vector<double> Z1 = get(rec::test::X1, no1 * s1);
  for (std::size_t k = 0; k < Z1.size(); ++k) EXPECT_DOUBLE_EQ(Z1[k], 1.5 * Y1[k]);
  // no2 = 0: the second-spin records are created empty.
  ri_dist_vovo_combine(rec::W1, rec::test::W2, rec::test::W3, rec::test::Y1, rec::test::Y2, rec::test::Y3, 0.0, 1.0, no1, 0, nv1, nv2);
  EXPECT_EQ(get(rec::W1, no1 * s1), Y1);
  EXPECT_TRUE(rec_exists(rec::test::W2) && rec_exists(rec::test::W3));
}

} // namespace
}  // namespace ri_record_algebra_test
} // namespace talvero::test
