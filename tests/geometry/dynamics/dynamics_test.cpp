// DYNAMIC and DYNAMICN2 on a 13-atom 6-12 cluster evaluated in the test,
// and the spherical wall: the microcanonical run against a plain
// velocity-Verlet loop written here, energy conservation and time
// reversal, the energy programme, the harmonic box, and the soft wall's
// closed forms and volume derivatives.
#include "geometry/dynamics/dynamics.hpp"
#include "geometry/dynamics/sphere_wall.hpp"
#include "geometry/dynamics/thermostat.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "input/molecule_group.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace dynamics_test {
namespace {

using Vec = std::vector<double>;

// E = sum r^-12 - 2 r^-6 over pairs (minimum -1 at r = 1).
double lennard_jones(const Vec& x, Vec& g) {
  const std::size_t n = x.size() / 3;
  double e = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) d[k] = x[3 * i + k] - x[3 * j + k], r2 += d[k] * d[k];
      const double r6 = 1.0 / (r2 * r2 * r2);
      e += r6 * r6 - 2.0 * r6;
      const double de = 12.0 * (r6 - r6 * r6) / r2;
      for (int k = 0; k < 3; ++k) g[3 * i + k] += de * d[k], g[3 * j + k] -= de * d[k];
    }
  return e;
}

// Centre and the 12 vertices of an icosahedron at radius R, each atom
// pushed off by a fixed small displacement.
Vec cluster13(double R, double push) {
  const double phi = 0.5 * (1 + std::sqrt(5.0)), s = R / std::sqrt(1 + phi * phi);
  Vec x = {0, 0, 0};
  for (int a : {-1, 1})
    for (int b : {-1, 1}) {
      const double v[3][3] = {{0, a * 1.0, b * phi}, {a * 1.0, b * phi, 0}, {b * phi, 0, a * 1.0}};
      for (const auto& p : v)
        for (int c = 0; c < 3; ++c) x.push_back(s * p[c]);
    }
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += push * std::sin(1.7 * i + 0.3);
  return x;
}

Vec g_energies;
std::vector<Vec> g_positions;

void evaluate(int) {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  Vec g(x.size());
  const double e = lennard_jones(x, g);
  g_energies.push_back(e);
  g_positions.push_back(x);
  test::write_doubles(rec::Energy, {e});
  test::write_doubles(rec::Gradient, g);
}

std::string molecule_text(const Vec& x) {
  std::string t = "$molecule units=B cartesian\n";
  for (std::size_t i = 0; i < x.size() / 3; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, " 18 %.15f %.15f %.15f\n", x[3 * i], x[3 * i + 1],
                  x[3 * i + 2]);
    t += line;
  }
  return t + "$end\n";
}

struct StepLine {
  double t = 0, U = 0, T = 0, E = 0, s = 0;
};

std::vector<StepLine> step_lines(const std::string& out) {
  std::vector<StepLine> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    StepLine l;
    if (std::sscanf(line.c_str(), " t=%lf U=%lf T=%lf E=%lf s=%lf", &l.t, &l.U, &l.T, &l.E,
                    &l.s) == 5)
      lines.push_back(l);
  }
  return lines;
}

// Stores the start geometry and the input groups for a dynamics job.
void prepare_job(const Vec& x, const std::string& groups) {
  test::init_runtime(32, 32);
  test::set_input(molecule_text(x) + groups);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  opt_set_job_services({evaluate, nullptr});
  g_energies.clear();
  g_positions.clear();
}

// Runs a dynamics job on the start geometry with the given input groups.
std::string run_job(void (*job)(), const Vec& x, const std::string& groups) {
  prepare_job(x, groups);
  return test::capture_stdout(job);
}

// Plain velocity Verlet with unit masses; the job starts with zero
// velocity half a step before the first point, v0 = -dt/2 g0.
std::vector<Vec> verlet_reference(Vec x, double dt, int steps) {
  std::vector<Vec> path;
  Vec v(x.size(), 0.0), g(x.size());
  lennard_jones(x, g);
  for (std::size_t i = 0; i < x.size(); ++i) v[i] = -0.5 * dt * g[i];
  for (int k = 0; k < steps; ++k) {
    path.push_back(x);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += dt * v[i] - 0.5 * dt * dt * g[i];
    Vec gn(x.size());
    lennard_jones(x, gn);
    for (std::size_t i = 0; i < x.size(); ++i) v[i] -= 0.5 * dt * (g[i] + gn[i]);
    g = gn;
  }
  return path;
}

double max_difference(const Vec& a, const Vec& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

TEST(DynamicJob, MicrocanonicalRunIsVelocityVerletAndKeepsTheEnergy) {
  // e < 0: the energy programme never rescales (s = 1), so the run is
  // plain velocity Verlet: the path follows the loop written
  // here (until the chaos of the cluster amplifies rounding), and the
  // largest deviation of the total energy falls as dt^2.
  const Vec x0 = cluster13(1.0, 0.04);
  double previous = 0;
  for (double dt : {0.004, 0.002}) {
    char groups[96];
    std::snprintf(groups, sizeof groups, "$dynamic t=%g,0 e=-1,-1,-1 dt=%g $end\n", 1000.5 * dt,
                  dt);
    const std::string out = run_job(opt_dynamic_job, x0, groups);
    const auto lines = step_lines(out);
    ASSERT_EQ(lines.size(), 1001u) << out.substr(0, 2000);
    ASSERT_EQ(g_positions.size(), 1001u);
    const auto reference = verlet_reference(x0, dt, 1001);
    double worst = 0, drift = 0;
    const double e0 = g_energies[0] + lines[0].T;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].s, 1.0);
      if (k < 300) {
        worst = std::max(worst, max_difference(g_positions[k], reference[k]));
      }
      drift = std::max(drift, std::abs(g_energies[k] + lines[k].T - e0));
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_EQ(out.find("too large"), std::string::npos);
    std::printf("dt %g: largest |E - E0| over 1000 steps %.3e, end %.3e, kinetic %.4f\n", dt,
                drift, g_energies.back() + lines.back().T - e0, lines.back().T);
    EXPECT_GT(lines.back().T, 0.1); // the distorted cluster does move
    if (previous > 0) {
      EXPECT_NEAR(previous / drift, 4.0, 1.0);
    }
    previous = drift;
  }
}

TEST(DynamicJob, VerletStepsRunBackwardsUnderReversedVelocities) {
  Vec x = cluster13(1.0, 0.04);
  const Vec x0 = x;
  const int n = static_cast<int>(x.size()), steps = 100;
  const double dt = 0.005;
  Vec v(n, 0.0), g(n);
  for (int k = 0; k < n; ++k) v[k] = 0.3 * std::cos(0.9 * k);
  auto run = [&](Vec& X, Vec& V) {
    for (int k = 0; k < steps; ++k) {
      lennard_jones(X, g);
      opt_dynamic_half_kick(V.data(), g.data(), dt, n);
      opt_dynamic_drift(X.data(), V.data(), g.data(), dt, n);
    }
    lennard_jones(X, g); // complete the last velocity
    opt_dynamic_half_kick(V.data(), g.data(), dt, n);
  };
  // Entering a step the velocity lacks the half kick of that point: turn
  // the completed velocity around and take that half kick off again.
  Vec start = v;
  lennard_jones(x, g);
  for (int k = 0; k < n; ++k) start[k] += 0.5 * dt * g[k];
  run(x, start);
  EXPECT_GT(max_difference(x, x0), 0.05);
  for (int k = 0; k < n; ++k) start[k] = -start[k];
  lennard_jones(x, g);
  for (int k = 0; k < n; ++k) start[k] += 0.5 * dt * g[k];
  run(x, start);
  EXPECT_LT(max_difference(x, x0), 1e-8);
}

TEST(DynamicJob, EnergyProgrammeIsFollowed) {
  // With enough kinetic energy to scale, the printed E equals Nf e(t).
  const Vec x0 = cluster13(1.0, 0.04);
  const std::string out =
      run_job(opt_dynamic_job, x0, "$dynamic t=0.5,1 e=0.001,0.01,0.02 dt=0.005 $end\n");
  const auto lines = step_lines(out);
  ASSERT_EQ(lines.size(), 301u);
  const double Nf = 3 * 13 - 6, t[2] = {0.5, 1}, e[3] = {0.001, 0.01, 0.02};
  int scaled = 0;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (lines[k].s == 1.0) continue;
    ++scaled;
    const double tk = lines[k].t;
    const double target = tk < t[0] ? e[0] + (e[1] - e[0]) * tk / t[0]
                                    : e[1] + (e[2] - e[1]) * (tk - t[0]) / t[1];
    EXPECT_NEAR(lines[k].E, Nf * target, 2e-6) << k;
  }
  EXPECT_GT(scaled, 250);
  EXPECT_EQ(out.find("too large"), std::string::npos);
}

// The step count: steps at t = 0, dt, ..., the last at t0 + t1 whenever
// that is a whole number of steps (also where the quotient rounds below
// it, as 200.1 / 0.1 and 1.001 / 0.001 do), else the last one before it;
// the count is of the points, one more than the intervals between them.
TEST(DynamicJob, StepCountsEndAtTheRequestedTime) {
  const struct {
    double t0, t1, dt;
    int steps;
  } cases[] = {
      {10, 100, 0.5, 221}, {100, 100, 0.1, 2001}, {0, 1, 0.001, 1001}, {0, 10, 0.01, 1001},
      {0, 5, 0.05, 101},   {1, 2, 0.3, 11},       {0.3, 0.6, 0.3, 4},   {0, 0, 0.1, 1},
      {0.5, 0.25, 0.1, 8}, {2, 0, 0.05, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t0 << "," << c.t1 << " dt=" << c.dt);
    const int Nt = opt_dynamic_step_count(c.t0, c.t1, c.dt);
    EXPECT_EQ(Nt, c.steps);
    const double end = c.t0 + c.t1, last = (Nt - 1) * c.dt;
    const double whole = end / c.dt - std::round(end / c.dt);
    if (std::abs(whole) < 1e-6) {
      EXPECT_NEAR(last, end, 1e-12 * std::max(1.0, end));
    } else {
      EXPECT_LT(last, end);
      EXPECT_GT(last + c.dt, end);
    }
  }
  EXPECT_EQ(opt_dynamic_step_count(1, 1, 0.0), INT_MIN);
  // A run of 1000 steps of 0.001 prints its last step at t = 1 and counts
  // the degrees of freedom it uses, 3N - 6.
  prepare_job(cluster13(1.0, 0.01), "$dynamic t=0,1 dt=0.001 e=0.001,0.001,0.001 $end\n");
  const std::string out = test::capture_stdout([] { opt_dynamic_job(); });
  const std::vector<StepLine> lines = step_lines(out);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(g_energies.size(), 1001u);
  EXPECT_NEAR(lines.back().t, 1.0, 1e-12);
  EXPECT_NE(out.find(" dynamic: N=39 K=0 Nf=33\n"), std::string::npos) << out.substr(0, 400);
  // DYNAMICN2's default programme length and step, t = 100, 100 and
  // dt = 0.1: 2001 steps, the last at t = 200 (the truncated quotient
  // 200.1 / 0.1 would stop at 199.9). A cold triangle keeps the motion
  // harmonic enough for that step.
  const std::string n2 =
      run_job(opt_dynamic_n2_job, {0.0, 0.0, 0.0, 1.01, 0.0, 0.0, 0.5, 0.87, 0.0},
              "$dynamic e=1e-6,1e-6,1e-6 $end\n");
  const std::vector<StepLine> n2_lines = step_lines(n2);
  ASSERT_EQ(n2_lines.size(), 2001u);
  EXPECT_NEAR(n2_lines.back().t, 200.0, 1e-12);
  EXPECT_NE(n2.find("\n Nt=2001\n"), std::string::npos) << n2.substr(0, 400);
}

TEST(DynamicJob, HarmonicBoxHoldsTheAtoms) {
  // A hot cluster flies apart; the box holds every atom within the
  // penetration its total energy allows, a (d - r)^2 / 2 <= E - U_min.
  const Vec x0 = cluster13(1.0, 0.04);
  const double r = 2.0, a = 20.0;
  const std::string groups = "$dynamic t=2,8 e=1,1,1 dt=0.005";
  auto farthest = [] {
    double far = 0;
    for (const Vec& x : g_positions)
      for (std::size_t i = 0; i < x.size(); i += 3)
        far = std::max(far, std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
    return far;
  };
  run_job(opt_dynamic_job, x0, groups + " $end\n");
  EXPECT_GT(farthest(), r + 1.0);
  const std::string out =
      run_job(opt_dynamic_job, x0, groups + " box=0,0,0," + std::to_string(r) + ",20 $end\n");
  ASSERT_NE(out.find(" box= 0.000000, 0.000000, 0.000000 r=  2.000000"), std::string::npos);
  const double budget = 33 * 1.0 + 13 * 7; // programme energy above the lowest point met
  EXPECT_LT(farthest(), r + std::sqrt(2 * budget / a));
  EXPECT_NE(out.find("Ur="), std::string::npos);
  EXPECT_EQ(out.find("too large"), std::string::npos);
}

TEST(DynamicN2Job, StartsDownhillWithTheProgrammeEnergy) {
  const Vec x0 = cluster13(1.0, 0.04);
  const std::string out =
      run_job(opt_dynamic_n2_job, x0, "$dynamic t=0.5,0.5 e=0.002,0.004,0.004 dt=0.005 $end\n");
  const auto lines = step_lines(out);
  ASSERT_EQ(lines.size(), 201u);  // t = 0 .. 1 in steps of 0.005
  EXPECT_NEAR(lines.back().t, 1.0, 1e-12);
  EXPECT_NEAR(lines[0].T, 33 * 0.002, 1e-6);
  EXPECT_EQ(lines[0].s, 1.0);
  EXPECT_LT(g_energies[1], g_energies[0]);
  EXPECT_EQ(out.find("cz="), std::string::npos); // no rigid-body motion
  EXPECT_NEAR(lines.back().E, 33 * 0.004, 2e-6);
  EXPECT_EQ(out.find("too large"), std::string::npos);
}

TEST(DynamicJobs, StepTooLargeForTheSurfaceIsReported) {
  // The default steps (0.5 and 0.1) suit real molecules with unit masses;
  // on the 6-12 surface the cluster explodes, which is reported once, and
  // the run stops (status 1) at the step whose energy the rescaling can no
  // longer bring back to the programme, naming the time step to lower.
  const Vec x0 = cluster13(1.0, 0.04);
  const struct {
    void (*job)();
    const char* dt;
  } cases[] = {{opt_dynamic_job, "0.5"}, {opt_dynamic_n2_job, "0.1"}};
  for (const auto& c : cases) {
    const test::ChildResult r = test::run_in_child([&] { run_job(c.job, x0, "$dynamic t=1,1 $end\n"); });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(test::count_of(r.out, "is too large for this surface"), 1) << r.out;
    const std::size_t at = r.out.find(" dynamic: the trajectory has blown up at step ");
    ASSERT_NE(at, std::string::npos) << r.out;
    // The step named is the last one printed, and far from the end (t = 2).
    const int step = std::stoi(r.out.substr(at + 46));
    EXPECT_EQ(static_cast<int>(step_lines(r.out).size()), step) << r.out;
    EXPECT_LT(step, 5);
    EXPECT_NE(r.out.find(std::string("lower the time step\n dt=") + c.dt + " "), std::string::npos) << r.out;
  }
  // A step the surface takes runs to its end without either message.
  const std::string out = run_job(opt_dynamic_job, x0, "$dynamic t=0.1,0.1 dt=0.002 $end\n");
  EXPECT_EQ(step_lines(out).size(), 101u);
  EXPECT_EQ(out.find("too large"), std::string::npos) << out;
  EXPECT_EQ(out.find("blown up"), std::string::npos) << out;
}

TEST(DynamicJob, BadTimeStepStops) {
  const Vec x0 = cluster13(1.0, 0.04);
  for (const char* g : {"$dynamic dt=0 $end\n", "$dynamic dt=-1 $end\n", "$dynamic q=1 $end\n"}) {
    const auto r = test::run_in_child([&] {
      prepare_job(x0, g);
      opt_dynamic_job();
    });
    EXPECT_EQ(r.status, 1) << g << r.out;
  }
}

TEST(SphereWall, ClosedFormsAndDerivatives) {
  const double c[3] = {0.1, -0.2, 0.3}, R = 2.0, w = 0.4;
  double t[3], g[3];
  for (double x : {0.5 * w, 1.5 * w}) {
    const double p[3] = {c[0], c[1], c[2] + R + x};
    ASSERT_EQ(opt_wall_point(t, g, p, c, R, w), 0);
    EXPECT_NEAR(t[0], x < w ? 0.25 * w * w : 1.125 * w * w, 1e-14);
    EXPECT_NEAR(-t[1], 1.5 * w, 1e-14);
    EXPECT_NEAR(t[2], x < w ? 8.0 : 1.0, 1e-12);
    EXPECT_NEAR(g[2], 1.5 * w, 1e-14);
  }
  const double inside[3] = {c[0] + 1.0, c[1], c[2]};
  EXPECT_EQ(opt_wall_point(t, g, inside, c, R, w), -1);
  // Volume form: P = -dE/dV and d2E/dV2 = -dP/dV by central differences;
  // gradients by central differences of the energy.
  Vec pts = cluster13(2.3, 0.2);
  const int n = 13;
  const double V = 4.1887902047863905 * 8.0, h = 1e-5 * V, k = 3.0;
  double tv[3], tp[3], tm[3];
  Vec grad(3 * n);
  opt_wall_at_volume(tv, grad.data(), pts.data(), c, n, V, w, k);
  opt_wall_at_volume(tp, nullptr, pts.data(), c, n, V + h, w, k);
  opt_wall_at_volume(tm, nullptr, pts.data(), c, n, V - h, w, k);
  ASSERT_GT(tv[0], 0);
  EXPECT_NEAR(tv[1], (tm[0] - tp[0]) / (2 * h), 1e-6 * std::abs(tv[1]));
  EXPECT_NEAR(tv[2], (tm[1] - tp[1]) / (2 * h), 1e-5 * std::abs(tv[2]));
  for (int i = 0; i < 3 * n; ++i) {
    Vec q = pts;
    q[i] += 1e-6;
    opt_wall_at_volume(tp, nullptr, q.data(), c, n, V, w, k);
    q[i] -= 2e-6;
    opt_wall_at_volume(tm, nullptr, q.data(), c, n, V, w, k);
    EXPECT_NEAR(grad[i], (tp[0] - tm[0]) / 2e-6, 1e-6) << i;
  }
}

TEST(SphereWall, PressureFormFindsTheVolumeOfTheTargetPressure) {
  const double c[3] = {0, 0, 0}, w = 0.3, k = 2.0;
  const Vec pts = cluster13(2.3, 0.2);
  for (double target : {0.0, 1e-3, 0.05}) {
    double pair[2], tv[3];
    Vec g1(39), g2(39);
    opt_wall_at_pressure(pair, g1.data(), pts.data(), c, 13, target, w, k);
    opt_wall_at_volume(tv, g2.data(), pts.data(), c, 13, pair[1], w, k);
    EXPECT_NEAR(tv[1], target, 1e-7) << target;
    EXPECT_NEAR(tv[0], pair[0], 1e-12);
    EXPECT_LT(max_difference(g1, g2), 1e-12);
  }
}

// The centre optimiser ends at the lowest wall energy over the centres (a
// grid search refined four times), where the point gradients sum to zero;
// with every point inside, or k = 0, everything stays zero.
TEST(SphereWall, OptimisedCentreMinimisesTheWallEnergy) {
  const Vec pts = {3.0, 0.0, 0.0, -2.5, 0.4, 0.0, 0.0, 2.8, 0.3, 0.2, -0.1, 3.1, 0.1, 0.2, -2.6};
  const int n = 5;
  const double params[3] = {1.5, 0.1, 3.0};
  double t[3];
  Vec g(3 * n);
  const std::string out = test::capture_stdout(
      [&] { opt_wall_optimize_centre(t, g.data(), pts.data(), params, n); });
  EXPECT_NE(out.find("00: f="), std::string::npos);
  for (int a = 0; a < 3; ++a) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += g[3 * i + a];
    EXPECT_NEAR(sum, 0.0, 1e-9) << a;
  }
  auto energy = [&](const double* c) {
    double e[3];
    opt_wall_terms(e, nullptr, pts.data(), c, n, params[0], params[1], params[2]);
    return e[0];
  };
  double best[3] = {0, 0, 0}, h = 0.1, Emin = energy(best);
  for (int level = 0; level < 4; ++level, h /= 10) {
    const double c0[3] = {best[0], best[1], best[2]};
    for (int i = -10; i <= 10; ++i)
      for (int j = -10; j <= 10; ++j)
        for (int l = -10; l <= 10; ++l) {
          const double c[3] = {c0[0] + i * h, c0[1] + j * h, c0[2] + l * h};
          const double E = energy(c);
          if (E < Emin) {
            Emin = E;
            std::copy(c, c + 3, best);
          }
        }
  }
  EXPECT_LE(t[0], Emin + 1e-12);
  EXPECT_GT(t[0], Emin - 1e-6);
  EXPECT_GT(t[0], 0.0);

  const double far[3] = {10.0, 0.1, 3.0}, none[3] = {1.5, 0.1, 0.0};
  for (const double* p : {far, none}) {
    std::fill(g.begin(), g.end(), 1.0);
    t[0] = 1.0;
    opt_wall_optimize_centre(t, g.data(), pts.data(), p, n);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(max_difference(g, Vec(3 * n, 0.0)), 0.0);
  }
}

} // namespace
}  // namespace dynamics_test
} // namespace talvero

namespace talvero {
namespace dynamics_test {
namespace {

// Laplacian of the 6-12 energy: sum over pairs of 2 (u'' + 2 u'/r).
double lj_laplacian(const Vec& x) {
  const std::size_t n = x.size() / 3;
  double lap = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double r2 = 0;
      for (int k = 0; k < 3; ++k)
        r2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
      const double r = std::sqrt(r2), r6 = 1 / (r2 * r2 * r2);
      const double d1 = 12 * (r6 - r6 * r6) / r, d2 = (156 * r6 * r6 - 84 * r6) / r2;
      lap += 2 * (d2 + 2 * d1 / r);
    }
  return lap;
}

struct ThermoPoint {
  long j = 0;
  double s = 0, a = 0, b = 0, w = 0, r = 0, E = 0;
};

std::vector<ThermoPoint> thermo_points(const std::string& out) {
  std::vector<ThermoPoint> pts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    ThermoPoint p;
    if (std::sscanf(line.c_str(), "point %ld: s %lf a %lf b %lf w %lf r %lf E %lf", &p.j, &p.s,
                    &p.a, &p.b, &p.w, &p.r, &p.E) == 7)
      pts.push_back(p);
  }
  return pts;
}

TEST(ThermostatTask, ArcStepsHaveTheStepLengthAndTheConfigurationalTemperature) {
  // Isokinetic sampling over the n - 6 internal directions (rigid-body
  // motion is projected out) at the scale (n - 7) e samples exp(-U / e):
  // the configurational temperature <|g|^2> / <laplacian>, weighted by arc
  // length, is e (counting all n directions would give (n - 1) e / (n - 7),
  // 19 % hotter).
  const Vec x0 = cluster13(1.0, 0.02);
  const double e = 0.05, dx = 0.01;
  const int np = 40000;
  const std::string out = run_job(dyn_thermostat_task, x0,
                                  "$dynamic n=40000 i=7 m=0 e=0.05 dx=0.01 fprint=sabwre $end\n");
  const auto pts = thermo_points(out);
  ASSERT_EQ(pts.size(), np + 1u) << out.substr(0, 3000);
  ASSERT_EQ(g_positions.size(), np + 1u);
  EXPECT_NE(out.find("P08>      256 "), std::string::npos);
  int limited = 0;
  double gg = 0, lap = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    // Each step moves the farthest-moving atom by dx, unless the turning
    // angle reached its bound.
    if (pts[k].b < 0.99 * 90)
      EXPECT_NEAR(pts[k].r, dx, 1e-6) << k;
    else
      ++limited;
    Vec g(39);
    lennard_jones(g_positions[k], g);
    double g2 = 0;
    for (double v : g) g2 += v * v;
    if (k >= 500) {
      gg += pts[k].w * g2;
      lap += pts[k].w * lj_laplacian(g_positions[k]);
    }
  }
  EXPECT_LT(limited, 100);
  const double T = gg / lap, kT = e;
  std::printf("configurational temperature %.5f for e = %.5f: %+.1f %%\n", T, e,
              100 * (T / kT - 1));
  EXPECT_NE(out.find(" ne = 32\n"), std::string::npos);
  // Over 40000 steps the spread between seeds is about 1.3 % and the bias
  // of the step length about +1 %.
  EXPECT_NEAR(T / kT, 1.0, 0.05);
}

TEST(ThermostatTask, SphereWallKeepsTheAtomsInside) {
  // A hot cluster inside a stiff fixed-volume wall of radius 1.6: no atom
  // gets farther out than the thermal reach of the wall, sqrt(kT/h) ~ 0.02.
  const Vec x0 = cluster13(1.0, 0.02);
  const std::string out = run_job(
      dyn_thermostat_task, x0,
      "$dynamic n=1500 i=3 m=0 e=0.6 rb=1.6,0 hb=2000 fprint=sabwre $end\n");
  ASSERT_EQ(thermo_points(out).size(), 1501u) << out.substr(0, 3000);
  ASSERT_NE(out.find(" P         = "), std::string::npos);
  // Inside the wall only the three rotations are projected out.
  EXPECT_NE(out.find(" ne = 35\n"), std::string::npos);
  double far = 0;
  for (const Vec& x : g_positions)
    for (std::size_t i = 0; i < x.size(); i += 3)
      far = std::max(far, std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
  EXPECT_LT(far, 1.6 + 0.1);
  // Without the wall the same cluster boils off past the radius.
  run_job(dyn_thermostat_task, x0, "$dynamic n=1500 i=3 m=0 e=0.6 $end\n");
  double far_free = 0;
  for (const Vec& x : g_positions)
    for (std::size_t i = 0; i < x.size(); i += 3)
      far_free = std::max(far_free,
                          std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
  EXPECT_GT(far_free, 2.0);
}

TEST(ThermostatTask, BadInputStops) {
  const Vec x0 = cluster13(1.0, 0.02);
  struct Case {
    const char* groups;
    const char* message;
  };
  for (const Case& c : {
           Case{"$dynamic n=2 i=1 file=g%s.xyz $end\n", "at most one integer conversion"},
           Case{"$dynamic n=2 i=1 file=g%d%d $end\n", "at most one integer conversion"},
           Case{"$dynamic n=2 $end\n", "no stored gradient"},
           Case{"$dynamic n=2 i=1 e=0 $end\n", " 'e' takes above 0 and at most 10, not 0\n"},
           Case{"$dynamic n=2 i=1 dx=-1 $end\n", " 'dx' takes above 0 and at most 1, not -1\n"},
           // The history ring and the radial bins are refused before they
           // are taken when memory cannot hold them.
           Case{"$dynamic n=2 i=1 t=0.1,0.5,0,1,1e300 $end\n", " 't' takes 0 to 10000, not 1e300\n"},
           Case{"$dynamic n=2 i=1 t=0.1,0.5,0,1,1e4 dx=1e-9 $end\n",
                "geometries of the last t(5) bohr of the path at every dx = 1e-09"},
           Case{"$dynamic n=2 i=1 c=1e20,1e-6 $end\n",
                " 'c' (value 1) takes 0 to 10000, or below 0 (none, as 0), not 1e20\n"},
           Case{"$dynamic n=2 i=1 c=1e4,1e-6 $end\n", "bins of width 1e-06 of the radial histogram"},
           Case{"$dynamic n=2 i=1 hb=100 rb=1.6,1e308 $end\n",
                " 'rb' takes 0 to 10000, or below 0 (none, as 0), not 1e308\n"},
           Case{"$dynamic n=2 i=1 hb=100 v1=1e308,0 $end\n",
                " 'v1' takes 0 to 1e6, or below 0 (none, as 0), not 1e308\n"},
           Case{"$dynamic n=2 i=1 frag=3 $end\n", "frag names a fragment"},
           Case{"$histo variable=1,1,2,0,0 $end\n$dynamic n=2 i=1 $end\n", "positive bin widths"},
       }) {
    const auto r = test::run_in_child([&] {
      prepare_job(x0, c.groups);
      dyn_thermostat_task();
    });
    EXPECT_EQ(r.status, 1) << c.groups << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.groups << r.out;
  }
}

TEST(ThermostatTask, GeometryFilesAndHistograms) {
  // m = 5 over 10 points writes 3 numbered files; the bond histogram counts
  // every point once.
  const Vec x0 = cluster13(1.0, 0.02);
  const std::string dir = test::make_temp_dir();
  const std::string out = run_job(
      dyn_thermostat_task, x0,
      "$histo variable=1,1,2,0,0 step=0.01,0.1,0.1 $end\n$dynamic n=10 i=2 m=5 e=0.05 c=3,0.25 "
      "file=" + dir + "/g%02d.inp $end\n");
  for (const char* name : {"/g01.inp", "/g02.inp", "/g03.inp"}) {
    const std::string text = test::read_file(dir + name);
    EXPECT_NE(text.find("$molecule"), std::string::npos) << name;
    EXPECT_NE(text.find("s="), std::string::npos) << name;
  }
  EXPECT_TRUE(test::read_file(dir + "/g04.inp").empty());
  ASSERT_NE(out.find("h1># Bond"), std::string::npos) << out.substr(out.size() - 3000);
  double sum = 0;
  std::istringstream in(out.substr(out.find("h1># Bond")));
  std::string line;
  while (std::getline(in, line)) {
    double centre = 0, f = 0;
    if (std::sscanf(line.c_str(), "h1>%lf %lf", &centre, &f) == 2) sum += f;
  }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  // Radial table: all 13 atoms in every one of the 11 points.
  ASSERT_NE(out.find("    r              n"), std::string::npos);
  EXPECT_EQ(test::count_of(out, "var>"), 11);
}

TEST(TrajectoryHistograms, BinLayoutAndEdges) {
  // bond (range 2, width 0.5), angle width 0.1 -> 32 bins, torsion.
  const int list[15] = {1, 0, 1, -1, -1, 2, 0, 1, 2, -1, 3, 0, 1, 2, 3};
  const double values[3] = {2.0, 0, 0}, steps[3] = {0.5, 0.1, 0.1};
  int off[4];
  double widths[3];
  EXPECT_EQ(dyn_histo_layout(off, widths, list, values, steps, 3), 4 + 32 + 64);
  EXPECT_NEAR(widths[1], 3.14159265358979 / 32, 1e-14);
  std::vector<int> counts(100, 0);
  const double v[3] = {5.0, 3.14159265358979323846, -3.14159265358979323846};
  dyn_histo_add(counts.data(), off, list, v, widths, 3);
  EXPECT_EQ(counts[off[0] + 3], 1);  // long bond: last bin
  EXPECT_EQ(counts[off[1] + 31], 1); // angle pi: last bin
  EXPECT_EQ(counts[off[2] + 32], 1); // torsion -pi: bin q
  const double c[3] = {0, 0, 0}, X[6] = {0.05, 0, 0, 0, 0.3, 0.4};
  int radial[4] = {};
  dyn_radial_histo_add(radial, X, c, 4, 2, 0.2);
  EXPECT_EQ(radial[0], 1);
  EXPECT_EQ(radial[2], 1);
}

TEST(ArcStep, CircleThroughTheStartWithTheGivenChord) {
  // Mode 0: chord length d on the circle of curvature |g_perp|.
  const int n = 6;
  Vec u = {1, 0, 0, 0, 0, 0}, g = {0.3, 2.0, 0, 0, 0, 0}, x(n);
  double s = 0, kappa = 0, sigma = 0;
  dyn_arc_step(x.data(), u.data(), g.data(), nullptr, &s, nullptr, 0.1, 3.14, &kappa, n, 0);
  EXPECT_NEAR(kappa, 2.0, 1e-15);
  EXPECT_NEAR(std::sqrt(x[0] * x[0] + x[1] * x[1]), 0.1, 1e-14);
  // On the circle of radius 1/2 centred at (0, 1/2).
  EXPECT_NEAR(x[0] * x[0] + (x[1] - 0.5) * (x[1] - 0.5), 0.25, 1e-14);
  EXPECT_NEAR(s, 2 / kappa * std::asin(kappa * 0.05), 1e-15);
  // The back arc of the same step seen from its start tangent is s.
  Vec w = x;
  g = {0, 2.0, 0, 0, 0, 0};
  dyn_arc_step(x.data(), u.data(), g.data(), w.data(), nullptr, &sigma, 0.1, 3.14, nullptr, n, -1);
  EXPECT_NEAR(sigma, std::asin(2 * w[0]) / 2, 1e-15);
}

} // namespace
}  // namespace dynamics_test
} // namespace talvero
