// Boys localisation of the occupied-like orbitals of small molecules: the
// span is kept, the criterion is stationary and no nearby rotation improves
// it, the maximum does not depend on the order or mixing of the input, and
// the sweep kernel behaves as described on hand-made 2 x 2 cases.
#include "scf/local/orbital_localization.hpp"

#include "orbital_localization_test_support.hpp"
#include "random_data.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace talvero {
namespace orbital_localization_test {
namespace {

using test::localization::boys_sum;
using test::localization::Fixture;
using test::localization::make_fixture;
using test::localization::orbital_dipoles;
using test::localization::pk;

// Ethane, bohr (staggered).
const std::vector<test::StageAtom> kEthane = {
    {6, 0.0, 0.0, 1.4513},       {6, 0.0, 0.0, -1.4513},     {1, 1.9260, 0.0, 2.1887},
    {1, -0.9630, 1.6680, 2.1887}, {1, -0.9630, -1.6680, 2.1887}, {1, -1.9260, 0.0, -2.1887},
    {1, 0.9630, -1.6680, -2.1887}, {1, 0.9630, 1.6680, -2.1887}};

class OrbitalLocalizationTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 32); }
};

// Density C C^T of n columns of length m.
std::vector<double> density(const std::vector<double>& C, int m, int n) {
  std::vector<double> D(std::size_t(m) * m, 0.0);
  for (int k = 0; k < n; ++k)
    for (int q = 0; q < m; ++q)
      for (int p = 0; p < m; ++p) D[p + std::size_t(q) * m] += C[p + std::size_t(k) * m] * C[q + std::size_t(k) * m];
  return D;
}

// Localises the first n columns of rec into "<rec>_loc"; returns them.
std::vector<double> localise(const char* in, int n, int m, const char* rot = nullptr) {
  test::capture_stdout([&] { lri_localize_orbitals_boys(rec::test::lo_out, rot, in, rec::test::lo_Sxyz, 0, n, m); });
  std::vector<double> L = test::read_doubles(rec::test::lo_out, std::int64_t{n} * m);
  rec_free(rec::test::lo_out);
  return L;
}

// Largest pair gradient sum_k o_k d_k over all pairs.
double largest_gradient(const std::vector<double>& X, int n) {
  const std::int64_t Pn = std::int64_t{n} * (n + 1) / 2;
  double g = 0.0;
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      double A = 0.0;
      for (int k = 0; k < 3; ++k)
        A += X[k * Pn + pk(i, j)] * (X[k * Pn + pk(j, j)] - X[k * Pn + pk(i, i)]);
      g = std::max(g, std::fabs(A));
    }
  return g;
}

struct Case {
  const char* name;
  const std::vector<test::StageAtom>* atoms;
  const char* set;
  int nocc;
};

TEST_F(OrbitalLocalizationTest, LocalisedOrbitalsKeepTheSpanAndMaximiseTheCriterion) {
  const Case cases[] = {{"water STO-3G", &test::kStageWater, "STO-3G", 5},
                        {"water 6-31G", &test::kStageWater, "6-31G", 5},
                        {"ethane STO-3G", &kEthane, "STO-3G", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::init_runtime(32, 32);
    Fixture f = make_fixture(*c.atoms, c.set, "lo_");
    const int m = f.nbf, n = c.nocc;
    const std::vector<double> L = localise(rec::test::lo_C, n, m, rec::test::lo_U);
    const std::vector<double> U = test::read_doubles(rec::test::lo_U, std::int64_t{n} * n);
    // Same density, and the stored rotation reproduces the output.
    const std::vector<double> D0 = density(f.C, m, n), D1 = density(L, m, n);
    for (std::size_t k = 0; k < D0.size(); ++k) ASSERT_NEAR(D0[k], D1[k], 1e-10);
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < m; ++p) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += f.C[p + std::size_t(i) * m] * U[i + std::size_t(j) * n];
        ASSERT_NEAR(s, L[p + std::size_t(j) * m], 1e-12);
      }
    // Stationary, and localised (the criterion grew).
    const std::vector<double> X = orbital_dipoles(f, L.data(), n);
    const double S = boys_sum(X, n);
    EXPECT_LT(largest_gradient(X, n), 1e-9);
    EXPECT_GT(S, boys_sum(orbital_dipoles(f, f.C.data(), n), n) + 1e-3);
    // Random small rotations exp(K) of the localised orbitals never improve it.
    for (unsigned seed = 1; seed <= 40; ++seed) {
      const std::vector<double> r = test::random_vec(std::size_t(n) * n, seed);
      std::vector<double> R(std::size_t(n) * n, 0.0), Lr(std::size_t(m) * n, 0.0);
      // Second-order exp(K) of K antisymmetric, then orthonormalised by
      // Gram-Schmidt so that only a rotation is applied.
      const double h = 1e-3;
      for (int i = 0; i < n; ++i) R[i + std::size_t(i) * n] = 1.0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const double k = h * (r[i + std::size_t(j) * n] - r[j + std::size_t(i) * n]);
          R[i + std::size_t(j) * n] += k;
        }
      for (int j = 0; j < n; ++j) {
        double* rj = &R[std::size_t(j) * n];
        for (int i = 0; i < j; ++i) {
          const double* ri = &R[std::size_t(i) * n];
          double d = 0.0;
          for (int t = 0; t < n; ++t) d += ri[t] * rj[t];
          for (int t = 0; t < n; ++t) rj[t] -= d * ri[t];
        }
        double nn = 0.0;
        for (int t = 0; t < n; ++t) nn += rj[t] * rj[t];
        for (int t = 0; t < n; ++t) rj[t] /= std::sqrt(nn);
      }
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
          for (int p = 0; p < m; ++p)
            Lr[p + std::size_t(j) * m] += L[p + std::size_t(i) * m] * R[i + std::size_t(j) * n];
      EXPECT_LE(boys_sum(orbital_dipoles(f, Lr.data(), n), n), S + 1e-12) << "seed " << seed;
    }
  }
}

TEST_F(OrbitalLocalizationTest, MaximumDoesNotDependOnOrderOrMixingOfTheInput) {
  Fixture f = make_fixture(kEthane, "STO-3G", "lo_");
  const int m = f.nbf, n = 9;
  const double S = boys_sum(orbital_dipoles(f, localise(rec::test::lo_C, n, m).data(), n), n);
  // Reversed column order, then a random orthogonal mixing of the columns.
  std::vector<double> Cr(std::size_t(m) * n);
  for (int j = 0; j < n; ++j)
    std::copy_n(&f.C[std::size_t(n - 1 - j) * m], m, &Cr[std::size_t(j) * m]);
  test::write_doubles(rec::test::lo_Cr, Cr);
  EXPECT_NEAR(boys_sum(orbital_dipoles(f, localise(rec::test::lo_Cr, n, m).data(), n), n), S, 1e-9);
  for (unsigned seed : {3u, 11u, 29u}) {
    std::vector<double> Q = test::random_vec(std::size_t(n) * n, seed), Cm(std::size_t(m) * n, 0.0);
    for (int j = 0; j < n; ++j) {
      double* qj = &Q[std::size_t(j) * n];
      for (int i = 0; i < j; ++i) {
        const double* qi = &Q[std::size_t(i) * n];
        double d = 0.0;
        for (int t = 0; t < n; ++t) d += qi[t] * qj[t];
        for (int t = 0; t < n; ++t) qj[t] -= d * qi[t];
      }
      double nn = 0.0;
      for (int t = 0; t < n; ++t) nn += qj[t] * qj[t];
      for (int t = 0; t < n; ++t) qj[t] /= std::sqrt(nn);
    }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int p = 0; p < m; ++p)
          Cm[p + std::size_t(j) * m] += f.C[p + std::size_t(i) * m] * Q[i + std::size_t(j) * n];
    test::write_doubles(rec::test::lo_Cm, Cm);
    EXPECT_NEAR(boys_sum(orbital_dipoles(f, localise(rec::test::lo_Cm, n, m).data(), n), n), S, 1e-9)
        << "seed " << seed;
    rec_free(rec::test::lo_Cm);
  }
}

TEST_F(OrbitalLocalizationTest, OccupiedAndVirtualBlocksStayInTheirColumns) {
  Fixture f = make_fixture(test::kStageWater, "STO-3G", "lo_");
  const int m = f.nbf;
  test::write_doubles(rec::test::lo_two, f.C);
  test::capture_stdout([&] {
    lri_localize_orbitals_boys(rec::test::lo_two, nullptr, rec::test::lo_two, rec::test::lo_Sxyz, 0, 5, m);
    lri_localize_orbitals_boys(rec::test::lo_two, nullptr, rec::test::lo_two, rec::test::lo_Sxyz, 5, m - 5, m);
  });
  const std::vector<double> L = test::read_doubles(rec::test::lo_two, std::int64_t{m} * m);
  const std::vector<double> Do = density(f.C, m, 5), Dl = density(L, m, 5);
  for (std::size_t k = 0; k < Do.size(); ++k) ASSERT_NEAR(Do[k], Dl[k], 1e-10);
  std::vector<double> Cv(f.C.begin() + std::size_t(5) * m, f.C.end()),
      Lv(L.begin() + std::size_t(5) * m, L.end());
  const std::vector<double> Dv = density(Cv, m, m - 5), Dw = density(Lv, m, m - 5);
  for (std::size_t k = 0; k < Dv.size(); ++k) ASSERT_NEAR(Dv[k], Dw[k], 1e-10);
}

TEST_F(OrbitalLocalizationTest, SweepKernelHandCases) {
  const double a = 0.7;
  // X_z = [[0, a], [a, 0]]: mixed half and half, centroids -a and +a.
  {
    double X[9] = {0, 0, 0, 0, 0, 0, 0, a, 0}, U[4], cen[6];
    const std::string out = test::capture_stdout([&] { lri_boys_jacobi_sweeps(X, U, cen, 2, 1e-12); });
    EXPECT_NEAR(std::fabs(U[0]), std::sqrt(0.5), 1e-14);
    EXPECT_NEAR(cen[2], -a, 1e-14);
    EXPECT_NEAR(cen[5], a, 1e-14);
    EXPECT_NE(out.find(" localize: xx="), std::string::npos) << out;
  }
  // Different centroids without coupling: not rotated. Identical centroids
  // without coupling: skipped. One orbital: the documented line.
  for (double dz : {0.3, 0.0}) {
    double X[9] = {0, 0, 0, 0, 0, 0, 1.0, 0, 1.0 + dz}, U[4];
    const std::string out = test::capture_stdout([&] { lri_boys_jacobi_sweeps(X, U, nullptr, 2, 1e-12); });
    EXPECT_EQ(U[0], 1.0);
    EXPECT_EQ(U[1], 0.0);
    EXPECT_NE(out.find("nij=0 t=1.0e-12"), std::string::npos) << out;
  }
  double X1[3] = {0.1, 0.2, 0.3}, U1[1];
  const std::string one = test::capture_stdout([&] { lri_boys_jacobi_sweeps(X1, U1, nullptr, 1, 1e-12); });
  EXPECT_EQ(U1[0], 1.0);
  EXPECT_NE(one.find(" localize: xx=0.1400000000,0.1400000000 nij=0 t=1.0e-12"), std::string::npos)
      << one;
}

TEST_F(OrbitalLocalizationTest, OrbitalMomentsAreExpectationValues) {
  Fixture f = make_fixture(test::kStageWater, "STO-3G", "lo_");
  const int m = f.nbf;
  const std::string out = test::capture_stdout([&] { lri_orbital_moments(rec::test::lo_Sxyz, rec::test::lo_C, rec::test::lo_xo, 1, 3, m, 3); });
  EXPECT_NE(out.find("xo:"), std::string::npos);
  const std::vector<double> v = test::read_doubles(rec::test::lo_xo, 9);
  const std::vector<double> X = orbital_dipoles(f, f.C.data() + m, 3);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k + 3 * j], X[k * 6 + pk(j, j)], 1e-12);
}

// Two modes on two distant atoms, mixed on input, separate into one mode
// per atom, ordered by their expectation values; a single vector is left
// as it is.
TEST_F(OrbitalLocalizationTest, CartesianModesSeparateOnDistantAtoms) {
  const double coords[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 8.0};
  // Input mixings: half and half, and c^2 = 0.8 with eigenvalues 5 and 1 (the
  // atom-2 mode then has 0.8*1 + 0.2*5 = 1.8, the atom-1 mode 4.2).
  const double h = std::sqrt(0.5), c = std::sqrt(0.8), s = std::sqrt(0.2);
  double V[12] = {h, 0, 0, h, 0, 0, h, 0, 0, -h, 0, 0};
  const std::string out =
      test::capture_stdout([&] { lri_localize_cartesian_modes(V, coords, nullptr, 2, 2); });
  EXPECT_NE(out.find(" C:"), std::string::npos);
  for (int k = 0; k < 2; ++k) {
    const double on1 = V[6 * k] * V[6 * k], on2 = V[6 * k + 3] * V[6 * k + 3];
    EXPECT_NEAR(std::max(on1, on2), 1.0, 1e-12);
    EXPECT_NEAR(std::min(on1, on2), 0.0, 1e-12);
  }
  double W[12] = {s, 0, 0, c, 0, 0, c, 0, 0, -s, 0, 0};
  double lam[2] = {1.0, 5.0};
  test::capture_stdout([&] { lri_localize_cartesian_modes(W, coords, lam, 2, 2); });
  EXPECT_NEAR(lam[0], 1.8, 1e-12);
  EXPECT_NEAR(lam[1], 4.2, 1e-12);
  EXPECT_NEAR(W[3], 1.0, 1e-12); // first: the atom-2 mode, largest component positive
  EXPECT_NEAR(W[6], 1.0, 1e-12); // second: the atom-1 mode
  double V1[6] = {0.6, 0, 0, 0.8, 0, 0}, l1 = 7.0;
  test::capture_stdout([&] { lri_localize_cartesian_modes(V1, coords, &l1, 2, 1); });
  EXPECT_EQ(V1[0], 0.6);
  EXPECT_EQ(V1[3], 0.8);
  EXPECT_EQ(l1, 7.0);
}

} // namespace
}  // namespace orbital_localization_test
} // namespace talvero
