// Normalised-orbital objectives: values against a dense evaluation of the
// definitions, gradients against central differences of the value,
// Hessian-vector products against central differences of the gradient,
// invariance under column scaling with the gradient orthogonal to the
// columns, and the orthonormal special cases (S^-1 = I).
#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "orbital_objective_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_norm_objective_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;

class MbfxNormObjective : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// a1 < 0 selects the projector form.
struct Weights {
  // In dense_value, a0 weights the diagonal of M, a1 the squared elements of M below it and a2 the
  // squared overlaps, while a, b and c go to the penalty. In the projector form a0 has no effect
  // and a1 acts through its sign alone.
  double a0, a1, a2, a, b, c;
};
const Weights kWeights[] = {
    {0.8, 0.6, 0.9, 0.3, 0.0, 0.0},  // weighted, group penalty
    {1.0, 0.0, 0.4, 0.5, 1.5, 0.3},  // weighted, smooth penalty
    {0.0, -1.0, 0.7, 0.2, 0.0, 0.2}, // projector, smooth
    {0.0, -1.0, 0.5, 0.3, 0.0, 0.0}, // projector, group
};

// The kernel gets a gradient buffer on every call, and G receives a copy when the caller passes a
// pointer. The difference checks can thus use the same function for values and for gradients.
double value(const test::OrbitalCase& oc, const dvec& X, Weights w, dvec* G = nullptr) {
  double f = 0.0;
  dvec g(X.size());
  mbfx_norm_value_grad_select(&f, g.data(), oc.F.data(), X.data(), oc.offs.data(), oc.nb, w.a0,
                              w.a1, w.a2, w.a, w.b, w.c, oc.n);
  if (G) *G = g;
  return f;
}

dvec hessvec(const test::OrbitalCase& oc, const dvec& X, const dvec& V, Weights w) {
  dvec H(X.size());
  mbfx_norm_hessvec_select(H.data(), oc.F.data(), X.data(), V.data(), oc.offs.data(), oc.nb, w.a0,
                           w.a1, w.a2, w.a, w.b, w.c, oc.n);
  return H;
}

// Phi or Psi from the definitions, with S^-1 by dense inversion.
double dense_value(const test::OrbitalCase& oc, const dvec& X, Weights w) {
  // Works from the unscaled definition: normalise each column, form S = Xt^T Xt and M = Xt^T F Xt,
  // then add up the terms. A zero column would divide by zero, so X must have none.
  const int N = oc.N, n = oc.n;
  dvec Xt = X;
  for (int k = 0; k < n; ++k) {
    double s = 0.0;
    for (int p = 0; p < N; ++p) s += X[k * N + p] * X[k * N + p];
    for (int p = 0; p < N; ++p) Xt[k * N + p] /= std::sqrt(s);
  }
  const dvec S = test::dense_mul(Xt, Xt, n, N, n, true);
  const dvec M = test::dense_mul(Xt, test::dense_mul(test::packed_to_dense(oc.F, N), Xt, N, N, n),
                                 n, N, n, true);
  // Penalty and overlap terms use the normalised columns, which is what makes the reference
  // independent of column lengths. Both forms share them.
  double f = test::penalty_reference(Xt, oc.offs, n, w.a, w.b, w.c);
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < k; ++l) f += w.a2 * S[dense_at(k, l, n)] * S[dense_at(k, l, n)];
  if (w.a1 < 0.0) {
    // The trace of S^-1 M depends on the span of the columns alone, not on the basis chosen in it.
    // The inverse needs linearly independent columns.
    const dvec SiM = test::dense_mul(test::dense_inverse(S, n), M, n, n, n);
    for (int k = 0; k < n; ++k) f += SiM[dense_at(k, k, n)];
    return f;
  }
  for (int k = 0; k < n; ++k) {
    f += w.a0 * M[dense_at(k, k, n)];
    for (int l = 0; l < k; ++l) f += w.a1 * M[dense_at(k, l, n)] * M[dense_at(k, l, n)];
  }
  return f;
}

TEST_F(MbfxNormObjective, ValueGradientAndHessianMatchReferences) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 1, 4}, 3, 51, false);
  const dvec V = test::random_values(oc.X.size(), 52);
  for (const Weights w : kWeights) {
    // The label differs for each weight set: 0.6, 3, 1 and -1 in table order.
    SCOPED_TRACE(w.a1 + 10 * w.c);
    dvec G;
    const double f = value(oc, oc.X, w, &G);
    EXPECT_NEAR(f, dense_value(oc, oc.X, w), 1e-12);
    // X has 3 columns of 10 coefficients, so the chosen positions touch every orbital: 0, 3 and 7
    // in the first, 12 and 16 in the second, 25 and 29 in the third.
    test::expect_gradient_coordinates([&](const dvec& Y) { return value(oc, Y, w); }, oc.X, G,
                                      {0, 3, 7, 12, 16, 25, 29}, 1e-8);
    const dvec H = hessvec(oc, oc.X, V, w);
    // The derivative of the gradient at X + t V with respect to t, taken at t = 0, is the Hessian
    // applied to V, so no Hessian matrix has to be formed.
    const dvec Hfd = test::central_difference_vector([&](double t) {
      dvec Y = oc.X;
      for (std::size_t q = 0; q < Y.size(); ++q) Y[q] += t * V[q];
      dvec g;
      value(oc, Y, w, &g);
      return g;
    });
    EXPECT_LT(test::max_abs_difference(H, Hfd), 1e-8);
    // Linear in the direction.
    const dvec V2 = test::random_values(oc.X.size(), 53);
    // No differencing enters this check, so it can be far tighter than the one above. It also
    // catches a product that is right for V but not linear, for instance one with a stray term
    // independent of the direction.
    dvec mix(V.size());
    for (std::size_t q = 0; q < V.size(); ++q) mix[q] = 2.0 * V[q] - 0.5 * V2[q];
    const dvec Hm = hessvec(oc, oc.X, mix, w), H2 = hessvec(oc, oc.X, V2, w);
    for (std::size_t q = 0; q < V.size(); ++q) EXPECT_NEAR(Hm[q], 2.0 * H[q] - 0.5 * H2[q], 1e-11);
  }
}

TEST_F(MbfxNormObjective, ScaleInvariantWithGradientOrthogonalToColumns) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 4, 61, false);
  const double scale[] = {2.5, 0.4, 1.0, 7.0};
  dvec Xs = oc.X;
  for (int k = 0; k < oc.n; ++k)
    for (int p = 0; p < oc.N; ++p) Xs[k * oc.N + p] *= scale[k];
  for (const Weights w : kWeights) {
    SCOPED_TRACE(w.a1 + 10 * w.c);
    dvec G, Gs;
    const double f = value(oc, oc.X, w, &G), fs = value(oc, Xs, w, &Gs);
    EXPECT_NEAR(fs, f, 1e-12 * (1 + std::fabs(f)));
    for (int k = 0; k < oc.n; ++k) {
      double xg = 0.0;
      for (int p = 0; p < oc.N; ++p) {
        // If a column grows by a factor s while the value stays the same, its gradient shrinks by
        // s: with scale 2.5 each component is divided by 2.5. The column with factor 1 must keep
        // its gradient.
        EXPECT_NEAR(Gs[k * oc.N + p], G[k * oc.N + p] / scale[k], 1e-12);
        xg += oc.X[k * oc.N + p] * G[k * oc.N + p];
      }
      // A value that does not change along x has no slope in that direction, so each column is
      // orthogonal to its own gradient.
      EXPECT_NEAR(xg, 0.0, 1e-12);
    }
  }
}

TEST_F(MbfxNormObjective, OrthonormalColumnsGiveTheTraceForm) {
  const test::OrbitalCase oc = test::orbital_case({1, 4, 4}, 4, 71, true);
  const dvec M = test::dense_mul(oc.X, test::dense_mul(test::packed_to_dense(oc.F, oc.N), oc.X, oc.N, oc.N, oc.n),
                                 oc.n, oc.N, oc.n, true);
  double trace = 0.0;
  for (int k = 0; k < oc.n; ++k) trace += M[dense_at(k, k, oc.n)];
  // The columns already have unit length, so the reference penalty can take X without normalising
  // it first.
  const double pen = test::penalty_reference(oc.X, oc.offs, oc.n, 0.3, 0.0, 0.0);
  dvec Gp, Gw;
  // The weight a2 = 0.9 must add nothing, because the overlaps between orthonormal columns vanish;
  // S^-1 is the identity and the trace of M remains.
  const double psi = value(oc, oc.X, {0.0, -1.0, 0.9, 0.3, 0.0, 0.0}, &Gp);
  EXPECT_NEAR(psi, trace + pen, 1e-12);
  // a2 = 0, a0 = 1, a1 = 0: the weighted form agrees with the projector form.
  const double phi = value(oc, oc.X, {1.0, 0.0, 0.0, 0.3, 0.0, 0.0}, &Gw);
  const double psi0 = value(oc, oc.X, {0.0, -1.0, 0.0, 0.3, 0.0, 0.0}, &Gp);
  EXPECT_NEAR(phi, psi0, 1e-12);
}

} // namespace
} // namespace mbfx_norm_objective_test
} // namespace talvero
