// The pseudo-inverse of the MM0 response model against the Moore-Penrose
// conditions, its null space and its failure on an indefinite matrix.
#include "models/mm0/mm0_response_model.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::mm0_response_model_test {
namespace {

std::size_t packed(std::size_t p, std::size_t q) {
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

std::vector<double> unpack(const std::vector<double>& P, int n) {
  std::vector<double> F(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) F[i * n + j] = P[packed(i, j)];
  return F;
}

std::vector<double> product(const std::vector<double>& X, const std::vector<double>& Y, int n) {
  std::vector<double> Z(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) Z[i * n + j] += X[i * n + k] * Y[k * n + j];
  return Z;
}

TEST(Mm0ResponseModel, PseudoInverseOfAChargeTransferMatrix) {
  // O: a transfer matrix of four atoms (pair couplings s_ij on a chain;
  // rows sum to zero, so the total charge is its null space), A positive
  // definite; S = O + O A O is then positive semi-definite of rank 3.
  const int n = 4;
  const double s[3] = {0.7, 0.4, 1.3};
  std::vector<double> O(16, 0.0), A(16, 0.0);
  for (int k = 0; k < 3; ++k) {
    O[k * n + k] += s[k];
    O[(k + 1) * n + k + 1] += s[k];
    O[k * n + k + 1] -= s[k];
    O[(k + 1) * n + k] -= s[k];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = i == j ? 1.5 : 0.3 / (1.0 + std::abs(i - j));
  const std::vector<double> OAO = product(product(O, A, n), O, n);
  std::vector<double> Sp(10);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) Sp[packed(i, j)] = O[i * n + j] + OAO[i * n + j];
  std::vector<double> Mp(10, -1.0);
  mm0_pseudo_inverse(Mp.data(), Sp.data(), n, "test");
  const std::vector<double> S = unpack(Sp, n), M = unpack(Mp, n);
  const std::vector<double> SMS = product(product(S, M, n), S, n),
                            MSM = product(product(M, S, n), M, n);
  for (int k = 0; k < 16; ++k) {
    EXPECT_NEAR(SMS[k], S[k], 1e-12);
    EXPECT_NEAR(MSM[k], M[k], 1e-12);
  }
  // The total charge is no transfer mode.
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += M[i * n + j];
    EXPECT_NEAR(row, 0.0, 1e-12);
  }
  // No transfer at all: Mp = 0.
  std::vector<double> zero(10, 0.0), Z(10, 5.0);
  mm0_pseudo_inverse(Z.data(), zero.data(), n, "test");
  for (double v : Z) EXPECT_EQ(v, 0.0);
}

TEST(Mm0ResponseModel, IndefiniteMatrixStops) {
  auto r = test::run_in_child([] {
    const double S[3] = {1.0, 0.0, -0.5};
    double Mp[3];
    mm0_pseudo_inverse(Mp, S, 2, "MM0 response model");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("MM0 response model: the charge-transfer response matrix has the negative"
                       " eigenvalue -5.000e-01"),
            std::string::npos)
      << r.out;
}

} // namespace
} // namespace talvero::mm0_response_model_test
