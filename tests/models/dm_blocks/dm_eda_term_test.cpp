// The Eda term on O, H, O, H: its value against dense products of the atom
// and occupation blocks, and every derivative against central differences
// (coordinates, variables, populations, and the half-weighted variable
// Hessian along column steps); the inner routines at fixed occupation
// blocks against differences of the inner energy.
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_eda_term.hpp"
#include "models/dm_blocks/dm_occ_term_checks.hpp"
#include "models/dm_pair/dm_blocks.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace dm_eda_term_test {

class DmEdaTerm : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 1); }
  // Pair coordinates (11) and three atom variables the term does not read.
  static constexpr int N = 4, P = 11, L = 14;
  const int flags[N] = {1, 0, 1, 0};
  const double h[8] = {0.3, -0.2, 0.5, 0.1, 0.4, 0.05, 0.6, -0.3};
  const std::vector<double> X0 = {0.0, 0.1, -0.05, 1.75, 0.2, 0.1, 0.3, 2.55, 0.4, -0.5, 2.9, 1.6};
  const std::vector<double> W0 = {1.0, 0.95, 0.7, 0.9, 0.2, -0.3, 0.25, 0.1, 0.6, 0.15, 0.3, 0.4, -0.2, 0.1};
  const std::vector<double> G0 = {6.1, 0.8, 5.7, 1.1};
  // (E, gW, phi) at W, G, X.
  std::vector<double> energy(const std::vector<double>& W, const std::vector<double>& G,
                             const std::vector<double>& X) const {
    std::vector<double> out(1 + L + N, 0.0);
    dm_eda_energy(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, G.data(), X.data(), h,
                  flags, N);
    return out;
  }
  std::vector<double> grad(const std::vector<double>& X) const {
    std::vector<double> g(3 * N, 0.0);
    dm_eda_grad(g.data(), W0.data(), G0.data(), X.data(), h, flags, N);
    return g;
  }
};

TEST_F(DmEdaTerm, ValueAndDerivatives) {
  // Value: sum b Tr((D + Y^2 - 2Y + aI)^2) by dense products.
  std::vector<double> Y(22), D(22);
  const double w[N] = {1, 1, 1, 1};
  dm_density_blocks(Y.data(), W0.data(), G0.data(), X0.data(), w, flags, 0.0, N);
  dm_blocks(D.data(), W0.data(), X0.data(), flags, N);
  const std::vector<double> e0 = energy(W0, G0, X0);
  double ref = 0;
  for (int a = 0, at = 0; a < N; at += flags[a] ? 10 : 1, ++a) {
    const int m = flags[a] ? 4 : 1;
    auto el = [&](const std::vector<double>& V, int i, int j) {
      return i >= j ? V[at + i * (i + 1) / 2 + j] : V[at + j * (j + 1) / 2 + i];
    };
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        double yy = 0;
        for (int k = 0; k < m; ++k) yy += el(Y, i, k) * el(Y, k, j);
        const double sij = el(D, i, j) + yy - 2 * el(Y, i, j) + (i == j ? h[2 * a + 1] : 0.0);
        ref += h[2 * a] * sij * sij;
      }
  }
  EXPECT_NEAR(e0[0], ref, 1e-13);
  // Variables and populations.
  std::vector<double> y = W0;
  y.insert(y.end(), G0.begin(), G0.end());
  auto e_of_y = [&](const std::vector<double>& yy) {
    return std::vector<double>{energy(std::vector<double>(yy.begin(), yy.begin() + L),
                                      std::vector<double>(yy.begin() + L, yy.end()), X0)[0]};
  };
  test::mm_expect_close(std::vector<double>(e0.begin() + 1, e0.end()), test::mm_fd_jacobian(e_of_y, y, 1e-3),
                        1e-8, "dE/dW, dE/dG");
  // Coordinates: gradient, Hessian, mixed blocks.
  test::mm_expect_close(
      grad(X0),
      test::mm_fd_jacobian([&](const std::vector<double>& X) { return std::vector<double>{energy(W0, G0, X)[0]}; }, X0, 1e-3),
      1e-8, "dE/dX");
  std::vector<double> H(3 * N * (3 * N + 1) / 2, 0.0), CX(3 * N * L, 0.0), Z(3 * N * N, 0.0);
  dm_eda_hess(H.data(), W0.data(), G0.data(), X0.data(), h, flags, N);
  dm_eda_cross(CX.data(), W0.data(), Z.data(), G0.data(), X0.data(), h, flags, L, N);
  const std::vector<double> Hn = test::mm_fd_jacobian([&](const std::vector<double>& X) { return grad(X); }, X0, 1e-3);
  for (int i = 0; i < 3 * N; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(H[i * (i + 1) / 2 + j], Hn[i + 3 * N * j], 1e-7) << i << " " << j;
  const std::vector<double> M = test::mm_fd_jacobian_rows(
      [&](const std::vector<double>& X) {
        const std::vector<double> e = energy(W0, G0, X);
        return std::vector<double>(e.begin() + 1, e.end());
      },
      X0, 1e-3);
  for (int c = 0; c < 3 * N; ++c) {
    for (int k = 0; k < L; ++k) EXPECT_NEAR(CX[c * L + k], M[c * (L + N) + k], 1e-7) << c << " " << k;
    for (int a = 0; a < N; ++a) EXPECT_NEAR(Z[c * N + a], M[c * (L + N) + L + a], 1e-7) << c << " " << a;
  }
}

TEST_F(DmEdaTerm, HalfTheVariableHessianAlongColumnSteps) {
  const int cols = 3 * N;
  std::vector<double> A(cols * L), O(cols * N), CX(cols * L, 0.0), Z(cols * N, 0.0);
  for (int k = 0; k < cols * L; ++k) A[k] = (k % L) < P ? std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < cols * N; ++k) O[k] = 0.1 * std::cos(0.7 * k);
  dm_eda_coord_hess(CX.data(), A.data(), W0.data(), Z.data(), O.data(), G0.data(), X0.data(), h, flags, L, N, cols);
  for (int c = 0; c < cols; c += 5) {
    const std::vector<double> d = test::mm_fd_jacobian(
        [&](const std::vector<double>& s) {
          std::vector<double> W = W0, G = G0;
          for (int k = 0; k < L; ++k) W[k] += s[0] * A[c * L + k];
          for (int a = 0; a < N; ++a) G[a] += s[0] * O[c * N + a];
          const std::vector<double> e = energy(W, G, X0);
          return std::vector<double>(e.begin() + 1, e.end());
        },
        {0.0}, 1e-3);
    for (int k = 0; k < L; ++k) EXPECT_NEAR(CX[c * L + k], 0.5 * d[k], 1e-8) << c << " " << k;
    for (int a = 0; a < N; ++a) EXPECT_NEAR(Z[c * N + a], 0.5 * d[L + a], 1e-8) << c << " " << a;
  }
}

// The inner routines hold the occupation blocks Y fixed, so they are
// checked at blocks Y that are no occupation blocks at all, by differences
// of dm_eda_energy_inner over W, Y and X: the first derivatives wY and gW,
// the Cartesian gradient and Hessian, the coordinate derivatives of gW and
// wY, and their derivatives along joint steps of W and Y.
TEST_F(DmEdaTerm, InnerRoutinesAtFixedBlocksMatchDifferences) {
  const int lb = 22, nc = 3 * N;
  std::vector<double> Y0(lb);
  const double w[N] = {1, 1, 1, 1};
  dm_density_blocks(Y0.data(), W0.data(), G0.data(), X0.data(), w, flags, 0.0, N);
  for (int k = 0; k < lb; ++k) Y0[k] += 0.1 * std::sin(1.1 * k + 0.4);
  // (E, gW, wY) at (W, Y, X).
  auto inner = [&](const std::vector<double>& W, const std::vector<double>& Y,
                   const std::vector<double>& X) {
    std::vector<double> out(1 + L + lb, 0.0);
    dm_eda_energy_inner(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, Y.data(),
                        X.data(), h, flags, N);
    return out;
  };
  auto part = [](const std::vector<double>& v, int from, int count) {
    return std::vector<double>(v.begin() + from, v.begin() + from + count);
  };
  const std::vector<double> e0 = inner(W0, Y0, X0);
  // A packed off-diagonal entry stands for both positions: twice wY.
  auto twice_offdiag = [&](std::vector<double> v) {
    for (int a = 0, o = 0; a < N; o += flags[a] ? 10 : 1, ++a)
      for (int k = 0; flags[a] && k < 10; ++k)
        if (k != 0 && k != 2 && k != 5 && k != 9) v[o + k] *= 2;
    return v;
  };
  test::mm_expect_close(twice_offdiag(part(e0, 1 + L, lb)),
                        test::mm_fd_jacobian([&](const std::vector<double>& Y) { return part(inner(W0, Y, X0), 0, 1); }, Y0, 1e-3),
                        1e-8, "wY");
  test::mm_expect_close(part(e0, 1, L),
                        test::mm_fd_jacobian([&](const std::vector<double>& W) { return part(inner(W, Y0, X0), 0, 1); }, W0, 1e-3),
                        1e-8, "gW");
  std::vector<double> wY(lb, 0.0);
  dm_eda_grad_inner(W0.data(), wY.data(), Y0.data(), X0.data(), h, flags, N);
  EXPECT_EQ(wY, part(e0, 1 + L, lb));
  auto grad2 = [&](const std::vector<double>& X) {
    std::vector<double> g(nc, 0.0);
    dm_eda_grad_inner2(g.data(), W0.data(), Y0.data(), X.data(), h, flags, N);
    return g;
  };
  test::mm_expect_close(grad2(X0),
                        test::mm_fd_jacobian([&](const std::vector<double>& X) { return part(inner(W0, Y0, X), 0, 1); }, X0, 1e-3),
                        1e-8, "dE/dX");
  std::vector<double> H(nc * (nc + 1) / 2, 0.0);
  dm_eda_hess_inner(H.data(), W0.data(), Y0.data(), X0.data(), h, flags, N);
  const std::vector<double> Hn = test::mm_fd_jacobian(grad2, X0, 1e-3);
  for (int i = 0; i < nc; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(H[i * (i + 1) / 2 + j], Hn[i + nc * j], 1e-7) << i << " " << j;
  // Coordinate derivatives of gW and wY.
  std::vector<double> CX(nc * L, 0.0), wYc(nc * lb, 0.0), wYc2(nc * lb, 0.0);
  dm_eda_cross_inner(CX.data(), W0.data(), wYc.data(), Y0.data(), X0.data(), h, flags, L, N);
  dm_eda_cross_inner(nullptr, W0.data(), wYc2.data(), Y0.data(), X0.data(), h, flags, 0, N);
  EXPECT_EQ(wYc, wYc2);
  const std::vector<double> M = test::mm_fd_jacobian_rows(
      [&](const std::vector<double>& X) { return part(inner(W0, Y0, X), 1, L + lb); }, X0, 1e-3);
  for (int c = 0; c < nc; ++c) {
    for (int k = 0; k < L; ++k) EXPECT_NEAR(CX[c * L + k], M[c * (L + lb) + k], 1e-7) << c << " " << k;
    for (int k = 0; k < lb; ++k)
      EXPECT_NEAR(wYc[c * lb + k], M[c * (L + lb) + L + k], 1e-7) << c << " " << k;
  }
  // Joint steps (A[c] on W, B[c] on Y); without A only Y moves.
  const int n = 3;
  std::vector<double> A(n * L, 0.0), B(n * lb);
  for (int k = 0; k < n * L; ++k) A[k] = (k % L) < P ? std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < n * lb; ++k) B[k] = 0.2 * std::cos(0.9 * k + 0.2);
  for (const bool with_a : {true, false}) {
    std::vector<double> CXs(n * L, 0.0), wYs(n * lb, 0.0);
    if (with_a)
      dm_eda_coord_hess_inner2(CXs.data(), A.data(), W0.data(), wYs.data(), B.data(), Y0.data(),
                               X0.data(), h, flags, L, N, n);
    else
      dm_eda_coord_hess_inner(CXs.data(), W0.data(), wYs.data(), B.data(), Y0.data(), X0.data(), h,
                              flags, L, N, n);
    for (int c = 0; c < n; ++c) {
      const std::vector<double> d = test::mm_fd_jacobian(
          [&](const std::vector<double>& t) {
            std::vector<double> W = W0, Y = Y0;
            for (int k = 0; with_a && k < L; ++k) W[k] += t[0] * A[c * L + k];
            for (int k = 0; k < lb; ++k) Y[k] += t[0] * B[c * lb + k];
            return part(inner(W, Y, X0), 1, L + lb);
          },
          {0.0}, 1e-3);
      for (int k = 0; k < L; ++k) EXPECT_NEAR(CXs[c * L + k], d[k], 1e-7) << with_a << c << " " << k;
      for (int k = 0; k < lb; ++k) EXPECT_NEAR(wYs[c * lb + k], d[L + k], 1e-7) << with_a << c << " " << k;
    }
  }
}

TEST_F(DmEdaTerm, DeveloperChecksAtTheirStepSquared) {
  const int cols = 3 * N;
  std::vector<double> A(cols * L), O(cols * N);
  for (int k = 0; k < cols * L; ++k) A[k] = (k % L) < P ? std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < cols * N; ++k) O[k] = 0.1 * std::cos(0.7 * k);
  double w[2];
  const std::string out = test::capture_stdout([&] {
    w[0] = dm_test_eda(W0.data(), G0.data(), X0.data(), h, flags, L, N);
    w[1] = dm_test_eda_coord_hess(A.data(), W0.data(), O.data(), G0.data(), X0.data(), h, flags, L, N);
  });
  // Step 2^-12: its square is 6.0e-8.
  EXPECT_LT(w[0], 1e-6) << w[0];
  EXPECT_LT(w[1], 1e-6) << w[1];
  EXPECT_NE(out.find("h: max="), std::string::npos);
}

// Every value of the lines "<prefix>max=<v>" of a check's output, in order.
std::vector<double> printed_maxima(const std::string& out, const std::string& prefix) {
  std::vector<double> v;
  const std::string key = prefix + "max=";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + key.size()))
    if (at == 0 || out[at - 1] == '\n') v.push_back(std::strtod(out.c_str() + at + key.size(), nullptr));
  return v;
}

std::size_t line_count(const std::string& out, const std::string& start) {
  std::size_t n = 0;
  for (std::size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1))
    n += at == 0 || out[at - 1] == '\n';
  return n;
}

// The checks of the inner routines on the fixture: the expected lines per
// coordinate or step, each printed deviation within the size of the step
// squared (2^-24 = 6.0e-8, times the third derivatives) yet nonzero (so a
// difference was really taken), and the returned value their largest.
TEST_F(DmEdaTerm, InnerDeveloperChecksAtTheirStepSquared) {
  const int lb = 22, nc = 3 * N, n = 3;
  std::vector<double> Y0(lb);
  const double w1[N] = {1, 1, 1, 1};
  dm_density_blocks(Y0.data(), W0.data(), G0.data(), X0.data(), w1, flags, 0.0, N);
  for (int k = 0; k < lb; ++k) Y0[k] += 0.1 * std::sin(1.1 * k + 0.4);
  std::vector<double> A(n * L, 0.0), B(n * lb);
  for (int k = 0; k < n * L; ++k) A[k] = (k % L) < P ? 0.5 * std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < n * lb; ++k) B[k] = 0.2 * std::cos(0.9 * k + 0.2);
  struct Case {
    const char* name;
    std::function<double()> run;
    std::vector<std::pair<std::string, std::size_t>> lines; // prefix of a "max=" line, count
  };
  const std::vector<Case> cases = {
      {"grad", [&] { return dm_test_eda_grad(W0.data(), Y0.data(), X0.data(), h, flags, L, N); },
       {{"", 3 * nc}}},
      {"dir", [&] { return dm_test_eda_dir(A.data(), W0.data(), B.data(), Y0.data(), X0.data(), h, flags, L, N, n); },
       {{"dx: ", n}, {"u: ", n}, {"y: ", n}}},
      {"dir, Y only", [&] { return dm_test_eda_dir(nullptr, W0.data(), B.data(), Y0.data(), X0.data(), h, flags, L, N, n); },
       {{"dx: ", n}, {"u: ", n}, {"y: ", n}}},
      {"inner", [&] { return dm_test_eda_inner(W0.data(), G0.data(), X0.data(), h, flags, N); },
       {{"dx: ", nc}, {"ux: ", nc}}},
  };
  for (const Case& t : cases) {
    double worst = -1;
    const std::string out = test::capture_stdout([&] { worst = t.run(); });
    double seen = 0;
    for (const auto& [prefix, count] : t.lines) {
      const std::vector<double> m = printed_maxima(out, prefix);
      EXPECT_EQ(m.size(), count) << t.name << " '" << prefix << "max='";
      for (const double v : m) {
        EXPECT_LT(v, 1e-6) << t.name << " " << prefix;
        seen = std::max(seen, v);
      }
    }
    EXPECT_LT(worst, 1e-6) << t.name;
    EXPECT_GT(worst, 1e-13) << t.name;
    EXPECT_GE(worst, 0.5 * seen) << t.name;
  }
  // The deviations are the truncation error of the differences, cubic in
  // the step: halving the steps of W and Y divides them by about 8.
  std::vector<double> Ah = A, Bh = B;
  for (double& v : Ah) v *= 0.5;
  for (double& v : Bh) v *= 0.5;
  double wd[2];
  test::capture_stdout([&] {
    wd[0] = dm_test_eda_dir(A.data(), W0.data(), B.data(), Y0.data(), X0.data(), h, flags, L, N, n);
    wd[1] = dm_test_eda_dir(Ah.data(), W0.data(), Bh.data(), Y0.data(), X0.data(), h, flags, L, N, n);
  });
  EXPECT_GT(wd[0], 5 * wd[1]) << wd[0] << " " << wd[1];
  EXPECT_LT(wd[0], 11 * wd[1]) << wd[0] << " " << wd[1];
  // The gradient lines carry dm_eda_grad_inner2 and its deviation from the
  // energy differences; the dY/dX lines of the inner check are numbered.
  std::vector<double> g(nc, 0.0);
  dm_eda_grad_inner2(g.data(), W0.data(), Y0.data(), X0.data(), h, flags, N);
  const std::string out = test::capture_stdout(
      [&] { dm_test_eda_grad(W0.data(), Y0.data(), X0.data(), h, flags, L, N); });
  EXPECT_EQ(line_count(out, "g("), static_cast<std::size_t>(nc));
  for (int c = 0; c < nc; ++c) {
    char head[32];
    std::snprintf(head, sizeof head, "g(%3d) = ", c + 1);
    const std::size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    char* end = nullptr;
    const double value = std::strtod(out.c_str() + at + std::string(head).size(), &end);
    EXPECT_NEAR(value, g[c], 1e-9) << c;
    EXPECT_LT(std::fabs(std::strtod(end + 2, nullptr)), 1e-6) << c;
  }
  const std::string inner = "\n" + test::capture_stdout(
      [&] { dm_test_eda_inner(W0.data(), G0.data(), X0.data(), h, flags, N); });
  for (int c = 0; c < nc; ++c) {
    char head[32];
    std::snprintf(head, sizeof head, "\n %3d: max=", c + 1);
    const std::size_t at = inner.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_LT(std::strtod(inner.c_str() + at + std::string(head).size(), nullptr), 1e-6) << c;
  }
}

} // namespace dm_eda_term_test
} // namespace talvero
