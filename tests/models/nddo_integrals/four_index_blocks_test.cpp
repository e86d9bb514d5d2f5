// Four-index and one-centre block forms: the counts and element tables of
// the raw axial form, the symmetry of every form (rotations about the bond
// axis and the reflection in a plane through it for two-centre blocks, any
// rotation for one-centre blocks), pack and expansion as inverses, and the
// whole-tensor walks with their symmetry images.
#include "models/nddo_integrals/four_index_blocks.hpp"
#include "models/nddo_integrals/one_centre_blocks.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/harmonic_rotations.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace four_index_blocks_test {
namespace {

using Vec = std::vector<double>;

// Rotation by phi about z of the 2l+1 real harmonics (row by row), with the
// reflection y -> -y when reflect is set.
Vec z_rotation(int l, double phi, bool reflect) {
  const int n = 2 * l + 1;
  Vec D(static_cast<std::size_t>(n * n), 0.0);
  D[0] = 1.0;
  for (int k = 1; k <= l; ++k) {
    const double c = std::cos(k * phi), s = std::sin(k * phi), r = reflect ? -1.0 : 1.0;
    const int pc = 2 * k - 1, ps = 2 * k;
    D[static_cast<std::size_t>(pc * n + pc)] = c;
    D[static_cast<std::size_t>(pc * n + ps)] = r * s;
    D[static_cast<std::size_t>(ps * n + pc)] = -s;
    D[static_cast<std::size_t>(ps * n + ps)] = r * c;
  }
  return D;
}

// The rotation of the real harmonics of degree l that belongs to the frame
// of the vector p (row by row).
Vec general_rotation(int l, const double* p) {
  double frame[90];
  mol_unit_vector_derivs(frame, p, 0);
  std::array<Vec, 4> D;
  double* ptr[4];
  for (int k = 0; k < 4; ++k) {
    D[static_cast<std::size_t>(k)].assign(static_cast<std::size_t>(4 * (2 * k + 1) * (2 * k + 1)), 0.0);
    ptr[k] = D[static_cast<std::size_t>(k)].data();
  }
  spf_harmonic_tables(ptr, frame, 3, 0);
  return Vec(D[static_cast<std::size_t>(l)].begin(),
             D[static_cast<std::size_t>(l)].begin() + (2 * l + 1) * (2 * l + 1));
}

// Every index of the dense block (l1 l2 | l3 l4) transformed by its matrix.
Vec transform(const Vec& B, const std::array<int, 4>& l, const std::array<Vec, 4>& D) {
  Vec X = B;
  int n[4];
  for (int k = 0; k < 4; ++k) n[k] = 2 * l[static_cast<std::size_t>(k)] + 1;
  for (int idx = 0; idx < 4; ++idx) {
    Vec Y(X.size(), 0.0);
    int stride = 1;
    for (int k = 0; k < idx; ++k) stride *= n[k];
    const int m = n[idx];
    for (std::size_t e = 0; e < X.size(); ++e) {
      const int p = static_cast<int>(e / stride) % m;
      const std::size_t base = e - static_cast<std::size_t>(p * stride);
      for (int q = 0; q < m; ++q)
        Y[base + static_cast<std::size_t>(q * stride)] +=
            D[static_cast<std::size_t>(idx)][static_cast<std::size_t>(q * m + p)] * X[e];
    }
    X = Y;
  }
  return X;
}

double max_diff(const Vec& a, const Vec& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

std::size_t block_size(const std::array<int, 4>& l) {
  return static_cast<std::size_t>((2 * l[0] + 1) * (2 * l[1] + 1) * (2 * l[2] + 1) * (2 * l[3] + 1));
}

TEST(NddoFourIndexBlocks, RawCountsAndElementTable) {
  struct Case {
    int l1, l2, l3, l4, count;
  };
  for (const Case& c : {Case{0, 0, 0, 0, 1}, {1, 0, 0, 1, 2}, {1, 1, 1, 1, 9}, {1, 1, 2, 2, 17},
                        {2, 1, 1, 2, 18}, {2, 2, 2, 2, 39}})
    EXPECT_EQ(nddo_4index_block_count(c.l1, c.l2, c.l3, c.l4, -1), c.count);
  // (1 1 | 1 1) from u_0 .. u_8: positions 0 order 0, 1 cos, 2 sin.
  double u[9];
  for (int i = 0; i < 9; ++i) u[i] = 1.0 + 0.1 * i;
  double B[81];
  EXPECT_EQ(nddo_axial_4index_expand(B, u, 1, 1, 1, 1), 9);
  auto at = [&](int a, int b, int c, int d) { return B[a + 3 * (b + 3 * (c + 3 * d))]; };
  EXPECT_DOUBLE_EQ(at(0, 0, 0, 0), 4 * u[0]);
  EXPECT_DOUBLE_EQ(at(1, 1, 0, 0), 2 * u[1]);
  EXPECT_DOUBLE_EQ(at(2, 2, 0, 0), 2 * u[1]);
  EXPECT_DOUBLE_EQ(at(1, 0, 1, 0), 4 * u[2]);
  EXPECT_DOUBLE_EQ(at(2, 0, 2, 0), 4 * u[2]);
  EXPECT_DOUBLE_EQ(at(0, 1, 1, 0), 4 * u[3]);
  EXPECT_DOUBLE_EQ(at(1, 0, 0, 1), 4 * u[4]);
  EXPECT_DOUBLE_EQ(at(0, 1, 0, 1), 4 * u[5]);
  EXPECT_DOUBLE_EQ(at(0, 0, 1, 1), 2 * u[6]);
  EXPECT_NEAR(at(1, 1, 1, 1), u[7] + u[8], 1e-15);
  EXPECT_NEAR(at(2, 2, 1, 1), -u[7] + u[8], 1e-15);
  EXPECT_NEAR(at(2, 2, 2, 2), u[7] + u[8], 1e-15);
  EXPECT_NEAR(at(2, 1, 2, 1), u[7], 1e-15);
  EXPECT_NEAR(at(1, 2, 2, 1), u[7], 1e-15);
  EXPECT_DOUBLE_EQ(at(1, 0, 0, 0), 0.0);
  // (1 1 | 0 0): the difference component only; nothing of order 2.
  double B2[9];
  EXPECT_EQ(nddo_axial_4index_expand(B2, u, 1, 1, 0, 0), 2);
  EXPECT_DOUBLE_EQ(B2[4], 2 * u[1]);
  EXPECT_DOUBLE_EQ(B2[8], 2 * u[1]);
  EXPECT_DOUBLE_EQ(B2[5], 0.0);
}

TEST(NddoFourIndexBlocks, EveryFormIsAxiallySymmetricAndPacksBack) {
  EXPECT_EQ(nddo_4index_block_count(1, 1, 1, 1, 4), 6);
  EXPECT_EQ(nddo_4index_block_count(1, 1, 1, 1, 2), 3);
  EXPECT_EQ(nddo_4index_block_count(1, 1, 0, 0, 2), 2);
  EXPECT_EQ(nddo_4index_block_count(2, 0, 1, 0, 2), 0);
  for (const std::array<int, 4> l : {std::array{1, 1, 1, 1}, {2, 1, 1, 2}, {2, 2, 1, 0},
                                     {0, 2, 2, 2}, {3, 1, 2, 0}}) {
    const std::size_t n = block_size(l);
    std::array<Vec, 4> Dz, Dr;
    for (int k = 0; k < 4; ++k) {
      Dz[static_cast<std::size_t>(k)] = z_rotation(l[static_cast<std::size_t>(k)], 0.83, false);
      Dr[static_cast<std::size_t>(k)] = z_rotation(l[static_cast<std::size_t>(k)], -0.4, true);
    }
    for (int form = 0; form < 4; ++form) {
      // form 0 raw, 1 coupled, 2 scaled coupled, 3 order-coupled.
      const int limit = l[0] + l[1] + l[2] + l[3];
      const Vec v = test::random_vec(200, 31 + form);
      Vec B(n), list(200, 0.0);
      int count = 0;
      if (form == 0) count = nddo_axial_4index_expand(B.data(), v.data(), l[0], l[1], l[2], l[3]);
      else if (form < 3)
        count = nddo_two_centre_4index_block(B.data(), v.data(), l[0], l[1], l[2], l[3], limit,
                                             form == 2);
      else
        count = nddo_two_centre_4index_block_kcoupled(B.data(), v.data(), l[0], l[1], l[2], l[3],
                                                      limit);
      EXPECT_GT(count, 0);
      double scale = 0.0;
      for (double x : B) scale = std::max(scale, std::fabs(x));
      EXPECT_LT(max_diff(transform(B, l, Dz), B), 1e-14 * scale) << form;
      EXPECT_LT(max_diff(transform(B, l, Dr), B), 1e-14 * scale) << form;
      if (form == 3) continue;
      const int packed = form == 0
                             ? nddo_axial_4index_pack(list.data(), B.data(), l[0], l[1], l[2], l[3])
                             : nddo_two_centre_4index_pack(list.data(), B.data(), l[0], l[1], l[2],
                                                           l[3], limit, form == 2);
      EXPECT_EQ(packed, count);
      for (int i = 0; i < count; ++i)
        EXPECT_NEAR(list[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(i)], 1e-12);
    }
  }
  // A limit below |l1-l2| + |l3-l4|: no pair, zero block.
  double B[15], c = 1.0;
  EXPECT_EQ(nddo_two_centre_4index_block(B, &c, 2, 0, 1, 0, 2, 0), 0);
  for (double x : B) EXPECT_EQ(x, 0.0);
}

// Leaves the stack below the caller's frame full of NaN, as a previous call
// may: a kernel that multiplies stale stack values by zero then gives NaN.
[[gnu::noinline]] void poison_stack() {
  volatile double junk[16384];
  for (int i = 0; i < 16384; ++i) junk[i] = std::nan("");
  (void)junk[0];
}

TEST(NddoFourIndexBlocks, CoupledBlockOfUnequalCouplingOrdersReadsNoStaleStack) {
  // (pp|ss) couples L1 = 0, 2 on the first centre with L2 = 0 on the
  // second: the L1 = 2 term has more axial rows than the second centre's
  // coupling matrix. The block is the same whatever the stack held before.
  const Vec v = test::random_vec(8, 7);
  Vec clean(9), after(9);
  nddo_two_centre_4index_block(clean.data(), v.data(), 1, 1, 0, 0, 2, 1);
  poison_stack();
  nddo_two_centre_4index_block(after.data(), v.data(), 1, 1, 0, 0, 2, 1);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_TRUE(std::isfinite(after[i])) << i;
    EXPECT_EQ(after[i], clean[i]) << i;
  }
}

TEST(NddoFourIndexBlocks, TensorWalkWritesTheSymmetryImages) {
  const int L = 1, d = 4;
  auto idx = [&](int a, int b, int c, int e) { return static_cast<std::size_t>(a + d * (b + d * (c + d * e))); };
  for (int limit : {-1, 4}) {
    // An axially symmetric tensor with the eight index symmetries: every
    // block from its own numbers, then averaged over the permutations.
    const int all = nddo_tensor_4index_count(L, L, L, L, limit, 1, 1, 1);
    const Vec v = test::random_vec(static_cast<std::size_t>(all), 41);
    Vec T0(static_cast<std::size_t>(d * d * d * d), 0.0), T(T0.size()), back(T0.size(), 0.0);
    nddo_tensor_expand_4index_blocks(T0.data(), v.data(), L, L, L, L, limit, 1, 1, 1);
    for (int a = 0; a < d; ++a)
      for (int b = 0; b < d; ++b)
        for (int c = 0; c < d; ++c)
          for (int e = 0; e < d; ++e)
            T[idx(a, b, c, e)] = (T0[idx(a, b, c, e)] + T0[idx(b, a, c, e)] + T0[idx(a, b, e, c)] +
                                  T0[idx(b, a, e, c)] + T0[idx(c, e, a, b)] + T0[idx(e, c, a, b)] +
                                  T0[idx(c, e, b, a)] + T0[idx(e, c, b, a)]) /
                                 8;
    // The canonical blocks alone carry it: packed and expanded into zeros,
    // with the images, it comes back whole.
    const int count = nddo_tensor_4index_count(L, L, L, L, limit, 0, 0, 0);
    EXPECT_LT(count, all);
    Vec list(static_cast<std::size_t>(count));
    EXPECT_EQ(nddo_tensor_pack_4index_blocks(list.data(), T.data(), L, L, L, L, limit, 0, 0, 0),
              count);
    EXPECT_EQ(nddo_tensor_expand_4index_blocks(back.data(), list.data(), L, L, L, L, limit, 0, 0, 0),
              count);
    EXPECT_LT(max_diff(back, T), 1e-14);
    double rmax = 1.0;
    test::capture_stdout(
        [&] { rmax = nddo_check_4index_tensor(T.data(), L, L, L, L, limit, 0, 0, 0); });
    EXPECT_LT(rmax, 1e-14);
  }
}

TEST(NddoOneCentreBlocks, SlaterCondonFormIsRotationInvariant) {
  // (1 1 | 1 1) with u_0 = 1, u_2 = 0: 1 exactly where p1 = p2 and p3 = p4.
  const double u[2] = {1.0, 0.0};
  double B[81];
  EXPECT_EQ(nddo_one_centre_4index_expand(B, u, 1, 1, 1, 1), 2);
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 3; ++e)
          EXPECT_NEAR(B[a + 3 * (b + 3 * (c + 3 * e))], (a == b && c == e) ? 1.0 : 0.0, 1e-14);
  // An odd sum: no number, nothing printed.
  std::string out = test::capture_stdout([&] {
    EXPECT_EQ(nddo_one_centre_4index_pack(B, B, 1, 0, 0, 0), 0);
  });
  EXPECT_TRUE(out.empty());
  const double u00 = 0.7;
  out = test::capture_stdout([&] {
    double back;
    nddo_one_centre_4index_pack(&back, &u00, 0, 0, 0, 0);
  });
  EXPECT_NE(out.find("u(0|0,0|0,0)= 0.700000000000"), std::string::npos) << out;
  // Any rotation leaves a one-centre block unchanged; packing inverts.
  const double p[3] = {0.4, -1.1, 0.7};
  for (const std::array<int, 4> l : {std::array{2, 2, 2, 2}, {1, 2, 1, 0}, {2, 1, 3, 2}}) {
    const int count = nddo_one_centre_4index_count(l[0], l[1], l[2], l[3]);
    const Vec v = test::random_vec(static_cast<std::size_t>(count), 3);
    Vec blk(block_size(l));
    nddo_one_centre_4index_expand(blk.data(), v.data(), l[0], l[1], l[2], l[3]);
    std::array<Vec, 4> D;
    for (int k = 0; k < 4; ++k)
      D[static_cast<std::size_t>(k)] = general_rotation(l[static_cast<std::size_t>(k)], p);
    EXPECT_LT(max_diff(transform(blk, l, D), blk), 1e-13);
    Vec back(static_cast<std::size_t>(count));
    test::capture_stdout([&] {
      nddo_one_centre_4index_pack(back.data(), blk.data(), l[0], l[1], l[2], l[3]);
    });
    for (int i = 0; i < count; ++i)
      EXPECT_NEAR(back[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(i)], 1e-13);
  }
  // Whole tensor of a d-shell atom (the gvvvv class: all symmetries on).
  const int L = 2, d = 9, count = nddo_tensor_one_centre_count(L, L, L, L, 0, 0, 0);
  const Vec v = test::random_vec(static_cast<std::size_t>(count), 8);
  Vec T(static_cast<std::size_t>(d * d * d * d), 0.0);
  nddo_tensor_expand_one_centre(T.data(), v.data(), L, L, L, L, 0, 0, 0);
  double rmax = 1.0;
  test::capture_stdout([&] { rmax = nddo_check_one_centre_tensor(T.data(), L, L, L, L, 0, 0, 0); });
  EXPECT_LT(rmax, 1e-12);
}

TEST(NddoOneCentreBlocks, MixedAndSixIndexForms) {
  const double a0 = 0.6;
  double B[63];
  EXPECT_EQ(nddo_one_three_4index_block(B, &a0, 0, 0, 0, 0), 1);
  EXPECT_DOUBLE_EQ(B[0], a0);
  const double two[2] = {0.3, -0.8};
  EXPECT_EQ(nddo_one_three_4index_block(B, two, 1, 0, 1, 0), 2);
  for (const std::array<int, 4> l : {std::array{1, 0, 1, 0}, {2, 1, 1, 1}, {1, 2, 2, 0}}) {
    const Vec v = test::random_vec(60, 19);
    Vec blk(block_size(l));
    nddo_one_three_4index_block(blk.data(), v.data(), l[0], l[1], l[2], l[3]);
    for (bool reflect : {false, true}) {
      std::array<Vec, 4> D;
      for (int k = 0; k < 4; ++k)
        D[static_cast<std::size_t>(k)] = z_rotation(l[static_cast<std::size_t>(k)], 1.1, reflect);
      EXPECT_LT(max_diff(transform(blk, l, D), blk), 1e-13);
    }
    double rmax = 1.0;
    test::capture_stdout(
        [&] { rmax = nddo_check_one_three_block(blk.data(), l[0], l[1], l[2], l[3]); });
    EXPECT_LT(rmax, 1e-12);
  }
  // Six-index: all l = 0 gives the coefficient; zeros still count.
  double v = 0.9, S;
  EXPECT_EQ(nddo_three_pair_invariant_block(&S, &v, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_NEAR(S, 0.9, 1e-15);
  const double zeros[8] = {};
  Vec S6(9 * 9 * 9);
  const int n6 = nddo_three_pair_invariant_block(S6.data(), zeros, 1, 1, 1, 1, 1, 1);
  EXPECT_EQ(n6, 5); // triangles of L1, L2, L3 in {0, 2}
  for (double x : S6) EXPECT_EQ(x, 0.0);
}

} // namespace
}  // namespace four_index_blocks_test
} // namespace talvero
