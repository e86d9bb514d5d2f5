// The trace functional E(C) = Tr((C^T B C)^-1 C^T A C) on a small random
// system: its two energies agree, are invariant under C -> C G, and for a
// square C equal Tr(B^-1 A) by Gauss-Jordan elimination; the half gradient
// and half Hessian product against central differences; the expansion
// about a B-orthonormal C against them; the derivative check's own
// finite-difference lines; the atom-block truncated orbitals against the
// variational bound of a slow Jacobi reference.
#include "selfcheck/trace_functional_checks.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace trace_functional_checks_test {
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

// The numbers after the last occurrence of the line `label`, one line.
std::vector<double> last_row(const std::string& out, const std::string& label) {
  std::vector<double> v;
  const std::size_t at = out.rfind("\n" + label + "\n");
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size() + 2));
  std::string line;
  std::getline(in, line);
  std::istringstream row(line);
  for (double x; row >> x;) v.push_back(x);
  return v;
}

TEST(TraceFunctional, AtomBlockOrbitalsMinimiseOverTheKeptCoefficients) {
  // Two atoms of two functions; the x dipole separates them. Weak coupling
  // localises the two lowest orbitals, so their small tails are dropped and
  // E rises above the lowest two eigenvalues; strong coupling keeps every
  // coefficient, and the span (and E) stays that of the lowest two.
  const int m = 4, n = 2, mp = m * (m + 1) / 2;
  for (const double coupling : {0.05, 2.0}) {
    test::init_runtime(16, 16);
    Mat F(mp, 0.0), S(mp, 0.0), dip(3 * mp, 0.0);
    const double diag[4] = {-1.0, 0.5, -0.8, 0.7};
    const Mat noise = test::random_vec(mp, 31u);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) {
        const bool same = (i < 2) == (j < 2);
        const double r = noise[i * (i + 1) / 2 + j];
        F[i * (i + 1) / 2 + j] = i == j ? diag[i] : (same ? 0.1 : coupling) * (1 + 0.3 * r);
        S[i * (i + 1) / 2 + j] = i == j ? 1.0 : 0.05 * noise[i * (i + 1) / 2 + j];
      }
    for (int i = 2; i < m; ++i) dip[i * (i + 1) / 2 + i] = 3.0;
    test::write_doubles(rec::test::F1, F);
    test::write_doubles(rec::test::F2, S);
    test::write_doubles(rec::test::F3, dip);
    test::write_ints(rec::test::Ig, {0, 2, 4});
    double e = 0;
    const std::string out = test::capture_stdout([&] {
      e = test_atom_block_orbital_check(rec::test::F1, rec::test::F2, rec::test::F3, rec::test::Ig,
                                        2, n);
    });
    // The lowest two of F c = S c e by a slow Jacobi reference of
    // S^-1/2 F S^-1/2.
    std::vector<double> Sd(m * m), Fd(m * m), ws, Vs;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        const int hi = std::max(i, j), lo = std::min(i, j);
        Sd[i * m + j] = S[hi * (hi + 1) / 2 + lo];
        Fd[i * m + j] = F[hi * (hi + 1) / 2 + lo];
      }
    test::jacobi_eigen(Sd, m, ws, &Vs);
    std::vector<double> X(m * m, 0.0), T(m * m, 0.0), wf;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k)
          X[i + j * m] += Vs[i + k * m] * Vs[j + k * m] / std::sqrt(ws[k]);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k)
          for (int l = 0; l < m; ++l) T[i + j * m] += X[k + i * m] * Fd[k + l * m] * X[l + j * m];
    test::jacobi_eigen(T, m, wf);
    const double lowest = wf[0] + wf[1];
    // The final E is the sum of the reduced eigenvalues, bounded below by
    // the lowest two and above by the truncated start.
    const std::vector<double> eo = last_row(out, "eo:");
    ASSERT_EQ(eo.size(), 2u) << out;
    EXPECT_NEAR(e, eo[0] + eo[1], 1e-7) << out;
    const std::size_t first_e = out.find("\nE=");
    ASSERT_NE(first_e, std::string::npos) << out;
    EXPECT_NEAR(std::stod(out.substr(first_e + 3)), lowest, 1e-9) << out;
    const std::size_t start = out.find("\nE=", first_e + 1);
    ASSERT_NE(start, std::string::npos) << out;
    const double truncated = std::stod(out.substr(start + 3));
    EXPECT_GE(e, lowest - 1e-10) << out;
    EXPECT_LE(e, truncated + 1e-10) << out;
    // Weights (2 blocks x 2 orbitals): a weight not above 0.1 drops the
    // block's coefficients; with none dropped the span stays.
    const std::size_t at = out.find("\nsro:\n");
    ASSERT_NE(at, std::string::npos) << out;
    std::istringstream in(out.substr(at + 6));
    int dropped = 0;
    for (int k = 0; k < 4; ++k) {
      double w;
      in >> w;
      dropped += w <= 0.1 ? 1 : 0;
    }
    EXPECT_EQ(dropped, coupling < 0.1 ? 2 : 0) << out;
    if (dropped > 0) {
      EXPECT_GT(e, lowest + 1e-6) << out;
    } else {
      EXPECT_NEAR(e, lowest, 1e-9) << out;
    }
  }
}

} // namespace
}  // namespace trace_functional_checks_test
} // namespace talvero
