// Masked orbital objective: the value against a slow evaluation of its
// defining sums written here (own switch formula), the coefficient and
// centroid gradients against central differences, invariance under row
// scaling with the gradient orthogonal to the rows, zero weights, hard
// masks of width 0 and rows masked out entirely.
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"

#include "runtime/memory_stack.hpp"

#include "masked_fit_case.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_masked_objective_test {
namespace {

using test::MaskedFitCase;

using test::masked_objective_reference;

struct Evaluation {
  double f = 0.0;
  std::vector<double> G, Gb;
  int zero_rows = 0;
};

Evaluation evaluate(const MaskedFitCase& c, const std::vector<double>& B,
                    const std::vector<double>& b) {
  Evaluation e;
  e.G.assign(c.n * c.m, 0.0);
  e.Gb.assign(3 * c.m, 0.0);
  e.zero_rows = mbfx_masked_objective(&e.f, e.G.data(), e.Gb.data(), c.F.data(), B.data(),
                                      b.data(), c.a, c.d, c.wE, c.wf, c.ws, c.wc, c.wr, c.wq,
                                      c.R.data(), c.offs.data(), c.nblk, c.m);
  return e;
}

class MbfxMaskedObjective : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(); }
};

TEST_F(MbfxMaskedObjective, ValueMatchesDefinitionForSmoothAndHardMasks) {
  for (double width : {1.4, 0.0}) {
    MaskedFitCase c;
    c.d = width;
    const Evaluation e = evaluate(c, c.B, c.b);
    EXPECT_EQ(e.zero_rows, 0);
    EXPECT_NEAR(e.f, masked_objective_reference(c, c.B, c.b), 1e-12) << "width " << width;
    for (double g : e.G) EXPECT_TRUE(std::isfinite(g));
    // A hard mask has no centroid dependence except through the wr term.
    if (width == 0.0) {
      Evaluation no_r;
      c.wr = 0.0;
      no_r = evaluate(c, c.B, c.b);
      for (double g : no_r.Gb) EXPECT_EQ(g, 0.0);
    }
  }
}

TEST_F(MbfxMaskedObjective, GradientsMatchCentralDifferences) {
  const MaskedFitCase c;
  const Evaluation e = evaluate(c, c.B, c.b);
  const double h = 1e-5;
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<double>& g = pass == 0 ? e.G : e.Gb;
    for (std::size_t k = 0; k < g.size(); ++k) {
      std::vector<double> Bp = c.B, bp = c.b, Bm = c.B, bm = c.b;
      (pass == 0 ? Bp : bp)[k] += h;
      (pass == 0 ? Bm : bm)[k] -= h;
      const double fd =
          (masked_objective_reference(c, Bp, bp) - masked_objective_reference(c, Bm, bm)) /
          (2 * h);
      EXPECT_NEAR(g[k], fd, 1e-8 * (1.0 + std::fabs(fd))) << "pass " << pass << " k " << k;
    }
  }
}

TEST_F(MbfxMaskedObjective, RowScalingLeavesValueAndGradientIsOrthogonalToRows) {
  const MaskedFitCase c;
  const Evaluation e = evaluate(c, c.B, c.b);
  std::vector<double> Bs = c.B;
  const double scale[3] = {2.5, -0.3, 7.0};
  for (int i = 0; i < c.m; ++i)
    for (int mu = 0; mu < c.n; ++mu) Bs[i * c.n + mu] *= scale[i];
  const Evaluation es = evaluate(c, Bs, c.b);
  EXPECT_NEAR(es.f, e.f, 1e-12);
  for (int i = 0; i < c.m; ++i) {
    double dot = 0.0, norm = 0.0;
    for (int mu = 0; mu < c.n; ++mu) {
      dot += e.G[i * c.n + mu] * c.B[i * c.n + mu];
      norm += e.G[i * c.n + mu] * e.G[i * c.n + mu];
      // The gradient scales as 1/lambda.
      EXPECT_NEAR(es.G[i * c.n + mu] * scale[i], e.G[i * c.n + mu], 1e-12);
    }
    EXPECT_GT(norm, 1e-6);
    EXPECT_NEAR(dot, 0.0, 1e-12);
  }
}

TEST_F(MbfxMaskedObjective, ZeroWeightsGiveZero) {
  MaskedFitCase c;
  c.wE = c.wf = c.ws = c.wc = c.wr = c.wq = 0.0;
  const Evaluation e = evaluate(c, c.B, c.b);
  EXPECT_EQ(e.f, 0.0);
  for (double g : e.G) EXPECT_EQ(g, 0.0);
  for (double g : e.Gb) EXPECT_EQ(g, 0.0);
}

TEST_F(MbfxMaskedObjective, RowMaskedOutIsCountedAndAddsNothing) {
  MaskedFitCase c;
  // Row 2 keeps coefficients only on atom 2, whose mask is 0 from row 2's
  // centroid (moved far away on the other side).
  std::vector<double> B = c.B, b = c.b;
  for (int mu = 0; mu < 5; ++mu) B[2 * c.n + mu] = 0.0;
  b[6] = 5.0;
  b[7] = 0.0;
  b[8] = 0.0;
  const Evaluation e = evaluate(c, B, b);
  EXPECT_EQ(e.zero_rows, 1);
  ASSERT_TRUE(std::isfinite(e.f));
  for (int mu = 0; mu < c.n; ++mu) EXPECT_EQ(e.G[2 * c.n + mu], 0.0);
  // The other two rows alone give the same value as the two-row problem
  // (the empty row has no overlap or coupling with them); its centroid
  // still carries the distance term wr |b_2|^2.
  MaskedFitCase two = c;
  two.m = 2;
  std::vector<double> B2(B.begin(), B.begin() + 2 * c.n), b2(b.begin(), b.begin() + 6);
  const double f2 = masked_objective_reference(two, B2, b2);
  EXPECT_NEAR(e.f, f2 + c.wr * 25.0, 1e-12);
}

TEST_F(MbfxMaskedObjective, PrintedCheckDifferencesAtStepSquaredLevel) {
  MaskedFitCase c;
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] {
    worst = mbfx_masked_objective_fd_check(c.F.data(), c.B.data(), c.b.data(), c.R.data(),
                                           c.offs.data(), c.nblk, c.a, c.d, c.wE, c.wf, c.ws,
                                           c.wc, c.wr, c.wq, c.m);
  });
  EXPECT_LT(worst, 1e-7);
  EXPECT_NE(out.find("max="), std::string::npos);
  EXPECT_EQ(test::count_of(out, "("), c.m * c.n + 3 * c.m);
  // B and b restored exactly.
  const MaskedFitCase fresh;
  EXPECT_EQ(c.B, fresh.B);
  EXPECT_EQ(c.b, fresh.b);
}

} // namespace
} // namespace mbfx_masked_objective_test
} // namespace talvero
