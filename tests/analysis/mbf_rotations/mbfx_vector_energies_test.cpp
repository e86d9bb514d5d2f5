// Vector energies, bond table and rotation-sweep analysis: energies against
// dense x^T F x, the sort as a signed permutation of the input; the bond
// table against a dense reference, D = 2I for the identity, the invariance
// of the inverse-overlap table under any change of basis of the vectors;
// the sweeps reaching their tolerance and leaving F as it was.
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"

#include "blockden_test_support.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_vector_energies_test {
namespace {

using dvec = std::vector<double>;
using test::pk;

double dense_energy(const dvec& F, const double* x, int N) {
  double s = 0.0;
  for (int k = 0; k < N; ++k)
    for (int l = 0; l < N; ++l) s += x[k] * F[pk(k, l)] * x[l];
  return s;
}

// Bond table of 2 X A X^T (A: M x M column-major; identity when empty) by
// its definition, pairs a > b at a(a-1)/2 + b.
dvec dense_bond_table(const dvec& X, const dvec& A, const std::vector<int>& r, int M) {
  const int nblk = static_cast<int>(r.size()) - 1, N = r[nblk];
  auto D = [&](int k, int l) {
    double s = 0.0;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j < M; ++j) {
        const double a = A.empty() ? (i == j ? 1.0 : 0.0) : A[i + j * M];
        s += X[i * N + k] * a * X[j * N + l];
      }
    return 2.0 * s;
  };
  dvec B;
  for (int a = 1; a < nblk; ++a)
    for (int b = 0; b < a; ++b) {
      double s = 0.0;
      for (int k = r[a]; k < r[a + 1]; ++k)
        for (int l = r[b]; l < r[b + 1]; ++l) s += D(k, l) * D(k, l);
      B.push_back(s);
    }
  return B;
}

// Inverse of a small dense matrix by Gauss-Jordan with partial pivoting.
dvec dense_inverse(dvec A, int M) {
  dvec I(static_cast<std::size_t>(M) * M, 0.0);
  for (int i = 0; i < M; ++i) I[i + i * M] = 1.0;
  for (int c = 0; c < M; ++c) {
    int p = c;
    for (int i = c + 1; i < M; ++i)
      if (std::fabs(A[i + c * M]) > std::fabs(A[p + c * M])) p = i;
    for (int j = 0; j < M; ++j) {
      std::swap(A[c + j * M], A[p + j * M]);
      std::swap(I[c + j * M], I[p + j * M]);
    }
    const double d = A[c + c * M];
    for (int j = 0; j < M; ++j) {
      A[c + j * M] /= d;
      I[c + j * M] /= d;
    }
    for (int i = 0; i < M; ++i) {
      if (i == c) continue;
      const double f = A[i + c * M];
      for (int j = 0; j < M; ++j) {
        A[i + j * M] -= f * A[c + j * M];
        I[i + j * M] -= f * I[c + j * M];
      }
    }
  }
  return I;
}

std::string bond_output(const dvec& F, const dvec& X, const std::vector<int>& r, int M,
                        int flag) {
  return test::capture_stdout([&] {
    mbfx_bond_analysis(F.data(), X.data(), r.data(), static_cast<int>(r.size()) - 1, M, flag);
  });
}

dvec printed_bonds(const std::string& out, int nblk) {
  return test::numbers_after(out, "bond:\n", static_cast<std::size_t>(nblk) * (nblk - 1) / 2);
}

class MbfxVectorEnergies : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

TEST_F(MbfxVectorEnergies, EnergiesAscendAndVectorsAreTheInputUpToSign) {
  const int N = 7, M = 5;
  const dvec F = test::random_symmetric(N, 11);
  const dvec X0 = test::random_values(static_cast<std::size_t>(N) * M, 12);
  dvec X = X0, e(M, 0.0);
  mbfx_vector_energies(F.data(), X.data(), e.data(), N, M);
  std::vector<bool> used(M, false);
  for (int i = 0; i < M; ++i) {
    if (i > 0) {
      EXPECT_LE(e[i - 1], e[i]);
    }
    const double* x = X.data() + i * N;
    EXPECT_NEAR(e[i], dense_energy(F, x, N), 1e-13);
    // Its largest-magnitude component is positive.
    int big = 0;
    for (int k = 1; k < N; ++k)
      if (std::fabs(x[k]) > std::fabs(x[big])) big = k;
    EXPECT_GT(x[big], 0.0);
    int match = -1;
    for (int j = 0; j < M; ++j) {
      double dp = 0.0, dm = 0.0;
      for (int k = 0; k < N; ++k) {
        dp = std::max(dp, std::fabs(x[k] - X0[j * N + k]));
        dm = std::max(dm, std::fabs(x[k] + X0[j * N + k]));
      }
      if (!used[j] && std::min(dp, dm) == 0.0) match = j;
    }
    ASSERT_GE(match, 0) << i;
    used[match] = true;
  }
}

TEST_F(MbfxVectorEnergies, IdentityVectorsGiveNoBondsAndTheBondTableMatchesTheDefinition) {
  const std::vector<int> r = {0, 1, 5, 6, 7};
  const int N = 7, nblk = 4;
  const dvec F = test::random_symmetric(N, 21);
  dvec I(static_cast<std::size_t>(N) * N, 0.0);
  for (int k = 0; k < N; ++k) I[k * N + k] = 1.0;
  const std::string out = bond_output(F, I, r, N, 0);
  for (double b : printed_bonds(out, nblk)) EXPECT_EQ(b, 0.0);
  EXPECT_EQ(printed_bonds(out, nblk).size(), 6u);
  // S = I and X^T F X = F as printed.
  const dvec S = test::numbers_after(out, "S:\n", N * (N + 1) / 2);
  const dvec Phi = test::numbers_after(out, "F:\n", N * (N + 1) / 2);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      EXPECT_EQ(S[pk(i, j)], i == j ? 1.0 : 0.0);
      EXPECT_NEAR(Phi[pk(i, j)], F[pk(i, j)], 5e-9);
    }
  // Three general vectors, without and with the inverse overlap.
  const int M = 3;
  const dvec X = test::random_values(static_cast<std::size_t>(N) * M, 22);
  dvec S3(M * M, 0.0);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < M; ++j)
      for (int k = 0; k < N; ++k) S3[i + j * M] += X[i * N + k] * X[j * N + k];
  const struct {
    int flag;
    dvec A;
  } cases[] = {{0, {}}, {1, dense_inverse(S3, M)}};
  for (const auto& c : cases) {
    const dvec ref = dense_bond_table(X, c.A, r, M);
    const dvec got = printed_bonds(bond_output(F, X, r, M, c.flag), nblk);
    ASSERT_EQ(got.size(), ref.size());
    for (std::size_t q = 0; q < ref.size(); ++q)
      EXPECT_NEAR(got[q], ref[q], 5e-8 * (1.0 + ref[q])) << c.flag << " " << q;
  }
}

TEST_F(MbfxVectorEnergies, InverseOverlapTableDependsOnlyOnTheSpanOfTheVectors) {
  const std::vector<int> r = {0, 4, 5, 9};
  const int N = 9, nblk = 3, M = 4;
  const dvec F = test::random_symmetric(N, 31);
  // Orthonormal vectors: the flag makes no difference.
  const dvec U = test::spectrum_basis(N, 32);
  const dvec Q(U.begin(), U.begin() + N * M);
  const dvec off = printed_bonds(bond_output(F, Q, r, M, 0), nblk);
  const dvec on = printed_bonds(bond_output(F, Q, r, M, 1), nblk);
  // Q A for an invertible A spans the same space.
  const dvec A = test::random_values(M * M, 33);
  dvec QA(static_cast<std::size_t>(N) * M, 0.0);
  for (int j = 0; j < M; ++j)
    for (int i = 0; i < M; ++i)
      for (int k = 0; k < N; ++k) QA[j * N + k] += Q[i * N + k] * A[i + j * M];
  const dvec mixed = printed_bonds(bond_output(F, QA, r, M, 1), nblk);
  ASSERT_EQ(off.size(), 3u);
  ASSERT_EQ(on.size(), 3u);
  ASSERT_EQ(mixed.size(), 3u);
  for (int q = 0; q < 3; ++q) {
    EXPECT_GT(off[q], 1e-3);
    EXPECT_NEAR(on[q], off[q], 2e-8);
    EXPECT_NEAR(mixed[q], off[q], 2e-7);
  }
}

// Three vectors spanning a plane: the overlap is singular, and the inverse
// is taken on the span, giving the table of its orthonormal basis.
TEST_F(MbfxVectorEnergies, DependentVectorsGiveTheTableOfTheirSpan) {
  const std::vector<int> r = {0, 4, 5, 9};
  const int N = 9, nblk = 3;
  const dvec F = test::random_symmetric(N, 35);
  const dvec U = test::spectrum_basis(N, 36);
  const dvec Q(U.begin(), U.begin() + 2 * N);
  dvec X(Q);
  for (int k = 0; k < N; ++k) X.push_back(0.6 * Q[k] - 1.3 * Q[N + k]);
  const dvec ref = printed_bonds(bond_output(F, Q, r, 2, 0), nblk);
  const std::string out = bond_output(F, X, r, 3, 1);
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  EXPECT_EQ(out.find("inf"), std::string::npos) << out;
  const dvec got = printed_bonds(out, nblk);
  ASSERT_EQ(got.size(), 3u);
  for (int q = 0; q < 3; ++q) EXPECT_NEAR(got[q], ref[q], 1e-7) << q;
}

TEST_F(MbfxVectorEnergies, OneBlockPrintsAnEmptyBondTable) {
  const std::vector<int> r = {0, 4};
  const dvec F = test::random_symmetric(4, 41);
  const dvec X = test::random_values(8, 42);
  const std::string out = bond_output(F, X, r, 2, 1);
  const auto at = out.find("bond:\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at), "bond:\n");
}

TEST_F(MbfxVectorEnergies, RotationSweepsReachTheirToleranceAndKeepTheMatrix) {
  const int N = 6;
  const dvec F = test::random_symmetric(N, 51);
  const dvec F0 = F;
  const std::string out = test::capture_stdout([&] { mbfx_jacobi_analysis(F.data(), N); });
  const std::vector<std::string> lines = test::lines_of(out);
  ASSERT_GE(lines.size(), 2u);
  ASSERT_LT(lines.size(), 257u);
  const std::string& last = lines.back();
  const auto xat = last.find("x=");
  ASSERT_NE(xat, std::string::npos);
  EXPECT_LE(std::strtod(last.c_str() + xat + 2, nullptr), std::ldexp(1.0, -26));
  EXPECT_EQ(F, F0);
}

} // namespace
} // namespace mbfx_vector_energies_test
} // namespace talvero
