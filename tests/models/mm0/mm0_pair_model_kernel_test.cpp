// The bond charge-transfer pair kernel: closed-form limits and its
// gradients and Hessians against central differences.
#include "models/mm0/mm0_pair_model_kernel.hpp"

#include "finite_difference.hpp"
#include "models/mm0/mm0_valence.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::mm0_pair_model_kernel_test {
namespace {

// Entries not set in the constructor stay zero, so a test only states what it changes. The args
// hold pointers into this object: the fixture must outlive them, and later edits of its arrays
// show through.
struct fixture {
  double a[24] = {}, b[24] = {}, bf[23] = {}, bp[23] = {};
  mm0_bond_entry bond = {};
  fixture() {
    // q0 uq vq a0 r0 of the two types.
    a[4] = -0.3, a[5] = 0.2, a[6] = 0.6, a[10] = 1.4, a[23] = 6.0;
    // The two r0 values average to (6.0 + 5.0) / 2 = 5.5, the cut-off the limits test relies on.
    b[4] = 0.15, b[5] = -0.1, b[6] = 0.5, b[10] = 1.1, b[23] = 5.0;
    // rq0 aq0 q0r hq0r biqr bjqr
    bond.v[9] = 1.9, bond.v[10] = 0.8, bond.v[11] = 0.07, bond.v[12] = 0.3, bond.v[13] = 0.5,
    bond.v[14] = 0.4;
    bf[0] = 0.6, bf[1] = 0.9, bf[2] = 0.05, bf[3] = 0.02;
    bp[0] = 0.7, bp[1] = 0.4, bp[2] = -0.03, bp[3] = 0.01;
  }
  mm0_pair_model_args args(const double* A, const double* B, int order, int deriv) const {
    mm0_pair_model_args in;
    in.pos_a = A;
    in.pos_b = B;
    in.type_a = a;
    in.type_b = b;
    in.bond = &bond;
    in.Bf = bf;
    in.Bp = bp;
    in.x_a = 0.1;
    in.x_b = 0.2;
    in.nv = 3;
    in.order = order;
    in.deriv = deriv;
    return in;
  }
};

TEST(Mm0PairModelKernel, GradientsAndHessiansAgainstDifferences) {
  const fixture f;
  const double B[3] = {0.2, -0.4, 0.3};
  for (int order : {-1, 1}) {
    // A - B is (1.3, 1.3, 0.9), so r = sqrt(4.19), about 2.05, well inside the cut-off.
    const double A[3] = {1.5, 0.9, 1.2};
    mm0_pair_model_result r;
    mm0_pair_model_kernel(r, f.args(A, B, order, 2));
    // Without these bounds a kernel returning zeros throughout would pass all the comparisons
    // below.
    EXPECT_GT(std::fabs(r.value[MM0_PM_DQ]), 1e-3);
    EXPECT_GT(std::fabs(r.value[MM0_PM_S]), 1e-3);
    for (int slot = 0; slot < 6; ++slot)
      for (int c = 0; c < 3; ++c) {
        // Moves coordinate c of atom A alone; a negative d selects the value, otherwise gradient
        // component d. Hessians are thus checked by one difference of the analytic gradient, which
        // the check on the value covers first.
        auto at = [&](double u, int d) {
          double X[3] = {A[0], A[1], A[2]};
          X[c] = u;
          mm0_pair_model_result o;
          mm0_pair_model_kernel(o, f.args(X, B, order, 1));
          return d < 0 ? o.value[slot] : o.grad[slot][d];
        };
        EXPECT_NEAR(r.grad[slot][c],
                    test::central_difference([&](double u) { return at(u, -1); }, A[c], 1e-4),
                    1e-9)
            << slot << " " << c;
        // The Hessian is a packed lower triangle of six numbers: (c, d) = (2, 1) is at 3 + 1 = 4.
        for (int d = 0; d <= c; ++d)
          EXPECT_NEAR(r.hess[slot][c * (c + 1) / 2 + d],
                      test::central_difference([&](double u) { return at(u, d); }, A[c], 1e-4),
                      1e-8)
              << slot << " " << c << " " << d;
      }
  }
}

TEST(Mm0PairModelKernel, LimitsOfTheTransfer) {
  fixture f;
  const double A[3] = {1.5, 0.9, 1.2}, B[3] = {0.2, -0.4, 0.3};
  // Same type (order 0), no pair entries and equal atoms: nothing moves.
  f.b[4] = f.a[4], f.b[5] = f.a[5], f.b[6] = f.a[6];
  mm0_pair_model_args in = f.args(A, B, 0, 2);
  // Must follow args(), which points both at the fixture's arrays. The bond keeps q0r = 0.07, so
  // the direct flux has to drop out at order 0 too.
  in.Bf = in.Bp = nullptr;
  mm0_pair_model_result r;
  mm0_pair_model_kernel(r, in);
  EXPECT_NEAR(r.value[MM0_PM_DQ], 0.0, 1e-15);
  for (int slot : {MM0_PM_F1, MM0_PM_P1, MM0_PM_F2, MM0_PM_P2}) {
    EXPECT_EQ(r.value[slot], 0.0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.grad[slot][k], 0.0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.hess[slot][k], 0.0);
  }
  // Beyond the mean r0 (5.5) everything vanishes.
  const fixture g;
  const double far[3] = {6.0, 0.0, 0.0}, origin[3] = {0.0, 0.0, 0.0};
  // r still holds the previous call's results, so the exact zeros also require the kernel to
  // overwrite them.
  mm0_pair_model_kernel(r, g.args(far, origin, 1, 2));
  for (int slot = 0; slot < 6; ++slot) {
    EXPECT_EQ(r.value[slot], 0.0) << slot;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.grad[slot][k], 0.0);
  }
  // With conductance 0 only the direct flux is left: dq = f S(r), s = 0.
  fixture h;
  h.bond.v[12] = 0.0;
  const double at[3] = {0.0, 0.0, 2.5};
  mm0_pair_model_kernel(r, h.args(at, origin, 1, 0));
  double S = 0.0;
  // Same aq0 (0.8), rq0 (1.9) and mean r0 as the fixture; the bound on S keeps the comparison from
  // being zero against zero.
  mm0_radial_weight(&S, nullptr, nullptr, 2.5, 0.8, 1.9, 5.5);
  EXPECT_GT(S, 0.1);
  EXPECT_NEAR(r.value[MM0_PM_DQ], 0.07 * S, 1e-15);
  EXPECT_EQ(r.value[MM0_PM_S], 0.0);
}

} // namespace
} // namespace talvero::mm0_pair_model_kernel_test
