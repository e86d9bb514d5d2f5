// Two-component eigen step on model matrices: the spinor energies are the
// eigenvalues of the 2n x 2n complex Hermitian problem over the functions
// (spin-free block F + T, spin-orbit blocks A, B, K, metric S for each
// spin), found here through its real 4n x 4n symmetric form, where each
// appears twice; the spinors are orthonormal in the metric.
#include "scf/relativistic/dirac_spinor_eigen.hpp"

#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace talvero {
namespace two_component_eigen_test {
namespace {

using Vec = std::vector<double>;
using cd = std::complex<double>;

std::size_t pk(int i, int j) { return static_cast<std::size_t>(i) * (i + 1) / 2 + j; }
double sym(const Vec& M, int i, int j) { return i >= j ? M[pk(i, j)] : M[pk(j, i)]; }
// Full element (i, j) of a packed antisymmetric block (code 2).
double anti(const double* M, int i, int j) {
  return i == j ? 0.0 : (i < j ? M[pk(j, i)] : -M[pk(i, j)]);
}

TEST(TwoComponentSpinorEigen, EnergiesAreTheComplexSpectrumOverTheFunctions) {
  test::init_runtime();
  const int n = 5, m = 2 * n;
  const std::size_t t = pk(n, 0);
  // Metric 1 + a small symmetric part, symmetric F and T, spin-orbit blocks.
  Vec S = test::random_vec(t, 3), F = test::random_vec(4 * t, 5), T = test::random_vec(t, 7);
  for (double& x : S) x *= 0.15;
  for (int i = 0; i < n; ++i) S[pk(i, i)] += 1.0;
  for (std::size_t q = t; q < 4 * t; ++q) F[q] *= 0.3;
  rec_alloc(rec::test::t_S, 8 * static_cast<std::int64_t>(t));
  rec_alloc(rec::test::t_T, 8 * static_cast<std::int64_t>(t));
  rec_alloc(rec::test::t_F, 32 * static_cast<std::int64_t>(t));
  test::write_doubles(rec::test::t_S, S);
  test::write_doubles(rec::test::t_T, T);
  test::write_doubles(rec::test::t_F, F);
  rec_alloc(rec::test::C4, 16 * m * m);
  rec_alloc(rec::test::e4, 8 * m);
  test::capture_stdout([&] {
    scf_two_component_spinor_eigen(rec::test::t_F, rec::test::t_T, rec::test::t_S, rec::test::C4,
                                   rec::test::e4, n);
  });
  const Vec e = test::read_doubles(rec::test::e4, m);
  const Vec Z = test::read_doubles(rec::test::C4, 2 * m * m);

  // G over the functions, alpha then beta: F + T - iA, F + T + iA, and the
  // beta-alpha block -(K + iB); reduced with Y = S^-1/2 for each spin.
  std::vector<cd> G(static_cast<std::size_t>(m) * m);
  const double *A = F.data() + t, *B = F.data() + 2 * t, *K = F.data() + 3 * t;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c) {
      const int i = r % n, j = c % n;
      cd g;
      if (r < n || c >= n)
        g = cd(sym(F, i, j) + sym(T, i, j), (r < n ? -1.0 : 1.0) * anti(A, i, j));
      else
        g = -cd(anti(K, i, j), anti(B, i, j));
      G[r * m + c] = g;
      G[c * m + r] = std::conj(g);
    }
  Vec Sf(static_cast<std::size_t>(n) * n), s, U;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) Sf[i * n + j] = sym(S, i, j);
  test::jacobi_eigen(Sf, n, s, &U);
  Vec Y(static_cast<std::size_t>(n) * n, 0.0);  // Y = U s^-1/2 U^T
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) Y[i * n + j] += U[i + k * n] * U[j + k * n] / std::sqrt(s[k]);
  auto y = [&](int r, int c) { return r / n == c / n ? Y[(r % n) * n + c % n] : 0.0; };
  Vec R(static_cast<std::size_t>(4) * m * m);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < m; ++c) {
      cd h = 0.0;
      for (int p = 0; p < m; ++p)
        for (int q = 0; q < m; ++q) h += y(p, r) * G[p * m + q] * y(q, c);
      R[r * 2 * m + c] = R[(m + r) * 2 * m + m + c] = h.real();
      R[(m + r) * 2 * m + c] = h.imag();
      R[r * 2 * m + m + c] = -h.imag();
    }
  Vec w;
  test::jacobi_eigen(R, 2 * m, w);
  for (int k = 0; k < m; ++k) {
    EXPECT_NEAR(e[k], w[2 * k], 1e-10) << k;
    EXPECT_NEAR(e[k], w[2 * k + 1], 1e-10) << k;
  }
  EXPECT_GT(e[m - 1] - e[0], 1.0);

  // Z^H (S x 1) Z = 1.
  double worst = 0.0;
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b) {
      cd o = 0.0;
      for (int p = 0; p < m; ++p)
        for (int q = 0; q < m; ++q) {
          if (p / n != q / n) continue;
          const cd za(Z[2 * (a * m + p)], Z[2 * (a * m + p) + 1]);
          const cd zb(Z[2 * (b * m + q)], Z[2 * (b * m + q) + 1]);
          o += std::conj(za) * sym(S, p % n, q % n) * zb;
        }
      worst = std::max(worst, std::abs(o - (a == b ? 1.0 : 0.0)));
    }
  EXPECT_LT(worst, 1e-10);
}

} // namespace
}  // namespace two_component_eigen_test
} // namespace talvero
