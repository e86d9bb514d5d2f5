// Sorting and report of masked orbitals: the sort against energies of the
// normalised masked rows computed here, with rows and centroids permuted
// together; the report's dE is 0 for orthonormal orbitals spanning the
// lowest eigenvectors (test's own Jacobi solve) and positive otherwise
// (the sum of Rayleigh quotients of an orthonormal set is bounded by the
// lowest eigenvalues).
#include "analysis/mbf_orbitals/mbfx_masked_report.hpp"

#include "runtime/memory_stack.hpp"

#include "jacobi_eigen.hpp"
#include "masked_fit_case.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {
namespace mbfx_masked_report_test {
namespace {

using test::MaskedFitCase;

std::vector<double> dense_fock(const MaskedFitCase& c) {
  std::vector<double> A(c.n * c.n);
  for (int i = 0; i < c.n; ++i)
    for (int j = 0; j <= i; ++j) A[i * c.n + j] = A[j * c.n + i] = c.F[i * (i + 1) / 2 + j];
  return A;
}

double rayleigh(const std::vector<double>& A, const double* v, int n) {
  double num = 0.0, den = 0.0;
  for (int i = 0; i < n; ++i) {
    den += v[i] * v[i];
    for (int j = 0; j < n; ++j) num += v[i] * A[i * n + j] * v[j];
  }
  return num / den;
}

class MbfxMaskedReport : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(); }
};

TEST_F(MbfxMaskedReport, SortOrdersByMaskedEnergyWithCentroids) {
  MaskedFitCase c;
  c.a = 100.0; // every mask 1: the masked rows are the rows
  c.m = 4;
  c.B = test::random_values(c.n * c.m, 91);
  c.b = test::random_values(3 * c.m, 92);
  const std::vector<double> A = dense_fock(c);
  std::vector<double> e0(c.m);
  for (int i = 0; i < c.m; ++i) e0[i] = rayleigh(A, c.B.data() + i * c.n, c.n);
  std::vector<int> order(c.m);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int x, int y) { return e0[x] < e0[y]; });
  const std::vector<double> B0 = c.B, b0 = c.b;
  std::vector<double> e(c.m);
  mbfx_sort_masked_orbitals(c.F.data(), c.B.data(), e.data(), c.b.data(), c.R.data(),
                            c.offs.data(), c.a, c.d, c.nblk, c.m);
  for (int i = 0; i < c.m; ++i) {
    EXPECT_NEAR(e[i], e0[order[i]], 1e-13);
    for (int mu = 0; mu < c.n; ++mu) EXPECT_EQ(c.B[i * c.n + mu], B0[order[i] * c.n + mu]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(c.b[3 * i + k], b0[3 * order[i] + k]);
  }
}

TEST_F(MbfxMaskedReport, EnergyLossVanishesOnLowestEigenvectorSpan) {
  MaskedFitCase c;
  c.a = 100.0;
  c.m = 3;
  std::vector<double> w, V;
  test::jacobi_eigen(dense_fock(c), c.n, w, &V);
  // Rows: the three lowest eigenvectors mixed by a rotation in the plane of
  // the first two and scaled (the report normalises).
  const double th = 0.4, scale[3] = {2.0, 0.5, 1.0};
  c.B.assign(c.n * c.m, 0.0);
  for (int mu = 0; mu < c.n; ++mu) {
    const double v0 = V[mu], v1 = V[mu + c.n], v2 = V[mu + 2 * c.n];
    c.B[mu] = scale[0] * (std::cos(th) * v0 + std::sin(th) * v1);
    c.B[c.n + mu] = scale[1] * (-std::sin(th) * v0 + std::cos(th) * v1);
    c.B[2 * c.n + mu] = scale[2] * v2;
  }
  const int Z[3] = {8, 1, 1};
  double dE = 1.0;
  std::string out = test::capture_stdout([&] {
    dE = mbfx_masked_orbital_report(c.F.data(), c.B.data(), c.b.data(), c.R.data(), Z,
                                    c.offs.data(), c.a, c.d, c.nblk, c.m);
  });
  EXPECT_NEAR(dE, 0.0, 1e-12);
  EXPECT_EQ(test::count_of(out, "bond:"), 2);
  EXPECT_NE(out.find(" dE = "), std::string::npos);
  // Orthonormal rows mixing in a higher eigenvector lose energy.
  for (int mu = 0; mu < c.n; ++mu) c.B[2 * c.n + mu] = V[mu + 3 * c.n];
  out = test::capture_stdout([&] {
    dE = mbfx_masked_orbital_report(c.F.data(), c.B.data(), c.b.data(), c.R.data(), Z,
                                    c.offs.data(), c.a, c.d, c.nblk, c.m);
  });
  EXPECT_NEAR(dE, w[3] - w[2], 1e-12);
}

} // namespace
} // namespace mbfx_masked_report_test
} // namespace talvero
