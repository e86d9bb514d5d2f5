#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace xc_integration_block_test {
namespace {

constexpr int NB = BFG_BLOCK;

// Synthetic block: n functions with scattered global numbers, m entries per
// function at every point.
struct Block {
  int m, n, nfit;
  std::vector<double> values;  // block layout
  std::vector<int> index;
  Block(int m_, int n_) : m(m_), n(n_), nfit(3 * n_ + 5) {
    values.resize(static_cast<std::size_t>(m) * n * NB);
    for (std::size_t q = 0; q < values.size(); ++q) values[q] = std::sin(0.37 * q + 0.2) * 0.9;
    for (int i = 0; i < n; ++i) index.push_back(3 * i + (i % 3));
  }
  // Point p's entries in the single-point layout.
  std::vector<double> point(int p) const {
    std::vector<double> v(static_cast<std::size_t>(m) * n);
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < m; ++c)
        v[static_cast<std::size_t>(i) * m + c] =
            values[(static_cast<std::size_t>(i) * m + c) * NB + p];
    return v;
  }
};

class FitBlockKernels : public ::testing::TestWithParam<int> {};

// The block gather gives every point exactly the single-point density.
TEST_P(FitBlockKernels, GatherMatchesSinglePoint) {
  const int m = GetParam();
  for (int n : {0, 1, 23}) {
    Block b(m, n);
    std::vector<double> coef(b.nfit);
    for (int k = 0; k < b.nfit; ++k) coef[k] = std::cos(0.9 * k) - 0.1;
    std::vector<double> out(4 * NB, -5.0);
    grid_fit_density_block(out.data(), coef.data(), b.values.data(), b.index.data(), m, n);
    for (int p = 0; p < NB; ++p) {
      const std::vector<double> v = b.point(p);
      double want[4];
      grid_fit_density_point(want, coef.data(), v.data(), b.index.data(), m, n, m == 4);
      for (int c = 0; c < m; ++c) EXPECT_EQ(out[c * NB + p], want[c]) << p << " " << c;
    }
  }
}

// The block scatter is the sum over points of the single-point scatter with
// the weight folded into u (up to rounding), and it adds to what is there.
TEST_P(FitBlockKernels, ScatterMatchesSumOfSinglePoints) {
  const int m = GetParam();
  Block b(m, 17);
  std::vector<double> u(4 * NB), w(NB);
  for (int p = 0; p < NB; ++p) w[p] = 0.01 * (p + 1);
  for (int q = 0; q < 4 * NB; ++q) u[q] = std::sin(1.7 * q) + 0.3;
  std::vector<double> got(b.nfit, 1.0), want(b.nfit, 1.0), wu(4 * NB);
  for (int c = 0; c < 4; ++c)
    for (int p = 0; p < NB; ++p) wu[c * NB + p] = w[p] * u[c * NB + p];
  grid_fit_potential_block(wu.data(), got.data(), b.values.data(), b.index.data(), m, b.n);
  for (int p = 0; p < NB; ++p) {
    const std::vector<double> v = b.point(p);
    const double up[4] = {u[p], u[NB + p], u[2 * NB + p], u[3 * NB + p]};
    grid_fit_potential_accumulate(up, w[p], want.data(), v.data(), b.index.data(), m, b.n,
                                  m == 4);
  }
  for (int k = 0; k < b.nfit; ++k)
    EXPECT_NEAR(got[k], want[k], 1e-13 * (1.0 + std::fabs(want[k])));
}

// The many-vector gather and scatter give each vector exactly what the
// single-vector forms give (function and vector counts below, at and beyond
// the kernels' tile and panel sizes).
TEST_P(FitBlockKernels, ManyVectorFormsEqualSingleVectorForms) {
  const int m = GetParam();
  for (const int n : {0, 1, 17, 53}) {
    for (const int nvec : {1, 3, 4, 16, 21}) {
      SCOPED_TRACE(std::to_string(n) + " functions, vectors " + std::to_string(nvec));
      Block b(m, n);
      const std::int64_t Q = 4 * NB + 3; // strides longer than a block
      const std::int64_t cs = b.nfit + 2;
      std::vector<double> coef(nvec * cs), u(nvec * Q);
      for (std::size_t k = 0; k < coef.size(); ++k) coef[k] = std::cos(0.37 * k) - 0.2;
      for (std::size_t k = 0; k < u.size(); ++k) u[k] = std::sin(1.3 * k) + 0.1;
      std::vector<double> many(nvec * Q, 7.0), one(4 * NB);
      grid_fit_density_blocks(many.data(), Q, coef.data(), cs, nvec, b.values.data(),
                              b.index.data(), m, b.n);
      std::vector<double> got(nvec * cs, 0.5), want(nvec * cs, 0.5);
      grid_fit_potential_blocks(u.data(), Q, got.data(), cs, nvec, b.values.data(), b.index.data(),
                                m, b.n);
      for (int k = 0; k < nvec; ++k) {
        grid_fit_density_block(one.data(), coef.data() + k * cs, b.values.data(), b.index.data(), m,
                               b.n);
        for (int q = 0; q < m * NB; ++q) ASSERT_EQ(many[k * Q + q], one[q]) << k << " " << q;
        grid_fit_potential_block(u.data() + k * Q, want.data() + k * cs, b.values.data(),
                                 b.index.data(), m, b.n);
      }
      for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], want[k]) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ValuesPerFunction, FitBlockKernels, ::testing::Values(1, 4));

// Block order is a permutation and its runs of BFG_BLOCK points are compact:
// on a ring of points each run spans much less than the whole ring.
TEST(FitCompactBlocks, PermutationWithCompactRuns) {
  const int n = 5 * NB + 7;
  std::vector<double> xyz(3 * n);
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * ((i * 37) % n) / n;  // scrambled order around a circle
    xyz[3 * i] = std::cos(t);
    xyz[3 * i + 1] = std::sin(t);
    xyz[3 * i + 2] = 0.0;
  }
  std::vector<int> k(n);
  std::iota(k.begin(), k.end(), 0);
  grid_compact_blocks(k.data(), n, xyz.data());
  std::vector<int> sorted = k;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < n; ++i) ASSERT_EQ(sorted[i], i);
  for (int b = 0; b < n; b += NB) {
    double span = 0.0;
    for (int i = b; i < std::min(n, b + NB); ++i)
      for (int j = b; j < std::min(n, b + NB); ++j)
        span = std::max(span, std::hypot(xyz[3 * k[i]] - xyz[3 * k[j]],
                                         xyz[3 * k[i] + 1] - xyz[3 * k[j] + 1]));
    EXPECT_LT(span, 1.9) << "run at " << b;  // a diameter is 2
  }
}

} // namespace
}  // namespace xc_integration_block_test
} // namespace talvero
