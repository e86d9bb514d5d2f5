// The OPTIMIZE step loop with the Cartesian optimiser on closed-form
// surfaces evaluated in the test: a quadratic with its exact Hessian, the
// 6-12 cluster of 13 atoms, the trust-radius rule, a search that swings
// between two points at the smallest radius, saddle-mode counting, a
// followed mode that is lost and the evaluation modes of the loop.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/cartesian_optimizer.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace cartesian_optimizer_test {
namespace {

using test::value;
using test::values;
using Vec = std::vector<double>;

// A surface: energy of x (3N values); fills g, and H (packed 3N) when given.
using Surface = std::function<double(const Vec& x, Vec& g, Vec* H)>;

Surface g_surface;
std::vector<int> g_modes;

std::size_t packed(std::size_t n) { return n * (n + 1) / 2; }

void evaluate_surface(int mode) {
  g_modes.push_back(mode);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  Vec g(x.size(), 0.0), H(packed(x.size()), 0.0);
  const double e = g_surface(x, g, mode >= 2 ? &H : nullptr);
  test::write_doubles(rec::Energy, {e});
  if (mode >= 1) test::write_doubles(rec::Gradient, g);
  if (mode >= 2) test::write_doubles(rec::Hessian, H);
}

// 6-12 pair potential, E = sum r^-12 - 2 r^-6 (minimum -1 at r = 1).
double lennard_jones(const Vec& x, Vec& g, Vec*) {
  const std::size_t n = x.size() / 3;
  double e = 0.0;
  std::fill(g.begin(), g.end(), 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        d[k] = x[3 * i + k] - x[3 * j + k];
        r2 += d[k] * d[k];
      }
      const double r6 = 1.0 / (r2 * r2 * r2);
      e += r6 * r6 - 2.0 * r6;
      const double de_dr2 = (-6.0 * r6 * r6 + 6.0 * r6) / r2;  // dE/d(r^2)
      for (int k = 0; k < 3; ++k) {
        g[3 * i + k] += 2.0 * de_dr2 * d[k];
        g[3 * j + k] -= 2.0 * de_dr2 * d[k];
      }
    }
  return e;
}

std::string molecule_text(const std::vector<int>& z, const Vec& x, int first_fragment = 0) {
  std::string t = "$molecule units=B cartesian\n";
  for (std::size_t i = 0; i < z.size(); ++i) {
    if (first_fragment > 0 && static_cast<int>(i) == first_fragment) t += " /\n";
    char line[128];
    std::snprintf(line, sizeof line, " %d %.12f %.12f %.12f\n", z[i], x[3 * i], x[3 * i + 1],
                  x[3 * i + 2]);
    t += line;
  }
  return t + "$end\n";
}

// Runtime, molecule and `optimize` group read as for the OPTIMIZE task.
void prepare(const std::string& molecule, const std::string& optimize) {
  test::init_runtime(32, 32);
  test::set_input(molecule + optimize);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  char word[64] = "OPTIMIZE";
  rec_write(rec::task, 0, word, 64);
  test::capture_stdout([] { inp_read_optimize(); });
  test::write_ints(rec::haveE, {0, 0, 0});
  g_modes.clear();
  opt_set_job_services({evaluate_surface, nullptr});
}

// A supplied starting Hessian: c times the unit matrix, or H itself.
void supply_hessian(const Vec& H) {
  test::write_ints(rec::haveE, {0, 0, 1});
  test::write_doubles(rec::Hessian, H);
}
Vec scaled_unit(std::size_t n, double c) {
  Vec H(packed(n), 0.0);
  for (std::size_t i = 0; i < n; ++i) H[packed(i + 1) - 1] = c;
  return H;
}

Vec coordinates() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

TEST(CartesianOptimizer, QuadraticWithExactHessianConvergesInOneStep) {
  // Fragment mode: the first fragment (atoms 0, 1) moves, nothing is
  // projected; E = 1/2 (x - x0)^T K (x - x0) over its six coordinates.
  const Vec x0 = {0.01, -0.02, 0.015, 1.03, 0.01, -0.01};
  const double K[6][6] = {{2.0, 0.3, 0, 0, 0.1, 0},   {0.3, 1.5, 0.2, 0, 0, 0},
                          {0, 0.2, 3.0, 0.4, 0, 0},   {0, 0, 0.4, 2.5, 0.1, 0},
                          {0.1, 0, 0, 0.1, 1.8, 0.2}, {0, 0, 0, 0, 0.2, 2.2}};
  g_surface = [&](const Vec& x, Vec& g, Vec* H) {
    double e = 0.0;
    for (int i = 0; i < 6; ++i) {
      g[i] = 0.0;
      for (int j = 0; j < 6; ++j) g[i] += K[i][j] * (x[j] - x0[j]);
      e += 0.5 * (x[i] - x0[i]) * g[i];
    }
    if (H)
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j) (*H)[packed(i) + j] = K[i][j];
    return e;
  };
  prepare(molecule_text({1, 1, 2}, {0, 0, 0, 1, 0, 0, 0, 0, 5}, 2),
          "$optimize cartesian=1 fragment=1 exact=1 trust=0.5 tolerance=1e-8 $end\n");
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  EXPECT_EQ(g_modes, (std::vector<int>{2, 2})) << out;
  EXPECT_TRUE(out.find(" trust test = 0.0000000") != std::string::npos ||
              out.find(" trust test =-0.0000000") != std::string::npos)
      << out;
  EXPECT_EQ(out.find("Lagrangian multiplier"), std::string::npos) << out;
  EXPECT_NE(out.find(" OPTIMIZATION CONVERGED in 1 steps!"), std::string::npos) << out;
  const Vec x = coordinates();
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], x0[i], 1e-12);
  EXPECT_EQ(x[8], 5.0);  // the second fragment stays
}

// The 13-atom icosahedral cluster of the 6-12 potential from a perturbed
// start reaches its known minimum.
TEST(CartesianOptimizer, LennardJonesThirteenReachesTheIcosahedralMinimum) {
  const double phi = 0.5 * (1.0 + std::sqrt(5.0));
  Vec x = {0.0, 0.0, 0.0};
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1}) {
      const double a = 0.5 * s1, b = 0.5 * phi * s2;
      for (const Vec& v : {Vec{0, a, b}, Vec{a, b, 0}, Vec{b, 0, a}})
        x.insert(x.end(), v.begin(), v.end());
    }
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] += 0.06 * std::sin(1.7 * static_cast<double>(i) + 0.3);
  g_surface = lennard_jones;
  prepare(molecule_text(std::vector<int>(13, 18), x),
          "$optimize cartesian=1 tolerance=1e-6 $end\n");
  supply_hessian(scaled_unit(39, 30.0));
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED"), std::string::npos) << out;
  Vec g(39);
  EXPECT_NEAR(lennard_jones(coordinates(), g, nullptr), -44.326801, 1e-6);
  // Every evaluation is of mode 1 without an exact Hessian; the Hessian
  // flag is cleared at the end.
  for (int mode : g_modes) EXPECT_EQ(mode, 1);
  EXPECT_EQ(values<int>(rec::haveE, 3)[2], 0);
  EXPECT_NE(out.find("MOL> Energy = "), std::string::npos);
  EXPECT_EQ(test::count_of(out, "xyz> "), 15);
}

// Trust-radius rule of a minimisation after a step that predicted a
// decrease: on E = k/2 |x|^2 with the starting Hessian c I the test value
// is t = k/c - 1.
TEST(CartesianOptimizer, TrustRadiusFollowsTheTrustTest) {
  struct Case {
    double ratio;   // k / c
    double factor;  // new radius / old radius
  };
  const double r0 = 0.03125, rmax = 0.125;
  for (const Case& c : {Case{2.2, 1.0}, Case{1.1, std::sqrt(2.0)}, Case{0.5, std::sqrt(2.0)},
                        Case{3.0, 0.5}, Case{1.0 + 1e-9, std::sqrt(2.0)}}) {
    const double k = 2.0 * c.ratio;
    g_surface = [k](const Vec& x, Vec& g, Vec*) {
      for (int i = 0; i < 3; ++i) g[i] = k * x[i];
      return 0.5 * k * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    };
    prepare(molecule_text({2, 2}, {0.004, 0.002, 0.0, 0, 0, 9}, 1),
            "$optimize cartesian=1 fragment=1 steps=2 tolerance=1e-12 $end\n");
    supply_hessian(scaled_unit(6, 2.0));
    const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
    EXPECT_EQ(g_modes.size(), 2u) << out;
    EXPECT_NEAR(values<double>(rec::Opt_trust, 3)[2], std::min(rmax, r0 * c.factor), 1e-15)
        << c.ratio << out;
    EXPECT_NE(out.find("OPTIMIZATION NOT CONVERGED in 2 steps"), std::string::npos) << out;
  }
}

// A surface whose model fails at every radius: E = s a sqrt((R - R0)^2 +
// e^2) in the distance R of two atoms, a V rounded within e = 1e-3 bohr of
// R0 (s = 1 a minimum, s = -1 a barrier top). Its exact Newton step is a
// jump far across R0, so every step is as long as the radius; started
// 2^-7 bohr from R0 (half the smallest radius of the default trust
// settings) the search swings between R0 -+ 2^-7 with steps of the smallest
// radius, 0.015625, which the displacement tolerance 0.01 rejects for
// ever. Both optimisers notice the swing, the radius falls below its
// smallest value, and the search closes on R0, where alone the gradient
// a (R - R0) / sqrt((R - R0)^2 + e^2) meets its tolerance.
TEST(CartesianOptimizer, SwingAtTheSmallestRadiusClosesOnTheStationaryPoint) {
  const double a = 5e-4, e = 1e-3, r0 = 4.0;
  struct Case {
    const char* optimize;
    double sign;
  };
  const Case cases[] = {
      {"cartesian=1 fragment=1 exact=1", 1.0},
      {"cartesian=1 fragment=1 exact=1 saddle=1", -1.0},
      {"cartesian=0 exact=1", 1.0},
      {"cartesian=0 exact=1 saddle=1", -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.optimize);
    g_surface = [&](const Vec& x, Vec& g, Vec* H) {
      double d[3], r = 0.0;
      for (int k = 0; k < 3; ++k) {
        d[k] = x[k] - x[3 + k];
        r += d[k] * d[k];
      }
      r = std::sqrt(r);
      const double w = std::sqrt((r - r0) * (r - r0) + e * e);
      const double de = c.sign * a * (r - r0) / w;   // dE/dR
      const double d2e = c.sign * a * e * e / (w * w * w); // d2E/dR2
      std::fill(g.begin(), g.end(), 0.0);
      for (int k = 0; k < 3; ++k) {
        g[k] = de * d[k] / r;
        g[3 + k] = -g[k];
      }
      if (H) {
        std::fill(H->begin(), H->end(), 0.0);
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j <= i; ++j) {
            const int p = i % 3, q = j % 3;
            const double block = (d2e - de / r) * d[p] * d[q] / (r * r) + (p == q ? de / r : 0.0);
            (*H)[packed(i) + j] = (i < 3) == (j < 3) ? block : -block;
          }
      }
      return c.sign * a * w;
    };
    prepare(molecule_text({2, 2}, {r0 + 0.0078125, 0, 0, 0, 0, 0}, 1),
            std::string("$optimize ") + c.optimize + " steps=40 $end\n");
    const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
    ASSERT_NE(out.find(" OPTIMIZATION CONVERGED"), std::string::npos) << out;
    EXPECT_NE(out.find(" the search swings between two points: the trust radius may shrink"
                       " below 0.0156250\n to 0.0012500\n"),
              std::string::npos)
        << out;
    const Vec x = coordinates();
    double r = 0.0;
    for (int k = 0; k < 3; ++k) r += (x[k] - x[3 + k]) * (x[k] - x[3 + k]);
    // A gradient below the tolerance 1e-4 puts R within e / 5 of R0.
    EXPECT_NEAR(std::sqrt(r), r0, 0.21 * e) << out;
    // The next optimisation starts from the smallest radius given.
    EXPECT_EQ(values<double>(rec::Opt_trust, 3)[1], 0.015625);
  }
}

// Evaluation modes of the loop: exact Hessians at every step but the first
// when a Hessian is supplied; a step limit of 1 gives one evaluation; 0 none.
TEST(CartesianOptimizer, EvaluationModesOfTheLoop) {
  struct Case {
    const char* options;
    double supplied;  // diagonal of the supplied Hessian, 0 for none
    std::vector<int> modes;
  };
  g_surface = [](const Vec& x, Vec& g, Vec* H) {
    double e = 0.0;
    for (int i = 0; i < 3; ++i) {
      g[i] = 3.0 * (x[i] - 0.1);
      e += 1.5 * (x[i] - 0.1) * (x[i] - 0.1);
    }
    if (H) *H = scaled_unit(6, 0.0), (*H)[0] = (*H)[2] = (*H)[5] = 3.0;
    return e;
  };
  for (const Case& c : {Case{"exact=1", 3.0, {1, 2}}, Case{"exact=1", 0.0, {2, 2}},
                        Case{"", 6.0, {1, 1, 1}}, Case{"steps=1", 3.0, {1}},
                        Case{"steps=0", 3.0, {}}}) {
    prepare(molecule_text({2, 2}, {0.0, 0.0, 0.0, 0, 0, 9}, 1),
            std::string("$optimize cartesian=1 fragment=1 trust=1 ") + c.options + " $end\n");
    if (c.supplied > 0.0) supply_hessian(scaled_unit(6, c.supplied));
    const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
    EXPECT_EQ(g_modes, c.modes) << c.options << out;
    EXPECT_EQ(values<int>(rec::haveE, 3)[2], 0);
  }
}

// A saddle search counting the negative eigenvalues of the starting Hessian
// (two, in directions free of rigid-body motion) follows both.
TEST(CartesianOptimizer, SaddleCountTakesTheNegativeModes) {
  const Vec x = {0, 0, 0, 1.4, 0, 0, 0, 1.3, 0.2, 1.5, 1.1, -0.4};
  prepare(molecule_text({1, 1, 1, 1}, x), "$optimize cartesian=1 saddle=-1 steps=0 $end\n");
  Vec rigid(6 * 12);
  ASSERT_EQ(mol_rigid_body_modes(rigid.data(), x.data(), 12), 6);
  // Two orthonormal internal directions.
  Vec v[2];
  for (int t = 0; t < 2; ++t) {
    v[t].assign(12, 0.0);
    for (int i = 0; i < 12; ++i) v[t][i] = std::sin(1.3 * i + 2.1 * t + 0.4);
    for (int k = 0; k < 6 + t; ++k) {
      const double* u = k < 6 ? &rigid[12 * k] : v[0].data();
      double d = 0.0;
      for (int i = 0; i < 12; ++i) d += u[i] * v[t][i];
      for (int i = 0; i < 12; ++i) v[t][i] -= d * u[i];
    }
    double nrm = 0.0;
    for (double a : v[t]) nrm += a * a;
    for (double& a : v[t]) a /= std::sqrt(nrm);
  }
  Vec H = scaled_unit(12, 1.0);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j <= i; ++j) H[packed(i) + j] -= 3.0 * (v[0][i] * v[0][j] + v[1][i] * v[1][j]);
  supply_hessian(H);
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  EXPECT_EQ(value<int>(rec::Opt_saddle), 2) << out;
  EXPECT_NE(out.find(" Lowest eigenvalues: -2.000000 -2.000000  1.000000"), std::string::npos)
      << out;
  EXPECT_TRUE(g_modes.empty());
}

// A saddle point of E = (x^2 - y^2 + 2 z^2)/2 of the one moving atom is
// found from a start off it by following the mode of negative curvature.
TEST(CartesianOptimizer, SaddleSearchWithExactHessian) {
  g_surface = [](const Vec& x, Vec& g, Vec* H) {
    const double c[3] = {1.0, -1.0, 2.0};
    double e = 0.0;
    for (int i = 0; i < 3; ++i) {
      g[i] = c[i] * (x[i] - 0.2);
      e += 0.5 * c[i] * (x[i] - 0.2) * (x[i] - 0.2);
    }
    if (H) {
      std::fill(H->begin(), H->end(), 0.0);
      (*H)[0] = c[0], (*H)[2] = c[1], (*H)[5] = c[2];
    }
    return e;
  };
  prepare(molecule_text({2, 2}, {0.15, 0.23, 0.18, 0, 0, 9}, 1),
          "$optimize cartesian=1 fragment=1 exact=1 saddle=1 tolerance=1e-9 $end\n");
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED"), std::string::npos) << out;
  const Vec x = coordinates();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], 0.2, 1e-10) << out;
}

// A followed mode that resembles no mode of the next Hessian (every
// overlap below 0.5) is given up for the lowest mode. The quadratic surface
// of the two moving atoms has H0 = diag(-1, 1, ..., 5); the second step's
// Hessian H1 = Q diag(-0.5, 1, ..., 3) Q, Q the reflection that takes e1 to
// p, has the modes Q e_j with the overlaps p_j with the followed e1: the
// largest, 0.46, with the mode of curvature 2.5, and 0.10 with the lowest.
TEST(CartesianOptimizer, SaddleSearchFollowsTheLowestModeWhenTheFollowedOneIsLost) {
  double p[6] = {0.1, 0.42, 0.43, 0.44, 0.46, 0.45};
  double pn = 0.0;
  for (double v : p) pn += v * v;
  for (double& v : p) v /= std::sqrt(pn);
  double u[6], uu = 0.0;
  for (int i = 0; i < 6; ++i) {
    u[i] = (i == 0 ? 1.0 : 0.0) - p[i];
    uu += u[i] * u[i];
  }
  auto hessian = [&](const double* e, int i, int j) {
    // Q diag(e) Q with Q = I - 2 u u^T / u.u.
    double h = 0.0;
    for (int k = 0; k < 6; ++k) {
      const double qik = (i == k ? 1.0 : 0.0) - 2.0 * u[i] * u[k] / uu;
      const double qjk = (j == k ? 1.0 : 0.0) - 2.0 * u[j] * u[k] / uu;
      h += qik * e[k] * qjk;
    }
    return h;
  };
  const double e0[6] = {-1, 1, 2, 3, 4, 5}, e1[6] = {-0.5, 1, 1.5, 2, 2.5, 3};
  const Vec x0 = {0.01, -0.02, 0.015, 1.03, 0.01, -0.01};
  int calls = 0;
  g_surface = [&](const Vec& x, Vec& g, Vec* H) {
    double e = 0.0;
    for (int i = 0; i < 6; ++i) {
      g[i] = e0[i] * (x[i] - x0[i]);
      e += 0.5 * e0[i] * (x[i] - x0[i]) * (x[i] - x0[i]);
    }
    if (H) {
      std::fill(H->begin(), H->end(), 0.0);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j <= i; ++j)
          (*H)[packed(i) + j] = calls == 0 ? (i == j ? e0[i] : 0.0) : hessian(e1, i, j);
    }
    ++calls;
    return e;
  };
  prepare(molecule_text({1, 1, 2}, {0.05, 0, 0, 1, 0.04, 0, 0, 0, 5}, 2),
          "$optimize cartesian=1 fragment=1 exact=1 saddle=1 steps=2 $end\n");
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_EQ(g_modes, (std::vector<int>{2, 2})) << out;
  char lost[96];
  std::snprintf(lost, sizeof lost, " followed mode lost (overlap %6.4lf): the lowest mode is followed\n",
                p[4]);
  EXPECT_NE(out.find(lost), std::string::npos) << out;
  // The second step's followed mode (the first row) is the lowest one, with
  // its overlap p_1.
  const std::size_t table = out.rfind("    i     g(i)       h(i)       d(i)");
  ASSERT_NE(table, std::string::npos) << out;
  int i = 0;
  double gi = 0.0, hi = 0.0, di = 0.0, c = 0.0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find('\n', table) + 1, "%d %lf %lf %lf  c = %lf", &i, &gi,
                        &hi, &di, &c),
            5)
      << out;
  EXPECT_NEAR(hi, e1[0], 1e-6) << out;
  EXPECT_NEAR(std::fabs(c), p[0], 1e-5) << out;
}

// Periodic mode: a cell of one atom replicated 2 x 2 x 2 under the 6-12
// potential. The cell stays lower-triangular, every image follows the cell,
// and the energy is stationary in the six cell entries.
TEST(CartesianOptimizer, PeriodicCellReachesAStationaryCell) {
  g_surface = lennard_jones;
  prepare("$molecule units=B periodic=1.2,1.1,1.15,85,95,92,2,2,2 cartesian\n 2 0 0 0\n$end\n",
          "$optimize cartesian=1 tolerance=1e-7 $end\n");
  supply_hessian(scaled_unit(24, 30.0));
  const std::string out = test::capture_stdout([] { opt_optimize_geometry(); });
  ASSERT_NE(out.find(" OPTIMIZATION CONVERGED"), std::string::npos) << out;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 24);
  double cell[9];
  std::copy(mol->cell_vectors, mol->cell_vectors + 9, cell);
  mem(mol, 0, -1);
  EXPECT_EQ(cell[1], 0.0);
  EXPECT_EQ(cell[2], 0.0);
  EXPECT_EQ(cell[5], 0.0);
  // Integer cell offsets of every atom (lower-triangular solve).
  std::vector<std::array<double, 3>> t(8);
  for (int k = 0; k < 8; ++k) {
    const double* d = &x[3 * k];
    const double tc = (d[2] - x[2]) / cell[8];
    const double tb = (d[1] - x[1] - tc * cell[7]) / cell[4];
    const double ta = (d[0] - x[0] - tc * cell[6] - tb * cell[3]) / cell[0];
    t[k] = {std::round(ta), std::round(tb), std::round(tc)};
    EXPECT_NEAR(ta, t[k][0], 1e-12);
    EXPECT_NEAR(tb, t[k][1], 1e-12);
    EXPECT_NEAR(tc, t[k][2], 1e-12);
  }
  auto energy_of_cell = [&](const double* c) {
    Vec y(24), g(24);
    for (int k = 0; k < 8; ++k)
      for (int r = 0; r < 3; ++r)
        y[3 * k + r] = x[r] + t[k][0] * c[r] + t[k][1] * c[3 + r] + t[k][2] * c[6 + r];
    return lennard_jones(y, g, nullptr);
  };
  for (int slot : {0, 3, 4, 6, 7, 8}) {
    double cp[9], cm[9];
    std::copy(cell, cell + 9, cp);
    std::copy(cell, cell + 9, cm);
    cp[slot] += 1e-5;
    cm[slot] -= 1e-5;
    EXPECT_NEAR((energy_of_cell(cp) - energy_of_cell(cm)) / 2e-5, 0.0, 1e-6) << slot;
  }
}

} // namespace
}  // namespace cartesian_optimizer_test
} // namespace talvero
