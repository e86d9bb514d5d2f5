// Record expressions of the density-fitted drivers against plain loops over
// the same random operands.
#include "integrals/coulomb_fit/ri_record_algebra.hpp"

#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

double at_packed(const std::vector<double>& P, int i, int j) {
  return i >= j ? P[tri(i) + j] : P[tri(j) + i];
}

// A new record of the values (each test case starts from a fresh store).
void put(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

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

TEST(RiRecordAlgebra, ProductsAgainstLoops) {
  for (int n : {1, 7, 70}) {
    SCOPED_TRACE(n);
    init_runtime(16, 16);
    const int b = n > 1 ? n / 2 + 1 : 1, count = 3;
    const std::vector<double> A = random_vec(tri(n), 1), B = random_vec(i64{n} * count, 2),
                              X = random_vec(i64{n} * b, 3), Y = random_vec(i64{n} * b, 4),
                              Q = random_vec(i64{n} * n, 5), O = random_vec(tri(b), 6),
                              On = random_vec(tri(n), 7);
    put("ra.A", A);
    put("ra.B", B);
    put("ra.X", X);
    put("ra.Y", Y);
    put("ra.Q", Q);
    put("ra.Z", std::vector<double>(i64{n} * count));
    put("ra.P", std::vector<double>(tri(b)));
    put("ra.out", O);
    put("ra.sim", On);
    put("ra.sim0", On);
    const std::vector<double> Ad = dense(A, n);

    ri_rec_packed_times_rect("ra.A", "ra.B", "ra.Z", n, count);
    const std::vector<double> Z = get("ra.Z", i64{n} * count);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < count; ++k) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) s += Ad[i + i64{j} * n] * B[j + i64{k} * n];
        EXPECT_NEAR(Z[i + i64{k} * n], s, 1e-12 * n);
      }

    // Vectors of length n, b of them.
    ri_rec_vector_overlaps("ra.P", "ra.X", "ra.Y", n, b);
    const std::vector<double> P = get("ra.P", tri(b));
    for (int r = 0; r < b; ++r)
      for (int c = 0; c <= r; ++c) {
        double s = 0.0;
        for (int p = 0; p < n; ++p) s += X[i64{r} * n + p] * Y[i64{c} * n + p];
        EXPECT_NEAR(P[tri(r) + c], s, 1e-12 * n);
      }

    ri_rec_packed_from_rect_pair("ra.out", "ra.X", "ra.A", "ra.Y", n, b, -0.5);
    const std::vector<double> out = get("ra.out", tri(b));
    for (int r = 0; r < b; ++r)
      for (int c = 0; c <= r; ++c) {
        double s = 0.0;
        for (int p = 0; p < n; ++p) {
          double xp = X[p + i64{c} * n];
          for (int q = 0; q < n; ++q) xp += Ad[p + i64{q} * n] * Y[q + i64{c} * n];
          s += Y[p + i64{r} * n] * xp;
        }
        EXPECT_NEAR(out[tri(r) + c], O[tri(r) + c] - 0.5 * s, 1e-11 * n * n);
      }
    // The input X record is not changed.
    EXPECT_EQ(get("ra.X", i64{n} * b), X);

    for (int acc : {0, 1}) {
      const char* name = acc ? "ra.sim" : "ra.sim0";
      ri_rec_packed_similarity("ra.A", name, "ra.Q", n, acc, 2.0);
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
  const i64 offset = 5, total = offset + b * n + 6;
  const std::vector<double> Y = random_vec(total, 8), X = random_vec(total, 9),
                            e = random_vec(b + n, 10);
  put("ra.Yo", Y);
  put("ra.Xo", X);
  put("ra.e", e);
  ri_rec_add_orbital_energy_term("ra.Yo", "ra.Xo", "ra.e", b, n, offset);
  const std::vector<double> out = get("ra.Yo", total);
  for (i64 k = 0; k < total; ++k) {
    double expect = Y[k];
    if (k >= offset && k < offset + b * n) {
      const i64 i = (k - offset) / n, a = (k - offset) % n;
      expect += (e[b + a] - e[i]) * X[k];
    }
    EXPECT_DOUBLE_EQ(out[k], expect) << k;
  }
  // One block of a single element.
  put("ra.Y1", {2.0});
  put("ra.X1", {3.0});
  put("ra.e1", {-1.0, 0.5});
  ri_rec_add_orbital_energy_term("ra.Y1", "ra.X1", "ra.e1", 1, 1, 0);
  EXPECT_DOUBLE_EQ(get("ra.Y1", 1)[0], 2.0 + 1.5 * 3.0);
}

// The packed rows of a three-index array taken to an orbital block.
TEST(RiRecordAlgebra, TransformPackedRows) {
  init_runtime(16, 16);
  const int a = 9, b = 2, c = 5, count = 4;
  const std::vector<double> in = random_vec(tri(a) * count, 11), R = random_vec(i64{a} * b, 12),
                            S = random_vec(i64{a} * c, 13);
  std::vector<double> out(static_cast<std::size_t>(count) * c * b);
  ri_transform_packed_rows(out.data(), in.data(), R.data(), S.data(), a, b, c, count);
  for (int k = 0; k < count; ++k)
    for (int x = 0; x < c; ++x)
      for (int y = 0; y < b; ++y) {
        double s = 0.0;
        for (int p = 0; p < a; ++p)
          for (int q = 0; q < a; ++q) {
            const i64 pq = p >= q ? tri(p) + q : tri(q) + p;
            s += S[p + i64{x} * a] * in[k + count * pq] * R[q + i64{y} * a];
          }
        EXPECT_NEAR(out[k + count * (x + i64{c} * y)], s, 1e-12 * a * a);
      }
}

} // namespace
} // namespace talvero::test
