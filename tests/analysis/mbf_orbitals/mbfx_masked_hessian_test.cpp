// Hessian of the masked orbital objective: the product against central
// differences of the analytic gradient along random directions (with and
// without centroid directions), its linearity, the scaling direction of a
// row (-lambda G_i), a zero direction, the printed difference check, and
// the eigenvalues of the full Hessian against the trace of single products.
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"

#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "runtime/memory_stack.hpp"

#include "masked_fit_case.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

namespace talvero {
namespace mbfx_masked_hessian_test {
namespace {

using test::MaskedFitCase;

// Holds either a gradient or a Hessian product, which have the same shape: G has n values per row,
// row after row, and Gb has three per centroid.
struct Grad {
  std::vector<double> G, Gb;
};

// B and b are separate arguments so that displaced points can be evaluated with the other settings
// of c unchanged; the value f is dropped.
Grad gradient(const MaskedFitCase& c, const std::vector<double>& B,
              const std::vector<double>& b) {
  Grad g{std::vector<double>(c.n * c.m), std::vector<double>(3 * c.m)};
  double f = 0.0;
  mbfx_masked_objective(&f, g.G.data(), g.Gb.data(), c.F.data(), B.data(), b.data(), c.a, c.d,
                        c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, c.R.data(), c.offs.data(), c.nblk,
                        c.m);
  return g;
}

// The Hessian is taken at the case's own (B, b). A null db passes null for both the centroid
// direction and the centroid output, and the returned Gb then keeps its zeros.
Grad product(const MaskedFitCase& c, const std::vector<double>& dB,
             const std::vector<double>* db) {
  Grad h{std::vector<double>(c.n * c.m), std::vector<double>(3 * c.m, 0.0)};
  mbfx_masked_objective_hvp(h.G.data(), db ? h.Gb.data() : nullptr, c.F.data(), c.B.data(),
                            dB.data(), c.b.data(), c.a, c.d, c.wE, c.wf, c.ws, c.wc, c.wr, c.wq,
                            db ? db->data() : nullptr, c.R.data(), c.offs.data(), c.nblk, c.m);
  return h;
}

class MbfxMaskedHessian : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(); }
};

TEST_F(MbfxMaskedHessian, ProductMatchesDifferencesOfGradient) {
  const MaskedFitCase c;
  const std::vector<double> dB = test::random_values(c.n * c.m, 31);
  const std::vector<double> db = test::random_values(3 * c.m, 32);
  const double h = 1e-5;
  for (bool with_centroids : {true, false}) {
    const Grad H = product(c, dB, with_centroids ? &db : nullptr);
    std::vector<double> Bp = c.B, Bm = c.B, bp = c.b, bm = c.b;
    for (std::size_t k = 0; k < dB.size(); ++k) {
      Bp[k] += h * dB[k];
      Bm[k] -= h * dB[k];
    }
    // Without a centroid direction bp and bm both stay at c.b, so the differences hold the
    // coefficient block alone, which is what the product with null centroid pointers has to
    // return.
    if (with_centroids)
      for (std::size_t k = 0; k < db.size(); ++k) {
        bp[k] += h * db[k];
        bm[k] -= h * db[k];
      }
    const Grad gp = gradient(c, Bp, bp), gm = gradient(c, Bm, bm);
    for (std::size_t k = 0; k < H.G.size(); ++k) {
      const double fd = (gp.G[k] - gm.G[k]) / (2 * h);
      // The bound is absolute for small entries and relative for large ones: 1e-7 near fd = 0,
      // about 1e-5 at fd = 100.
      EXPECT_NEAR(H.G[k], fd, 1e-7 * (1.0 + std::fabs(fd))) << with_centroids << " " << k;
    }
    if (with_centroids)
      for (std::size_t k = 0; k < H.Gb.size(); ++k) {
        const double fd = (gp.Gb[k] - gm.Gb[k]) / (2 * h);
        EXPECT_NEAR(H.Gb[k], fd, 1e-7 * (1.0 + std::fabs(fd))) << k;
      }
  }
}

TEST_F(MbfxMaskedHessian, ProductIsLinearAndZeroForZeroDirection) {
  const MaskedFitCase c;
  const std::vector<double> x = test::random_values(c.n * c.m, 41),
                            y = test::random_values(c.n * c.m, 42);
  const std::vector<double> xb = test::random_values(3 * c.m, 43),
                            yb = test::random_values(3 * c.m, 44);
  std::vector<double> z(x.size()), zb(xb.size());
  // Factors of different size and sign test sums and scaling in one combination; the centroid part
  // takes the same factors, because the product is linear only in (dB, db) as a whole.
  for (std::size_t k = 0; k < z.size(); ++k) z[k] = 0.5 * x[k] - 2.0 * y[k];
  for (std::size_t k = 0; k < zb.size(); ++k) zb[k] = 0.5 * xb[k] - 2.0 * yb[k];
  const Grad hx = product(c, x, &xb), hy = product(c, y, &yb), hz = product(c, z, &zb);
  for (std::size_t k = 0; k < hz.G.size(); ++k)
    EXPECT_NEAR(hz.G[k], 0.5 * hx.G[k] - 2.0 * hy.G[k], 1e-12 * (1.0 + std::fabs(hz.G[k])));
  for (std::size_t k = 0; k < hz.Gb.size(); ++k)
    EXPECT_NEAR(hz.Gb[k], 0.5 * hx.Gb[k] - 2.0 * hy.Gb[k], 1e-12 * (1.0 + std::fabs(hz.Gb[k])));
  // A vector of zeros is passed and not a null pointer, so that the centroid output is computed
  // and checked too.
  const std::vector<double> zero_b(xb.size(), 0.0);
  const Grad h0 = product(c, std::vector<double>(x.size(), 0.0), &zero_b);
  for (double v : h0.G) EXPECT_EQ(v, 0.0);
  for (double v : h0.Gb) EXPECT_EQ(v, 0.0);
}

// The objective does not change when a row is scaled, and its gradient for that row goes as 1 /
// scale. Along t * lambda * B_i the scale is 1 + 0.75 t, so G_i / (1 + 0.75 t) has the derivative
// -0.75 G_i at t = 0. The gradients of the other rows and of the centroids do not depend on the
// scale, hence their zeros.
TEST_F(MbfxMaskedHessian, RowScalingDirectionGivesMinusLambdaGradient) {
  const MaskedFitCase c;
  const Grad g = gradient(c, c.B, c.b);
  const double lambda = 0.75;
  const int row = 1;
  std::vector<double> dB(c.n * c.m, 0.0), db(3 * c.m, 0.0);
  for (int mu = 0; mu < c.n; ++mu) dB[row * c.n + mu] = lambda * c.B[row * c.n + mu];
  const Grad H = product(c, dB, &db);
  for (int i = 0; i < c.m; ++i)
    for (int mu = 0; mu < c.n; ++mu) {
      const double expected = i == row ? -lambda * g.G[i * c.n + mu] : 0.0;
      EXPECT_NEAR(H.G[i * c.n + mu], expected, 1e-12) << i << " " << mu;
    }
  for (double v : H.Gb) EXPECT_NEAR(v, 0.0, 1e-12);
}

// The check runs along (G, Gb) itself: its gaps are the step-squared error
// h^2 |direction|^3 times a third derivative, so they fall a thousandfold
// when the direction is scaled by 1/10.
TEST_F(MbfxMaskedHessian, PrintedCheckAlongGradientAtStepSquaredLevel) {
  const MaskedFitCase c;
  const Grad g = gradient(c, c.B, c.b);
  std::vector<double> worst;
  std::string out;
  for (double scale : {1.0, 0.1, 0.01}) {
    // Each pass scales a fresh copy of g, so the factors do not accumulate.
    Grad dir = g;
    for (double& v : dir.G) v *= scale;
    for (double& v : dir.Gb) v *= scale;
    double w = 1.0;
    out = test::capture_stdout([&] {
      w = mbfx_masked_hvp_fd_check(c.F.data(), c.B.data(), dir.G.data(), c.b.data(),
                                   dir.Gb.data(), c.R.data(), c.a, c.d, c.wE, c.wf, c.ws, c.wc,
                                   c.wr, c.wq, c.offs.data(), c.nblk, c.m);
    });
    worst.push_back(w);
  }
  // The cubic law predicts a ratio of 10^3 = 1000; the bounds leave a factor of two either way for
  // higher-order terms and rounding.
  EXPECT_GT(worst[0] / worst[1], 500.0);
  EXPECT_LT(worst[0] / worst[1], 2000.0);
  EXPECT_LT(worst[2], 1e-8);
  // out is overwritten in each pass, so the labels are looked up in the output of the last scale,
  // 0.01.
  for (const char* label : {"G(X):", "g(X):", "Gn(X):", "gn(X):", "dG:", "dg:", "max="})
    EXPECT_NE(out.find(label), std::string::npos) << label;
}

TEST_F(MbfxMaskedHessian, SpectrumOfSymmetricHessianSumsToTrace) {
  MaskedFitCase c;
  // B and b keep their full length; the calls are told m = 2 and work on the leading two rows.
  c.m = 2;
  const int o = c.n * c.m + 3 * c.m;
  // Trace of the Hessian from single products along unit directions.
  double trace = 0.0;
  // Direction k runs through the coefficients first and the centroids after them. With n = 6 and m
  // = 2 there are 12 + 6 = 18 directions, and k = 13 sets eb[1]; entry k of the product is then
  // the diagonal element.
  for (int k = 0; k < o; ++k) {
    std::vector<double> e(c.n * c.m, 0.0), eb(3 * c.m, 0.0);
    (k < c.n * c.m ? e[k] : eb[k - c.n * c.m]) = 1.0;
    const Grad H = product(c, e, &eb);
    trace += k < c.n * c.m ? H.G[k] : H.Gb[k - c.n * c.m];
  }
  const std::string out = test::capture_stdout([&] {
    mbfx_masked_hessian_spectrum(c.F.data(), c.B.data(), c.b.data(), c.R.data(), c.offs.data(),
                                 c.nblk, c.a, c.d, c.wE, c.wf, c.ws, c.wc, c.wr, c.wq, c.m);
  });
  const std::size_t at = out.find("h:\n");
  // This has to stop the test: npos + 3 would wrap round to 2, and the numbers would be read from
  // the wrong place.
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(out.substr(at + 3));
  double sum = 0.0, v = 0.0;
  // The count is tested before the read, so at most o values are taken; a failed read ends the
  // loop early and leaves the sum incomplete.
  for (int k = 0; k < o && (in >> v); ++k) sum += v;
  // The eigenvalues are read back from printed text and carry its rounding, so the bound is wider
  // than for values compared in memory.
  EXPECT_NEAR(sum, trace, 1e-5 * (1.0 + std::fabs(trace)));
  EXPECT_NE(out.find("Z:"), std::string::npos);
}

} // namespace
} // namespace mbfx_masked_hessian_test
} // namespace talvero
