// Amplitude-fit kernels on random symmetric A, B with B_kk - A_jj > 0:
// the gradient is a quarter of the central-difference derivative of the
// energy, the Hessian-vector product the central difference of the
// gradient, and the direction solves x S = g after the preconditioning;
// the iteration lowers the gradient norm. The mask helpers on small tables
// and the four-index outer product against its contraction with vectors.
#include "scf/ri/ri_kernels_extra.hpp"

#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace ri_kernels_extra_test {
namespace {

struct FitCase {
  int a = 2, b = 3, r = 4;
  std::vector<double> A, B, X, G;
};

// A small and B large on the diagonal so that every denominator is
// positive; off-diagonal couplings small and symmetric.
FitCase fit_case() {
  FitCase c;
  auto sym = [](int n, double diag0, double step, unsigned seed) {
    std::vector<double> M = test::random_values(static_cast<std::size_t>(n) * n, seed, -0.1, 0.1);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) M[j + n * i] = M[i + n * j];
    for (int i = 0; i < n; ++i) M[i + n * i] = diag0 + step * i;
    return M;
  };
  c.A = sym(c.b, -1.0, -0.3, 11);
  c.B = sym(c.r, 0.5, 0.4, 12);
  const std::size_t size = static_cast<std::size_t>(c.a) * c.b * c.r;
  c.X = test::random_values(size, 13);
  c.G = test::random_values(size, 14);
  return c;
}

double energy(const FitCase& c, const std::vector<double>& G, std::vector<double>* g = nullptr) {
  std::vector<double> gg(G.size()), W(G.size());
  const double e =
      ri_pair_fit_energy(c.A.data(), c.B.data(), G.data(), c.X.data(), gg.data(), W.data(), c.a,
                         c.b, c.r);
  if (g) *g = gg;
  return e;
}

TEST(RiKernelsExtra, PairFitGradientAndHessianVectorMatchDifferences) {
  const FitCase c = fit_case();
  const std::size_t size = c.G.size();
  std::vector<double> g;
  energy(c, c.G, &g);
  const double h = 1e-5;
  for (std::size_t k = 0; k < size; ++k) {
    std::vector<double> Gp = c.G, Gm = c.G;
    Gp[k] += h;
    Gm[k] -= h;
    EXPECT_NEAR(4.0 * g[k], (energy(c, Gp) - energy(c, Gm)) / (2 * h), 1e-7) << k;
  }
  // Hessian-vector along the preconditioned direction.
  std::vector<double> x(size), y(size), W(size), gg(size);
  ri_pair_fit_energy(c.A.data(), c.B.data(), c.G.data(), c.X.data(), gg.data(), W.data(), c.a,
                     c.b, c.r);
  ri_pair_fit_direction(c.A.data(), c.B.data(), c.G.data(), g.data(), x.data(), c.a, c.b, c.r);
  ri_pair_fit_hessian_vector(c.A.data(), c.B.data(), c.G.data(), c.X.data(), W.data(), x.data(),
                             y.data(), c.a, c.b, c.r);
  std::vector<double> Gp = c.G, Gm = c.G, gp, gm;
  for (std::size_t k = 0; k < size; ++k) {
    Gp[k] += h * x[k];
    Gm[k] -= h * x[k];
  }
  energy(c, Gp, &gp);
  energy(c, Gm, &gm);
  for (std::size_t k = 0; k < size; ++k) EXPECT_NEAR(y[k], (gp[k] - gm[k]) / (2 * h), 1e-7) << k;

  // Direction: undoing the preconditioner gives z with z G^T G = g.
  const int n = c.r * c.b;
  std::vector<double> z = x;
  for (int i = 0; i < c.a; ++i)
    for (int j = 0; j < c.b; ++j)
      for (int k = 0; k < c.r; ++k)
        z[k + c.r * j + n * i] *= c.B[k * (c.r + 1)] - c.A[j * (c.b + 1)];
  for (int row = 0; row < n; ++row)
    for (int col = 0; col < c.a; ++col) {
      double v = 0.0;
      for (int l = 0; l < c.a; ++l) {
        double s = 0.0;
        for (int t = 0; t < n; ++t) s += c.G[t + n * l] * c.G[t + n * col];
        v += z[row + n * l] * s;
      }
      EXPECT_NEAR(v, g[row + n * col], 1e-10) << row << " " << col;
    }
}

TEST(RiKernelsExtra, PairFitIterationLowersTheGradient) {
  test::init_runtime(16, 16);
  const FitCase c = fit_case();
  auto put = [](const char* name, const std::vector<double>& v) {
    rec_alloc(name, 8 * static_cast<std::int64_t>(v.size()));
    rec_write(name, 0, v.data(), 8 * static_cast<std::int64_t>(v.size()));
  };
  const char *kA = "fit test A", *kB = "fit test B", *kX = "fit test X";
  put(kA, c.A);
  put(kB, c.B);
  put(kX, c.X);
  const auto run = [&] { ri_test_pair_fit(kA, kB, kX, c.a, c.b, c.r); };
  const std::string out = test::capture_stdout(run);
  std::istringstream in(out);
  std::string line;
  std::vector<double> gnorm;
  int eab = 0, xg = 0, xy = 0;
  while (std::getline(in, line)) {
    double v = 0.0;
    if (std::sscanf(line.c_str(), " Eab=%lf", &v) == 1) ++eab;
    if (std::sscanf(line.c_str(), "xg=%lf", &v) == 1) ++xg;
    if (std::sscanf(line.c_str(), "xy=%lf", &v) == 1) ++xy;
    if (std::sscanf(line.c_str(), " g=%lf", &v) == 1) gnorm.push_back(v);
  }
  EXPECT_EQ(eab, 24);
  EXPECT_EQ(xg, 24);
  EXPECT_EQ(xy, 24);
  ASSERT_EQ(gnorm.size(), 24u);
  EXPECT_LT(gnorm.back(), 1e-3 * gnorm.front()) << out;
}

TEST(RiKernelsExtra, SignificanceMaskAndLists) {
  // a = 4 rows in segments {0,1}, {2,3}; d = 3 columns; two outer blocks.
  const int a = 4, b = 2, d = 3, count = 2;
  std::vector<double> v(static_cast<std::size_t>(a) * d * count, 0.0);
  v[0 + a * (0 + d * 0)] = 0.5;   // block 0, column 0, segment 0
  v[3 + a * (2 + d * 1)] = -0.7;  // block 1, column 2, segment 1
  v[2 + a * (1 + d * 0)] = 1e-9;  // below the threshold
  v[1 + a * (1 + d * 1)] = 0.2;   // column 1 is not listed
  const int seg_off[3] = {0, 2, 4};
  const int seg_list[2] = {0, 1};
  const int cols[2] = {0, 2};
  std::vector<int> mask(static_cast<std::size_t>(b) * d, 0);
  ri_block_significance_mask(v.data(), mask.data(), seg_off, seg_list, cols, a, 1e-6, b, 2, d,
                             count);
  EXPECT_EQ(mask, (std::vector<int>{1, 0, 0, 0, 0, 1}));
  // Only segment 0 listed (closed by -1).
  const int seg_only0[2] = {0, -1};
  std::fill(mask.begin(), mask.end(), 0);
  ri_block_significance_mask(v.data(), mask.data(), seg_off, seg_only0, cols, a, 1e-6, b, 2, d,
                             count);
  EXPECT_EQ(mask, (std::vector<int>{1, 0, 0, 0, 0, 0}));

  // Lists: a full column, a mixed one, an all-zero one.
  std::vector<int> m = {1, 1, 1, 0, 5, 2, 0, 0, 0}, lists(9, 99);
  ri_mask_to_lists(m.data(), lists.data(), 3, 3);
  EXPECT_EQ(m, (std::vector<int>{0, 1, 2, -1, 0, 1, -1, -1, -1}));
  EXPECT_EQ(std::vector<int>(lists.begin(), lists.begin() + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(std::vector<int>(lists.begin() + 3, lists.begin() + 6), (std::vector<int>{1, 2, -1}));
  EXPECT_EQ(lists[6], -1);
}

TEST(RiKernelsExtra, OuterProductContractsToProductsOfBilinearForms) {
  const int count = 3, a = 2, b = 3, c = 4, d = 2;
  const std::vector<double> V = test::random_values(static_cast<std::size_t>(a) * c * count, 21);
  const std::vector<double> W = test::random_values(static_cast<std::size_t>(b) * d * count, 22);
  std::vector<double> T(static_cast<std::size_t>(a) * b * c * d, 7.0);
  ri_outer_product4(T.data(), V.data(), W.data(), count, a, b, c, d);
  const auto u = test::random_values(a, 23), v = test::random_values(b, 24),
             w = test::random_values(c, 25), z = test::random_values(d, 26);
  double lhs = 0.0, rhs = 0.0;
  for (int j = 0; j < d; ++j)
    for (int k = 0; k < c; ++k)
      for (int l = 0; l < b; ++l)
        for (int m = 0; m < a; ++m)
          lhs += T[m + a * (l + b * (k + c * j))] * u[m] * v[l] * w[k] * z[j];
  for (int i = 0; i < count; ++i) {
    double p = 0.0, q = 0.0;
    for (int m = 0; m < a; ++m)
      for (int k = 0; k < c; ++k) p += u[m] * V[m + a * k + a * c * i] * w[k];
    for (int l = 0; l < b; ++l)
      for (int j = 0; j < d; ++j) q += v[l] * W[l + b * j + b * d * i] * z[j];
    rhs += p * q;
  }
  EXPECT_NEAR(lhs, rhs, 1e-12);
}

} // namespace
}  // namespace ri_kernels_extra_test
} // namespace talvero
