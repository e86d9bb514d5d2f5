// The sphere-masked objective, its gradient and its Hessian-vector product
// on every process count, over 120 functions so that the matrix products
// split over the processes: every process takes part in every call, and
// the master's value, gradient and product meet the same references
// (central differences of the value along a direction, of the gradient
// along the same direction) whatever the process count.
#include "analysis/mbf_orbitals/mbfx_sphere_objective.hpp"

#include "random_data.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace mbfx_sphere_objective_mpi_test {
namespace {

constexpr int kAtoms = 30, kPer = 4, kM = kAtoms * kPer, kN = 6;
constexpr double kA = 3.0, kB = 1.5;

struct Problem {
  std::vector<double> xyz, F, X, D;
  std::vector<int> offs, pivots;
};

Problem problem() {
  Problem p;
  const std::vector<double> jitter = test::random_vec(3 * kAtoms, 21);
  for (int b = 0; b < kAtoms; ++b) {
    p.xyz.push_back(1.4 * (b % 5) + 0.2 * jitter[3 * b]);
    p.xyz.push_back(1.4 * ((b / 5) % 3) + 0.2 * jitter[3 * b + 1]);
    p.xyz.push_back(1.4 * (b / 15) + 0.2 * jitter[3 * b + 2]);
  }
  for (int b = 0; b <= kAtoms; ++b) p.offs.push_back(kPer * b);
  p.F = test::random_vec(kM * (kM + 1) / 2, 22);
  p.X = test::random_vec(kM * kN, 23);
  for (double& x : p.X) x *= 0.05;
  for (int j = 0; j < kN; ++j) {
    p.pivots.push_back(kPer * (5 * j));
    p.X[j * kM + p.pivots[j]] = 0.9;
    p.X[j * kM + p.pivots[j] + 1] = 0.3;
  }
  p.D = test::random_vec(kM * kN, 24);
  return p;
}

TEST(MbfxSphereObjectiveMpi, GradientAndProductMatchDifferencesOnEveryProcessCount) {
  test::init_runtime(64, 1);
  Problem p = problem();
  const bool master = run_state.master != 0;
  for (int pivoted : {0, 1}) {
    const int* piv = pivoted ? p.pivots.data() : nullptr;
    std::vector<double> G(kM * kN), HV(kM * kN), Gp(kM * kN), Gm(kM * kN);
    double f = 0.0, fp = 0.0, fm = 0.0;
    mbfx_sphere_objective(&f, G.data(), p.F.data(), p.X.data(), nullptr, p.xyz.data(),
                          p.offs.data(), piv, kM, kN, kAtoms, kA, kB, 0.2, 1.0, 0.6, 0.5);
    mbfx_sphere_hessvec(HV.data(), p.F.data(), p.X.data(), p.D.data(), nullptr, p.xyz.data(),
                        p.offs.data(), piv, kM, kN, kAtoms, kA, kB, 0.2, 1.0, 0.6, 0.5);
    const double h = 1e-5;
    std::vector<double> Xp = p.X, Xm = p.X;
    for (int e = 0; e < kM * kN; ++e) {
      Xp[e] += h * p.D[e];
      Xm[e] -= h * p.D[e];
    }
    mbfx_sphere_objective(&fp, Gp.data(), p.F.data(), Xp.data(), nullptr, p.xyz.data(),
                          p.offs.data(), piv, kM, kN, kAtoms, kA, kB, 0.2, 1.0, 0.6, 0.5);
    mbfx_sphere_objective(&fm, Gm.data(), p.F.data(), Xm.data(), nullptr, p.xyz.data(),
                          p.offs.data(), piv, kM, kN, kAtoms, kA, kB, 0.2, 1.0, 0.6, 0.5);
    if (!master) continue;
    double gd = 0.0;
    for (int e = 0; e < kM * kN; ++e) gd += G[e] * p.D[e];
    EXPECT_GT(std::fabs(gd), 1e-3);
    EXPECT_NEAR(gd, (fp - fm) / (2 * h), 1e-7 * (1.0 + std::fabs(gd)));
    for (int e = 0; e < kM * kN; ++e)
      EXPECT_NEAR(HV[e], (Gp[e] - Gm[e]) / (2 * h), 1e-6 * (1.0 + std::fabs(HV[e])));
  }
}

} // namespace
} // namespace mbfx_sphere_objective_mpi_test
} // namespace talvero
