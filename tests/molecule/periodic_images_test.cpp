/*
 * Checks the building of periodic images of a home cell, and the folding of derivatives over all
 * image coordinates into derivatives over the home coordinates plus six cell variables. A model
 * energy supplies an exact gradient and Hessian in image space; these are folded and compared with
 * central differences taken through the image builder, so both sides depend on the same variable
 * order. Two smaller tests pin the image formula and the case of a lone home image. Symmetric
 * matrices passed to the fold are packed by rows of the lower triangle, with (i, j), j <= i, at
 * i(i+1)/2 + j.
 */
#include "molecule/periodic_images.hpp"

#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace periodic_images_test {
namespace {

using Vec = std::vector<double>;

// A smooth energy over all image coordinates X (N values):
// E = 1/2 X^T A X + sum_p s_p cos(X_p) + sum over atom pairs of exp(-|r|^2 / 4),
// with its gradient and full Hessian.
struct Energy {
  int N;
  Vec A, s;
  double value(const Vec& X) const {
    double e = 0;
    for (int p = 0; p < N; ++p) {
      for (int q = 0; q < N; ++q) e += 0.5 * X[p] * A[p * N + q] * X[q];
      e += s[p] * std::cos(X[p]);
    }
    for (int i = 0; i < N / 3; ++i)
      for (int j = 0; j < i; ++j) {
        double r2 = 0;
        for (int a = 0; a < 3; ++a) r2 += std::pow(X[3 * i + a] - X[3 * j + a], 2);
        e += std::exp(-r2 / 4);
      }
    return e;
  }
  void derivatives(const Vec& X, Vec& g, Vec& H) const {
    g.assign(N, 0.0);
    H.assign(static_cast<std::size_t>(N) * N, 0.0);
    for (int p = 0; p < N; ++p) {
      for (int q = 0; q < N; ++q) {
        // A X is the gradient of 1/2 X^T A X only while A is symmetric, so whoever fills A must
        // set both triangles.
        g[p] += A[p * N + q] * X[q];
        H[p * N + q] += A[p * N + q];
      }
      g[p] -= s[p] * std::sin(X[p]);
      H[p * N + p] -= s[p] * std::cos(X[p]);
    }
    for (int i = 0; i < N / 3; ++i)
      for (int j = 0; j < i; ++j) {
        double d[3], r2 = 0;
        for (int a = 0; a < 3; ++a) d[a] = X[3 * i + a] - X[3 * j + a], r2 += d[a] * d[a];
        const double f = std::exp(-r2 / 4);
        for (int a = 0; a < 3; ++a) {
          g[3 * i + a] += -0.5 * d[a] * f;
          g[3 * j + a] -= -0.5 * d[a] * f;
          for (int b = 0; b < 3; ++b) {
            // Second derivative of exp(-r^2/4) with respect to d[a] and d[b]. It enters the two
            // same-atom blocks with a plus sign and the two mixed blocks with a minus sign,
            // because d changes sign with atom j.
            const double h = f * (0.25 * d[a] * d[b] - (a == b ? 0.5 : 0.0));
            H[(3 * i + a) * N + 3 * i + b] += h;
            H[(3 * j + a) * N + 3 * j + b] += h;
            H[(3 * i + a) * N + 3 * j + b] -= h;
            H[(3 * j + a) * N + 3 * i + b] -= h;
          }
        }
      }
  }
};

// Positions of the six cell variables in the 9-entry cell, whose vectors are stored one after
// another. Entries 1, 2 and 5 are not variables and stay zero.
const int kCellVar[6] = {0, 3, 4, 6, 7, 8};

class PeriodicImages : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
  const int c = 2, m = 5;
  // The first triple is zero, so block 0 of the images is the home cell itself; the in-place call
  // relies on this.
  const std::vector<int> triples = {0, 0, 0, 1, 0, 0, 0, 1, 0, -1, 1, 2, 0, 0, -1};
  Vec home = {0.1, 0.2, -0.3, 1.1, 0.7, 0.4};
  Vec cell = {2.1, 0, 0, 0.3, 1.9, 0, 0.2, -0.4, 2.5};
};

TEST_F(PeriodicImages, ImagesAreTranslatedCopies) {
  Vec img(3 * c * m);
  mol_cell_images(img.data(), home.data(), cell.data(), triples.data(), c, m);
  for (int k = 0; k < m; ++k)
    for (int i = 0; i < c; ++i)
      for (int a = 0; a < 3; ++a) {
        const int* t = &triples[3 * k];
        // For k = 3, triple (-1, 1, 2), the x of atom 0 is 0.1 - 2.1 + 0.3 + 2 * 0.2 = -1.3.
        EXPECT_DOUBLE_EQ(img[3 * c * k + 3 * i + a], home[3 * i + a] + t[0] * cell[a] +
                                                         t[1] * cell[3 + a] + t[2] * cell[6 + a]);
      }
  // In place: the home block is the start of the image array.
  Vec inplace(3 * c * m, 0.0);
  std::copy(home.begin(), home.end(), inplace.begin());
  mol_cell_images(inplace.data(), inplace.data(), cell.data(), triples.data(), c, m);
  EXPECT_EQ(inplace, img);
}

TEST_F(PeriodicImages, SingleHomeImageBordersWithZeros) {
  const int n = 3 * c, nv = n + 6;
  Vec g = {1, 2, 3, 4, 5, 6};
  // The filler 99 shows that the fold writes the cell entries itself: with a zero triple nothing
  // depends on the cell, so they must become 0.
  g.resize(nv, 99.0);
  mol_cell_fold_gradient(g.data(), triples.data(), c, 1);
  EXPECT_EQ(g, (Vec{1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0}));
  Vec H(nv * (nv + 1) / 2, 99.0);
  // Each home entry holds its packed index plus one, so a shifted entry would show: (2, 1) is at 3
  // + 1 = 4 and holds 5.
  for (int s = 0; s < n * (n + 1) / 2; ++s) H[s] = s + 1;
  mol_cell_fold_hessian(H.data(), triples.data(), c, 1);
  for (int i = 0; i < nv; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(H[i * (i + 1) / 2 + j], i < n ? i * (i + 1) / 2 + j + 1 : 0.0) << i << ' ' << j;
}

TEST_F(PeriodicImages, FoldedDerivativesMatchFiniteDifferences) {
  const int na = 3 * c, N = na * m, nv = na + 6;
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> ud(-0.3, 0.3);
  Energy E{N, Vec(static_cast<std::size_t>(N) * N), Vec(N)};
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) E.A[p * N + q] = E.A[q * N + p] = ud(gen);
  for (double& v : E.s) v = ud(gen);

  // Variables: home coordinates then the six cell variables.
  Vec v(nv);
  std::copy(home.begin(), home.end(), v.begin());
  for (int k = 0; k < 6; ++k) v[na + k] = cell[kCellVar[k]];
  auto images_of = [&](const Vec& vars) {
    Vec cl(9, 0.0), img(N);
    for (int k = 0; k < 6; ++k) cl[kCellVar[k]] = vars[na + k];
    mol_cell_images(img.data(), vars.data(), cl.data(), triples.data(), c, m);
    return img;
  };
  // Folded gradient and Hessian at vars.
  auto folded = [&](const Vec& vars, Vec& gf, Vec& Hf) {
    Vec g, Hfull;
    E.derivatives(images_of(vars), g, Hfull);
    gf = g;
    // The fold works in place, so the buffer must hold the larger of input and output. Here N = 30
    // exceeds nv = 12, but a single image would give 6 against 12.
    gf.resize(std::max(N, nv));
    mol_cell_fold_gradient(gf.data(), triples.data(), c, m);
    gf.resize(nv);
    Hf.assign(std::max(N * (N + 1) / 2, nv * (nv + 1) / 2), 0.0);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) Hf[p * (p + 1) / 2 + q] = Hfull[p * N + q];
    // Images are linear in the variables, so the chain rule has no term with the gradient and the
    // Hessian folds on its own.
    mol_cell_fold_hessian(Hf.data(), triples.data(), c, m);
    Hf.resize(nv * (nv + 1) / 2);
  };

  std::int64_t before = 0, after = 0;
  mem(&before, 0, 'm');
  Vec g0, H0;
  folded(v, g0, H0);
  mem(&after, 0, 'm');
  EXPECT_EQ(before, after);

  // A power of two keeps the division by 2h exact. The truncation error scales with h^2, about
  // 2.3e-10, well below the 1e-7 limits.
  const double h = std::ldexp(1.0, -16);
  double worst_g = 0, worst_h = 0;
  for (int k = 0; k < nv; ++k) {
    Vec vp = v, vm = v;
    vp[k] += h;
    vm[k] -= h;
    const double dE = (E.value(images_of(vp)) - E.value(images_of(vm))) / (2 * h);
    worst_g = std::max(worst_g, std::fabs(dE - g0[k]));
    Vec gp, gm, Hp, Hm;
    folded(vp, gp, Hp);
    folded(vm, gm, Hm);
    for (int j = 0; j < nv; ++j) {
      const double dg = (gp[j] - gm[j]) / (2 * h);
      // Both (j, k) and (k, j) are compared with the one stored entry, which also tests the
      // symmetry of the differences.
      const int hi = std::max(j, k), lo = std::min(j, k);
      worst_h = std::max(worst_h, std::fabs(dg - H0[hi * (hi + 1) / 2 + lo]));
    }
  }
  EXPECT_LT(worst_g, 1e-7);
  EXPECT_LT(worst_h, 1e-7);
  EXPECT_GT(std::fabs(g0[na + 5]), 1e-3); // the cell gradient is exercised
}

} // namespace
}  // namespace periodic_images_test
} // namespace talvero
