// Four-by-four block kernels against central differences: the forms'
// gradients and Hessians in the trace-free parameters, the sensitivities of
// the stationary block T(S, v) (rebuilt by the block solver at every
// displaced S and v), the adjoint first derivatives of E = <G, T> by three
// routes and their second derivatives.
#include "models/dm/dm_sp_blocks.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_t4_kernels.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace dm_t4_kernels_test {

constexpr int kDiag[4] = {0, 2, 5, 9};
bool diagonal(int k) { return k == 0 || k == 2 || k == 5 || k == 9; }
double sym_at(const double* M, int i, int j) {
  return i >= j ? M[i * (i + 1) / 2 + j] : M[j * (j + 1) / 2 + i];
}

// S = M M^T + 0.1 I: positive definite, distinct eigenvalues.
std::vector<double> positive_block() {
  const double M[4][4] = {{0.9, 0.1, -0.3, 0.2},
                          {0.2, 0.7, 0.4, -0.1},
                          {-0.4, 0.3, 0.8, 0.5},
                          {0.1, -0.2, 0.3, 0.6}};
  std::vector<double> S(10);
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = i == j ? 0.1 : 0.0;
      for (int k = 0; k < 4; ++k) s += M[i][k] * M[j][k];
      S[at] = s;
    }
  return S;
}
const std::vector<double> kS = positive_block();
const double kV = 0.7;
const double kG[10] = {0.3, -0.2, 0.5, 0.1, 0.4, -0.6, 0.25, -0.15, 0.35, 0.2};
const std::vector<double> kP = {0.1, -0.2, 0.3, 0.05, 0.4, -0.1, 0.2, 0.15, -0.3};
const double kR9[9] = {0.2, 0.1, -0.3, 0.4, -0.1, 0.25, -0.2, 0.3, 0.15};

// T(S, v) from y = (10 packed entries of S, v).
std::vector<double> stationary(const std::vector<double>& y) {
  std::vector<double> T(10);
  dm_block_density(T.data(), y.data(), y[10], 0);
  return T;
}
std::vector<double> variables() {
  std::vector<double> y = kS;
  y.push_back(kV);
  return y;
}

TEST(DmT4Kernels, FormsAgainstDifferences) {
  auto f1 = [](const std::vector<double>& p) {
    double v;
    dm_t4_form1(&v, nullptr, p.data(), kS.data(), kV);
    return std::vector<double>{v};
  };
  auto g1 = [](const std::vector<double>& p) {
    std::vector<double> g(9);
    dm_t4_form1(nullptr, g.data(), p.data(), kS.data(), kV);
    return g;
  };
  auto g2 = [](const std::vector<double>& p) {
    std::vector<double> g(9);
    dm_t4_form2(nullptr, g.data(), kR9, p.data(), kS.data(), kV);
    return g;
  };
  const std::vector<double> dg1 = test::mm_fd_jacobian(f1, kP), H1 = test::mm_fd_jacobian(g1, kP),
                            H2 = test::mm_fd_jacobian(g2, kP);
  test::mm_expect_close(g1(kP), dg1, 1e-9, "form1 gradient");
  // form2 is the derivative of form1 along R; its gradient the Hessian of
  // form1 applied to R.
  double v2, dir = 0;
  dm_t4_form2(&v2, nullptr, kR9, kP.data(), kS.data(), kV);
  for (int k = 0; k < 9; ++k) dir += dg1[k] * kR9[k];
  EXPECT_NEAR(v2, dir, 1e-9);
  std::vector<double> hr(9, 0.0);
  for (int i = 0; i < 9; ++i)
    for (int k = 0; k < 9; ++k) hr[i] += H1[i + 9 * k] * kR9[k];
  test::mm_expect_close(g2(kP), hr, 1e-8, "form2 gradient");
  // Hessian of f = form1 / 2 at p, and of form2 by dm_t4_hess6 at T.
  double h1[45], h6[45];
  std::vector<double> Tp(10);
  for (int k = 0; k < 9; ++k) Tp[k + 1] = kP[k];
  Tp[0] = kV - (kP[1] + kP[4] + kP[8]);
  dm_t4_hess1(h1, Tp.data(), kS.data());
  dm_t4_hess6(h6, kR9, Tp.data());
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j) {
      EXPECT_NEAR(2 * h1[i * (i + 1) / 2 + j], H1[i + 9 * j], 1e-8) << i << j;
      EXPECT_NEAR(h6[i * (i + 1) / 2 + j], H2[i + 9 * j], 1e-8) << i << j;
    }
}

// The form of dm_t4_form2 along the trace v and the entries of S: its v
// derivatives against dm_t4_form4/5 (4 times), dm_t4_form6 and
// dm_t4_hess3, the S derivatives of its gradient against dm_t4_hess5 and
// the mixed v-S derivative against dm_t4_first_row_grad; the v derivative of
// the gradient of f against dm_t4_grad_pair and dm_t4_form3.
TEST(DmT4Kernels, FormsAlongTheTraceAndTheEntries) {
  // y = (S entries, v) at the parameters kP.
  auto form2 = [](const std::vector<double>& y) {
    std::vector<double> out(10);
    dm_t4_form2(out.data(), out.data() + 1, kR9, kP.data(), y.data(), y[10]);
    return out;
  };
  auto grad_f = [](const std::vector<double>& y) {
    std::vector<double> g(9);
    dm_t4_form1(nullptr, g.data(), kP.data(), y.data(), y[10]);
    for (double& e : g) e *= 0.5;
    return g;
  };
  const std::vector<double> y = variables();
  const std::vector<double> J = test::mm_fd_jacobian(form2, y, 1e-3);
  auto value_v = [&](const std::vector<double>& v) {
    std::vector<double> yy = y;
    yy[10] = v[0];
    std::vector<double> d = test::mm_fd_jacobian(form2, yy, 1e-3);
    return std::vector<double>(d.begin() + 100, d.begin() + 101);
  };
  std::vector<double> T(10);
  for (int k = 0; k < 9; ++k) T[k + 1] = kP[k];
  T[0] = kV - (kP[1] + kP[4] + kP[8]);
  const double f4 = dm_t4_form4(kR9, T.data(), kS.data()), f5 = dm_t4_form5(kR9, T.data(), kS.data());
  EXPECT_NEAR(f4, f5, 1e-15);
  EXPECT_NEAR(J[100], 4 * f5, 1e-9);
  EXPECT_NEAR(test::mm_fd_jacobian(value_v, {kV}, 1e-3)[0], dm_t4_form6(kR9, T.data()), 1e-6);
  double h3[9], h5[90], c0[10], gp[9];
  dm_t4_hess3(h3, kR9, T.data());
  dm_t4_hess5(h5, kR9);
  double h2[9], h4[90];
  dm_t4_hess2(h2, kR9, T.data());
  dm_t4_hess4(h4, kR9);
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(J[101 + k], h3[k], 1e-9) << k;
    EXPECT_NEAR(h2[k], h3[k], 1e-15) << k;
  }
  for (int k = 0; k < 90; ++k) EXPECT_NEAR(h4[k], h5[k], 1e-15) << k;
  for (int e = 0; e < 10; ++e)
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(J[10 * e + 1 + k], h5[9 * e + k], 1e-9) << e << k;
  // d/dv of the S-gradient of the value.
  auto s_grad = [&](const std::vector<double>& v) {
    std::vector<double> yy = y;
    yy[10] = v[0];
    const std::vector<double> d = test::mm_fd_jacobian(form2, yy, 1e-3);
    std::vector<double> g(10);
    for (int e = 0; e < 10; ++e) g[e] = d[10 * e];
    return g;
  };
  dm_t4_first_row_grad(c0, kR9);
  const std::vector<double> dv = test::mm_fd_jacobian(s_grad, {kV}, 1e-3);
  for (int e = 0; e < 10; ++e) EXPECT_NEAR(dv[e], c0[e], 1e-6) << e;
  // The v derivative of the gradient of f.
  const std::vector<double> G = test::mm_fd_jacobian(grad_f, y, 1e-3);
  dm_t4_grad_pair(gp, T.data(), kS.data());
  double r = 0;
  for (int k = 0; k < 9; ++k) {
    EXPECT_NEAR(G[90 + k], gp[k], 1e-9) << k;
    r += 0.5 * kR9[k] * gp[k];
  }
  EXPECT_NEAR(dm_t4_form3(kR9, T.data(), kS.data()), r, 1e-14);
}

TEST(DmT4Kernels, ResponseOfTheStationaryBlock) {
  const std::vector<double> y = variables(), T = stationary(y);
  // The block is stationary: the gradient of f in p vanishes.
  std::vector<double> p(T.begin() + 1, T.end());
  double g[9];
  dm_t4_form1(nullptr, g, p.data(), kS.data(), kV);
  for (double e : g) EXPECT_NEAR(e, 0.0, 1e-12);
  double M[110];
  dm_t4_response(M, T.data(), kS.data());
  const std::vector<double> J = test::mm_fd_jacobian(stationary, y, 1e-3);
  for (int j = 0; j < 11; ++j) {
    for (int e = 0; e < 10; ++e) EXPECT_NEAR(M[10 * j + e], J[e + 10 * j], 1e-8) << j << " " << e;
    double tr = 0;
    for (int k : kDiag) tr += M[10 * j + k];
    EXPECT_NEAR(tr, j == 10 ? 1.0 : 0.0, 1e-14) << j;
  }
}

TEST(DmT4Kernels, AdjointDerivativesOfAnOuterEnergy) {
  const std::vector<double> y = variables(), T = stationary(y);
  auto energy = [](const std::vector<double>& yy) {
    const std::vector<double> t = stationary(yy);
    double e = 0;
    for (int k = 0; k < 10; ++k) e += (diagonal(k) ? 1.0 : 2.0) * kG[k] * t[k];
    return std::vector<double>{e};
  };
  // The three routes give the symmetric-matrix convention: off-diagonal
  // entries and v at half their derivatives.
  auto convention = [](const double* o) {
    std::vector<double> g(11);
    for (int k = 0; k < 11; ++k) g[k] = (k < 10 && diagonal(k) ? 1.0 : 2.0) * o[k];
    return g;
  };
  const std::vector<double> dE = test::mm_fd_jacobian(energy, y, 1e-3);
  double o1[11], o2[11], o3[11];
  dm_t4_solve_energy(o1, kG, T.data(), kS.data());
  dm_t4_response_grad(o2, kG, T.data(), kS.data());
  dm_t4_response_apply(o3, kG, T.data(), kS.data());
  test::mm_expect_close(convention(o1), dE, 1e-8, "solve_energy");
  test::mm_expect_close(convention(o2), dE, 1e-8, "response_grad");
  test::mm_expect_close(convention(o3), dE, 1e-8, "response_apply");
  // Second derivatives: twice the Hessian over the packed entries and v.
  auto gradient = [&](const std::vector<double>& yy) {
    const std::vector<double> t = stationary(yy);
    double o[11];
    dm_t4_solve_energy(o, kG, t.data(), yy.data());
    return convention(o);
  };
  const std::vector<double> H = test::mm_fd_jacobian(gradient, y, 1e-3);
  double h[66];
  dm_t4_solve_hess(h, kG, T.data(), kS.data());
  for (int i = 0; i < 11; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(sym_at(h, i, j), 2 * H[i + 11 * j], 1e-7) << i << " " << j;
}

TEST(DmT4Kernels, DeveloperChecksAtTheirStepSquared) {
  std::vector<double> Tp(10);
  for (int k = 0; k < 9; ++k) Tp[k + 1] = kP[k];
  Tp[0] = kV - (kP[1] + kP[4] + kP[8]);
  double w[4];
  const std::string out = test::capture_stdout([&] {
    w[0] = dm_t4_check_form1(Tp.data(), kS.data());
    w[1] = dm_t4_check_form2(Tp.data(), kS.data(), kG);
    w[2] = dm_t4_check_solve(kS.data(), kV, kG);
    w[3] = dm_t4_check_response(kS.data(), kV);
  });
  // Step 2^-16: its square is 2.3e-10.
  for (int k = 0; k < 4; ++k) EXPECT_LT(w[k], 1e-8) << k << " " << w[k];
  EXPECT_NE(out.find("q: max="), std::string::npos);
  EXPECT_NE(out.find("z(4,4) ="), std::string::npos);
}

// The second-derivative check of dm_t4_form2 over S, v and T00: every
// deviation it prints (in brackets and after "max=") is at the size of its
// step squared, and its pure second difference matches dm_t4_form6 to the
// rounding of a division by the step squared.
TEST(DmT4Kernels, Form2SecondDerivativeCheckPrintsSmallDeviations) {
  std::vector<double> Tp(10);
  for (int k = 0; k < 9; ++k) Tp[k + 1] = kP[k];
  Tp[0] = kV - (kP[1] + kP[4] + kP[8]);
  double worst = 0;
  const std::string out =
      test::capture_stdout([&] { worst = dm_t4_check_form2_hess(Tp.data(), kS.data(), kG); });
  EXPECT_LT(worst, 1e-8);
  int brackets = 0, maxima = 0;
  const std::regex dev(R"(\(\s*(-?[0-9.]+)\))"), mx(R"(max=\s*([0-9.e+-]+))");
  for (std::sregex_iterator it(out.begin(), out.end(), dev), end; it != end; ++it, ++brackets)
    EXPECT_LT(std::fabs(std::stod((*it)[1])), 1e-8) << (*it)[0];
  for (std::sregex_iterator it(out.begin(), out.end(), mx), end; it != end; ++it, ++maxima)
    EXPECT_LT(std::stod((*it)[1]), 1e-8) << (*it)[0];
  // Ten S entries, the v value and the form6 comparison; ten gradient rows,
  // the v gradient and the S gradient along v.
  EXPECT_EQ(brackets, 12);
  EXPECT_EQ(maxima, 12);
  const std::regex pure(R"(zqq = \s*(-?[0-9.]+)\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, pure));
  double R9[9];
  dm_sp_grad_to_params(R9, kG);
  EXPECT_NEAR(std::stod(m[1]), dm_t4_form6(R9, Tp.data()), 1e-5);
}

} // namespace dm_t4_kernels_test
} // namespace talvero
