// Cartesian power matrices: the defining polynomial identity at random
// points for a random map, degrees 0 to 6, and the parameter derivatives
// against central differences for a map quadratic in its parameters.
#include "integrals/shells/cart_power_matrices.hpp"

#include "integrals/shells/cartesian_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace cart_power_matrices_test {
namespace {

int ncart(int l) { return (l + 1) * (l + 2) / 2; }

// One matrix per degree l, flattened by rows: nb blocks of ncart(l)^2 numbers, first the values,
// then with order 1 three first derivatives, and with order 2 six second derivatives more, hence
// 1, 4 or 10 blocks.
std::vector<std::vector<double>> build(const double* m, int L, int order) {
  const int nb = order <= 0 ? 1 : (order == 1 ? 4 : 10);
  std::vector<std::vector<double>> T(L + 1);
  std::vector<double*> p(L + 1);
  for (int l = 0; l <= L; ++l) {
    // The fill of -7 makes an entry the builder leaves unwritten show up as a wrong number, where
    // a zero could pass for a true one.
    T[l].assign(nb * ncart(l) * ncart(l), -7.0);
    p[l] = T[l].data();
  }
  irec_cart_power_build(p.data(), m, L, order);
  return T;
}

TEST(CartPowerMatrices, PolynomialIdentity) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double M[9];
  for (double& x : M) x = u(gen);
  const int L = 6;
  const auto T = build(M, L, 0);
  const int* const* triples = nullptr;
  gint_cart_tables(&triples, nullptr, nullptr);
  for (int trial = 0; trial < 3; ++trial) {
    const double r[3] = {u(gen), u(gen), u(gen)};
    double rp[3];
    for (int i = 0; i < 3; ++i) rp[i] = M[3 * i] * r[0] + M[3 * i + 1] * r[1] + M[3 * i + 2] * r[2];
    for (int l = 0; l <= L; ++l) {
      const int n = ncart(l);
      for (int a = 0; a < n; ++a) {
        // Rows and columns follow the order of the triple table, so exponents are looked up there;
        // row a expands the monomial a of the mapped point in the monomials of the original point.
        const int* ea = triples[l] + 3 * a;
        const double lhs = std::pow(rp[0], ea[0]) * std::pow(rp[1], ea[1]) * std::pow(rp[2], ea[2]);
        double rhs = 0.0;
        for (int b = 0; b < n; ++b) {
          const int* eb = triples[l] + 3 * b;
          rhs += T[l][a * n + b] * std::pow(r[0], eb[0]) * std::pow(r[1], eb[1]) *
                 std::pow(r[2], eb[2]);
        }
        EXPECT_NEAR(lhs, rhs, 1e-12) << l << " " << a;
      }
    }
  }
}

TEST(CartPowerMatrices, ParameterDerivatives) {
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // M(q) = M0 + sum_k q_k A_k + sum_{j >= k} q_j q_k A_jk.
  double M0[9], A[3][9], Q[6][9];
  for (double& x : M0) x = u(gen);
  for (auto& a : A)
    for (double& x : a) x = u(gen);
  for (auto& a : Q)
    for (double& x : a) x = u(gen);
  auto map = [&](const double* q, double* M) {
    for (int e = 0; e < 9; ++e) {
      M[e] = M0[e];
      for (int k = 0; k < 3; ++k) M[e] += q[k] * A[k][e];
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k <= j; ++k) M[e] += q[j] * q[k] * Q[j * (j + 1) / 2 + k][e];
    }
  };
  // Ten 3x3 maps in the block order of the result: the value, dM/dq_k in blocks 1 to 3, and the
  // second derivatives in blocks 4 to 9, all taken at q = 0.
  double m[90];
  for (int e = 0; e < 9; ++e) {
    m[e] = M0[e];
    for (int k = 0; k < 3; ++k) m[9 * (1 + k) + e] = A[k][e];
    // Differentiating q_j^2 twice gives 2, a mixed product q_j q_k gives 1, so the diagonal terms
    // are doubled.
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k <= j; ++k)
        m[9 * (4 + j * (j + 1) / 2 + k) + e] = (j == k ? 2.0 : 1.0) * Q[j * (j + 1) / 2 + k][e];
  }
  const int L = 4;
  const auto T = build(m, L, 2);
  const double h = 1e-4;
  // Degree 0 is left out: its single monomial is the constant 1, whatever the map.
  for (int l = 1; l <= L; ++l) {
    const int sz = ncart(l) * ncart(l);
    for (int j = 0; j < 3; ++j) {
      double qp[3] = {0, 0, 0}, qm[3] = {0, 0, 0}, Mp[9], Mm[9];
      qp[j] = h;
      qm[j] = -h;
      map(qp, Mp);
      map(qm, Mm);
      // Differences use order 0 builds alone, so the reference does not lean on the derivative
      // code under test.
      const auto Tp = build(Mp, L, 0), Tm = build(Mm, L, 0);
      for (int e = 0; e < sz; ++e)
        EXPECT_NEAR(T[l][(1 + j) * sz + e], (Tp[l][e] - Tm[l][e]) / (2 * h), 1e-6) << l;
      // Second derivatives (j, k), k <= j, from differences of values (for
      // j == k the steps add up to 2g, and the quotient is again f'').
      for (int k = 0; k <= j; ++k) {
        const double g = 2e-4;
        auto value = [&](double sj, double sk) {
          double q[3] = {0, 0, 0}, M[9];
          // Both steps are added, not assigned, because j and k may name the same parameter.
          q[j] += sj * g;
          q[k] += sk * g;
          map(q, M);
          return build(M, L, 0);
        };
        const auto pp = value(1, 1), pm = value(1, -1), mp = value(-1, 1), mm = value(-1, -1);
        // Packed lower triangle after the four leading blocks: j = 2, k = 1 gives 4 + 3 + 1 = 8.
        const int block = 4 + j * (j + 1) / 2 + k;
        for (int e = 0; e < sz; ++e) {
          const double fd = (pp[l][e] - pm[l][e] - mp[l][e] + mm[l][e]) / (4 * g * g);
          EXPECT_NEAR(T[l][block * sz + e], fd, 1e-5 * (1 + std::fabs(fd))) << l << j << k;
        }
      }
    }
  }
}

} // namespace
}  // namespace cart_power_matrices_test
} // namespace talvero
