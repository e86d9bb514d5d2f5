// Azimuthal expansion of two-centre blocks: the (1, 0) and (1, 1) element
// tables, the reduction as its inverse (also at x = 0), the derivative
// self-check at l1 + l2 = 7, the multipole form along z against the axial
// multipole form, and the whole-matrix reduction.
#include "models/nddo_integrals/angular_blocks.hpp"
#include "models/nddo_integrals/azimuthal_blocks.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace azimuthal_blocks_test {
namespace {

using Vec = std::vector<double>;

TEST(NddoAzimuthalBlocks, ElementTablesAndReduction) {
  const double x = 0.6, y = -0.35;
  const double u10[2] = {0.8, -1.2};
  double b[9];
  EXPECT_EQ(nddo_block_azimuthal_expand(b, u10, 1, 0, x, y), 2);
  EXPECT_DOUBLE_EQ(b[0], -0.8);
  EXPECT_DOUBLE_EQ(b[1], -1.2 * x);
  EXPECT_DOUBLE_EQ(b[2], -1.2 * y);
  // (1, 1): (u0, u1, u2, A, B).
  const double u[5] = {0.5, 0.9, -0.4, 1.3, 0.25};
  EXPECT_EQ(nddo_block_azimuthal_count(1, 1), 5);
  nddo_block_azimuthal_expand(b, u, 1, 1, 0.0, 0.0);
  const double diag[3] = {-0.5, 1.3, 1.3};
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) EXPECT_DOUBLE_EQ(b[p + 3 * q], p == q ? diag[p] : 0.0);
  nddo_block_azimuthal_expand(b, u, 1, 1, x, 0.0);
  const double want[9] = {-0.5, 0.9 * x, 0.0, 0.4 * x, 1.3 + 0.25 * x * x, 0.0,
                          0.0,  0.0,     1.3 - 0.25 * x * x};
  for (int e = 0; e < 9; ++e) EXPECT_NEAR(b[e], want[e], 1e-15) << e;
  double r[5];
  EXPECT_EQ(nddo_block_azimuthal_reduce(r, b, 1, 1, x), 5);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(r[i], u[i], 1e-14);
  // At x = 0 the elements behind positive powers of x are not in the block:
  // the reduction returns finite numbers and the block expands back.
  nddo_block_azimuthal_expand(b, u, 1, 1, 0.0, 0.0);
  nddo_block_azimuthal_reduce(r, b, 1, 1, 0.0);
  double b2[9];
  nddo_block_azimuthal_expand(b2, r, 1, 1, 0.0, 0.0);
  for (int e = 0; e < 9; ++e) {
    EXPECT_TRUE(std::isfinite(r[e % 5]));
    EXPECT_DOUBLE_EQ(b2[e], b[e]);
  }
}

TEST(NddoAzimuthalBlocks, DerivativesAndLargestOrders) {
  for (auto [l1, l2] : {std::pair{0, 0}, {2, 1}, {3, 4}, {4, 3}}) {
    const Vec u = test::random_vec(static_cast<std::size_t>(nddo_block_azimuthal_count(l1, l2)),
                                   3 + l1 + 5 * l2);
    double worst = 1.0;
    test::capture_stdout(
        [&] { worst = nddo_check_azimuthal_derivs(u.data(), l1, l2, 0.45, -0.3); });
    EXPECT_LT(worst, 1e-6) << l1 << "," << l2;
    // Expansion at (x, 0) and reduction are inverse.
    std::vector<double> b(static_cast<std::size_t>((2 * l1 + 1) * (2 * l2 + 1))), r(u.size());
    nddo_block_azimuthal_expand(b.data(), u.data(), l1, l2, 0.7, 0.0);
    nddo_block_azimuthal_reduce(r.data(), b.data(), l1, l2, 0.7);
    for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(r[i], u[i], 1e-12);
  }
  // (0, 0): all derivative blocks are zero.
  const double u0 = 2.0;
  double dx, dy, dxx, dxy, dyy;
  nddo_block_azimuthal_expand_deriv(&dx, &dy, &u0, 0, 0, 0.3, 0.2);
  nddo_block_azimuthal_expand_deriv2(&dxx, &dxy, &dyy, &u0, 0, 0, 0.3, 0.2);
  EXPECT_EQ(dx + dy + dxx + dxy + dyy, 0.0);
}

TEST(NddoAzimuthalBlocks, MultipoleFormAndWholeMatrix) {
  // Along z the multipole form is the axial multipole form with c_L = u_(L,0).
  const int l1 = 2, l2 = 1;
  const Vec u = test::random_vec(20, 17);
  double b[15], a[15], c[4];
  const int n = nddo_multipole_block_azimuthal(b, u.data(), l1, l2, 3, 0.0, 0.0);
  EXPECT_EQ(n, 2 + 4); // L = 1 and L = 3
  c[0] = u[0];
  c[1] = u[2];
  nddo_axial_block_from_multipoles(a, c, l1, l2, 3);
  for (int e = 0; e < 15; ++e) EXPECT_NEAR(b[e], a[e], 1e-14);
  EXPECT_EQ(nddo_multipole_block_azimuthal(b, u.data(), l1, l2, 0, 0.2, 0.1), 0);
  // Multipole derivatives against central differences.
  double dx[15], dy[15], p[15], m[15];
  nddo_multipole_block_azimuthal_deriv(dx, dy, u.data(), l1, l2, 3, 0.3, 0.4);
  nddo_multipole_block_azimuthal(p, u.data(), l1, l2, 3, 0.3 + 1e-5, 0.4);
  nddo_multipole_block_azimuthal(m, u.data(), l1, l2, 3, 0.3 - 1e-5, 0.4);
  for (int e = 0; e < 15; ++e) EXPECT_NEAR(dx[e], (p[e] - m[e]) / 2e-5, 1e-8);
  // Whole matrix: L1 = L2 = 0 gives one element with block number 0; the
  // reduction of an expanded matrix returns its list.
  const double one = 0.42;
  double M00, red;
  int blk = -1;
  nddo_block_matrix_expand(&M00, &one, 0, 0, 0.5);
  EXPECT_EQ(nddo_block_matrix_reduce(&red, &M00, &blk, 0, 0, 0.5), 1);
  EXPECT_DOUBLE_EQ(red, one);
  EXPECT_EQ(blk, 0);
  const Vec list = test::random_vec(100, 23);
  double M[16 * 9] = {};
  const int nu = nddo_block_matrix_expand(M, list.data(), 3, 2, 0.8);
  std::vector<double> back(static_cast<std::size_t>(nu));
  std::vector<int> blocks(static_cast<std::size_t>(nu));
  EXPECT_EQ(nddo_block_matrix_reduce(back.data(), M, blocks.data(), 3, 2, 0.8), nu);
  for (int i = 0; i < nu; ++i) EXPECT_NEAR(back[static_cast<std::size_t>(i)], list[static_cast<std::size_t>(i)], 1e-12);
  EXPECT_EQ(blocks.back(), 2 * 4 + 3);
  double rmax = 1.0;
  test::capture_stdout([&] { rmax = nddo_check_block_reduction(M, 3, 2, 0.8); });
  EXPECT_LT(rmax, 1e-12);
}

} // namespace
}  // namespace azimuthal_blocks_test
} // namespace talvero
