// The Eb term of the pair coordinates on four atoms with two p-atoms (one
// pair with both switch channels and a pi vector): Cartesian gradient,
// Hessian and mixed block against central differences of the energy, the
// gradient and the variable gradient; the response columns against
// differences of the variable gradient along them; closed forms of Q.
#include "models/dm_blocks/dm_eb_term.hpp"
#include "models/dm/dm_params.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace dm_eb_term_test {

class DmEbTerm : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void SetUp() override {
    std::FILE* f = test::text_file(test::kDmWaterRecord);
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    ASSERT_NE(r, nullptr);
    for (int a = 0; a < N; ++a) {
      types[a] = dm_type_index(r, Z[a]);
      flags[a] = r->type[types[a]].has_p;
    }
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  dmdata_rec* r = nullptr;
  static constexpr int N = 4;
  // O, H, O, H: flags (1, 0, 1, 0); Na = 2 angles, then pairs (1,0), (2,0)
  // with its pi vector, (2,1), (3,0), (3,1), (3,2): L = 2 + 9.
  const int Z[N] = {8, 1, 8, 1};
  int types[N], flags[N];
  static constexpr int L = 11;
  const std::vector<double> X0 = {0.0, 0.1, -0.05, 1.75, 0.2, 0.1, 0.3, 2.55, 0.4,
                                  -0.5, 2.9, 1.6};
  const std::vector<double> W0 = {0.7, 1.1, 0.45, 0.6, 0.3, -0.2, 0.25, 0.15, 0.5, 0.35, 0.4};
  double energy(const std::vector<double>& X, const std::vector<double>& W) const {
    double E = 0;
    dm_eb_energy(&E, nullptr, W.data(), X.data(), flags, types, r, N);
    return E;
  }
};

TEST_F(DmEbTerm, CartesianAndMixedDerivatives) {
  auto e_of_x = [&](const std::vector<double>& X) { return std::vector<double>{energy(X, W0)}; };
  auto g_of_x = [&](const std::vector<double>& X) {
    std::vector<double> g(3 * N, 0.0);
    dm_eb_grad(g.data(), W0.data(), X.data(), flags, types, r, N);
    return g;
  };
  auto gw_of_x = [&](const std::vector<double>& X) {
    std::vector<double> gw(L, 0.0);
    double E = 0;
    dm_eb_energy(&E, gw.data(), W0.data(), X.data(), flags, types, r, N);
    return gw;
  };
  auto e_of_w = [&](const std::vector<double>& W) { return std::vector<double>{energy(X0, W)}; };
  const std::vector<double> G = g_of_x(X0);
  test::mm_expect_close(G, test::mm_fd_jacobian(e_of_x, X0), 1e-9, "gradient");
  test::mm_expect_close(gw_of_x(X0), test::mm_fd_jacobian(e_of_w, W0), 1e-9, "variable gradient");
  // The atoms' forces sum to zero.
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(G[m] + G[3 + m] + G[6 + m] + G[9 + m], 0.0, 1e-14);
  std::vector<double> H(3 * N * (3 * N + 1) / 2, 0.0), CX(3 * N * L, 0.0);
  dm_eb_hess_plain(H.data(), CX.data(), W0.data(), X0.data(), flags, types, r, L, N);
  const std::vector<double> Hn = test::mm_fd_jacobian(g_of_x, X0),
                            Cn = test::mm_fd_jacobian_rows(gw_of_x, X0);
  for (int a = 0; a < 3 * N; ++a)
    for (int b = 0; b <= a; ++b)
      EXPECT_NEAR(H[a * (a + 1) / 2 + b], Hn[a + 3 * N * b], 1e-8) << a << " " << b;
  test::mm_expect_close(CX, Cn, 1e-8, "mixed block");
  // The developer check: deviations of the order of its step squared.
  double worst = 0;
  const std::string out =
      test::capture_stdout([&] { worst = dm_test_eb(W0.data(), X0.data(), flags, types, r, L, N); });
  EXPECT_LT(worst, 1e-7);
  EXPECT_NE(out.find("g(  1) ="), std::string::npos);
  // The angles take no part.
  for (int c = 0; c < 3 * N; ++c) EXPECT_EQ(CX[c * L] + CX[c * L + 1], 0.0);
}

TEST_F(DmEbTerm, ResponseColumnsAddHalfTheVariableHessian) {
  std::vector<double> A(3 * N * L);
  for (std::size_t k = 0; k < A.size(); ++k) A[k] = std::sin(0.37 * k + 0.2);
  std::vector<double> H(3 * N * (3 * N + 1) / 2, 0.0), C0(3 * N * L, 0.0), C1(3 * N * L, 0.0);
  dm_eb_hess_plain(H.data(), C0.data(), W0.data(), X0.data(), flags, types, r, L, N);
  dm_eb_hess(H.data(), C1.data(), W0.data(), A.data(), X0.data(), flags, types, r, L, N);
  auto gw_of_w = [&](const std::vector<double>& W) {
    std::vector<double> gw(L, 0.0);
    double E = 0;
    dm_eb_energy(&E, gw.data(), W.data(), X0.data(), flags, types, r, N);
    return gw;
  };
  const std::vector<double> Hw = test::mm_fd_jacobian(gw_of_w, W0);
  for (int c = 0; c < 3 * N; ++c)
    for (int i = 0; i < L; ++i) {
      double half = 0;
      for (int k = 0; k < L; ++k) half += 0.5 * Hw[i + L * k] * A[c * L + k];
      EXPECT_NEAR(C1[c * L + i] - C0[c * L + i], half, 1e-9) << c << " " << i;
    }
}

TEST_F(DmEbTerm, PiVectorAlongAndAcrossTheBond) {
  // Two O atoms on the z axis at the centres of both channels: f1 = c1 / 2,
  // f2 = c2 / 2 ("eb 8 8": c = 0.02, 0.015; centres 2.6, 2.4 apart).
  const int t2[2] = {types[0], types[0]}, f2[2] = {1, 1};
  for (const double d : {2.6, 2.4}) {
    const double X[6] = {0, 0, 0, 0, 0, d};
    const double s1 = 0.02 / (1 + std::exp(1.3 * (d - 2.6))),
                 s2 = 0.015 / (1 + std::exp(1.1 * (d - 2.4)));
    // p along the bond (z first): Q = 2 |p|^2; across: Q = |p|^2.
    const double along[6] = {0, 0, 0.8, 0.5, 0, 0}, across[6] = {0, 0, 0.8, 0, 0.3, -0.4};
    double E = 0;
    dm_eb_energy(&E, nullptr, along, X, f2, t2, r, 2);
    EXPECT_NEAR(E, s1 * 0.64 + s2 * 2 * 0.25, 1e-15);
    E = 0;
    dm_eb_energy(&E, nullptr, across, X, f2, t2, r, 2);
    EXPECT_NEAR(E, s1 * 0.64 + s2 * 0.25, 1e-15);
  }
  // One atom: nothing.
  double E = 0, g[3] = {};
  dm_eb_energy(&E, nullptr, W0.data(), X0.data(), flags, types, r, 1);
  dm_eb_grad(g, W0.data(), X0.data(), flags, types, r, 1);
  EXPECT_EQ(E, 0.0);
  EXPECT_EQ(g[0] + g[1] + g[2], 0.0);
}

} // namespace dm_eb_term_test
} // namespace talvero
