// Rotation of Hessian blocks, tensor lists and gradient-like vectors against
// explicit index sums; pivoted Gram-Schmidt of three vectors with its first
// and mixed second derivatives against central differences.
#include "numeric/kernels/tensor_rotation.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace tensor_rotation_test {
namespace {

using Vec = std::vector<double>;
using test::pk;
using test::random_vec;

// Rotation (column-major) from a quaternion with scalar part w.
Vec rotation(double a, double b, double c, double w) {
  const double r = std::sqrt(a * a + b * b + c * c + w * w);
  a /= r, b /= r, c /= r, w /= r;
  return {1 - 2 * (b * b + c * c), 2 * (a * b + c * w),     2 * (a * c - b * w),
          2 * (a * b - c * w),     1 - 2 * (a * a + c * c), 2 * (b * c + a * w),
          2 * (a * c + b * w),     2 * (b * c - a * w),     1 - 2 * (a * a + b * b)};
}

// (R^T X R)(r, s) for the 3 x 3 block X(p, q) given by a function.
template <class F> double rotated(const Vec& R, F X, int r, int s) {
  double t = 0;
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) t += R[p + 3 * r] * X(p, q) * R[q + 3 * s];
  return t;
}

TEST(TensorRotation, HessianBlocks) {
  const int a = 3, N = 9;
  const Vec R = rotation(0.3, -0.5, 0.8, 0.4);
  const Vec H0 = random_vec(N * (N + 1) / 2, 1);
  Vec H = H0;
  mat_rotate_hessian_blocks(H.data(), R.data(), a);
  for (int I = 0; I < a; ++I)
    for (int J = 0; J < a; ++J)
      for (int r = 0; r < 3; ++r)
        for (int s = 0; s < 3; ++s) {
          const int x = 3 * I + r, y = 3 * J + s;
          if (x < y) continue;
          const double ref =
              rotated(R, [&](int p, int q) { return H0[pk(3 * I + p, 3 * J + q)]; }, r, s);
          EXPECT_NEAR(H[pk(x, y)], ref, 1e-14);
        }
  // Identity and a <= 0 leave H unchanged.
  Vec H2 = H0;
  const Vec I3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  mat_rotate_hessian_blocks(H2.data(), I3.data(), a);
  EXPECT_EQ(H2, H0);
  mat_rotate_hessian_blocks(H2.data(), R.data(), 0);
  EXPECT_EQ(H2, H0);
}

TEST(TensorRotation, TensorListsFullAndPacked) {
  const Vec R = rotation(-0.2, 0.7, 0.1, 0.6);
  const int count = 3;
  const Vec F0 = random_vec(9 * count + 1, 2);
  Vec F = F0;
  mat_rotate_tensor_list(F.data(), R.data(), count, 1);
  for (int t = 0; t < count; ++t)
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s)
        EXPECT_NEAR(F[9 * t + r + 3 * s],
                    rotated(R, [&](int p, int q) { return F0[9 * t + p + 3 * q]; }, r, s), 1e-14);
  EXPECT_EQ(F[9 * count], F0[9 * count]);

  const Vec P0 = random_vec(6 * count + 1, 3);
  Vec P = P0;
  mat_rotate_tensor_list(P.data(), R.data(), count, 0);
  for (int t = 0; t < count; ++t)
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s <= r; ++s)
        EXPECT_NEAR(P[6 * t + pk(r, s)],
                    rotated(R, [&](int p, int q) { return P0[6 * t + pk(p, q)]; }, r, s), 1e-14);
  EXPECT_EQ(P[6 * count], P0[6 * count]); // six values per tensor
}

TEST(TensorRotation, VectorBlocks) {
  const Vec R = rotation(0.9, 0.2, -0.4, 0.1);
  const int n = 2, a = 3;
  const Vec G0 = random_vec(n * 3 * a, 4);
  Vec G = G0;
  mat_rotate_vector_blocks(G.data(), R.data(), n, a);
  for (int r = 0; r < n; ++r)
    for (int J = 0; J < a; ++J)
      for (int s = 0; s < 3; ++s) {
        double ref = 0;
        for (int p = 0; p < 3; ++p) ref += R[p + 3 * s] * G0[r + n * (3 * J + p)];
        EXPECT_NEAR(G[r + n * (3 * J + s)], ref, 1e-14);
      }
  Vec G2 = G0;
  mat_rotate_vector_blocks(G2.data(), R.data(), 0, a);
  mat_rotate_vector_blocks(G2.data(), R.data(), n, 0);
  EXPECT_EQ(G2, G0);
}

// K^T S K over the first `built` columns.
void expect_orthonormal(const double* K, const Vec& S, int built) {
  for (int m = 0; m < built; ++m)
    for (int l = 0; l < built; ++l) {
      double t = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t += K[i + 3 * m] * S[pk(i, j)] * K[j + 3 * l];
      EXPECT_NEAR(t, m == l ? 1.0 : 0.0, 1e-13);
    }
}

Vec gram(const Vec& V, int len) {
  Vec S(6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double t = 0;
      for (int p = 0; p < len; ++p) t += V[p + len * i] * V[p + len * j];
      S[pk(i, j)] = t;
    }
  return S;
}

TEST(Gram3Pivoted, PivotOrderAndStructure) {
  double K[9];
  const Vec d321 = {3, 0, 2, 0, 0, 1};
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, d321.data(), nullptr, 0.0, nullptr, nullptr);
  const double ref[9] = {1 / std::sqrt(3.0), 0, 0, 0, 1 / std::sqrt(2.0), 0, 0, 0, 1};
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(K[e], ref[e], 1e-15);

  // diag(1, 2, 3) with small couplings: pivots 2, 1, 0.
  const Vec S123 = {1, 0.01, 2, 0.02, 0.03, 3};
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, S123.data(), nullptr, 0.0, nullptr, nullptr);
  EXPECT_EQ(K[0], 0.0);
  EXPECT_EQ(K[1], 0.0);
  EXPECT_NE(K[2], 0.0);
  EXPECT_EQ(K[3], 0.0);
  EXPECT_NE(K[4], 0.0);
  EXPECT_NE(K[5], 0.0);
  for (int e = 6; e < 9; ++e) EXPECT_NE(K[e], 0.0);
  expect_orthonormal(K, S123, 3);

  // Equal diagonals keep the order 0, 1, 2: K upper triangular.
  const Vec S222 = {2, 0.3, 2, -0.4, 0.5, 2};
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, S222.data(), nullptr, 0.0, nullptr, nullptr);
  EXPECT_EQ(K[1], 0.0);
  EXPECT_EQ(K[2], 0.0);
  EXPECT_EQ(K[5], 0.0);
  EXPECT_NE(K[3], 0.0);
  expect_orthonormal(K, S222, 3);

  // thr at the largest diagonal: nothing is built.
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, S123.data(), nullptr, 3.0, nullptr, nullptr);
  for (double k : K) EXPECT_EQ(k, 0.0);
}

TEST(Gram3Pivoted, RandomVectorsAndDependentThird) {
  const int len = 5;
  Vec V = random_vec(3 * len, 7);
  double K[9];
  Vec S = gram(V, len);
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, S.data(), nullptr, 1e-10, nullptr, nullptr);
  expect_orthonormal(K, S, 3);
  // Third vector a combination of the first two: the last pivot column
  // stays zero, the first two are orthonormal.
  for (int p = 0; p < len; ++p) V[p + 2 * len] = 0.3 * V[p] - 0.2 * V[p + len];
  S = gram(V, len);
  orth_gram3_pivoted(K, nullptr, nullptr, nullptr, S.data(), nullptr, 1e-10, nullptr, nullptr);
  expect_orthonormal(K, S, 2);
  for (int e = 6; e < 9; ++e) EXPECT_EQ(K[e], 0.0);
}

TEST(Gram3Pivoted, DerivativesMatchCentralDifferences) {
  // Pivot order stays fixed along the small steps (diagonals well apart).
  Vec S = {2.0, 0.4, 1.3, -0.3, 0.2, 0.8};
  const Vec dS1 = random_vec(6, 8), dS2 = random_vec(6, 9), d2S = random_vec(6, 10);
  double K[9], dK1[9], dK2[9], d2K[9];
  orth_gram3_pivoted(K, dK1, dK2, d2K, S.data(), dS1.data(), 0.0, dS2.data(), d2S.data());
  auto K_at = [&](double t, double u) {
    Vec St(6);
    for (int e = 0; e < 6; ++e) St[e] = S[e] + t * dS1[e] + u * dS2[e] + t * u * d2S[e];
    Vec out(9);
    orth_gram3_pivoted(out.data(), nullptr, nullptr, nullptr, St.data(), nullptr, 0.0, nullptr,
                       nullptr);
    return out;
  };
  const double h = 1e-4;
  const Vec tp = K_at(h, 0), tm = K_at(-h, 0), up = K_at(0, h), um = K_at(0, -h);
  const Vec pp = K_at(h, h), pm = K_at(h, -h), mp = K_at(-h, h), mm = K_at(-h, -h);
  for (int e = 0; e < 9; ++e) {
    EXPECT_NEAR(dK1[e], (tp[e] - tm[e]) / (2 * h), 1e-7) << e;
    EXPECT_NEAR(dK2[e], (up[e] - um[e]) / (2 * h), 1e-7) << e;
    EXPECT_NEAR(d2K[e], (pp[e] - pm[e] - mp[e] + mm[e]) / (4 * h * h), 1e-6) << e;
  }
  // First derivatives alone agree with the full call.
  double K2[9], e1[9];
  orth_gram3_pivoted(K2, e1, nullptr, nullptr, S.data(), dS1.data(), 0.0, nullptr, nullptr);
  for (int e = 0; e < 9; ++e) {
    EXPECT_EQ(K2[e], K[e]);
    EXPECT_EQ(e1[e], dK1[e]);
  }
}

// Rotation about a fixed axis, and the products written out with it.

// Rotation about the unit axis (1, 2, 2)/3 by 0.7 radians, by columns.
std::vector<double> rotation() {
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  const double c = std::cos(0.7), s = std::sin(0.7);
  std::vector<double> R(9);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) {
      double v = (1 - c) * n[r] * n[k] + (r == k ? c : 0.0);
      const int e = 3 - r - k;  // the third index when r != k
      if (r != k) v += ((k - r + 3) % 3 == 1 ? -1.0 : 1.0) * s * n[e];
      R[r + 3 * k] = v;
    }
  return R;
}

// (R^T A R)(i, j) for a 3 x 3 A given by a function.
template <class F>
double congruent(const std::vector<double>& R, F A, int i, int j) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) s += R[a + 3 * i] * A(a, b) * R[b + 3 * j];
  return s;
}

TEST(TensorRotation, RotationIsOrthogonal) {
  const std::vector<double> R = rotation();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(congruent(R, [](int a, int b) { return a == b ? 1.0 : 0.0; }, i, j),
                  i == j ? 1.0 : 0.0, 1e-15);
}

TEST(TensorRotation, VectorBlocksOfEveryRow) {
  const std::vector<double> R = rotation();
  // Two rows, two atoms: element (r, c) at r + 2c.
  std::vector<double> G(12);
  for (int k = 0; k < 12; ++k) G[k] = 0.5 * k - 2.0;
  const std::vector<double> G0 = G;
  mat_rotate_vector_blocks(G.data(), R.data(), 2, 2);
  for (int r = 0; r < 2; ++r)
    for (int J = 0; J < 2; ++J)
      for (int i = 0; i < 3; ++i) {
        double expect = 0.0;
        for (int k = 0; k < 3; ++k) expect += R[k + 3 * i] * G0[r + 2 * (3 * J + k)];
        EXPECT_NEAR(G[r + 2 * (3 * J + i)], expect, 1e-14);
      }
  mat_rotate_vector_blocks(G.data(), R.data(), 0, 2);  // nothing for n < 1
}

TEST(TensorRotation, FullAndPackedTensorLists) {
  const std::vector<double> R = rotation();
  std::vector<double> full = {1, 2, 3, 4, 5, 6, 7, 8, 9, 2, -1, 0, -1, 3, 1, 0, 1, 4};
  const std::vector<double> full0 = full;
  mat_rotate_tensor_list(full.data(), R.data(), 2, 1);
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(full[9 * t + i + 3 * j],
                    congruent(R, [&](int a, int b) { return full0[9 * t + a + 3 * b]; }, i, j),
                    1e-13);
  // The second tensor is symmetric: packed storage gives the same values.
  std::vector<double> packed = {2, -1, 3, 0, 1, 4};
  mat_rotate_tensor_list(packed.data(), R.data(), 1, 0);
  const int pos[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(packed[k], full[9 + pos[k][0] + 3 * pos[k][1]], 1e-13) << k;
}

TEST(TensorRotation, HessianBlocksOfTwoAtoms) {
  const std::vector<double> R = rotation();
  double H[6][6];
  std::vector<double> packed;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j) {
      H[i][j] = H[j][i] = std::sin(1.0 + i + 2.0 * j);
      packed.push_back(H[i][j]);
    }
  mat_rotate_hessian_blocks(packed.data(), R.data(), 2);
  for (int i = 0, k = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      const int I = i / 3, J = j / 3;
      const double expect =
          congruent(R, [&](int a, int b) { return H[3 * I + a][3 * J + b]; }, i % 3, j % 3);
      EXPECT_NEAR(packed[k], expect, 1e-14) << i << "," << j;
    }
}

} // namespace
}  // namespace tensor_rotation_test
} // namespace talvero
