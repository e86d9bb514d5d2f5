// Block rotation kernels: the closed form of one plane rotation, the order
// of the rotations, first and second derivatives of E(exp(kappa) a) against
// central differences (exponential by its series in the test), and the
// spectral sum against its eigen-decomposition.
#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_rotations_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;

// Blocks of sizes 1, 3 and 2: vector offsets 0, 1, 10; angle offsets 0, 0, 3.
const int kOffs[] = {0, 1, 4, 6};
constexpr int kBlocks = 3, kVectors = 1 + 9 + 4, kAngles = 0 + 3 + 1;
const int kSizes[] = {1, 3, 2};
const int kVecStart[] = {0, 1, 10};
const int kAngStart[] = {0, 0, 3};

// Full antisymmetric K of one block with K(l, j) = kappa_jl.
dvec generator(const double* kappa, int n) {
  dvec K(std::size_t(n) * n, 0.0);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double k = kappa[i * (i - 1) / 2 + j];
      K[dense_at(j, i, n)] = k;  // kappa_ij at row j, column i
      K[dense_at(i, j, n)] = -k; // kappa_ji
    }
  return K;
}
// exp(K) by its Taylor series (small K).
dvec expm(const dvec& K, int n) {
  dvec E = test::dense_identity(n), T = E;
  for (int k = 1; k < 40; ++k) {
    T = dense_mul(T, K, n, n, n);
    for (double& x : T) x /= k;
    for (std::size_t p = 0; p < E.size(); ++p) E[p] += T[p];
  }
  return E;
}
// The vector set a exp(t K) block by block.
dvec rotated(const dvec& a, const dvec& kappa, double t) {
  dvec out = a;
  for (int b = 0; b < kBlocks; ++b) {
    const int n = kSizes[b];
    if (n < 2) continue;
    dvec K = generator(kappa.data() + kAngStart[b], n);
    for (double& x : K) x *= t;
    const dvec A(a.begin() + kVecStart[b], a.begin() + kVecStart[b] + n * n);
    const dvec R = dense_mul(A, expm(K, n), n, n, n);
    std::copy(R.begin(), R.end(), out.begin() + kVecStart[b]);
  }
  return out;
}
// E(a) = sum over blocks and vectors i of w_i a_i^T F_b a_i with distinct
// weights, its vector gradient and the change of the gradient along da.
struct Objective {
  dvec F = test::random_vec(kVectors, 91); // one symmetric n_b x n_b per block
  Objective() {
    for (int b = 0; b < kBlocks; ++b) {
      const int n = kSizes[b];
      double* f = F.data() + kVecStart[b];
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) f[dense_at(i, j, n)] = f[dense_at(j, i, n)];
    }
  }
  double weight(int i) const { return 1.0 + 0.5 * i; }
  double value(const dvec& a) const {
    double s = 0.0;
    for (int b = 0; b < kBlocks; ++b) {
      const int n = kSizes[b];
      const double* f = F.data() + kVecStart[b];
      for (int i = 0; i < n; ++i) {
        const double* x = a.data() + kVecStart[b] + i * n;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) s += weight(i) * x[p] * f[dense_at(p, q, n)] * x[q];
      }
    }
    return s;
  }
  dvec grad(const dvec& a) const {
    dvec g(a.size(), 0.0);
    for (int b = 0; b < kBlocks; ++b) {
      const int n = kSizes[b];
      const double* f = F.data() + kVecStart[b];
      for (int i = 0; i < n; ++i)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            g[kVecStart[b] + i * n + p] +=
                2 * weight(i) * f[dense_at(p, q, n)] * a[kVecStart[b] + i * n + q];
    }
    return g;
  }
};

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

TEST(MbfxBlockRotations, PlaneRotationClosedFormAndOrder) {
  test::init_runtime(8, 1);
  // one block of 2, angle theta
  const int r2[] = {0, 2};
  const double th = 0.3;
  dvec a = {1, 2, 3, 5};
  mbfx_apply_block_rotations(a.data(), &th, r2, 1);
  const double c = std::cos(th), s = std::sin(th);
  EXPECT_NEAR(a[0], c * 1 - s * 3, 1e-15);
  EXPECT_NEAR(a[1], c * 2 - s * 5, 1e-15);
  EXPECT_NEAR(a[2], s * 1 + c * 3, 1e-15);
  EXPECT_NEAR(a[3], s * 2 + c * 5, 1e-15);

  // the three rotations of a 3-block run in the order (1,0), (2,0), (2,1):
  // the result is I G10 G20 G21 for the column-rotation matrices G
  const int r3[] = {0, 3};
  const dvec ang = {0.4, -0.7, 1.1};
  dvec x = test::dense_identity(3);
  mbfx_apply_block_rotations(x.data(), ang.data(), r3, 1);
  auto plane = [](int k, int cc, double t) {
    dvec G = test::dense_identity(3);
    G[dense_at(k, k, 3)] = std::cos(t);
    G[dense_at(cc, k, 3)] = -std::sin(t);
    G[dense_at(k, cc, 3)] = std::sin(t);
    G[dense_at(cc, cc, 3)] = std::cos(t);
    return G;
  };
  const dvec ref = dense_mul(dense_mul(plane(0, 1, ang[0]), plane(0, 2, ang[1]), 3, 3, 3),
                             plane(1, 2, ang[2]), 3, 3, 3);
  EXPECT_LT(test::dense_max_diff(x, ref), 1e-15);
  const dvec other = dense_mul(dense_mul(plane(1, 2, ang[2]), plane(0, 2, ang[1]), 3, 3, 3),
                               plane(0, 1, ang[0]), 3, 3, 3);
  EXPECT_GT(test::dense_max_diff(x, other), 1e-2);

  // a block of one function stays untouched; nblk = 0 does nothing
  dvec y = test::random_vec(kVectors, 92);
  const dvec y0 = y;
  const dvec angles = {0.1, 0.2, 0.3, 0.4};
  mbfx_apply_block_rotations(y.data(), angles.data(), kOffs, 0);
  EXPECT_EQ(y, y0);
  mbfx_apply_block_rotations(y.data(), angles.data(), kOffs, kBlocks);
  EXPECT_EQ(y[0], y0[0]);
  // to first order the rotations are the generator action
  dvec z = y0, dz(kVectors);
  dvec small = angles;
  for (double& t : small) t *= 1e-6;
  mbfx_apply_block_rotations(z.data(), small.data(), kOffs, kBlocks);
  mbfx_block_apply_antisym(dz.data(), y0.data(), angles.data(), kOffs, kBlocks);
  for (int k = 0; k < kVectors; ++k) EXPECT_NEAR((z[k] - y0[k]) / 1e-6, dz[k], 1e-5);
}

TEST(MbfxBlockRotations, GradientAndHessianOfTheExponentialParametrisation) {
  test::init_runtime(8, 1);
  const Objective E;
  const dvec a = test::random_vec(kVectors, 93), kappa = test::random_vec(kAngles, 94);
  const dvec G = E.grad(a);
  dvec g(kAngles), da(kVectors), h(kAngles);
  mbfx_block_antisym_product(g.data(), G.data(), a.data(), kOffs, kBlocks);
  mbfx_block_apply_antisym(da.data(), a.data(), kappa.data(), kOffs, kBlocks);
  // dG along da: E is quadratic, so dG = grad(da)
  const dvec dG = E.grad(da);
  mbfx_block_rotation_hessvec(h.data(), G.data(), dG.data(), a.data(), da.data(), kappa.data(),
                              kOffs, kBlocks);
  auto f = [&](double t) { return E.value(rotated(a, kappa, t)); };
  const double s = 1e-2;
  const double d1 = (8 * (f(s) - f(-s)) - (f(2 * s) - f(-2 * s))) / (12 * s);
  const double d2 = (-f(2 * s) + 16 * f(s) - 30 * f(0) + 16 * f(-s) - f(-2 * s)) / (12 * s * s);
  EXPECT_NEAR(dot(g, kappa), d1, 1e-7);
  EXPECT_NEAR(dot(h, kappa), d2, 1e-6);

  // b = a gives zeros, exchanging a and b negates
  dvec z(kAngles), m(kAngles);
  mbfx_block_antisym_product(z.data(), a.data(), a.data(), kOffs, kBlocks);
  for (double x : z) EXPECT_NEAR(x, 0.0, 1e-15);
  mbfx_block_antisym_product(m.data(), a.data(), G.data(), kOffs, kBlocks);
  for (int k = 0; k < kAngles; ++k) EXPECT_NEAR(m[k], -g[k], 1e-14);
  // kappa = 0 leaves the first bracket alone
  const dvec k0(kAngles, 0.0), zv(kVectors, 0.0);
  dvec h0(kAngles), first(kAngles);
  mbfx_block_rotation_hessvec(h0.data(), G.data(), dG.data(), a.data(), zv.data(), k0.data(),
                              kOffs, kBlocks);
  mbfx_block_antisym_product(first.data(), dG.data(), a.data(), kOffs, kBlocks);
  for (int k = 0; k < kAngles; ++k) EXPECT_NEAR(h0[k], first[k], 1e-14);
}

TEST(MbfxBlockRotations, SpectralSumAndPrint) {
  test::init_runtime(8, 1);
  // identity vectors give the block's values on the diagonal
  const dvec e = {0.5, -1.0, 2.0, 3.0, 0.25, -0.75};
  dvec x(kVectors, 0.0);
  for (int b = 0; b < kBlocks; ++b)
    for (int i = 0; i < kSizes[b]; ++i) x[kVecStart[b] + i * kSizes[b] + i] = 1.0;
  dvec F(1 + 6 + 3);
  mbfx_block_spectral_sum(F.data(), x.data(), e.data(), kOffs, kBlocks);
  EXPECT_EQ(F, (dvec{0.5, -1.0, 0.0, 2.0, 0.0, 0.0, 3.0, 0.25, 0.0, -0.75}));

  // rotated vectors: F x_l = e_l x_l for every vector of every block
  const dvec ang = {0.3, -0.4, 0.9, 0.6};
  mbfx_apply_block_rotations(x.data(), ang.data(), kOffs, kBlocks);
  mbfx_block_spectral_sum(F.data(), x.data(), e.data(), kOffs, kBlocks);
  int pa = 0;
  for (int b = 0; b < kBlocks; ++b) {
    const int n = kSizes[b];
    for (int l = 0; l < n; ++l)
      for (int p = 0; p < n; ++p) {
        double s = 0.0;
        for (int q = 0; q < n; ++q)
          s += F[pa + test::packed_at(p, q)] * x[kVecStart[b] + l * n + q];
        EXPECT_NEAR(s, e[kOffs[b] + l] * x[kVecStart[b] + l * n + p], 1e-14);
      }
    pa += n * (n + 1) / 2;
  }

  testing::internal::CaptureStdout();
  mbfx_print_packed_blocks(F.data(), kOffs, kBlocks);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("d( 1):\n"), std::string::npos);
  EXPECT_NE(out.find("d( 3):\n"), std::string::npos);
  EXPECT_LT(out.find("d( 2):\n"), out.find("d( 3):\n"));
}

} // namespace
}  // namespace mbfx_rotations_test
} // namespace talvero
