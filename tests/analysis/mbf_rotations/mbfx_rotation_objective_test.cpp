// Orbital-rotation objective: the value against a dense evaluation, the
// angle gradient against central differences of f(X exp(K)), the
// Hessian-vector product against second differences of f(X exp(K)) along
// the direction combined with unit directions (polarisation), linearity of
// the product, the rotation invariance of the full trace (e = n), F absent
// and the single orbital.
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "orbital_objective_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_rotation_objective_test {
namespace {

using dvec = std::vector<double>;
constexpr double kH = 5e-3; // step of the five-point second differences

// w scales the squared off-diagonal couplings, e counts the leading orbitals whose energies are
// summed, and a, b and c go to the penalty. With fock false a null F is passed, and the dense
// reference then ignores w and e.
struct Params {
  double w, a, b, c;
  int e;
  bool fock;
};

class MbfxRotationObjective : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// f from its definition with dense products.
double dense_objective(const test::OrbitalCase& oc, const dvec& X, Params p) {
  double f = test::penalty_reference(X, oc.offs, oc.n, p.a, p.b, p.c);
  if (!p.fock) return f;
  // M = X^T F X, of order n; the last argument transposes the left factor.
  const dvec M = test::dense_mul(X, test::dense_mul(test::packed_to_dense(oc.F, oc.N), X, oc.N, oc.N, oc.n),
                                 oc.n, oc.N, oc.n, true);
  // Only the first e diagonal elements enter, while the coupling sum below runs over each pair k >
  // l once.
  for (int k = 0; k < p.e; ++k) f += M[test::dense_at(k, k, oc.n)];
  for (int k = 0; k < oc.n; ++k)
    for (int l = 0; l < k; ++l) f += p.w * M[test::dense_at(k, l, oc.n)] * M[test::dense_at(k, l, oc.n)];
  return f;
}

double value_at(const test::OrbitalCase& oc, const dvec& X, Params p) {
  double f = 0.0;
  // The extra element keeps the buffer non-empty for a single orbital, where the angle count is 0.
  // The gradient is discarded.
  dvec g(std::size_t(oc.n) * (oc.n - 1) / 2 + 1);
  mbfx_rot_objective_value_grad(&f, g.data(), p.fock ? oc.F.data() : nullptr, X.data(),
                                oc.offs.data(), oc.nb, p.w, p.a, p.b, p.c, oc.n, p.e);
  return f;
}

dvec hessvec(const test::OrbitalCase& oc, const dvec& d, Params p) {
  dvec h(d.size());
  mbfx_rot_objective_hessvec(h.data(), p.fock ? oc.F.data() : nullptr, oc.X.data(), d.data(),
                             oc.offs.data(), oc.nb, p.w, p.a, p.b, p.c, oc.n, p.e);
  return h;
}

// e stays below the four orbitals used here, because at e = n the trace would no longer depend on
// the angles.
const Params kCases[] = {
    {0.7, 0.3, 0.0, 0.0, 2, true},  // group penalty
    {1.3, 0.5, 1.2, 0.4, 3, true},  // smooth, saturating
    {0.0, 0.4, 0.0, 0.2, 0, false}, // penalty alone
};

TEST_F(MbfxRotationObjective, ValueGradientAndHessianMatchFiniteDifferences) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 1, 4}, 4, 21, true);
  const int m = oc.n * (oc.n - 1) / 2;
  const dvec d = test::random_values(m, 5);
  for (const Params p : kCases) {
    // The sum only labels the case: 0.7, 5.3 and 2.0 for the three rows.
    SCOPED_TRACE(p.w + 10 * p.c);
    double f = 0.0;
    dvec g(m);
    mbfx_rot_objective_value_grad(&f, g.data(), p.fock ? oc.F.data() : nullptr, oc.X.data(),
                                  oc.offs.data(), oc.nb, p.w, p.a, p.b, p.c, oc.n, p.e);
    EXPECT_NEAR(f, dense_objective(oc, oc.X, p), 1e-12);
    // Builds t -> f(X exp(K)) with angles t u. The returned function holds its own copy of u, so
    // it does not depend on how long the argument lives.
    auto along = [&](const dvec& u) {
      return [&, u](double t) {
        dvec th(m);
        for (int q = 0; q < m; ++q) th[q] = t * u[q];
        return value_at(oc, test::rotate_by_exponential(oc.X, th, oc.N, oc.n), p);
      };
    };
    const dvec h = hessvec(oc, d, p);
    for (int q = 0; q < m; ++q) {
      dvec unit(m, 0.0);
      unit[q] = 1.0;
      EXPECT_NEAR(g[q], test::central_difference(along(unit), 0.0, 1e-3), 1e-9) << q;
      dvec plus = d, minus = d;
      plus[q] += 1.0;
      minus[q] -= 1.0;
      // The second difference along u gives u^T H u, and (d + e_q)^T H (d + e_q) - (d - e_q)^T H
      // (d - e_q) = 4 (H d)_q, hence the division by 4. In one dimension with H = 2 and d = 3 this
      // is (32 - 8) / 4 = 6 = H d.
      const double hq = (test::second_difference(along(plus), kH) -
                         test::second_difference(along(minus), kH)) / 4.0;
      EXPECT_NEAR(h[q], hq, 2e-7 * (1 + std::fabs(hq))) << q;
    }
    // Linear in the direction.
    const dvec d2 = test::random_values(m, 6);
    dvec mix(m);
    for (int q = 0; q < m; ++q) mix[q] = 2.0 * d[q] - 0.5 * d2[q];
    const dvec hm = hessvec(oc, mix, p), h2 = hessvec(oc, d2, p);
    for (int q = 0; q < m; ++q) EXPECT_NEAR(hm[q], 2.0 * h[q] - 0.5 * h2[q], 1e-12);
  }
}

TEST_F(MbfxRotationObjective, FullTraceIsRotationInvariant) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 5, 31, true);
  const int m = oc.n * (oc.n - 1) / 2;
  double f = 0.0, fo = 0.0;
  dvec g(m), go(m), h(m);
  // With w and the penalty at zero and e = n only tr(X^T F X) is left, which no orthogonal mixing
  // of the columns changes, so gradient and Hessian product must both vanish.
  mbfx_rot_objective_value_grad(&f, g.data(), oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 0.0,
                                0.0, 0.0, 0.0, oc.n, oc.n);
  for (double x : g) EXPECT_NEAR(x, 0.0, 1e-13);
  const dvec d = test::random_values(m, 2);
  mbfx_rot_objective_hessvec(h.data(), oc.F.data(), oc.X.data(), d.data(), oc.offs.data(), oc.nb,
                             0.0, 0.0, 0.0, 0.0, oc.n, oc.n);
  for (double x : h) EXPECT_NEAR(x, 0.0, 1e-13);
  // The off-diagonal form is the objective with w = 1 and no energy.
  mbfx_rot_offdiag_value_grad(&fo, go.data(), oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 0.2,
                              0.0, 0.0, oc.n);
  mbfx_rot_objective_value_grad(&f, g.data(), oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 1.0,
                                0.2, 0.0, 0.0, oc.n, 0);
  // Exact comparison: the two entry points have to agree bit for bit, not just to rounding.
  EXPECT_EQ(fo, f);
  EXPECT_EQ(go, g);
  // The penalty form is the objective without F.
  mbfx_rot_penalty_value_grad(&fo, go.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, 0.2, 0.0,
                              0.0);
  // w = 1 and e = 2 are passed on purpose: without F they must not change the result.
  mbfx_rot_objective_value_grad(&f, g.data(), nullptr, oc.X.data(), oc.offs.data(), oc.nb, 1.0, 0.2,
                                0.0, 0.0, oc.n, 2);
  EXPECT_EQ(fo, f);
  EXPECT_EQ(go, g);
}

TEST_F(MbfxRotationObjective, SingleOrbitalHasNoAngles) {
  const test::OrbitalCase oc = test::orbital_case({1, 4}, 1, 41, true);
  // A marker value: one orbital has 1 * 0 / 2 = 0 angles, so the call must leave g untouched.
  double f = 0.0, g = -3.0;
  mbfx_rot_objective_value_grad(&f, &g, oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, 0.5, 0.3,
                                0.0, 0.0, 1, 1);
  // No pair k > l exists here, so the w term is empty and the value is the single orbital energy
  // plus the penalty.
  EXPECT_NEAR(f, dense_objective(oc, oc.X, {0.5, 0.3, 0.0, 0.0, 1, true}), 1e-14);
  EXPECT_EQ(g, -3.0);
}

} // namespace
} // namespace mbfx_rotation_objective_test
} // namespace talvero
