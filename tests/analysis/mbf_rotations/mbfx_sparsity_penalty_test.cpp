// Block-sparsity penalty kernels: value against the dense reference,
// gradients against central differences of the value, Hessian-vector
// products against central differences of the gradient (both forms), the
// zero-segment shrinkage and its derivative, and the limits of the smooth
// form.
#include "analysis/mbf_rotations/mbfx_sparsity_penalty.hpp"

#include "finite_difference.hpp"
#include "orbital_objective_cases.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_sparsity_penalty_test {
namespace {

using dvec = std::vector<double>;

const std::vector<int> kOffs{0, 1, 5, 6, 10};
constexpr int kNb = 4, kN = 10;

struct Form {
  double a, b, c;
};
const Form kForms[] = {{0.7, 0.0, 0.0}, {0.9, 0.0, 0.3}, {1.1, 1.7, 0.4}};

double value_of(const dvec& x, Form p) {
  double f = 0.0;
  dvec G(kN, 0.0);
  mbfx_penalty_value_grad_columns(&f, G.data(), x.data(), kOffs.data(), kNb, 1, p.a, p.b, p.c);
  return f;
}

dvec grad_of(const dvec& x, Form p) {
  double f = 0.0;
  dvec G(kN, 0.0);
  mbfx_penalty_value_grad_columns(&f, G.data(), x.data(), kOffs.data(), kNb, 1, p.a, p.b, p.c);
  return G;
}

TEST(MbfxSparsityPenalty, GradientAndHessianMatchCentralDifferences) {
  const dvec x = test::random_values(kN, 3), v = test::random_values(kN, 4);
  for (const Form p : kForms) {
    SCOPED_TRACE(p.c + 10 * p.b);
    EXPECT_NEAR(value_of(x, p), test::penalty_reference(x, kOffs, 1, p.a, p.b, p.c), 1e-14);
    const dvec G = grad_of(x, p);
    std::vector<int> all(kN);
    for (int k = 0; k < kN; ++k) all[k] = k;
    test::expect_gradient_coordinates([&](const dvec& y) { return value_of(y, p); }, x, G, all,
                                      1e-9);
    dvec Gh(kN, 0.0), H(kN, 0.0);
    mbfx_penalty_hessvec_columns(Gh.data(), H.data(), x.data(), v.data(), kOffs.data(), kNb, 1, p.a,
                                 p.b, p.c);
    EXPECT_LT(test::max_abs_difference(Gh, G), 1e-14);
    const dvec Hfd = test::central_difference_vector([&](double t) {
      dvec y = x;
      for (int k = 0; k < kN; ++k) y[k] += t * v[k];
      return grad_of(y, p);
    });
    EXPECT_LT(test::max_abs_difference(H, Hfd), 1e-9);
  }
}

TEST(MbfxSparsityPenalty, ZeroSegmentsShrinkWhatWasAccumulated) {
  const double t = 0.5;
  dvec x = test::random_values(kN, 8);
  for (int k = 1; k < 5; ++k) x[k] = 0.0; // block 1 zero
  const dvec G0 = test::random_values(kN, 9), H0 = test::random_values(kN, 10);
  auto norm1 = [](const dvec& g) {
    double s = 0.0;
    for (int k = 1; k < 5; ++k) s += g[k] * g[k];
    return std::sqrt(s);
  };
  // |G_A| > t: shrunk to length |G_A| - t along itself.
  dvec G = G0;
  double f = 0.0;
  mbfx_group_penalty_value_grad(&f, G.data(), x.data(), kOffs.data(), kNb, t);
  EXPECT_NEAR(norm1(G), norm1(G0) - t, 1e-14);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(G[k] * norm1(G0), G0[k] * norm1(G), 1e-14);
  // The Hessian part is the derivative of that shrinkage along H0.
  dvec Gs = G0, Hs = H0;
  dvec zero(kN, 0.0);
  mbfx_group_penalty_hessvec(Gs.data(), Hs.data(), x.data(), zero.data(), kOffs.data(), kNb, t);
  const dvec dshrink = test::central_difference_vector([&](double s) {
    dvec g = G0;
    for (int k = 0; k < kN; ++k) g[k] += s * H0[k];
    double ff = 0.0;
    mbfx_group_penalty_value_grad(&ff, g.data(), x.data(), kOffs.data(), kNb, t);
    return g;
  });
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(Hs[k], dshrink[k], 1e-9) << k;
  // |G_A| = t exactly: unchanged; an all-zero column adds nothing and a
  // zero G stays zero.
  dvec Gt(kN, 0.0);
  Gt[2] = t;
  mbfx_group_penalty_value_grad(&f, Gt.data(), x.data(), kOffs.data(), kNb, t);
  EXPECT_EQ(Gt[2], t);
  const dvec xz(kN, 0.0);
  for (const Form p : kForms) {
    double fz = 0.0;
    dvec Gz(kN, 0.0);
    mbfx_penalty_value_grad_columns(&fz, Gz.data(), xz.data(), kOffs.data(), kNb, 1, p.a, p.b, p.c);
    EXPECT_EQ(fz, 0.0);
    for (double g : Gz) EXPECT_EQ(g, 0.0);
  }
}

TEST(MbfxSparsityPenalty, SmoothFormLimits) {
  const double a = 0.8, c = 0.25;
  // b = 0: phi(s) = a s/sqrt(s + c), so the gradient 2 phi'(s) x tends to
  // 2 a/sqrt(c) x at small segments; a tiny b gives nearly the same.
  dvec x(kN, 0.0);
  x[0] = 1e-6;
  dvec G0(kN, 0.0), Gb(kN, 0.0);
  double f0 = 0.0, fb = 0.0;
  mbfx_smooth_penalty_value_grad(&f0, G0.data(), x.data(), kOffs.data(), kNb, a, 0.0, c);
  mbfx_smooth_penalty_value_grad(&fb, Gb.data(), x.data(), kOffs.data(), kNb, a, 1e-9, c);
  EXPECT_NEAR(G0[0] / x[0], 2.0 * a / std::sqrt(c), 1e-9);
  EXPECT_NEAR(fb, f0, 1e-9 * f0);
  EXPECT_NEAR(Gb[0], G0[0], 1e-9 * G0[0]);
  // b > 0: the block value never exceeds a/b.
  dvec big(kN, 0.0);
  big[0] = 1e4;
  double fs = 0.0;
  dvec Gs(kN, 0.0);
  mbfx_smooth_penalty_value_grad(&fs, Gs.data(), big.data(), kOffs.data(), kNb, a, 2.0, c);
  EXPECT_LE(fs, a / 2.0);
  EXPECT_NEAR(fs, a / 2.0, 1e-15);
}

} // namespace
} // namespace mbfx_sparsity_penalty_test
} // namespace talvero
