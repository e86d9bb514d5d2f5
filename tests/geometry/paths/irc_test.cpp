// IRC and IRC4 on the 6-12 surface of three atoms: the linear chain is a
// saddle point (one bending mode downhill) and the path from it ends at the
// equilateral triangle, the minimum with E = -3.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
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
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace irc_test {
namespace {

using Vec = std::vector<double>;

int g_evaluations = 0;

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
      const double de = 2.0 * (-6.0 * r6 * r6 + 6.0 * r6) / r2;
      for (int k = 0; k < 3; ++k) g[3 * i + k] += de * d[k], g[3 * j + k] -= de * d[k];
    }
  return e;
}

// Bond angle at atom 1 of three atoms.
double bond_angle(const Vec& x) {
  double u[3], v[3], uu = 0, vv = 0, uv = 0;
  for (int c = 0; c < 3; ++c) {
    u[c] = x[c] - x[3 + c], v[c] = x[6 + c] - x[3 + c];
    uu += u[c] * u[c], vv += v[c] * v[c], uv += u[c] * v[c];
  }
  return std::acos(uv / std::sqrt(uu * vv));
}

// Two stiff bonds of length 2 at atom 1 and a double well in the angle:
// E = sum (r - 2)^2 + (cos^2 t - 1/4)^2, minima at 60 and 120 degrees, the
// saddle at 90 degrees (E = 1/16). Gradient by central differences.
double angle_well(const Vec& x, Vec& g) {
  auto energy = [](const Vec& y) {
    double e = 0;
    for (int a : {0, 2}) {
      double r2 = 0;
      for (int c = 0; c < 3; ++c) r2 += (y[3 * a + c] - y[3 + c]) * (y[3 * a + c] - y[3 + c]);
      e += (std::sqrt(r2) - 2) * (std::sqrt(r2) - 2);
    }
    const double c = std::cos(bond_angle(y));
    return e + (c * c - 0.25) * (c * c - 0.25);
  };
  for (std::size_t i = 0; i < x.size(); ++i) {
    Vec xp = x, xm = x;
    xp[i] += 1e-6, xm[i] -= 1e-6;
    g[i] = (energy(xp) - energy(xm)) / 2e-6;
  }
  return energy(x);
}

double (*g_surface)(const Vec&, Vec&) = lennard_jones;

void evaluate(int mode) {
  ++g_evaluations;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  Vec g(x.size());
  test::write_doubles(rec::Energy, {g_surface(x, g)});
  if (mode >= 1) test::write_doubles(rec::Gradient, g);
}

// Packed Hessian by central differences of the analytic gradient.
Vec fd_hessian(const Vec& x) {
  const int n = static_cast<int>(x.size());
  Vec H(n * (n + 1) / 2), gp(n), gm(n);
  std::vector<Vec> cols(n);
  for (int j = 0; j < n; ++j) {
    Vec xp = x, xm = x;
    xp[j] += 1e-5, xm[j] -= 1e-5;
    g_surface(xp, gp), g_surface(xm, gm);
    cols[j].resize(n);
    for (int i = 0; i < n; ++i) cols[j][i] = (gp[i] - gm[i]) / 2e-5;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) H[i * (i + 1) / 2 + j] = 0.5 * (cols[i][j] + cols[j][i]);
  return H;
}

// Linear chain -a, 0, a at its stationary a: dE/da = 0 by bisection.
Vec linear_saddle() {
  auto slope = [](double a) {
    Vec x = {-a, 0, 0, 0, 0, 0, a, 0, 0}, g(9);
    lennard_jones(x, g);
    return g[6];
  };
  double lo = 0.9, hi = 1.1;
  for (int it = 0; it < 80; ++it) (slope(0.5 * (lo + hi)) < 0 ? lo : hi) = 0.5 * (lo + hi);
  const double a = 0.5 * (lo + hi);
  return {-a, 0, 0, 0, 0, 0, a, 0, 0};
}

std::string molecule_text(const Vec& x, const std::vector<int>& z) {
  std::string t = "$molecule units=B cartesian\n";
  for (int i = 0; i < 3; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, " %d %.12f %.12f %.12f\n", z[i], x[3 * i], x[3 * i + 1],
                  x[3 * i + 2]);
    t += line;
  }
  return t + "$end\n";
}

// The saddle of the surface: the linear 6-12 chain of argon atoms, or the
// right angle of the double well with helium masses; or the geometry x of
// atoms z.
void prepare(const char* task, const std::string& optimize, bool well = false, Vec x = {},
             std::vector<int> z = {}) {
  g_surface = well ? angle_well : lennard_jones;
  if (x.empty()) x = well ? Vec{2, 0, 0, 0, 0, 0, 0, 2, 0} : linear_saddle();
  if (z.empty()) z.assign(3, well ? 2 : 18);
  test::init_runtime(32, 32);
  test::set_input(molecule_text(x, z) + optimize);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  char word[64] = {};
  std::snprintf(word, sizeof word, "%s", task);
  rec_write(rec::task, 0, word, 64);
  test::capture_stdout([] { inp_read_optimize(); });
  test::write_ints(rec::haveE, {0, 0, 1});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec xm(mol->coords, mol->coords + 9);
  mem(mol, 0, -1);
  test::write_doubles(rec::Hessian, fd_hessian(xm));
  g_evaluations = 0;
  opt_set_job_services({evaluate, nullptr});
}

struct PathPoint {
  int k = 0;
  double s = 0, E = 0, g = 0;
  Vec x; // bohr, from the point's "IRC>" molecule group
};

// The "IRC> point" lines after the "REACTION PATH:" heading, each with the
// atom lines of the group that follows it.
std::vector<PathPoint> reaction_path(const std::string& out) {
  std::vector<PathPoint> pts;
  std::istringstream in(out.substr(out.find("REACTION PATH:")));
  std::string line;
  while (std::getline(in, line)) {
    PathPoint p;
    if (std::sscanf(line.c_str(), "IRC> point %d: distance = %lf E = %lf g = %lf", &p.k, &p.s,
                    &p.E, &p.g) == 4) {
      pts.push_back(p);
      continue;
    }
    int z = 0;
    double a[3];
    if (!pts.empty() && std::sscanf(line.c_str(), "IRC> %d %lf %lf %lf", &z, &a[0], &a[1], &a[2]) == 4)
      pts.back().x.insert(pts.back().x.end(), a, a + 3);
  }
  return pts;
}

TEST(IrcJob, DescendsFromTheLinearSaddleToTheTriangle) {
  for (const char* scheme : {"circle=1", "circle=0", "circle=2 bend=0.01", "circle=3 bend=0.1",
                             "circle=-1 bend=0.05"}) {
    SCOPED_TRACE(scheme);
    prepare("IRC", std::string("$optimize radius=0.25 points=60 tolerance=1e-5 ") + scheme +
                       " $end\n");
    const std::string out = test::capture_stdout([] { opt_irc_job(); });
    ASSERT_NE(out.find("REACTION PATH:"), std::string::npos) << out;
    const auto pts = reaction_path(out);
    ASSERT_GT(pts.size(), 5u) << out;
    // Energies fall monotonically from the saddle down to the lowest point
    // (a point past the minimum may follow it).
    std::size_t low = 0;
    for (std::size_t k = 1; k < pts.size(); ++k)
      if (pts[k].E < pts[low].E) low = k;
    EXPECT_GE(low + 1, pts.size() - 1);
    for (std::size_t k = 1; k <= low; ++k) EXPECT_LT(pts[k].E, pts[k - 1].E) << k;
    EXPECT_NEAR(pts.front().E, -2.0311, 1e-4);
    // Distances grow; the hypersphere about the previous point adds r.
    for (std::size_t k = 1; k < pts.size(); ++k) EXPECT_GT(pts[k].s, pts[k - 1].s);
    const std::string sc(scheme);
    // Turning points: the parabola through the neighbours, by hand.
    const std::size_t at = out.find("R_MIN> ");
    if (sc == "circle=1") {
      ASSERT_NE(at, std::string::npos) << out;
    }
    if (at != std::string::npos) {
      int k = 0;
      double sk = 0, ek = 0, gk = 0, gs = 0, hs = 0;
      ASSERT_EQ(std::sscanf(out.c_str() + at, "R_MIN> %d: s= %lf E= %lf g= %lf gs= %lf hs= %lf", &k,
                            &sk, &ek, &gk, &gs, &hs), 6);
      // Lagrange form of the parabola through the three points.
      const PathPoint &a = pts[k - 1], &b = pts[k], &c = pts[k + 1];
      const double la = a.E / ((a.s - b.s) * (a.s - c.s)), lb = b.E / ((b.s - a.s) * (b.s - c.s)),
                   lc = c.E / ((c.s - a.s) * (c.s - b.s));
      EXPECT_NEAR(hs, 2 * (la + lb + lc), 1e-5 * std::abs(hs) + 1e-6);
      EXPECT_NEAR(gs, la * (b.s - c.s) + lb * (2 * b.s - a.s - c.s) + lc * (b.s - a.s), 1e-6);
      EXPECT_GT(hs, 0.0);
    }
    if (sc == "circle=0") {
      for (std::size_t k = 1; k < pts.size(); ++k) EXPECT_NEAR(pts[k].s - pts[k - 1].s, 0.25, 1e-12);
    }
    if (sc == "circle=-1 bend=0.05") {
      EXPECT_EQ(g_evaluations, static_cast<int>(pts.size()));  // one per point
      EXPECT_LT(pts[low].E, -2.3);
    } else {
      EXPECT_LT(pts[low].E, -2.9);  // the triangle basin (minimum -3, saddle -2.03)
    }
  }
}

TEST(IrcJob, BackwardsGivesNegativeDistancesListedUpwards) {
  prepare("IRC", "$optimize radius=0.25 points=3 back=1 $end\n");
  const std::string out = test::capture_stdout([] { opt_irc_job(); });
  const auto pts = reaction_path(out);
  ASSERT_EQ(pts.size(), 4u) << out;
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(pts[k].k, 3 - static_cast<int>(k));
  for (std::size_t k = 1; k < 4; ++k) EXPECT_GT(pts[k].s, pts[k - 1].s);
  EXPECT_LT(pts[0].s, 0.0);
  EXPECT_EQ(pts[3].s, 0.0);
}

TEST(IrcJob, StopsClearlyWithoutAHessianOrAtAMinimum) {
  prepare("IRC", "$optimize points=2 $end\n");
  test::write_ints(rec::haveE, {0, 0, 0});
  test::write_doubles(rec::Hessian, Vec(45, 0.0));
  const test::ChildResult missing = test::run_in_child([] { opt_irc_job(); });
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("needs its Cartesian Hessian"), std::string::npos) << missing.out;
  // A positive definite Hessian: no mode leads down.
  Vec H(45, 0.0);
  for (int i = 0; i < 9; ++i) H[i * (i + 1) / 2 + i] = 0.5;
  test::write_ints(rec::haveE, {0, 0, 1});
  test::write_doubles(rec::Hessian, H);
  const test::ChildResult minimum = test::run_in_child([] { opt_irc_job(); });
  EXPECT_EQ(minimum.status, 1);
  EXPECT_NE(minimum.out.find(" lowest eigenvalue = "), std::string::npos) << minimum.out;
  EXPECT_NE(minimum.out.find(": is it a saddle point?"), std::string::npos) << minimum.out;
  // Step schemes that need a bend force constant, or do not take a damping.
  for (const char* bad : {"circle=2", "circle=-1", "circle=1 bend=0.1,0.5"}) {
    prepare("IRC", std::string("$optimize points=2 ") + bad + " $end\n");
    const test::ChildResult r = test::run_in_child([] { opt_irc_job(); });
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.out.find(bad[7] == '1' ? "a damping value needs circle = -1" : "needs a positive bend"),
              std::string::npos) << r.out;
  }
}

// Without a Hessian the path starts down the gradient of the start point
// (here 80 degrees) with the model Hessian and ends in the 60-degree well.
TEST(IrcJob, StartsDownTheGradientWithoutAHessian) {
  prepare("IRC", "$optimize saddle=0 radius=0.1 points=60 tolerance=1e-6 $end\n", true);
  const double t = 80.0 * 3.141592653589793 / 180;
  Vec x = {2, 0, 0, 0, 0, 0, 2 * std::cos(t), 2 * std::sin(t), 0}, g(9);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::copy(x.begin(), x.end(), mol->coords);
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);
  test::write_ints(rec::haveE, {1, 1, 0});
  const double e0 = angle_well(x, g);
  test::write_doubles(rec::Gradient, g);
  const std::string out = test::capture_stdout([] { opt_irc_job(); });
  const auto pts = reaction_path(out);
  ASSERT_GT(pts.size(), 3u) << out;
  EXPECT_NEAR(pts[0].E, e0, 1e-8);  // printed with 8 decimals
  std::size_t low = 0;
  for (std::size_t k = 1; k < pts.size(); ++k)
    if (pts[k].E < pts[low].E) low = k;
  for (std::size_t k = 1; k <= low; ++k) EXPECT_LT(pts[k].E, pts[k - 1].E) << k;
  EXPECT_LT(pts[low].E, 3e-3);
  mol = mol_load(0, rec::Molecule);
  const Vec end(mol->coords, mol->coords + 9);
  mem(mol, 0, -1);
  EXPECT_NEAR(bond_angle(end) * 180 / 3.141592653589793, 60.0, 3.0);
}

// The path starts along the followed mode of the mass-weighted Hessian,
// whatever the rigid-body motions of the Hessian given: a rotation below
// the bend of the linear saddle (a Hessian taken off the stationary point)
// is not followed, and the bend leaves as from the Hessian without it.
TEST(IrcJob, StartsAlongTheDownhillModeNotARotationBelowIt) {
  // The frequency and the components of the start direction.
  auto start = [](double rotation) {
    prepare("IRC", "$optimize radius=0.25 points=0 $end\n");
    Vec H(45);
    rec_read_as(rec::Hessian, H.data(), 45);
    // The rotation about z of the chain along x; equal masses.
    const Vec u = {0, -std::sqrt(0.5), 0, 0, 0, 0, 0, std::sqrt(0.5), 0};
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j <= i; ++j) H[i * (i + 1) / 2 + j] -= rotation * u[i] * u[j];
    test::write_doubles(rec::Hessian, H);
    const std::string out = test::capture_stdout([] { opt_irc_job(); });
    Vec mode;
    const std::size_t at = out.find(" frequency = ");
    if (at == std::string::npos) return mode;
    mode.push_back(std::atof(out.c_str() + at + 13));
    std::istringstream in(out.substr(out.find(" mode components:\n", at) + 18));
    double v = 0;
    for (int k = 0; k < 9 && in >> v; ++k) mode.push_back(v);
    return mode;
  };
  // The bend (430 cm^-1, -0.007 hartree/(bohr^2 amu); the rotation put at
  // -1): the start lies in the plane of the degenerate pair of bends, the
  // centre atom against the two ends, (1, -2, 1)/sqrt(6) in y or z.
  for (double rotation : {0.0, mol_atomic_mass(18)}) {
    SCOPED_TRACE(rotation);
    const Vec mode = start(rotation);
    ASSERT_EQ(mode.size(), 10u);
    EXPECT_NEAR(mode[0], 430.11, 0.01);
    double in_plane = 0;
    for (int c : {1, 2}) {
      const double b = (mode[1 + c] - 2 * mode[4 + c] + mode[7 + c]) / std::sqrt(6.0);
      in_plane += b * b;
    }
    EXPECT_NEAR(in_plane, 1.0, 1e-5);
  }
}

// Up a mode of a minimum, the followed mode is a normal mode of the
// mass-weighted Hessian: for the 6-12 triangle with the masses of H, O and H
// the lowest vibrational eigenvalue of W^-1 H W^-1 (a shift of the Cartesian
// rigid-body motions mixed them into the modes).
TEST(IrcJob, UpTheLowestNormalModeOfAMinimumWithUnequalMasses) {
  const Vec tri = {0, 0, 0, 1, 0, 0, 0.5, std::sqrt(0.75), 0};
  const std::vector<int> z = {1, 8, 1};
  prepare("IRC", "$optimize down=0 follow=1 radius=0.05 points=0 $end\n", false, tri, z);
  Vec H(45), V(81), h(9);
  rec_read_as(rec::Hessian, H.data(), 45);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j <= i; ++j)
      H[i * (i + 1) / 2 + j] /= std::sqrt(mol_atomic_mass(z[i / 3]) * mol_atomic_mass(z[j / 3]));
  eig_jacobi(H.data(), V.data(), h.data(), 9, 0);
  double lowest = 1e300;
  for (double e : h)
    if (e > 1e-3) lowest = std::min(lowest, e);
  const std::string out = test::capture_stdout([] { opt_irc_job(); });
  const std::size_t at = out.find(" frequency = ");
  ASSERT_NE(at, std::string::npos) << out;
  const double f = std::atof(out.c_str() + at + 13);
  EXPECT_NEAR(f, std::sqrt(lowest / MOL_ELECTRON_MASSES_PER_AMU) * 219474.6, 0.01) << out;
}

TEST(Irc4Job, RungeKuttaPathsEndInTheTwoMinima) {
  prepare("IRC4", "$optimize radius=0.1 points=0 $end\n", true);
  test::capture_stdout([] { opt_irc4_job(); });
  EXPECT_EQ(g_evaluations, 4);
  std::vector<double> ends;
  for (const char* back : {"0", "1"}) {
    prepare("IRC4", std::string("$optimize radius=0.05 points=400 back=") + back + " $end\n", true);
    const std::string out = test::capture_stdout([] { opt_irc4_job(); });
    // Four evaluations per point; one more where the path ends after the
    // step shortened onto the predicted minimum.
    EXPECT_EQ(g_evaluations % 4, 1) << out.substr(out.size() - 2000);
    EXPECT_LT(g_evaluations, 4 * 400);
    molecule_rec* mol = mol_load(0, rec::Molecule);
    Vec x(mol->coords, mol->coords + 9), g(9);
    mem(mol, 0, -1);
    EXPECT_LT(angle_well(x, g), 5e-4);  // within a step of the minimum (barrier 1/16)
    ends.push_back(bond_angle(x) * 180 / 3.141592653589793);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(std::min(ends[0], ends[1]), 60.0, 2.0);
  EXPECT_NEAR(std::max(ends[0], ends[1]), 120.0, 2.0);
}

TEST(IrcJob, BothDirectionsFromTheDoubleWellSaddle) {
  std::vector<double> ends;
  for (const char* back : {"0", "1"}) {
    prepare("IRC", std::string("$optimize radius=0.1 points=80 tolerance=1e-6 back=") + back +
                       " $end\n", true);
    const std::string out = test::capture_stdout([] { opt_irc_job(); });
    auto pts = reaction_path(out);
    ASSERT_GT(pts.size(), 3u) << out;
    if (back[0] == '1') std::reverse(pts.begin(), pts.end());  // listed from the far end
    std::size_t low = 0;
    for (std::size_t k = 0; k < pts.size(); ++k)
      if (pts[k].E < pts[low].E) low = k;
    EXPECT_LT(pts[low].E, 3e-3);  // within a step of the minimum (barrier 1/16)
    for (std::size_t k = 1; k <= low; ++k) EXPECT_LT(pts[k].E, pts[k - 1].E);
    EXPECT_NEAR(pts[0].E, 0.0625, 1e-9);
    EXPECT_GT(low, 3u);
    // The path ends at its first point past the minimum, a step (about 3
    // degrees of the angle) beyond it; its lowest point lies within half a
    // step of the minimum.
    ASSERT_EQ(pts[low].x.size(), 9u) << out;
    ends.push_back(bond_angle(pts[low].x) * 180 / 3.141592653589793);
  }
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_NEAR(std::min(ends[0], ends[1]), 60.0, 2.5);
  EXPECT_NEAR(std::max(ends[0], ends[1]), 120.0, 2.5);
}

} // namespace
}  // namespace irc_test
} // namespace talvero
