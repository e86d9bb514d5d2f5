// Pair-list kernels over derivative and value lists: the value blocks equal
// int2e_eri_pairlist_kernel, the derivative blocks equal central
// differences in each centre, both loop orders agree, the operator
// derivatives of the multi kernel equal differences in a rigid displacement
// of the bra pair, and the point kernels approach the overlap over the
// distance far away and differentiate like their values.
#include "integrals/centre_blocks/twocentre_blocks.hpp"
#include "integrals/eri/eri_kernels.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/one_electron/explicit_primitives.hpp"
#include "runtime/memory_stack.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace eri_pairlist_derivative_kernels_test {
namespace {

using Vec = std::vector<double>;
using P3 = std::array<double, 3>;

// a and c are parallel arrays and must have the same length: make_list takes the primitive counts
// from a but sizes its magnitude buffers from c.
struct Shell {
  int l;
  Vec a, c;
};

// A primitive pair list of two shells with filled expansions (deriv 1:
// seven sets per function pair); released with mem(head, 0, -1).
struct List {
  prim_pair_rec* head = nullptr;
  int count = 0;
};
// Works in two steps: the pair list is built first and sets head and count, then the expansions
// are written into that list. The deriv flag must steer both steps alike, because the builder is
// told how many sets to provide per function pair and the fill call has to match: one set for
// values, or seven for the value plus three axes on each of two centres.
List make_list(const P3& A, const P3& B, const Shell& s1, const Shell& s2, int deriv) {
  List out;
  Vec m1(s1.c.size()), m2(s2.c.size());
  // The pair builder receives the magnitudes of c, while the signed numbers go to the expansion
  // step further down.
  for (std::size_t k = 0; k < m1.size(); ++k) m1[k] = std::fabs(s1.c[k]);
  for (std::size_t k = 0; k < m2.size(); ++k) m2[k] = std::fabs(s2.c[k]);
  gint_pairs_from_arrays(&out.head, &out.count, A.data(), B.data(), s1.a.data(), s2.a.data(), 1e-20,
                         m1.data(), m2.data(), static_cast<int>(s1.a.size()),
                         static_cast<int>(s2.a.size()), s1.l, s2.l, deriv, deriv ? 7 : 1);
  if (deriv)
    gint_pairexp_arrays_grad(out.head, out.count, A.data(), B.data(), s1.a.data(), s2.a.data(),
                             s1.c.data(), s2.c.data(), s1.l, s2.l);
  else
    gint_pairexp_arrays_fill(out.head, out.count, A.data(), B.data(), s1.a.data(), s2.a.data(),
                             s1.c.data(), s2.c.data(), s1.l, s2.l);
  return out;
}

// The shells differ in primitive count (2, 3, 4 and 1) as well as in l, so swapped sizes or counts
// in a kernel call are unlikely to cancel out.
const Shell kD{2, {1.1, 0.35}, {0.7, 0.4}};
const Shell kP{1, {2.3, 0.6, 0.2}, {0.3, 0.6, 0.2}};
const Shell kS{0, {3.0, 0.9, 0.3, 0.11}, {0.2, 0.5, 0.4, 0.1}};
const Shell kS2{0, {1.7}, {1.0}};

// Centres 0 and 1 form the bra pair, centres 2 and 3 the ket pair. Copies share the constant
// shells through the pointers but own their R, so a test can copy a quartet, move one centre and
// leave the original alone.
struct Quartet {
  P3 R[4] = {P3{0.1, -0.2, 0.3}, P3{1.2, 0.5, -0.4}, P3{-0.7, 1.0, 0.6}, P3{0.4, -0.9, 1.3}};
  const Shell* s[4] = {&kP, &kS, &kD, &kS2};
  // Each shell contributes 2l+1 functions, so the p and s shells here give m1 = 3 * 1 = 3, and the
  // d and s shells give m2 = 5 * 1 = 5.
  int m1() const { return (2 * s[0]->l + 1) * (2 * s[1]->l + 1); }
  int m2() const { return (2 * s[2]->l + 1) * (2 * s[3]->l + 1); }
  // Rebuilds both lists from the current R on every call, so a moved copy yields the integrals at
  // the displaced geometry. It calls init_runtime itself, so callers finish with their own lists
  // and release them first.
  Vec values() const {
    test::init_runtime(16, 8);
    const List a = make_list(R[0], R[1], *s[0], *s[1], 0);
    const List b = make_list(R[2], R[3], *s[2], *s[3], 0);
    Vec out(static_cast<std::size_t>(m1()) * m2());
    int2e_eri_pairlist_kernel(out.data(), a.head, b.head, a.count, b.count, m1(), 0.0, m2());
    mem(a.head, 0, -1);
    return out;
  }
};

TEST(EriPairlistDerivativeKernels, GradientKernelAgainstDifferences) {
  Quartet q;
  test::init_runtime(16, 8);
  const int m1 = q.m1(), m2 = q.m2();
  const std::size_t slice = static_cast<std::size_t>(m1) * m2;
  const List a = make_list(q.R[0], q.R[1], *q.s[0], *q.s[1], 1);
  const List b = make_list(q.R[2], q.R[3], *q.s[2], *q.s[3], 1);
  // Thirteen blocks are the value plus three axes on each of four centres; the bra-only kernel has
  // the value plus three axes on two centres. With slice = 15 that makes 195 and 105 numbers.
  Vec g(13 * slice), bra(7 * slice);
  int2e_eri_pairlist_grad_kernel(g.data(), a.head, b.head, a.count, b.count, m1, 0.0, m2);
  // The same bra against a value ket: the first seven blocks.
  const List bv = make_list(q.R[2], q.R[3], *q.s[2], *q.s[3], 0);
  int2e_eri_pairlist_bra_grad_kernel(bra.data(), a.head, bv.head, a.count, bv.count, m1, 0.0, m2);
  // Swapped lists: blocks 7-12 become 1-6 and the value is transposed.
  Vec sw(13 * slice);
  int2e_eri_pairlist_grad_kernel(sw.data(), b.head, a.head, b.count, a.count, m2, 0.0, m1);
  mem(a.head, 0, -1);
  const Vec v = q.values();
  // Tolerances are scaled by the largest value in the block, so elements that are tiny or zero by
  // symmetry are not held to a relative error of their own.
  double scale = 0.0;
  for (double x : v) scale = std::max(scale, std::fabs(x));
  for (std::size_t k = 0; k < slice; ++k) {
    EXPECT_NEAR(g[k], v[k], 1e-13 * scale);
    for (int c = 0; c < 7; ++c) EXPECT_NEAR(bra[c * slice + k], g[c * slice + k], 1e-13 * scale);
  }
  for (int i2 = 0; i2 < m2; ++i2)
    for (int i1 = 0; i1 < m1; ++i1)
      for (int c = 0; c < 13; ++c) {
        // Exchanges the bra and ket derivative blocks and keeps the value block. For example c =
        // 8, the y axis of centre 2, is found in block 2 of the swapped result, and c = 2 in block
        // 8.
        const int cs = c == 0 ? 0 : c <= 6 ? c + 6 : c - 6;
        // The first list's index runs fastest in both layouts. With m1 = 3 and m2 = 5, the element
        // i1 = 2, i2 = 1 sits at 1 * 3 + 2 = 5 in g and at 2 * 5 + 1 = 11 in sw.
        EXPECT_NEAR(g[c * slice + i2 * m1 + i1], sw[cs * slice + i1 * m2 + i2], 1e-12 * scale);
      }
  // Every centre and axis against five-point differences of the values.
  for (int centre = 0; centre < 4; ++centre)
    for (int axis = 0; axis < 3; ++axis)
      for (std::size_t k : {std::size_t{0}, slice / 2, slice - 1}) {
        // Here u is the absolute coordinate, not a shift, so the difference is centred on the
        // undisplaced position.
        const double fd = test::central_difference(
            [&](double u) {
              Quartet moved = q;
              moved.R[centre][axis] = u;
              return moved.values()[k];
            },
            q.R[centre][axis], 1e-3);
        // Block 0 is the value, hence the offset of one: centre 2 with axis 1 reads block 1 + 6 +
        // 1 = 8.
        EXPECT_NEAR(g[(1 + 3 * centre + axis) * slice + k], fd, 1e-8 * scale)
            << centre << " " << axis << " " << k;
      }
}

TEST(EriPairlistDerivativeKernels, MultiKernelOperatorDerivatives) {
  Quartet q;
  test::init_runtime(16, 8);
  const int m1 = q.m1(), m2 = q.m2();
  const std::size_t slice = static_cast<std::size_t>(m1) * m2;
  const List a = make_list(q.R[0], q.R[1], *q.s[0], *q.s[1], 0);
  const List b = make_list(q.R[2], q.R[3], *q.s[2], *q.s[3], 0);
  // The p-s list can hold at most 3 * 4 = 12 primitive pairs and the d-s list at most 2 * 1 = 2.
  ASSERT_NE(a.count, b.count); // the two loop orders below
  // Order 0 fills one block, order 1 three and order 2 the six distinct second derivatives; the
  // last kernel argument selects the order.
  Vec e0(slice), e1(3 * slice), e2(6 * slice), e1s(3 * slice);
  int2e_eri_pairlist_multi_kernel(e0.data(), a.head, b.head, a.count, b.count, m1, 0.0, m2, 0);
  int2e_eri_pairlist_multi_kernel(e1.data(), a.head, b.head, a.count, b.count, m1, 0.0, m2, 1);
  int2e_eri_pairlist_multi_kernel(e2.data(), a.head, b.head, a.count, b.count, m1, 0.0, m2, 2);
  // The other loop order: the ket's displacement is minus the bra's.
  int2e_eri_pairlist_multi_kernel(e1s.data(), b.head, a.head, b.count, a.count, m2, 0.0, m1, 1);
  mem(a.head, 0, -1);
  const Vec v = q.values();
  double scale = 0.0;
  for (double x : v) scale = std::max(scale, std::fabs(x));
  for (std::size_t k = 0; k < slice; ++k) EXPECT_NEAR(e0[k], v[k], 1e-13 * scale);
  for (int i2 = 0; i2 < m2; ++i2)
    for (int i1 = 0; i1 < m1; ++i1)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(e1[c * slice + i2 * m1 + i1], -e1s[c * slice + i1 * m2 + i2], 1e-12 * scale);
  // Rigid displacement of both bra centres; second derivatives of it.
  auto shifted = [&](int axis, double u, std::size_t k) {
    Quartet moved = q;
    moved.R[0][axis] += u;
    moved.R[1][axis] += u;
    return moved.values()[k];
  };
  // Maps an axis pair to its packed block. The loop below reads row 0 only, so axes x, y and z
  // pick blocks 0, 1 and 3, that is xx, xy and xz.
  const int xyz_index[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}}; // xx, xy, yy, xz, yz, zz
  for (std::size_t k : {std::size_t{1}, slice / 3}) {
    for (int axis = 0; axis < 3; ++axis) {
      const double fd = test::central_difference([&](double u) { return shifted(axis, u, k); }, 0.0, 1e-3);
      EXPECT_NEAR(e1[axis * slice + k], fd, 1e-8 * scale) << axis;
      // Differences the analytic first derivative along x instead of differencing the values
      // twice, which would lose far more digits to cancellation. The lambda therefore needs its
      // own lists at each displacement and runs the order 1 kernel on them.
      const double fd2 = test::central_difference(
          [&](double u) {
            test::init_runtime(16, 8);
            Quartet moved = q;
            moved.R[0][axis] += u;
            moved.R[1][axis] += u;
            const List ma = make_list(moved.R[0], moved.R[1], *q.s[0], *q.s[1], 0);
            const List mb = make_list(moved.R[2], moved.R[3], *q.s[2], *q.s[3], 0);
            Vec o(3 * slice);
            int2e_eri_pairlist_multi_kernel(o.data(), ma.head, mb.head, ma.count, mb.count, m1, 0.0,
                                            m2, 1);
            mem(ma.head, 0, -1);
            // Block 0 is the x derivative; moving the bra along axis turns it into the x-axis
            // second derivative.
            return o[0 * slice + k];
          },
          0.0, 1e-3);
      EXPECT_NEAR(e2[xyz_index[0][axis] * slice + k], fd2, 1e-7 * scale) << axis;
    }
  }
}

TEST(EriPairlistDerivativeKernels, PointKernels) {
  test::init_runtime(16, 8);
  const P3 A{0.1, 0.2, -0.3}, B{0.5, -0.1, 0.2};
  const List v = make_list(A, B, kS, kS2, 0);
  // Far away the potential is the overlap over the distance.
  const P3 far{3e5, -2e5, 4e5};
  double pot = 0.0, S = 0.0;
  int2e_pair_point_kernel(&pot, far.data(), v.head, v.count, 1);
  // The literals 4 and 1 are the primitive counts of kS and kS2 and must follow any change to
  // those shells.
  int1e_overlap_lderiv(&S, A.data(), B.data(), kS.a.data(), kS2.a.data(), kS.c.data(), 1e-20,
                       kS2.c.data(), 4, 1, 0, 0, 0);
  const double R = std::sqrt(9e10 + 4e10 + 16e10);
  EXPECT_NEAR(pot * R / S, 1.0, 1e-5);
  mem(v.head, 0, -1);
  // Derivative blocks of a p-d pair against differences of the values.
  const P3 C{-0.6, 0.9, 0.4};
  // Three p functions times five d functions.
  const int m = 15;
  auto values = [&](const P3& a, const P3& b) {
    test::init_runtime(16, 8);
    const List l = make_list(a, b, kP, kD, 0);
    Vec o(m);
    int2e_pair_point_kernel(o.data(), C.data(), l.head, l.count, m);
    mem(l.head, 0, -1);
    return o;
  };
  // Taken before the derivative list is built, since the lambda calls init_runtime and releases
  // its own list.
  const Vec base = values(A, B);
  test::init_runtime(16, 8);
  const List d = make_list(A, B, kP, kD, 1);
  Vec g(7 * m);
  int2e_pair_point_grad_kernel(g.data(), C.data(), d.head, d.count, m);
  // The list has to be gone before the differences below, which call values again for every
  // displaced point.
  mem(d.head, 0, -1);
  for (int i = 0; i < m; ++i) EXPECT_NEAR(g[i], base[i], 1e-13);
  for (int side = 0; side < 2; ++side)
    for (int axis = 0; axis < 3; ++axis) {
      const double fd = test::central_difference(
          [&](double u) {
            P3 a = A, b = B;
            (side == 0 ? a : b)[axis] = u;
            // Element 7 is the middle one of the 15 and stands in for the whole block, so the
            // comparison reads the same element of g.
            return values(a, b)[7];
          },
          (side == 0 ? A : B)[axis], 1e-3);
      // Side 0 uses blocks 1 to 3 and side 1 blocks 4 to 6; the point C stays fixed, so only the
      // two pair centres have derivative blocks.
      EXPECT_NEAR(g[(1 + 3 * side + axis) * m + 7], fd, 1e-9) << side << axis;
    }
}

} // namespace
}  // namespace eri_pairlist_derivative_kernels_test
} // namespace talvero
