// Two-centre angular blocks: the sign rule on small cases, the scaled and
// multipole forms, the whole-matrix walk, and the strongest check of the
// conventions: a Gaussian overlap block computed along z, packed to its
// axial elements, expanded and rotated by the fitted-block builder equals
// the overlap block computed directly for a general direction.
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/two_centre_fitted.hpp"
#include "models/nddo_integrals/angular_blocks.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace angular_blocks_test {
namespace {

using Vec = std::vector<double>;

TEST(NddoAngularBlocks, SignRuleOnSmallBlocks) {
  double a[3] = {0.7, -1.3, 2.1}, b[25];
  EXPECT_EQ(nddo_axial_block_expand(b, a, 0, 1), 1);
  EXPECT_DOUBLE_EQ(b[0], 0.7);
  EXPECT_DOUBLE_EQ(b[1], 0.0);
  nddo_axial_block_expand(b, a, 1, 0);
  EXPECT_DOUBLE_EQ(b[0], -0.7);
  EXPECT_EQ(nddo_axial_block_expand(b, a, 1, 1), 2);
  const double diag11[3] = {-0.7, -1.3, -1.3};
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) EXPECT_DOUBLE_EQ(b[p + 3 * q], p == q ? diag11[p] : 0.0);
  // (2, 1): (0,0) = a0, (1,1) = (2,2) = -a1, nothing in the order-2 rows.
  nddo_axial_block_expand(b, a, 2, 1);
  for (int p = 0; p < 5; ++p)
    for (int q = 0; q < 3; ++q) {
      const double want = (p == 0 && q == 0) ? 0.7 : (p == q && p > 0) ? 1.3 : 0.0;
      EXPECT_DOUBLE_EQ(b[p + 5 * q], want) << p << "," << q;
    }
  // Packing averages cos-cos and sin-sin and ignores the rest.
  b[1 + 5 * 1] = -1.0;
  b[2 + 5 * 2] = -2.0;
  b[3 + 5 * 0] = 9.0;
  double back[2];
  nddo_axial_block_pack(back, b, 2, 1);
  EXPECT_DOUBLE_EQ(back[0], 0.7);
  EXPECT_DOUBLE_EQ(back[1], 1.5);
}

TEST(NddoAngularBlocks, ScaledAndMultipoleForms) {
  const double one[3] = {1.0, 1.0, 1.0};
  double b[25], back[3];
  nddo_axial_block_expand_scaled(b, one, 1, 1);
  EXPECT_NEAR(b[0], -6.0, 1e-13);
  EXPECT_NEAR(b[4], 3.0, 1e-13);
  EXPECT_NEAR(b[8], 3.0, 1e-13);
  nddo_axial_block_expand_scaled(b, one, 2, 2);
  EXPECT_NEAR(b[0], 270.0, 1e-10);
  EXPECT_NEAR(b[6], -180.0, 1e-10);
  EXPECT_NEAR(b[24], 45.0, 1e-10);
  nddo_axial_block_pack_scaled(back, b, 2, 2);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(back[m], 1.0, 1e-14);
  // l1 = 0: the single term L = l2 puts c_L at (0, 0) only.
  const double c2 = 0.37;
  EXPECT_EQ(nddo_axial_block_from_multipoles(b, &c2, 0, 2, 2), 1);
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(b[q], q == 0 ? c2 : 0.0, 1e-15);
  // Lmax below |l1 - l2|: no term.
  EXPECT_EQ(nddo_axial_block_from_multipoles(b, &c2, 0, 2, 1), 0);
  EXPECT_DOUBLE_EQ(b[0], 0.0);
  // Projection and expansion invert each other for every (l1, l2) <= 3.
  for (int l1 = 0; l1 <= 3; ++l1)
    for (int l2 = 0; l2 <= 3; ++l2) {
      const Vec c = test::random_vec(4, 11 + 4 * l1 + l2);
      double blk[49], blk2[49], c_back[4];
      const int k = nddo_axial_block_from_multipoles(blk, c.data(), l1, l2, l1 + l2);
      EXPECT_EQ(nddo_axial_block_to_multipoles(c_back, blk, l1, l2, l1 + l2), k);
      for (int i = 0; i < k; ++i) EXPECT_NEAR(c_back[i], c[i], 1e-13);
      nddo_axial_block_from_multipoles(blk2, c_back, l1, l2, l1 + l2);
      for (int e = 0; e < (2 * l1 + 1) * (2 * l2 + 1); ++e) EXPECT_NEAR(blk2[e], blk[e], 1e-13);
    }
}

TEST(NddoAngularBlocks, WholeMatrixWalkAndSelfCheck) {
  // L1 = L2 = 1, full = 0: blocks (0,0), (0,1), (1,1) with 1 + 1 + 2 numbers.
  const double list[4] = {0.5, -0.25, 0.75, 1.5};
  double M[16] = {}, packed[4];
  int blocks[4];
  EXPECT_EQ(nddo_matrix_expand_blocks(M, list, 1, 1, -1, 0), 4);
  EXPECT_EQ(nddo_matrix_pack_blocks(packed, M, blocks, 1, 1, -1, 0), 4);
  const int want_blocks[4] = {0, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(packed[i], list[i]);
    EXPECT_EQ(blocks[i], want_blocks[i]);
  }
  // The transposed (1, 0) block is written too: M is symmetric.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(M[i + 4 * j], M[j + 4 * i]);
  // Self-check on matrices of the axial and multipole forms.
  for (int Lmax : {-1, 3, 6}) {
    const Vec l = test::random_vec(64, 7 + Lmax);
    double A[16 * 16] = {};
    nddo_matrix_expand_blocks(A, l.data(), 3, 2, Lmax, 1);
    double rmax = 1.0;
    test::capture_stdout([&] { rmax = nddo_check_matrix_blocks(A, 3, 2, Lmax, 1); });
    EXPECT_LT(rmax, 1e-10);
  }
  // Shell diagonal: means per shell.
  double S[16 * 16] = {}, v[4];
  for (int p = 0; p < 16; ++p) S[p + 16 * p] = p;
  EXPECT_EQ(nddo_shell_diagonal_pack(v, S, 3, 2), 3);
  EXPECT_DOUBLE_EQ(v[0], 0.0);
  EXPECT_DOUBLE_EQ(v[1], 2.0);
  EXPECT_DOUBLE_EQ(v[2], 6.0);
}

// Overlap block matrix between shells l = 0..L of one primitive per l at A
// (rows) and at B (columns), column-major.
Vec gaussian_overlap(const double* A, const double* B, int L) {
  const int n = (L + 1) * (L + 1);
  Vec M(static_cast<std::size_t>(n * n));
  for (int l1 = 0; l1 <= L; ++l1)
    for (int l2 = 0; l2 <= L; ++l2) {
      const double a = 0.6 + 0.3 * l1, b = 0.9 + 0.2 * l2, one = 1.0;
      double blk[49];
      int1e_overlap_lderiv(blk, A, B, &a, &b, &one, 0.0, &one, 1, 1, l1, l2, 0);
      for (int q = 0; q <= 2 * l2; ++q)
        for (int p = 0; p <= 2 * l1; ++p)
          M[static_cast<std::size_t>(l1 * l1 + p + n * (l2 * l2 + q))] = blk[p + (2 * l1 + 1) * q];
    }
  return M;
}

TEST(NddoAngularBlocks, GaussianOverlapAlongZRotatesIntoAGeneralDirection) {
  test::init_runtime(8, 8);
  const int L = 3, n = (L + 1) * (L + 1);
  const double R = 1.7, origin[3] = {0, 0, 0}, onz[3] = {0, 0, R};
  const Vec Sz = gaussian_overlap(onz, origin, L);
  // Along z the block is axial: packing and expanding returns it.
  double axial[64], back[16 * 16] = {};
  const int nu = nddo_matrix_pack_blocks(axial, Sz.data(), nullptr, L, L, -1, 1);
  nddo_matrix_expand_blocks(back, axial, L, L, -1, 1);
  for (int e = 0; e < n * n; ++e) EXPECT_NEAR(back[e], Sz[static_cast<std::size_t>(e)], 1e-14);
  // Constant fitted records (n = 1, a = 0) carry the axial elements.
  std::vector<nddo_fit_term_rec> terms(static_cast<std::size_t>(nu));
  for (int i = 0; i < nu; ++i) terms[static_cast<std::size_t>(i)] = {1, 0, 0.0, 0.0, {axial[i]}};
  const double dirs[3][3] = {{0.3, -0.8, 0.52}, {-0.9, 0.1, -0.42}, {0.05, 0.02, -1.0}};
  for (const auto& d : dirs) {
    const double s = R / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double A[3] = {d[0] * s + 0.4, d[1] * s - 1.1, d[2] * s + 2.0},
                 B[3] = {0.4, -1.1, 2.0};
    const Vec direct = gaussian_overlap(A, B, L);
    double built[16 * 16];
    EXPECT_EQ(nddo_two_centre_block_fitted(built, A, B, terms.data(), L, L, NDDO_BLOCK_AXIAL, 0),
              nu);
    for (int e = 0; e < n * n; ++e)
      EXPECT_NEAR(built[e], direct[static_cast<std::size_t>(e)], 1e-13) << e;
  }
}

TEST(NddoTwoCentreFittedBlocks, RecordCountsAndDerivatives) {
  EXPECT_EQ(nddo_two_centre_block_count(2, 2, NDDO_BLOCK_AXIAL), 14);
  EXPECT_EQ(nddo_two_centre_block_count(2, 2, NDDO_BLOCK_MULTIPOLE_SYM), 10);
  EXPECT_EQ(nddo_two_centre_block_count(2, 2, NDDO_BLOCK_MULTIPOLE_ALL), 14);
  std::vector<nddo_fit_term_rec> t(14);
  const Vec c = test::random_vec(14 * 3, 5);
  for (int i = 0; i < 14; ++i)
    t[static_cast<std::size_t>(i)] = {3, 0, 0.0, 0.8 + 0.05 * i,
                                      {c[3 * i], c[3 * i + 1], c[3 * i + 2]}};
  // la = lb = 0: f(R) and f'(R) r_k / R.
  const double A[3] = {0.3, 0.9, -0.4}, B[3] = {-0.5, 0.2, 0.6};
  const double r[3] = {0.8, 0.7, -1.0}, R = std::sqrt(0.64 + 0.49 + 1.0);
  double v, d[3];
  nddo_two_centre_block_fitted(&v, A, B, t.data(), 0, 0, NDDO_BLOCK_AXIAL, 0);
  nddo_two_centre_block_fitted(d, A, B, t.data(), 0, 0, NDDO_BLOCK_AXIAL, 1);
  const double e = std::exp(-t[0].a * R);
  const double p = c[0] + R * (c[1] + R * c[2]), dp = c[1] + 2 * R * c[2];
  EXPECT_NEAR(v, e * p, 1e-15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], e * (dp - t[0].a * p) * r[k] / R, 1e-14);
  // Every form against central differences (error of the order of the step squared).
  for (int mode : {NDDO_BLOCK_AXIAL, NDDO_BLOCK_MULTIPOLE_SYM, NDDO_BLOCK_MULTIPOLE_ALL}) {
    double worst = 1.0;
    test::capture_stdout(
        [&] { worst = nddo_two_centre_block_test(A, B, t.data(), 2, 2, mode); });
    EXPECT_LT(worst, 1e-7) << mode;
  }
}

} // namespace
}  // namespace angular_blocks_test
} // namespace talvero
