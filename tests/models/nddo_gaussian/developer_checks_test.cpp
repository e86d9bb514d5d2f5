// The developer drivers and checks of the Gaussian NDDO model: the packed
// sub-matrix gather against dense indexing, the pair index lists as a
// partition of all function pairs, the exponent-fit objective's derivative
// against differences and the fit recovering a known exponent, the two-atom
// driver's separated-atom energy (additive, and the limit of a long bond),
// and the pair projection exact for pairs that are one-centre by
// construction.
#include "models/nddo_gaussian/developer_checks.hpp"

#include "numeric/kernels/orthogonal_polynomials.hpp"

#include "finite_difference.hpp"
#include "nddo_gauss_elements.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace talvero {
namespace developer_checks_test {
namespace {

using Vec = std::vector<double>;

std::int64_t packed_index(int i, int j) {
  const std::int64_t a = std::max(i, j), b = std::min(i, j);
  return a * (a + 1) / 2 + b;
}

TEST(NddoDeveloperChecks, PackedSubmatrixGatherIsDenseIndexing) {
  const int n = 7;
  // A dense symmetric matrix and its packed form.
  Vec dense(n * n), packed(n * (n + 1) / 2);
  const Vec r = test::random_vec(static_cast<std::size_t>(n * n), 11u);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) dense[i * n + j] = r[std::min(i, j) * n + std::max(i, j)];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed[packed_index(i, j)] = dense[i * n + j];
  const std::vector<int> rows = {5, 0, 3, 3, 6}, columns = {2, 6, 1};
  Vec out(rows.size() * columns.size());
  nddo_packed_submatrix_gather(packed.data(), out.data(), columns.data(), rows.data(), 3, 5, 1);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[i * 3 + j], dense[rows[i] * n + columns[j]]);
  Vec tri(15);
  nddo_packed_submatrix_gather(packed.data(), tri.data(), rows.data(), rows.data(), 5, 5, 0);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(tri[packed_index(i, j)], dense[rows[i] * n + rows[j]]);
  // The leading k x k triangle is copied as it is.
  const std::vector<int> lead = {0, 1, 2, 3};
  Vec head(10);
  nddo_packed_submatrix_gather(packed.data(), head.data(), lead.data(), lead.data(), 4, 4, 0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(head[k], packed[k]);
}

TEST(NddoDeveloperChecks, PairIndexListsPartitionAllPairs) {
  struct Case {
    int oA, oB, vA, vB;
  };
  for (const Case c : {Case{1, 1, 0, 0}, Case{4, 1, 1, 0}, Case{9, 4, 1, 4}}) {
    std::vector<int> oc, tc;
    nddo_pair_index_lists(oc, tc, c.oA, c.oB, c.vA, c.vB);
    const int n = c.oA + c.oB + c.vA + c.vB;
    auto on_a = [&](int f) {
      return f < c.oA || (f >= c.oA + c.oB && f < c.oA + c.oB + c.vA);
    };
    const int nA = c.oA + c.vA, nB = c.oB + c.vB;
    ASSERT_EQ(oc.size(), static_cast<std::size_t>(nA * (nA + 1) / 2 + nB * (nB + 1) / 2));
    ASSERT_EQ(tc.size(), static_cast<std::size_t>(nA * nB));
    // Every pair of the n functions once: both on one atom in the first list,
    // on different atoms in the second.
    std::set<int> seen;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        const int k = static_cast<int>(packed_index(p, q));
        const bool one = on_a(p) == on_a(q);
        const auto& list = one ? oc : tc;
        EXPECT_EQ(std::count(list.begin(), list.end(), k), 1) << p << " " << q;
        seen.insert(k);
      }
    EXPECT_EQ(seen.size(), oc.size() + tc.size());
  }
}

// Synthetic data: per set sum_k c_k P_k(x) exp(-b0 x y_s) with set-dependent
// coefficients.
struct FitData {
  Vec x, y, t, w;
  nddo_exponent_fit_data d;
  FitData(double b0, double noise) {
    const int np = 12, per_y = 2, nt = 3;
    for (int j = 0; j < np; ++j) x.push_back(0.1 + 0.15 * j);
    y = {1.0, 2.5};
    const Vec c = test::random_vec(static_cast<std::size_t>(nt * per_y * 2), 5u);
    const Vec jitter = test::random_vec(static_cast<std::size_t>(np * per_y * 2), 6u);
    for (int s = 0; s < per_y * 2; ++s)
      for (int j = 0; j < np; ++j) {
        double P[3];
        spf_legendre(P, nt - 1, x[j]);
        double v = 0.0;
        for (int k = 0; k < nt; ++k) v += (c[s * nt + k] + (k == 0 ? 2.0 : 0.0)) * P[k];
        t.push_back(v * std::exp(-b0 * x[j] * y[s / per_y]) + noise * jitter[s * np + j]);
        w.push_back(1.0 + 0.05 * j);
      }
    d = {t.data(), w.data(), x.data(), y.data(), np, per_y, 2, nt};
  }
};

TEST(NddoDeveloperChecks, ExponentFitObjectiveDerivativeAndRecovery) {
  test::init_runtime(16, 8);
  const FitData noisy(0.7, 0.05);
  for (double b : {0.2, 0.9}) {
    double f = 0.0, g = 0.0;
    nddo_exponent_fit_objective(&f, &g, noisy.d, b);
    const double fd = test::central_difference(
        [&](double u) {
          double fu = 0.0;
          nddo_exponent_fit_objective(&fu, nullptr, noisy.d, u);
          return fu;
        },
        b, 1e-3);
    EXPECT_GT(f, 0.0);
    EXPECT_NEAR(g, fd, 1e-8 * (1.0 + std::fabs(g))) << b;
  }
  const FitData exact(0.7, 0.0);
  double f0 = 1.0, g0 = 1.0;
  nddo_exponent_fit_objective(&f0, &g0, exact.d, 0.7);
  EXPECT_LT(f0, 1e-24);
  EXPECT_LT(std::fabs(g0), 1e-12);
  testing::internal::CaptureStdout();
  const double b = nddo_exponent_fit(exact.d);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(b, 0.7, 1e-6);
}

TEST(NddoDeveloperChecks, ExponentFitWithZeroGradientStaysAtZero) {
  test::init_runtime(16, 8);
  FitData zero(0.7, 0.0);
  std::fill(zero.t.begin(), zero.t.end(), 0.0);
  testing::internal::CaptureStdout();
  const double b = nddo_exponent_fit(zero.d);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(b, 0.0);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

TEST(NddoDeveloperChecks, AtomPairDriverSeparatedAtoms) {
  test::init_runtime(32, 8);
  const test::NddoGaussElements el = test::nddo_gauss_elements();
  testing::internal::CaptureStdout();
  const double eHC = nddo_atom_pair_driver(el.H.get(), el.C.get(), 0.0);
  const double eHH = nddo_atom_pair_driver(el.H.get(), el.H.get(), -1.0);
  const double eCC = nddo_atom_pair_driver(el.C.get(), el.C.get(), 0.0);
  const double near = nddo_atom_pair_driver(el.H.get(), el.C.get(), 2.0);
  const double far1 = nddo_atom_pair_driver(el.H.get(), el.C.get(), 40.0);
  const double far2 = nddo_atom_pair_driver(el.H.get(), el.C.get(), 80.0);
  testing::internal::GetCapturedStdout();
  // Separate atoms add up.
  EXPECT_NEAR(eHC, 0.5 * (eHH + eCC), 1e-10 * std::fabs(eCC));
  // A long bond: the model has no valence-valence repulsion, so the energy
  // approaches the separated atoms as -q/r with q about the product of the
  // valence electron counts (1 x 4), and no other term survives.
  const double q1 = -(far1 - eHC) * 40.0, q2 = -(far2 - eHC) * 80.0;
  EXPECT_NEAR(q1, q2, 1e-8);
  EXPECT_NEAR(q1, 4.0, 1e-3);
  EXPECT_GT(std::fabs(near - eHC + 4.0 / 2.0), 1e-3);
}

TEST(NddoDeveloperChecks, OneCentreProjectionExactForCoincidentAtoms) {
  test::init_runtime(64, 8);
  const test::NddoGaussElements el = test::nddo_gauss_elements();
  const double A[3] = {0.1, -0.2, 0.3}, B[3] = {1.3, 0.4, -0.5}, C[3] = {-1.1, 1.7, 0.9};
  testing::internal::CaptureStdout();
  // B a copy of A at A's place: every A-B pair is a pair of A.
  const nddo_projection_residuals same =
      nddo_onecentre_pair_projection_test(A, A, C, el.C.get(), el.C.get(), el.H.get());
  const nddo_projection_residuals apart =
      nddo_onecentre_pair_projection_test(A, B, C, el.C.get(), el.H.get(), el.H.get());
  testing::internal::GetCapturedStdout();
  EXPECT_LT(same.coulomb, 1e-9);
  EXPECT_LT(same.potential, 1e-9);
  EXPECT_GT(apart.coulomb, 1e-6);
  EXPECT_GT(apart.potential, 1e-6);
}

} // namespace
}  // namespace developer_checks_test
} // namespace talvero
