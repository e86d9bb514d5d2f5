// Spin squared, orbital populations per atom, orbital domains and the
// population ordering of local orbitals, on synthetic overlap and orbital
// records with closed-form answers.
#include "properties/spin_populations.hpp"

#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace {

using Matrix = std::vector<double>;  // column-major
using test::capture_stdout;
using test::write_doubles;

// A random symmetric positive definite m x m overlap-like matrix (unit
// diagonal) and a basis of m columns orthonormal in its metric.
struct Metric {
  int m;
  Matrix S;  // dense
  Matrix C;  // S-orthonormal columns
};

Metric make_metric(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Metric r{m, Matrix(m * m, 0.0), Matrix(m * m, 0.0)};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) r.S[i + j * m] = r.S[j + i * m] = i == j ? 1.0 : u(gen) / m;
  // Gram-Schmidt of random vectors in the S inner product.
  auto dot = [&](const double* a, const double* b) {
    double s = 0.0;
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) s += a[i] * r.S[i + j * m] * b[j];
    return s;
  };
  for (int k = 0; k < m; ++k) {
    double* c = &r.C[k * m];
    for (int i = 0; i < m; ++i) c[i] = u(gen) + (i == k ? 1.0 : 0.0);
    for (int l = 0; l < k; ++l) {
      const double p = dot(&r.C[l * m], c);
      for (int i = 0; i < m; ++i) c[i] -= p * r.C[l * m + i];
    }
    const double n = std::sqrt(dot(c, c));
    for (int i = 0; i < m; ++i) c[i] /= n;
  }
  return r;
}

std::vector<double> packed(const Matrix& A, int m) {
  std::vector<double> p;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(A[i + j * m]);
  return p;
}

// Columns of C picked by index.
Matrix columns(const Metric& g, std::vector<int> pick) {
  Matrix out;
  for (int k : pick) out.insert(out.end(), g.C.begin() + k * g.m, g.C.begin() + (k + 1) * g.m);
  return out;
}

class SpinPopulationsTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(SpinPopulationsTest, SpinSquaredOfPureSpinStates) {
  const Metric g = make_metric(7, 11);
  write_doubles("S", packed(g.S, g.m));
  rec_alloc("Ca", 8 * g.m * g.m);
  rec_alloc("Cb", 8 * g.m * g.m);
  // Rotating the occupied orbitals of a spin among themselves changes nothing.
  Matrix rotated = columns(g, {0, 1, 2});
  const double c = std::cos(0.7), s = std::sin(0.7);
  for (int i = 0; i < g.m; ++i) {
    const double a = rotated[i], b = rotated[g.m + i];
    rotated[i] = c * a + s * b;
    rotated[g.m + i] = -s * a + c * b;
  }
  struct Case {
    std::vector<int> alpha, beta;
    bool rotate_beta;
    double expect;
  } cases[] = {
      {{0, 1, 2}, {0, 1, 2}, false, 0.0},     // closed shell
      {{0, 1, 2}, {0, 1, 2}, true, 0.0},      // the same space, other orbitals
      {{0, 1, 2, 3}, {0, 1, 2}, true, 0.75},  // one unpaired electron
      {{0, 1}, {}, false, 2.0},               // Nb = 0: S(S+1) with S = 1
      {{0, 1, 2}, {0}, false, 2.0},           // triplet with a paired core
      {{4}, {5}, false, 1.0},                 // two electrons in orthogonal orbitals, Ms = 0
  };
  for (const Case& k : cases) {
    write_doubles("Ca", columns(g, k.alpha));
    write_doubles("Cb", k.rotate_beta ? rotated : columns(g, k.beta));
    double s2 = -1.0;
    const int na = static_cast<int>(k.alpha.size()), nb = static_cast<int>(k.beta.size());
    prop_spin_squared("S", "Ca", "Cb", &s2, g.m, na, nb);
    EXPECT_NEAR(s2, k.expect, 1e-12) << na << " " << nb;
  }
}

TEST_F(SpinPopulationsTest, MullikenPopulationsOfNormalisedOrbitalsSumToOne) {
  const Metric g = make_metric(6, 5);
  write_doubles("S", packed(g.S, g.m));
  write_doubles("C", g.C);
  const std::vector<int> first = {0, 2, 3, 6};  // three atoms
  rec_write("n_basis", 0, first.data(), 16);
  std::vector<double> P(3 * 4);
  const std::string out =
      capture_stdout([] { prop_orbital_atom_populations("S", "C", "n_basis", 3, 6, 1, 4, 0); });
  ASSERT_EQ(out.rfind("pop:\n", 0), 0u) << out;
  // Recompute with the kernel and check the sums and the printed table.
  std::vector<double> SX(6 * 4);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 6; ++i) {
      double s = 0.0;
      for (int j = 0; j < 6; ++j) s += g.S[i + j * 6] * g.C[(k + 1) * 6 + j];
      SX[k * 6 + i] = s;
    }
  prop_atom_populations_kernel(P.data(), SX.data(), &g.C[6], first.data(), 6, 4, 3);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(P[3 * k] + P[3 * k + 1] + P[3 * k + 2], 1.0, 1e-12);
  char line[64];
  std::snprintf(line, sizeof line, " %11.8lf", P[0]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(SpinPopulationsTest, SquaredProjectionsWithUnitMetricAreSumsOfSquares) {
  const int m = 4;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write_doubles("S", packed(I, m));
  const std::vector<double> X = {0.1, 0.2, 0.3, 0.4, 1.0, -2.0, 0.5, 0.0};
  const std::vector<int> first = {0, 1, 4};
  std::vector<double> P(4);
  prop_atom_populations_kernel(P.data(), X.data(), X.data(), first.data(), m, 2, 2);
  EXPECT_NEAR(P[0], 0.01, 1e-15);
  EXPECT_NEAR(P[1], 0.04 + 0.09 + 0.16, 1e-15);
  EXPECT_NEAR(P[2], 1.0, 1e-15);
  EXPECT_NEAR(P[3], 4.25, 1e-15);
}

TEST_F(SpinPopulationsTest, DomainsSelectTheAtomsOfSignificantProjection) {
  const int m = 4, nat = 3;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write_doubles("S", packed(I, m));
  // Orbital 0 on atom 1 alone; orbital 1 zero everywhere; orbital 2 mostly
  // on atom 2 with a tail of squared weight 0.09 / 1 on atom 0 (below 0.1).
  const std::vector<double> X = {0, 1, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 1};
  write_doubles("X", X);
  const std::vector<int> first = {0, 1, 3, 4};
  rec_write("n_basis", 0, first.data(), 16);
  const std::string out =
      capture_stdout([] { prop_orbital_atom_domains("S", "X", "n_basis", "dom", 4, 0, 3, 3, 0.1); });
  std::vector<int> d(3 + 3 * nat);
  rec_read("dom", 0, d.data(), static_cast<std::int64_t>(d.size()) * 4);
  EXPECT_EQ(d, (std::vector<int>{1, 3, 1, 1, 0, 0, 0, 1, 2, 2, 0, 0}));
  EXPECT_NE(out.find("Qro:\n"), std::string::npos);
  EXPECT_NE(out.find("kro:\n"), std::string::npos);
}

TEST_F(SpinPopulationsTest, LocalOrbitalsAreOrderedByPopulationOnTheFirstFunctions) {
  const int m = 3;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write_doubles("S", packed(I, m));
  // Populations on the first 2 functions: 0.25, 1.0, 0.25 (equal pair), 0.5.
  const std::vector<double> X = {9, 9, 9,  0.5, 0, 1,  1, 0, 0,  0, 0.5, 1,  0.5, 0.5, 0};
  write_doubles("X", X);
  const std::string out =
      capture_stdout([] { prop_local_orbital_populations("S", "X", 3, 2, 1, 4); });
  std::vector<double> Y(X.size());
  rec_read("X", 0, Y.data(), static_cast<std::int64_t>(Y.size()) * 8);
  // Column 0 is outside the block; of the equal pair the later one comes first.
  const std::vector<double> expect = {9, 9, 9,  1, 0, 0,  0.5, 0.5, 0,  0, 0.5, 1,  0.5, 0, 1};
  EXPECT_EQ(Y, expect);
  EXPECT_EQ(out.rfind("N=3, M=2\npop:\n", 0), 0u) << out;

  // A single orbital is written back unchanged.
  capture_stdout([] { prop_local_orbital_populations("S", "X", 3, 2, 2, 1); });
  rec_read("X", 0, Y.data(), static_cast<std::int64_t>(Y.size()) * 8);
  EXPECT_EQ(Y, expect);
}

} // namespace
} // namespace talvero
