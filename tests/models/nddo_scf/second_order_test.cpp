// The second-order energy of the v functions on a two-level toy (one doubly
// occupied orbital, one v function, no two-electron terms): E2 = -2 R^2 /
// delta, added at every call, its derivative with respect to H against
// central differences, and the level check; the open-shell form over a
// non-orthogonal basis through its built-in numeric check of the
// derivatives with respect to H, X and C, closed and open shells, and its
// two-level form E2 = -2 R^2 / delta with the same level check; the
// v-function forms over a non-orthogonal basis (levels from a given
// operator, or spin-averaged Fock levels) against central differences
// written here.
#include "models/nddo_scf/second_order.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "dense_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace second_order_test {
namespace {

double toy(std::vector<double> H, double* E, int* counter, std::vector<double>* dH = nullptr) {
  const std::vector<double> V(6, 0.0), P0(3, 0.0);
  const double C = 1.0;
  std::vector<double> Da(3), Db(3), D2(3), Lc(1);
  nddo_second_order_args a;
  a.V = V.data();
  a.H = H.data();
  a.P0 = P0.data();
  a.C = &C;
  a.Da = Da.data();
  a.Db = Db.data();
  a.D2 = D2.data();
  a.Lc = Lc.data();
  a.E = E;
  a.counter = counter;
  a.na = a.nb = 1;
  a.n_o = a.n_v = 1;
  nddo_pt2_extra_ortho(a);
  if (dH)
    for (int p = 0; p < 3; ++p) (*dH)[p] = Da[p] + Db[p] + D2[p];
  return *E;
}

TEST(NddoSecondOrder, TwoLevelToy) {
  const std::vector<double> H = {-0.8, 0.15, 0.4};  // h00, h10, h11
  double E = 0.0;
  int counter = 0;
  std::vector<double> dH(3);
  toy(H, &E, &counter, &dH);
  EXPECT_NEAR(E, -2.0 * 0.15 * 0.15 / 1.2, 1e-15);
  toy(H, &E, &counter);
  EXPECT_NEAR(E, -4.0 * 0.15 * 0.15 / 1.2, 1e-15);
  EXPECT_EQ(counter, 0);
  for (int p = 0; p < 3; ++p) {
    std::vector<double> a = H, b = H;
    a[p] += 1e-5;
    b[p] -= 1e-5;
    double ea = 0.0, eb = 0.0;
    toy(a, &ea, nullptr);
    toy(b, &eb, nullptr);
    const double fd = (ea - eb) / 2e-5;
    EXPECT_NEAR(p == 1 ? 2.0 * dH[p] : dH[p], fd, 1e-8) << p;
  }
  // A v level at the occupied one: raised by 2 (the energy is not finite).
  E = 0.0;
  toy({0.4, 0.15, 0.4}, &E, &counter);
  EXPECT_EQ(counter, 2);
}

// Five o functions and two v functions: a spread one-electron matrix, a
// positive semidefinite supermatrix (ij|kl) = sum_P B_ij,P B_kl,P, a
// near-unit non-orthogonal X and orthonormal orbitals C (the eigenvectors
// of a symmetric matrix).
struct OpenModel {
  static constexpr int n_o = 5, n_v = 2, n = 7, naux = 8;
  std::vector<double> H, V, X, C;
  OpenModel() {
    const int np = n * (n + 1) / 2;
    H.assign(np, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        H[test::packed_at(i, j)] = i == j ? -2.0 + 0.7 * i : 0.05 * std::sin(0.7 + i + 1.9 * j);
    std::vector<double> B(static_cast<std::size_t>(np) * naux);
    for (int p = 0; p < np; ++p)
      for (int q = 0; q < naux; ++q) B[p * naux + q] = 0.05 * std::cos(0.6 * p + 1.1 * q + 0.3);
    V.assign(static_cast<std::size_t>(np) * (np + 1) / 2, 0.0);
    for (int p = 0; p < np; ++p)
      for (int r = 0; r <= p; ++r) {
        double s = 0.0;
        for (int q = 0; q < naux; ++q) s += B[p * naux + q] * B[r * naux + q];
        V[static_cast<std::size_t>(p) * (p + 1) / 2 + r] = s;
      }
    X.assign(n * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) X[i + n * j] = (i == j ? 1.0 : 0.0) + 0.03 * std::cos(1.0 + i - 2.0 * j);
    std::vector<double> A(n_o * (n_o + 1) / 2), w(n_o);
    for (int i = 0; i < n_o; ++i)
      for (int j = 0; j <= i; ++j) A[test::packed_at(i, j)] = i == j ? 0.5 * i : 0.2 * std::sin(2.0 + i * j);
    C.assign(n_o * n_o, 0.0);
    eig_jacobi(A.data(), C.data(), w.data(), n_o, 0);
  }
};

TEST(NddoSecondOrder, OpenShellDerivativesThroughTheBuiltInCheck) {
  test::init_runtime();
  OpenModel m;
  struct Case {
    int na, nb;
  };
  for (const Case c : {Case{2, 2}, Case{3, 2}, Case{3, 1}}) {
    std::vector<double> H = m.H;
    double worst = 1.0;
    const std::string out = test::capture_stdout([&] {
      worst = nddo_pt2_numeric_check(H.data(), m.V.data(), m.X.data(), m.C.data(), c.na, c.nb,
                                     OpenModel::n_o, OpenModel::n_v);
    });
    // Differences of the size of the steps squared (1e-8 for X and C) times
    // third derivatives: 5e-8 for the closed shell, 5e-7 with two singly
    // occupied orbitals, a quarter of that at half the step.
    EXPECT_LT(worst, 1e-6) << c.na << " " << c.nb << "\n" << out;
    EXPECT_EQ(H, m.H); // restored bit for bit
    for (const char* label : {"D(num):", "D(diff):", "Y(num):", "Y(diff):", "Z(num):", "Z(diff):"})
      EXPECT_NE(out.find(label), std::string::npos) << label;
    EXPECT_NE(out.find(" Eso="), std::string::npos);
    EXPECT_EQ(out.find(" eb=") != std::string::npos, c.na > c.nb);
  }
}

TEST(NddoSecondOrder, VFunctionFormsOverANonOrthogonalBasisAgainstDifferences) {
  test::init_runtime();
  OpenModel m;
  const int n = OpenModel::n, n_o = OpenModel::n_o, np = n * (n + 1) / 2;
  std::vector<double> Pop = m.H;  // the level operator of the nonorth form
  for (int i = 0; i < n; ++i) Pop[test::packed_at(i, i)] += 0.2 * std::cos(1.0 + i);
  struct Out {
    double E;
    std::vector<double> Da, Db, D2, Wx, Lc;
  };
  auto e2 = [&](bool spin, const std::vector<double>& H, const std::vector<double>& X,
                const std::vector<double>& C, const std::vector<double>& P, int na, int nb) {
    Out o{0.0, std::vector<double>(np), std::vector<double>(np), std::vector<double>(np),
          std::vector<double>(n * n), std::vector<double>(n_o * n_o)};
    nddo_second_order_args a;
    a.V = m.V.data();
    a.H = H.data();
    a.X = X.data();
    a.C = C.data();
    a.P = P.data();
    a.Da = o.Da.data();
    a.Db = o.Db.data();
    a.D2 = o.D2.data();
    a.Wx = o.Wx.data();
    a.Lc = o.Lc.data();
    a.E = &o.E;
    a.na = na;
    a.nb = nb;
    a.n_o = n_o;
    a.n_v = OpenModel::n_v;
    if (spin) nddo_pt2_extra_spin(a);
    else nddo_pt2_extra_nonorth(a);
    return o;
  };
  struct Case {
    bool spin;
    int na, nb;
  };
  for (const Case c : {Case{false, 2, 2}, Case{false, 3, 2}, Case{true, 2, 2}, Case{true, 3, 2}}) {
    SCOPED_TRACE(std::string(c.spin ? "spin " : "nonorth ") + std::to_string(c.na) + "," +
                 std::to_string(c.nb));
    const Out r = e2(c.spin, m.H, m.X, m.C, Pop, c.na, c.nb);
    EXPECT_LT(r.E, 0.0);
    // Central differences along every element of H (a packed off-diagonal
    // element stands for two), X, C and, for nonorth, P.
    double worst = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        std::vector<double> H = m.H;
        const std::size_t p = test::packed_at(i, j);
        const double fd = [&] {
          const double v = H[p];
          H[p] = v + 1e-5;
          const double Ep = e2(c.spin, H, m.X, m.C, Pop, c.na, c.nb).E;
          H[p] = v - 1e-5;
          const double Em = e2(c.spin, H, m.X, m.C, Pop, c.na, c.nb).E;
          return (Ep - Em) / 2e-5;
        }();
        worst = std::max(worst, std::fabs(fd * (i == j ? 1.0 : 0.5) - (r.Da[p] + r.Db[p])));
        if (!c.spin) {
          std::vector<double> P = Pop;
          const double v = P[p];
          P[p] = v + 1e-4;
          const double Ep = e2(false, m.H, m.X, m.C, P, c.na, c.nb).E;
          P[p] = v - 1e-4;
          const double Em = e2(false, m.H, m.X, m.C, P, c.na, c.nb).E;
          worst = std::max(worst, std::fabs((Ep - Em) / 2e-4 * (i == j ? 1.0 : 0.5) - r.D2[p]));
        }
      }
    for (std::size_t k = 0; k < m.X.size(); ++k) {
      std::vector<double> X = m.X;
      const double v = X[k];
      X[k] = v + 1e-4;
      const double Ep = e2(c.spin, m.H, X, m.C, Pop, c.na, c.nb).E;
      X[k] = v - 1e-4;
      const double Em = e2(c.spin, m.H, X, m.C, Pop, c.na, c.nb).E;
      worst = std::max(worst, std::fabs((Ep - Em) / 2e-4 - r.Wx[k]));
    }
    for (std::size_t k = 0; k < m.C.size(); ++k) {
      std::vector<double> C = m.C;
      const double v = C[k];
      C[k] = v + 1e-4;
      const double Ep = e2(c.spin, m.H, m.X, C, Pop, c.na, c.nb).E;
      C[k] = v - 1e-4;
      const double Em = e2(c.spin, m.H, m.X, C, Pop, c.na, c.nb).E;
      worst = std::max(worst, std::fabs((Ep - Em) / 2e-4 - r.Lc[k]));
    }
    EXPECT_LT(worst, 1e-6);
  }
}

TEST(NddoSecondOrder, OpenShellTwoLevelFormAndLevelCheck) {
  // One doubly occupied o function and one v function, unit X, no
  // two-electron terms: E2 = -2 h10^2 / (h11 - h00), added at every call.
  const std::vector<double> V(6, 0.0), X = {1.0, 0.0, 0.0, 1.0};
  const double C = 1.0;
  auto run = [&](const std::vector<double>& H, double* E, int* counter, bool check) {
    std::vector<double> Da(3), Db(3), Wx(4), Lc(1);
    nddo_second_order_args a;
    a.V = V.data();
    a.H = H.data();
    a.X = X.data();
    a.C = &C;
    a.Da = Da.data();
    a.Db = Db.data();
    a.Wx = Wx.data();
    a.Lc = Lc.data();
    a.E = E;
    a.counter = counter;
    a.na = a.nb = 1;
    a.n_o = a.n_v = 1;
    if (check) nddo_pt2_open_check(a);
    else nddo_pt2_open(a);
  };
  double E = 0.0;
  int counter = 0;
  run({-0.8, 0.15, 0.4}, &E, &counter, false);
  EXPECT_NEAR(E, -2.0 * 0.15 * 0.15 / 1.2, 1e-15);
  run({-0.8, 0.15, 0.4}, &E, &counter, true);
  EXPECT_NEAR(E, -4.0 * 0.15 * 0.15 / 1.2, 1e-15);
  EXPECT_EQ(counter, 0);
  E = 0.0;
  run({0.4, 0.15, 0.4}, &E, &counter, true);
  EXPECT_EQ(counter, 0); // the check form leaves the counter alone
  run({0.4, 0.15, 0.4}, &E, &counter, false);
  EXPECT_EQ(counter, 2);
}

} // namespace
}  // namespace second_order_test
} // namespace talvero
