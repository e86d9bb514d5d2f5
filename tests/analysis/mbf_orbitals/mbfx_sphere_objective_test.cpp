// Sphere-masked orbital objective: the value against a dense reference
// written here, the gradient against central differences of the value and
// the Hessian-vector product against central differences of the gradient
// (centroid and self-consistent centres, with and without pivots), the
// pivot entries, linearity, the fixed weights, the constant preconditioner
// and the guard of a vanishing masked orbital.
#include "analysis/mbf_orbitals/mbfx_sphere_objective.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_sphere_objective_test {
namespace {

// Three atoms in each other's switching zones (a = 1.6, d = 1.2), blocks of
// 4, 1 and 1 functions, four orbitals.
const std::vector<double> kXyz = {0.0, 0.0, 0.0, 1.1, 0.3, -0.2, -0.4, 0.9, 0.6};
const std::vector<int> kOffs = {0, 4, 5, 6};
constexpr int kM = 6, kN = 4, kBlocks = 3;
constexpr double kA = 1.6, kB = 1.2;
const std::vector<int> kPivots = {0, 4, 1, 5};

struct Weights {
  double lt, lF, lS, lZ;
};
constexpr Weights kWeights = {0.3, 1.0, 0.7, 0.5};

std::vector<double> fock() {
  std::vector<double> F = test::random_vec(kM * (kM + 1) / 2, 11);
  for (int i = 0; i < kM; ++i) F[i * (i + 3) / 2] -= 2.0 * (i % 3);
  return F;
}

// Orbitals with a dominant pivot entry, so that the pivot can be normalised.
std::vector<double> orbitals(unsigned seed) {
  std::vector<double> X = test::random_vec(kM * kN, seed);
  for (double& x : X) x *= 0.3;
  for (int j = 0; j < kN; ++j) X[j * kM + kPivots[j]] = 0.8;
  return X;
}

// The objective written out densely, from the masks of the mask routine.
double reference_value(const std::vector<double>& F, const std::vector<double>& X, double* centres,
                       const int* pivots, const Weights& w) {
  std::vector<double> V(kM * kN), xp(kM), mask(kM);
  double leak = 0.0;
  for (int j = 0; j < kN; ++j) {
    for (int u = 0; u < kM; ++u) xp[u] = X[j * kM + u];
    if (pivots) {
      double s = 0.0;
      for (int u = 0; u < kM; ++u)
        if (u != pivots[j]) s += xp[u] * xp[u];
      xp[pivots[j]] = std::sqrt(1.0 - s);
    }
    mbfx_orbital_sphere_mask_first(mask.data(), nullptr, nullptr, xp.data(),
                                   centres ? centres + 3 * j : nullptr, kXyz.data(), kA, kB,
                                   kOffs.data(), kBlocks);
    double uu = 0.0;
    for (int u = 0; u < kM; ++u) uu += xp[u] * mask[u] * xp[u] * mask[u];
    for (int u = 0; u < kM; ++u) {
      V[j * kM + u] = xp[u] * mask[u] / std::sqrt(uu);
      const double z = (xp[u] - xp[u] * mask[u]) / std::sqrt(uu);
      leak += z * z;
    }
  }
  auto Fel = [&](int i, int j) { return i >= j ? F[i * (i + 1) / 2 + j] : F[j * (j + 1) / 2 + i]; };
  double f = 0.5 * w.lZ * leak;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j <= i; ++j) {
      double pf = 0.0, ps = 0.0;
      for (int u = 0; u < kM; ++u) {
        ps += V[i * kM + u] * V[j * kM + u];
        for (int v = 0; v < kM; ++v) pf += V[i * kM + u] * Fel(u, v) * V[j * kM + v];
      }
      if (i == j)
        f += w.lt * pf;
      else
        f += 0.5 * w.lF * pf * pf + 0.5 * w.lS * ps * ps;
    }
  return f;
}

struct Case {
  const char* name;
  bool centres, pivots;
};
const Case kCases[] = {
    {"centroid", false, false},
    {"centroid, pivots", false, true},
    {"self-consistent", true, false},
    {"self-consistent, pivots", true, true},
};

// Converged centres of the orbitals X (started from the heaviest atom).
std::vector<double> centres_of(const std::vector<double>& X, const int* pivots) {
  std::vector<double> c(3 * kN), mask(kM), xp(kM);
  for (int j = 0; j < kN; ++j) {
    for (int u = 0; u < kM; ++u) xp[u] = X[j * kM + u];
    if (pivots) {
      double s = 0.0;
      for (int u = 0; u < kM; ++u)
        if (u != pivots[j]) s += xp[u] * xp[u];
      xp[pivots[j]] = std::sqrt(1.0 - s);
    }
    test::capture_stdout([&] {
      mbfx_orbital_sphere_mask(mask.data(), nullptr, nullptr, nullptr, nullptr, nullptr, kA, kB,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, xp.data(),
                               c.data() + 3 * j, kXyz.data(), kOffs.data(), kBlocks, 1);
    });
  }
  return c;
}

TEST(MbfxSphereObjective, ValueGradientAndHessianVectorProductMatchDifferences) {
  test::init_runtime();
  const std::vector<double> F = fock();
  const std::vector<double> X0 = orbitals(3), D = test::random_vec(kM * kN, 5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const int* piv = c.pivots ? kPivots.data() : nullptr;
    std::vector<double> X = X0, cen = centres_of(X, piv);
    double* C = c.centres ? cen.data() : nullptr;
    std::vector<double> G(kM * kN), HV(kM * kN);
    double f = 0.0;
    const Weights& w = kWeights;
    ASSERT_EQ(mbfx_sphere_objective(&f, G.data(), F.data(), X.data(), C, kXyz.data(),
                                    kOffs.data(), piv, kM, kN, kBlocks, kA, kB, w.lt, w.lF, w.lS,
                                    w.lZ),
              0);
    EXPECT_NEAR(f, reference_value(F, X, C, piv, w), 1e-12);
    mbfx_sphere_hessvec(HV.data(), F.data(), X.data(), D.data(), C, kXyz.data(), kOffs.data(), piv,
                        kM, kN, kBlocks, kA, kB, w.lt, w.lF, w.lS, w.lZ);
    const double h = 1e-5;
    std::vector<double> Gp(kM * kN), Gm(kM * kN);
    for (int e = 0; e < kM * kN; ++e) {
      const double x0 = X[e];
      double fp, fm;
      X[e] = x0 + h;
      fp = reference_value(F, X, C, piv, w);
      X[e] = x0 - h;
      fm = reference_value(F, X, C, piv, w);
      X[e] = x0;
      EXPECT_NEAR(G[e], (fp - fm) / (2 * h), 2e-8) << "element " << e;
      if (piv && e % kM == piv[e / kM]) {
        EXPECT_EQ(G[e], 0.0);
        EXPECT_EQ(HV[e], 0.0);
      }
    }
    // H D against the difference of the gradient along D.
    std::vector<double> Xp = X, Xm = X;
    for (int e = 0; e < kM * kN; ++e) {
      Xp[e] += h * D[e];
      Xm[e] -= h * D[e];
    }
    double fv;
    mbfx_sphere_objective(&fv, Gp.data(), F.data(), Xp.data(), C, kXyz.data(), kOffs.data(), piv,
                          kM, kN, kBlocks, kA, kB, w.lt, w.lF, w.lS, w.lZ);
    mbfx_sphere_objective(&fv, Gm.data(), F.data(), Xm.data(), C, kXyz.data(), kOffs.data(), piv,
                          kM, kN, kBlocks, kA, kB, w.lt, w.lF, w.lS, w.lZ);
    for (int e = 0; e < kM * kN; ++e)
      EXPECT_NEAR(HV[e], (Gp[e] - Gm[e]) / (2 * h), 2e-7) << "element " << e;
  }
}

// HV is linear in D, the pivot entries of D do not matter, and the fixed
// form is the general one with the weights (0, 1, lS, 0.5).
TEST(MbfxSphereObjective, HessianVectorProductIsLinearAndFixedFormMatches) {
  test::init_runtime();
  const std::vector<double> F = fock(), X = orbitals(8);
  std::vector<double> D = test::random_vec(kM * kN, 9), D2(kM * kN), Dp = D;
  for (int e = 0; e < kM * kN; ++e) D2[e] = 2.0 * D[e];
  for (int j = 0; j < kN; ++j) Dp[j * kM + kPivots[j]] = 7.0;
  std::vector<double> cen = centres_of(X, kPivots.data());
  auto hv = [&](const std::vector<double>& dir, double lt, double lF, double lZ) {
    std::vector<double> out(kM * kN);
    mbfx_sphere_hessvec(out.data(), F.data(), X.data(), dir.data(), cen.data(), kXyz.data(),
                        kOffs.data(), kPivots.data(), kM, kN, kBlocks, kA, kB, lt, lF, 0.4, lZ);
    return out;
  };
  const std::vector<double> H1 = hv(D, 0.0, 1.0, 0.5), H2 = hv(D2, 0.0, 1.0, 0.5),
                            H0 = hv(std::vector<double>(kM * kN, 0.0), 0.0, 1.0, 0.5),
                            Hp = hv(Dp, 0.0, 1.0, 0.5);
  std::vector<double> Hf(kM * kN);
  mbfx_sphere_hessvec_fixed(Hf.data(), F.data(), X.data(), D.data(), cen.data(), kXyz.data(),
                            kOffs.data(), kPivots.data(), kM, kN, kBlocks, kA, kB, 0.4);
  for (int e = 0; e < kM * kN; ++e) {
    EXPECT_NEAR(H2[e], 2.0 * H1[e], 1e-12 * (1.0 + std::fabs(H1[e])));
    EXPECT_EQ(H0[e], 0.0);
    EXPECT_NEAR(Hp[e], H1[e], 1e-12 * (1.0 + std::fabs(H1[e])));
    EXPECT_NEAR(Hf[e], H1[e], 1e-12 * (1.0 + std::fabs(H1[e])));
  }
}

// Only the leakage with lt = lF = lS = 0; h holds lS; n = 0 gives f = 0 and
// leaves G alone.
TEST(MbfxSphereObjective, WeightsPreconditionerAndEmptySet) {
  test::init_runtime();
  const std::vector<double> F = fock(), X = orbitals(4);
  std::vector<double> G(kM * kN), h(kM * kN);
  double f = 0.0;
  mbfx_sphere_objective_hdiag(&f, G.data(), h.data(), F.data(), X.data(), nullptr, kXyz.data(),
                              kOffs.data(), nullptr, kM, kN, kBlocks, kA, kB, 0.0, 0.0, 0.0, 0.5);
  EXPECT_NEAR(f, reference_value(F, X, nullptr, nullptr, {0.0, 0.0, 0.0, 0.5}), 1e-13);
  EXPECT_GT(f, 0.0);
  mbfx_sphere_objective_hdiag(&f, G.data(), h.data(), F.data(), X.data(), nullptr, kXyz.data(),
                              kOffs.data(), nullptr, kM, kN, kBlocks, kA, kB, 0.1, 1.0, 0.37, 0.5);
  for (double v : h) EXPECT_EQ(v, 0.37);
  std::vector<double> untouched(3, 5.0);
  f = 9.0;
  mbfx_sphere_objective(&f, untouched.data(), F.data(), X.data(), nullptr, kXyz.data(),
                        kOffs.data(), nullptr, kM, 0, kBlocks, kA, kB, 0.1, 1.0, 0.37, 0.5);
  EXPECT_EQ(f, 0.0);
  for (double v : untouched) EXPECT_EQ(v, 5.0);
}

// An orbital on an atom far outside every sphere of radius 0 has no masked
// part: it is counted, and value, gradient and product stay finite.
TEST(MbfxSphereObjective, VanishingMaskedOrbitalIsCountedAndStaysFinite) {
  test::init_runtime();
  const std::vector<double> F = fock();
  const std::vector<double> X = orbitals(6);
  std::vector<double> G(kM * kN), HV(kM * kN), D = test::random_vec(kM * kN, 2);
  double f = 0.0;
  // Radius 0 and width 0: every mask is 0.
  EXPECT_EQ(mbfx_sphere_objective(&f, G.data(), F.data(), X.data(), nullptr, kXyz.data(),
                                  kOffs.data(), nullptr, kM, kN, kBlocks, 0.0, 0.0, 0.0, 1.0, 1.0,
                                  0.5),
            kN);
  EXPECT_TRUE(std::isfinite(f));
  EXPECT_EQ(mbfx_sphere_hessvec(HV.data(), F.data(), X.data(), D.data(), nullptr, kXyz.data(),
                                kOffs.data(), nullptr, kM, kN, kBlocks, 0.0, 0.0, 0.0, 1.0, 1.0,
                                0.5),
            kN);
  for (int e = 0; e < kM * kN; ++e) {
    EXPECT_TRUE(std::isfinite(G[e]));
    EXPECT_TRUE(std::isfinite(HV[e]));
  }
}

} // namespace
} // namespace mbfx_sphere_objective_test
} // namespace talvero
