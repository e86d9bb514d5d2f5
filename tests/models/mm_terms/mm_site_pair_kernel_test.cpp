// Site-pair multipole kernel: derivative blocks against central differences
// for every radial kind, rotation invariants of the blocks, the closed forms
// of the radial kinds, and the layout of the site-point stack.
#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include "models/mm0/mm0_tensors.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace talvero {
namespace mm_site_pair_kernel_test {
namespace {

struct KindCase {
  int kind;
  double p1, p2, p3;
  double r; // distance of the test point
};

// Every radial kind, inside the cut-off blend where there is one.
const KindCase kind_cases[] = {
    {0, 0.0, 0.0, 0.0, 2.1}, {1, 1.3, 0.0, 4.0, 2.1}, {-1, 1.3, 0.0, 4.0, 1.1},
    {2, 1.2, 0.0, 6.0, 2.4}, {3, 1.4, 1.8, 5.0, 3.2}, {4, 0.0, 0.0, 0.0, 2.1},
};

void pair_points(double* A, double* B, double r) {
  const double n = std::sqrt(0.36 + 0.25 + 0.64);
  B[0] = 0.3, B[1] = -0.2, B[2] = 0.4;
  A[0] = B[0] + r * 0.6 / n, A[1] = B[1] + r * 0.5 / n, A[2] = B[2] - r * 0.8 / n;
}

TEST(MmSitePairKernel, DerivativeBlocksAgreeWithFiniteDifferences) {
  const int pack_a[6] = {0, 0, 1, 0, 1, 2}, pack_b[6] = {0, 1, 1, 2, 2, 2};
  for (const auto& c : kind_cases)
    for (int l1 = 0; l1 <= 3; ++l1)
      for (int l2 = 0; l2 <= 3; l2 += 1) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " l " << l1 << l2);
        const int nb = (2 * l1 + 1) * (2 * l2 + 1);
        double A[3], B[3];
        pair_points(A, B, c.r);
        std::vector<double> out(10 * nb), lo(10 * nb), hi(10 * nb);
        mm_site_pair_block(out.data(), A, B, c.kind, l1, l2, c.p1, c.p2, c.p3, 2);
        const double h = 1e-5;
        for (int a = 0; a < 3; ++a) {
          double Ap[3] = {A[0], A[1], A[2]}, Am[3] = {A[0], A[1], A[2]};
          Ap[a] += h, Am[a] -= h;
          mm_site_pair_block(hi.data(), Ap, B, c.kind, l1, l2, c.p1, c.p2, c.p3, 2);
          mm_site_pair_block(lo.data(), Am, B, c.kind, l1, l2, c.p1, c.p2, c.p3, 2);
          for (int m = 0; m < nb; ++m) {
            const double fd = (hi[m] - lo[m]) / (2 * h);
            EXPECT_NEAR(out[(1 + a) * nb + m], fd, 1e-6 * (1.0 + std::fabs(fd)));
            for (int q = 0; q < 6; ++q) {
              if (pack_a[q] != a) continue;
              const int b = pack_b[q];
              const double fd2 = (hi[(1 + b) * nb + m] - lo[(1 + b) * nb + m]) / (2 * h);
              EXPECT_NEAR(out[(4 + q) * nb + m], fd2, 1e-6 * (1.0 + std::fabs(fd2)));
            }
          }
          // The partner's derivative is the negative.
          double Bp[3] = {B[0], B[1], B[2]}, Bm[3] = {B[0], B[1], B[2]};
          Bp[a] += h, Bm[a] -= h;
          mm_site_pair_block(hi.data(), A, Bp, c.kind, l1, l2, c.p1, c.p2, c.p3, 0);
          mm_site_pair_block(lo.data(), A, Bm, c.kind, l1, l2, c.p1, c.p2, c.p3, 0);
          const double fdB = (hi[0] - lo[0]) / (2 * h);
          EXPECT_NEAR(-out[(1 + a) * nb], fdB, 1e-6 * (1.0 + std::fabs(fdB)));
        }
      }
}

// Proper rotation about a skew axis.
void rotate(double* y, const double* x) {
  const double t = 0.7, k[3] = {0.48, -0.6, 0.64};
  const double c = std::cos(t), s = std::sin(t);
  const double kx = k[1] * x[2] - k[2] * x[1], ky = k[2] * x[0] - k[0] * x[2],
               kz = k[0] * x[1] - k[1] * x[0];
  const double kd = k[0] * x[0] + k[1] * x[1] + k[2] * x[2];
  y[0] = x[0] * c + kx * s + k[0] * kd * (1 - c);
  y[1] = x[1] * c + ky * s + k[1] * kd * (1 - c);
  y[2] = x[2] * c + kz * s + k[2] * kd * (1 - c);
}

TEST(MmSitePairKernel, BlockNormsAreRotationInvariant) {
  // Rotating the pair turns a block into D(l1) B D(l2)^T with orthogonal D:
  // its Frobenius norm, and the summed norms of the gradient blocks, stay.
  for (const auto& c : kind_cases)
    for (int l1 = 0; l1 <= 3; ++l1)
      for (int l2 = 0; l2 <= 3; ++l2) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " l " << l1 << l2);
        const int nb = (2 * l1 + 1) * (2 * l2 + 1);
        double A[3], B[3], RA[3], RB[3];
        pair_points(A, B, c.r);
        rotate(RA, A);
        rotate(RB, B);
        std::vector<double> x(4 * nb), y(4 * nb);
        mm_site_pair_block(x.data(), A, B, c.kind, l1, l2, c.p1, c.p2, c.p3, 1);
        mm_site_pair_block(y.data(), RA, RB, c.kind, l1, l2, c.p1, c.p2, c.p3, 1);
        double nx = 0, ny = 0, gx = 0, gy = 0;
        for (int m = 0; m < nb; ++m) nx += x[m] * x[m], ny += y[m] * y[m];
        for (int m = nb; m < 4 * nb; ++m) gx += x[m] * x[m], gy += y[m] * y[m];
        EXPECT_NEAR(nx, ny, 1e-12 * (1.0 + nx));
        EXPECT_NEAR(gx, gy, 1e-12 * (1.0 + gx));
      }
}

// Solves A X = B for X (A n x n, B n x m, both row-major) by elimination
// with partial pivoting; B is overwritten by X.
void solve(std::vector<double> A, std::vector<double>& B, int n, int m) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > std::fabs(A[p * n + c])) p = r;
    for (int k = 0; k < n; ++k) std::swap(A[c * n + k], A[p * n + k]);
    for (int k = 0; k < m; ++k) std::swap(B[c * m + k], B[p * m + k]);
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = A[r * n + c] / A[c * n + c];
      for (int k = 0; k < n; ++k) A[r * n + k] -= f * A[c * n + k];
      for (int k = 0; k < m; ++k) B[r * m + k] -= f * B[c * m + k];
    }
  }
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < m; ++k) B[r * m + k] /= A[r * n + r];
}

TEST(MmSitePairKernel, BlocksAreRotationCovariant) {
  // The rank-l site-point blocks at 2l + 1 directions and at their rotated
  // images fix the rotation matrix D(l) of the rank-l components; it must be
  // orthogonal, and every block must turn into D(l1) B D(l2)^T.
  const double origin[3] = {0.0, 0.0, 0.0};
  std::vector<std::vector<double>> D(4);
  D[0] = {1.0};
  for (int l = 1; l <= 3; ++l) {
    const int d = 2 * l + 1;
    // Row k of Xt: the block of direction k; the same for the rotated one.
    std::vector<double> Xt(d * d), Yt(d * d);
    for (int k = 0; k < d; ++k) {
      const double R[3] = {std::cos(1.1 * k + 0.3) * 2.0, std::sin(0.7 * k + 0.5) * 1.5,
                           0.4 + 0.9 * std::cos(2.3 * k)};
      double QR[3], b[7];
      rotate(QR, R);
      mm_site_pair_block(b, R, origin, 0, l, 0, 0, 0, 0, 0);
      for (int m = 0; m < d; ++m) Xt[k * d + m] = b[m];
      mm_site_pair_block(b, QR, origin, 0, l, 0, 0, 0, 0, 0);
      for (int m = 0; m < d; ++m) Yt[k * d + m] = b[m];
    }
    // Xt D^T = Yt.
    solve(Xt, Yt, d, d);
    D[l].assign(d * d, 0.0);
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) D[l][i * d + j] = Yt[j * d + i];
    for (int i = 0; i < d; ++i)
      for (int j = 0; j < d; ++j) {
        double dot = 0.0;
        for (int k = 0; k < d; ++k) dot += D[l][i * d + k] * D[l][j * d + k];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-10) << l;
      }
  }
  double A[3], B[3], RA[3], RB[3];
  pair_points(A, B, 2.3);
  rotate(RA, A);
  rotate(RB, B);
  for (int l1 = 0; l1 <= 3; ++l1)
    for (int l2 = 0; l2 <= 3; ++l2) {
      const int d1 = 2 * l1 + 1, d2 = 2 * l2 + 1;
      std::vector<double> x(d1 * d2), y(d1 * d2);
      mm_site_pair_block(x.data(), A, B, 3, l1, l2, 1.4, 1.8, 6.0, 0);
      mm_site_pair_block(y.data(), RA, RB, 3, l1, l2, 1.4, 1.8, 6.0, 0);
      for (int i = 0; i < d1; ++i)
        for (int j = 0; j < d2; ++j) {
          double t = 0.0;
          for (int p = 0; p < d1; ++p)
            for (int q = 0; q < d2; ++q) t += D[l1][i * d1 + p] * x[p + d1 * q] * D[l2][j * d2 + q];
          EXPECT_NEAR(y[i + d1 * j], t, 1e-10 * (1.0 + std::fabs(t))) << l1 << l2;
        }
    }
}

TEST(MmSitePairKernel, RadialKindClosedForms) {
  const int l1 = 2, l2 = 1, nb = 15, n = 3;
  double A[3], B[3];
  std::vector<double> bare(10 * nb), out(10 * nb);
  auto block = [&](int kind, double p1, double p2, double p3, double r) {
    pair_points(A, B, r);
    mm_site_pair_block(bare.data(), A, B, 0, l1, l2, 0, 0, 0, 2);
    mm_site_pair_block(out.data(), A, B, kind, l1, l2, p1, p2, p3, 2);
  };
  // Kind 1 at and beyond its cut-off is the bare block; kind -1 there is 0.
  block(1, 1.3, 0.0, 4.0, 4.5);
  for (int m = 0; m < 10 * nb; ++m) EXPECT_EQ(out[m], bare[m]);
  block(-1, 1.3, 0.0, 4.0, 4.5);
  for (int m = 0; m < 10 * nb; ++m) EXPECT_EQ(out[m], 0.0);
  // Kinds 2 and 3 vanish beyond p3.
  block(2, 1.2, 0.0, 3.0, 3.1);
  for (int m = 0; m < 10 * nb; ++m) EXPECT_EQ(out[m], 0.0);
  block(3, 1.4, 1.8, 3.0, 3.1);
  for (int m = 0; m < 10 * nb; ++m) EXPECT_EQ(out[m], 0.0);
  // Kind 3 at its maximum: r^(n+1) times the bare block.
  block(3, 1.4, 1.8, 9.0, 1.8);
  for (int m = 0; m < nb; ++m) EXPECT_NEAR(out[m], std::pow(1.8, n + 1) * bare[m], 1e-13);
  // Kind 4: the value block does not change along the pair direction, and
  // the gradient blocks have no radial component.
  std::vector<double> far(10 * nb);
  block(4, 0, 0, 0, 1.3);
  pair_points(A, B, 7.9);
  mm_site_pair_block(far.data(), A, B, 4, l1, l2, 0, 0, 0, 1);
  const double n3 = std::sqrt(0.36 + 0.25 + 0.64);
  const double e[3] = {0.6 / n3, 0.5 / n3, -0.8 / n3};
  for (int m = 0; m < nb; ++m) {
    EXPECT_NEAR(out[m], far[m], 1e-12 * (1.0 + std::fabs(out[m])));
    const double radial = e[0] * out[nb + m] + e[1] * out[2 * nb + m] + e[2] * out[3 * nb + m];
    EXPECT_NEAR(radial, 0.0, 1e-12);
  }
  // Kind 1 goes to 0 at short range, kind -1 to -1.
  double f[10];
  const double R[3] = {1e-3, 0.0, 0.0};
  mm_pair_radial_factor(f, R, 1, 2, 0, 1.3, 0.0, 4.0);
  EXPECT_NEAR(f[0], 0.0, 1e-12);
  mm_pair_radial_factor(f, R, -1, 2, 0, 1.3, 0.0, 4.0);
  EXPECT_NEAR(f[0], -1.0, 1e-12);
}

TEST(MmSitePairKernel, SitePointStackLayoutAndScale) {
  double A[3], B[3];
  pair_points(A, B, 2.4);
  const int L = 3, M = 15;
  const double scale[3] = {0.5, -2.0, 3.0};
  std::vector<double> stack(10 * M, 7.0), plain(10 * M);
  mm_site_point_blocks(stack.data(), A, B, scale, 3, L, 1.4, 1.8, 6.0, 2);
  mm_site_point_blocks(plain.data(), A, B, nullptr, 3, L, 1.4, 1.8, 6.0, 2);
  for (int l = 1; l <= L; ++l) {
    const int nb = 2 * l + 1;
    std::vector<double> set(10 * nb);
    mm_site_pair_block(set.data(), A, B, 3, l, 0, 1.4, 1.8, 6.0, 2);
    for (int k = 0; k < 10; ++k)
      for (int m = 0; m < nb; ++m) {
        EXPECT_EQ(plain[k * M + l * l - 1 + m], set[k * nb + m]);
        EXPECT_EQ(stack[k * M + l * l - 1 + m], scale[l - 1] * set[k * nb + m]);
      }
  }
  // L = 0 writes nothing.
  std::vector<double> none(10, 7.0);
  mm_site_point_blocks(none.data(), A, B, scale, 3, 0, 1.4, 1.8, 6.0, 2);
  for (double v : none) EXPECT_EQ(v, 7.0);
}

} // namespace
}  // namespace mm_site_pair_kernel_test
} // namespace talvero
