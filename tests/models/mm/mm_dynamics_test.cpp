// Quench dynamics on the MM0 charge-equilibration surface of water clusters
// (9 and 30 atoms): total-energy conservation of the unrescaled trajectory
// (second order in the time step, a test of the gradients), the confining
// sphere, a run of one step, the quench of step 0 only, and a Newton quench
// whose first step meets the threshold.
#include "models/mm/mm_dynamics.hpp"

#include "models/mm0/mm0_model.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::mm_dynamics_test {
namespace {

std::unique_ptr<mm0data_rec> params() {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file(
      "$mm0data\nmodel eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\n"
      "atom { e uq vq a0 r0 }\n O -0.2 0.30 1.1 1.8 3.0\n H -0.05 -0.10 0.9 1.2 2.0\n$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Three water molecules a little off any symmetric arrangement.
const std::vector<int> kZ = {8, 1, 1, 8, 1, 1, 8, 1, 1};
const std::vector<double> kX = {0.0,  0.0,  0.0,  1.43, 0.0,  1.11, -1.43, 0.1,  1.11,
                                0.3,  0.4,  5.4,  0.3,  1.9,  6.3,  0.1,   -0.9, 6.6,
                                4.9,  0.2,  2.8,  5.6,  1.4,  1.9,  5.8,   -0.4, 4.1};

struct Trajectory {
  std::vector<double> total, potential, scale, X;
  std::vector<double> minima, minima_energy;
  int count = 0;
  std::string out;
};

// One trajectory with print 1; the ramp lies far below every energy, so
// the velocities are never rescaled (s2 would be negative). The surface has
// no short-range repulsion: the quenches take few Newton steps, which do
// not reach the collapsed geometries where the charge model breaks down.
Trajectory trajectory(const mm0data_rec* p, int nsteps, double dt, double R, int interval,
                      double ramp = -1e6, const std::vector<int>& z = kZ,
                      const std::vector<double>& x = kX) {
  test::init_runtime(16);
  mm_quench_model model;
  model.z = z.data();
  model.mm0 = p;
  const int n = static_cast<int>(z.size());
  Trajectory r;
  r.X = x;
  std::vector<double> V(3 * n, 0.0);
  const int slots = (nsteps + interval - 1) / interval;
  r.minima.assign(static_cast<std::size_t>(slots) * 3 * n, 0.0);
  r.minima_energy.assign(slots, 0.0);
  double Emin = 0.0;
  mm_dynamics_args a;
  a.minima = r.minima.data();
  a.minima_energy = r.minima_energy.data();
  a.X = r.X.data();
  a.V = V.data();
  a.Emin = &Emin;
  a.count = &r.count;
  a.R = R;
  a.E0 = ramp;
  a.E1 = ramp;
  a.dt = dt;
  a.model = &model;
  a.n = n;
  a.nsteps = nsteps;
  a.interval = interval;
  a.maxit = 3;
  a.print = 1;
  r.out = test::capture_stdout([&] { mm_dynamics(a); });
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    double e, u, t, s;
    if (std::sscanf(line.c_str(), " E=%lf U=%lf T=%lf s=%lf", &e, &u, &t, &s) == 4) {
      r.total.push_back(e);
      r.potential.push_back(u);
      r.scale.push_back(s);
    }
  }
  return r;
}

double spread(const std::vector<double>& v) {
  double lo = v.front(), hi = v.front();
  for (double x : v) lo = std::min(lo, x), hi = std::max(hi, x);
  return hi - lo;
}

TEST(MmDynamics, UnrescaledTrajectoryConservesTheTotalEnergy) {
  const auto p = params();
  // 400 steps of 0.05 and 800 of 0.025 (unit masses): the same time. The
  // quench interval lies beyond the run, so only step 0 is quenched.
  const Trajectory coarse = trajectory(p.get(), 400, 0.05, 0.0, 1000);
  const Trajectory fine = trajectory(p.get(), 800, 0.025, 0.0, 1000);
  ASSERT_EQ(coarse.total.size(), 400u) << coarse.out;
  ASSERT_EQ(fine.total.size(), 800u);
  for (double s : coarse.scale) ASSERT_EQ(s, 1.0);
  // The cluster moves: the potential energy changes far more than the total.
  const double moved = spread(coarse.potential);
  EXPECT_GT(moved, 1e-3);
  const double dc = spread(coarse.total), df = spread(fine.total);
  EXPECT_LT(dc, 1e-3 * moved) << dc << " " << moved;
  // Second order in the time step: half the step, a quarter of the error
  // (an inconsistent gradient leaves a drift that does not fall so).
  EXPECT_GT(dc / df, 3.0) << dc << " " << df;
  EXPECT_LT(dc / df, 5.0) << dc << " " << df;
}

TEST(MmDynamics, ThirtyAtomClusterOverAThousandSteps) {
  // Ten water molecules on a 2 x 2 x 3 grid (two places empty), each turned
  // a little: 30 atoms, 1000 unrescaled steps of 0.05.
  std::vector<int> z;
  std::vector<double> x;
  int placed = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 3 && placed < 10; ++k, ++placed) {
        const double o[3] = {5.6 * i, 5.6 * j + 0.3 * k, 5.6 * k + 0.2 * i};
        const double c = std::cos(0.7 * placed), s = std::sin(0.7 * placed);
        const double h[2][3] = {{1.43, 0.0, 1.11}, {-1.43, 0.0, 1.11}};
        z.insert(z.end(), {8, 1, 1});
        x.insert(x.end(), o, o + 3);
        for (const auto& d : h) {
          x.push_back(o[0] + c * d[0] - s * d[1]);
          x.push_back(o[1] + s * d[0] + c * d[1]);
          x.push_back(o[2] + d[2]);
        }
      }
  ASSERT_EQ(z.size(), 30u);
  const auto p = params();
  const Trajectory r = trajectory(p.get(), 1000, 0.05, 0.0, 2000, -1e6, z, x);
  ASSERT_EQ(r.total.size(), 1000u) << r.out.substr(0, 2000);
  EXPECT_GT(spread(r.potential), 1e-2);
  EXPECT_LT(spread(r.total), 1e-5) << spread(r.total) << " " << spread(r.potential);
}

TEST(MmDynamics, SphereOffForRadiusAtOrBelowZero) {
  const auto p = params();
  const Trajectory none = trajectory(p.get(), 40, 0.05, 0.0, 1000);
  const Trajectory negative = trajectory(p.get(), 40, 0.05, -3.0, 1000);
  const Trajectory far = trajectory(p.get(), 40, 0.05, 1e6, 1000);
  EXPECT_EQ(negative.X, none.X);
  EXPECT_EQ(far.X, none.X);
  EXPECT_EQ(negative.potential, none.potential);
  // A sphere of 5.5 bohr pushes the outer atoms in: E grows by
  // sum (r - R)^2/2 at the start and the total is still conserved.
  const Trajectory tight = trajectory(p.get(), 200, 0.02, 5.5, 1000);
  double wall = 0.0;
  for (std::size_t a = 0; a < kZ.size(); ++a) {
    const double r = std::hypot(kX[3 * a], kX[3 * a + 1], kX[3 * a + 2]);
    if (r >= 5.5) wall += 0.5 * (r - 5.5) * (r - 5.5);
  }
  EXPECT_GT(wall, 0.1);
  EXPECT_NEAR(tight.potential[0] - none.potential[0], wall, 1e-9);
  EXPECT_LT(spread(tight.total), 1e-3 * spread(tight.potential));
}

TEST(MmDynamics, OneStepIsNotRescaledAndPrintsNoNaN) {
  const auto p = params();
  // A ramp above the energy would rescale a longer run; one step has none.
  const Trajectory one = trajectory(p.get(), 1, 0.05, 0.0, 1, 5.0);
  ASSERT_EQ(one.scale.size(), 1u) << one.out;
  EXPECT_EQ(one.scale[0], 1.0);
  EXPECT_EQ(one.out.find("nan"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("inf"), std::string::npos) << one.out;
  const Trajectory two = trajectory(p.get(), 2, 0.05, 0.0, 100, 5.0);
  ASSERT_EQ(two.scale.size(), 2u);
  EXPECT_NE(two.scale[1], 1.0);
}

TEST(MmDynamics, QuenchesStepZeroOnlyWhenTheIntervalExceedsTheRun) {
  const auto p = params();
  const Trajectory r = trajectory(p.get(), 30, 0.05, 0.0, 1000);
  // Each quench prints one " it=" line per Newton step: one quench of three.
  EXPECT_EQ(test::count_of(r.out, " it= 0:"), 1) << r.out;
  EXPECT_EQ(test::count_of(r.out, " it="), 3) << r.out;
  EXPECT_EQ(r.count, 0);  // three steps do not converge to 1e-8
  const Trajectory every = trajectory(p.get(), 30, 0.05, 0.0, 10);
  EXPECT_EQ(test::count_of(every.out, " it= 0:"), 3);
}

// The MM0 model of the three waters (the runtime set up for its calls).
mm_quench_model water_quench_model(const mm0data_rec* p) {
  test::init_runtime(16);
  mm_quench_model model;
  model.z = kZ.data();
  model.mm0 = p;
  return model;
}

TEST(MmDynamics, QuenchWhoseFirstStepMeetsTheThresholdTakesItAndEvaluatesOnce) {
  // With a threshold above the trust radius the first step counts as
  // converged: it is taken in full, the energy is evaluated once more (and
  // printed), and the quench returns converged with that energy.
  const auto p = params();
  const mm_quench_model model = water_quench_model(p.get());
  const int n = static_cast<int>(kZ.size());
  std::vector<double> x = kX, G(3 * n);
  double E0 = 0.0, E = 0.0;
  mm_quench_energy(&E0, G.data(), nullptr, x.data(), model, n);
  int converged = 0;
  const std::string out = test::capture_stdout(
      [&] { converged = mm_minimize(0.25, 1.0, x.data(), &E, model, n, 10, 1); });
  EXPECT_EQ(converged, 1);
  EXPECT_EQ(test::count_of(out, " it="), 2) << out;
  EXPECT_EQ(out.find("dE="), std::string::npos) << out;
  double moved = 0.0;
  for (int k = 0; k < 3 * n; ++k) moved = std::max(moved, std::fabs(x[k] - kX[k]));
  EXPECT_NEAR(moved, 0.25, 1e-9);  // the step of the trust radius
  double Ex = 0.0;
  mm_quench_energy(&Ex, G.data(), nullptr, x.data(), model, n);
  EXPECT_EQ(E, Ex);
  EXPECT_LT(E, E0);
}

TEST(MmDynamics, QuenchHessianIsTheDifferenceOfQuenchGradients) {
  // The Newton quench takes its Hessian from the same model call as its
  // gradient: central differences of the gradient (step 1e-4) give it.
  const auto p = params();
  const mm_quench_model model = water_quench_model(p.get());
  const int n = static_cast<int>(kZ.size()), m = 3 * n;
  std::vector<double> x = kX, G(m), Gp(m), Gm(m), H(static_cast<std::size_t>(m) * (m + 1) / 2);
  double E = 0.0;
  mm_quench_energy(&E, G.data(), H.data(), x.data(), model, n);
  double largest = 0.0;
  for (double v : H) largest = std::max(largest, std::fabs(v));
  EXPECT_GT(largest, 1e-3);
  const double h = 1e-4;
  for (int k = 0; k < m; ++k) {
    x[k] = kX[k] + h;
    mm_quench_energy(&E, Gp.data(), nullptr, x.data(), model, n);
    x[k] = kX[k] - h;
    mm_quench_energy(&E, Gm.data(), nullptr, x.data(), model, n);
    x[k] = kX[k];
    for (int j = 0; j < m; ++j) {
      const double fd = (Gp[j] - Gm[j]) / (2.0 * h);
      const double an = H[std::max(j, k) * (std::max(j, k) + 1) / 2 + std::min(j, k)];
      EXPECT_NEAR(an, fd, 1e-6) << k << " " << j;
    }
  }
}

} // namespace
} // namespace talvero::mm_dynamics_test
