// The trace functional E(C) = Tr((C^T B C)^-1 C^T A C) on a small random
// system: its two energies agree, are invariant under C -> C G, and for a
// square C equal Tr(B^-1 A) by Gauss-Jordan elimination; the half gradient
// and half Hessian product against central differences; the expansion
// about a B-orthonormal C against them; the derivative check's own
// finite-difference lines.
#include "selfcheck/trace_functional_checks.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace {

using Mat = std::vector<double>;

constexpr int kT = 4;

// Packed symmetric A (random) and B = I + a small random symmetric part.
struct System {
  Mat A, B;
  System() {
    const int tp = kT * (kT + 1) / 2;
    A = test::random_vec(tp, 3u);
    B = test::random_vec(tp, 5u);
    for (double& x : B) x *= 0.2;
    for (int i = 0; i < kT; ++i) B[i * (i + 1) / 2 + i] += 1.0;
  }
  TraceFunctional f(int n) const { return {A.data(), B.data(), n, kT}; }
  double b(int i, int j) const { return i >= j ? B[i * (i + 1) / 2 + j] : B[j * (j + 1) / 2 + i]; }
  double a(int i, int j) const { return i >= j ? A[i * (i + 1) / 2 + j] : A[j * (j + 1) / 2 + i]; }
};

// Tr(B^-1 A) by Gauss-Jordan elimination of [B | A].
double trace_binv_a(const System& s) {
  std::vector<std::vector<double>> m(kT, std::vector<double>(2 * kT));
  for (int i = 0; i < kT; ++i)
    for (int j = 0; j < kT; ++j) {
      m[i][j] = s.b(i, j);
      m[i][kT + j] = s.a(i, j);
    }
  for (int c = 0; c < kT; ++c) {
    for (int r = 0; r < kT; ++r) {
      if (r == c) continue;
      const double q = m[r][c] / m[c][c];
      for (int k = 0; k < 2 * kT; ++k) m[r][k] -= q * m[c][k];
    }
  }
  double tr = 0;
  for (int i = 0; i < kT; ++i) tr += m[i][kT + i] / m[i][i];
  return tr;
}

// C orthonormalised in the metric B by Gram-Schmidt (columns of length kT).
Mat b_orthonormal(const System& s, Mat C, int n) {
  auto dot = [&](const double* x, const double* y) {
    double v = 0;
    for (int i = 0; i < kT; ++i)
      for (int j = 0; j < kT; ++j) v += x[i] * s.b(i, j) * y[j];
    return v;
  };
  for (int k = 0; k < n; ++k) {
    double* c = C.data() + k * kT;
    for (int p = 0; p < k; ++p) {
      const double* q = C.data() + p * kT;
      const double w = dot(q, c);
      for (int i = 0; i < kT; ++i) c[i] -= w * q[i];
    }
    const double norm = std::sqrt(dot(c, c));
    for (int i = 0; i < kT; ++i) c[i] /= norm;
  }
  return C;
}

TEST(TraceFunctional, EnergiesAgreeAndAreInvariantUnderMixing) {
  test::init_runtime(16, 16);
  const System s;
  for (const int n : {1, 2, kT}) {
    const Mat C = test::random_vec(kT * n, 7u);
    const double e = test_trace_energy(s.f(n), C.data());
    EXPECT_NEAR(test_trace_energy_jacobi(s.f(n), C.data()), e, 1e-12) << n;
    // C G for an invertible G mixes the orbitals: the span, and E, stay.
    Mat G = test::random_vec(n * n, 9u), CG(kT * n, 0.0);
    for (int k = 0; k < n; ++k) G[k + k * n] += 2.0;
    for (int i = 0; i < kT; ++i)
      for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k) CG[i + j * kT] += C[i + k * kT] * G[k + j * n];
    EXPECT_NEAR(test_trace_energy(s.f(n), CG.data()), e, 1e-11) << n;
    if (n == kT) {
      EXPECT_NEAR(e, trace_binv_a(s), 1e-11);
    }
  }
}

TEST(TraceFunctional, GradientAndHessianProductAgainstCentralDifferences) {
  test::init_runtime(16, 16);
  const System s;
  const int n = 2, N = kT * n;
  const TraceFunctional f = s.f(n);
  Mat C = test::random_vec(N, 13u);
  const Mat X = test::random_vec(N, 17u);
  Mat G(N), dG(N), Gp(N), Gm(N);
  const double e = test_trace_energy_gradient(f, C.data(), G.data());
  EXPECT_NEAR(e, test_trace_energy(f, C.data()), 1e-12);
  test_trace_hessian_product(f, C.data(), X.data(), dG.data());
  const double h = 1e-4;
  for (int i = 0; i < N; ++i) {
    const double c = C[i];
    C[i] = c + h;
    const double ep = test_trace_energy(f, C.data());
    C[i] = c - h;
    const double em = test_trace_energy(f, C.data());
    C[i] = c;
    EXPECT_NEAR(2 * G[i], (ep - em) / (2 * h), 1e-7) << i;  // G is half the gradient
  }
  Mat Cp = C, Cm = C;
  for (int i = 0; i < N; ++i) {
    Cp[i] += h * X[i];
    Cm[i] -= h * X[i];
  }
  test_trace_energy_gradient(f, Cp.data(), Gp.data());
  test_trace_energy_gradient(f, Cm.data(), Gm.data());
  for (int i = 0; i < N; ++i) EXPECT_NEAR(dG[i], (Gp[i] - Gm[i]) / (2 * h), 1e-7) << i;
}

TEST(TraceFunctional, ExpansionAboutAnOrthonormalSetIsGradientPlusHessian) {
  test::init_runtime(16, 16);
  const System s;
  const int n = 2, N = kT * n;
  const TraceFunctional f = s.f(n);
  const Mat C = b_orthonormal(s, test::random_vec(N, 19u), n);
  const Mat X = test::random_vec(N, 23u), zero(N, 0.0);
  Mat G(N), dG(N), E0(N), EX(N);
  test_trace_energy_gradient(f, C.data(), G.data());
  test_trace_hessian_product(f, C.data(), X.data(), dG.data());
  test_trace_gradient_orthonormal(f, C.data(), zero.data(), E0.data());
  test_trace_gradient_orthonormal(f, C.data(), X.data(), EX.data());
  for (int i = 0; i < N; ++i) {
    EXPECT_NEAR(E0[i], 2 * G[i], 1e-12) << i;
    EXPECT_NEAR(EX[i] - E0[i], 2 * dG[i], 1e-11) << i;
  }
}

TEST(TraceFunctional, DerivativeCheckOfAnOrthonormalSet) {
  test::init_runtime(16, 16);
  const System s;
  const int n = 2, N = kT * n;
  test::write_doubles(rec::test::A, s.A);
  test::write_doubles(rec::test::B, s.B);
  test::write_doubles(rec::test::c, b_orthonormal(s, test::random_vec(N, 29u), n));
  double rmax = 1;
  const std::string out = test::capture_stdout(
      [&] { rmax = test_trace_derivative_check(rec::test::A, rec::test::B, rec::test::c, n, kT); });
  EXPECT_LT(rmax, 1e-5) << out;
  // The two "Gno:" blocks (finite differences, then the expansion) agree.
  std::vector<double> g[2];
  std::size_t at = 0;
  for (auto& v : g) {
    at = out.find("Gno:\n", at);
    ASSERT_NE(at, std::string::npos) << out;
    at += 5;
    std::istringstream in(out.substr(at));
    for (int k = 0; k < N; ++k) {
      double x;
      in >> x;
      v.push_back(x);
    }
  }
  for (int k = 0; k < N; ++k) EXPECT_NEAR(g[0][k], g[1][k], 5e-8) << k;
  EXPECT_NE(out.find("hmax="), std::string::npos);
  EXPECT_NE(out.find("\nrmax="), std::string::npos);
}

} // namespace
} // namespace talvero
