// Gradient-extremal paths and the two-state jobs on closed-form surfaces
// evaluated in the test: a triatomic of three different 6-12 pairs with
// its exact Hessian (the points of EXTREMAL2 must satisfy H g = lambda g),
// and a two-state model of four atoms whose crossing seam and its lowest
// point are known in closed form (CONICAL, LOOP). Without a second state
// the two-state jobs stop with the "not available" message.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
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

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace surface_paths_test {
namespace {

using Vec = std::vector<double>;

std::size_t packed(std::size_t n) { return n * (n + 1) / 2; }

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double distance(const Vec& x, int i, int j) {
  double s = 0.0;
  for (int c = 0; c < 3; ++c) s += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
  return std::sqrt(s);
}

// Gradient of the distance r_ij: unit vector e on atom i, -e on atom j.
Vec distance_gradient(const Vec& x, int i, int j) {
  Vec g(x.size(), 0.0);
  const double r = distance(x, i, j);
  for (int c = 0; c < 3; ++c) {
    g[3 * i + c] = (x[3 * i + c] - x[3 * j + c]) / r;
    g[3 * j + c] = -g[3 * i + c];
  }
  return g;
}

// ---- Triatomic of three anharmonic pairs ---------------------------------
// E = sum k/2 (r - s)^2 + c (r - s)^3 over the pairs 01, 02, 12.

const std::array<double, 3> kSigma = {2.0, 2.2, 2.4};
const std::array<double, 3> kForce = {1.0, 1.6, 2.5};
constexpr double kCubic = 0.1;
const int kPair[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// Energy; gradient and packed Hessian (when given) from f'(r), f''(r).
double pair_surface(const Vec& x, Vec& g, Vec* H) {
  const std::size_t n = x.size();
  double e = 0.0;
  g.assign(n, 0.0);
  if (H) H->assign(packed(n), 0.0);
  for (int p = 0; p < 3; ++p) {
    const int i = kPair[p][0], j = kPair[p][1];
    const double r = distance(x, i, j), dr = r - kSigma[p];
    e += 0.5 * kForce[p] * dr * dr + kCubic * dr * dr * dr;
    const double f1 = kForce[p] * dr + 3.0 * kCubic * dr * dr;
    const double f2 = kForce[p] + 6.0 * kCubic * dr;
    const Vec d = distance_gradient(x, i, j);
    for (int c = 0; c < 3; ++c) {
      g[3 * i + c] += f1 * d[3 * i + c];
      g[3 * j + c] += f1 * d[3 * j + c];
    }
    if (!H) continue;
    // Block K = f'' e e^T + (f'/r)(1 - e e^T): +K on ii, jj; -K on ij.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const double ee = d[3 * i + a] * d[3 * i + b];
        const double K = f2 * ee + f1 / r * ((a == b ? 1.0 : 0.0) - ee);
        for (int s : {i, j})
          for (int t : {i, j}) {
            const std::size_t row = 3 * s + a, col = 3 * t + b;
            if (row >= col) (*H)[packed(row) + col] += s == t ? K : -K;
          }
      }
  }
  return e;
}

Vec multiply(const Vec& H, const Vec& v) {
  const std::size_t n = v.size();
  Vec y(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) y[i] += H[i >= j ? packed(i) + j : packed(j) + i] * v[j];
  return y;
}

// The minimum: a triangle with the sides sigma.
Vec triangle_minimum() {
  const double a = kSigma[0], b = kSigma[1], c = kSigma[2];
  const double x = (a * a + b * b - c * c) / (2.0 * a);
  return {0.0, 0.0, 0.0, a, 0.0, 0.0, x, std::sqrt(b * b - x * x), 0.0};
}

// ---- Two-state model of four atoms --------------------------------------
// Mean H = 1/2 sum (r_ij - a_ij)^2, half gap D = c1 (r01 - r02), coupling
// V = c2 (r12 - d); states 0 and 1 are H -+ sqrt(D^2 + V^2). The seam is
// r01 = r02, r12 = d; its lowest point has r01 = r02 = (a01 + a02)/2 and
// every other distance at a_ij.

const int kPairs4[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
const std::array<double, 6> kA = {2.0, 2.2, 1.9, 2.1, 2.0, 2.05};
constexpr double kC1 = 0.5, kC2 = 0.3, kD = 2.3;

// Energy and gradient of state s, or with s = -1 the pair vector
// (D grad V - V grad D)/w of the two states.
double two_state(const Vec& x, Vec& g, int s) {
  double Hm = 0.0;
  Vec gH(x.size(), 0.0);
  for (int p = 0; p < 6; ++p) {
    const int i = kPairs4[p][0], j = kPairs4[p][1];
    const double dr = distance(x, i, j) - kA[p];
    Hm += 0.5 * dr * dr;
    const Vec d = distance_gradient(x, i, j);
    for (std::size_t k = 0; k < x.size(); ++k) gH[k] += dr * d[k];
  }
  const double D = kC1 * (distance(x, 0, 1) - distance(x, 0, 2));
  const double V = kC2 * (distance(x, 1, 2) - kD);
  Vec gD = distance_gradient(x, 0, 1), gV = distance_gradient(x, 1, 2);
  const Vec g02 = distance_gradient(x, 0, 2);
  for (std::size_t k = 0; k < x.size(); ++k) {
    gD[k] = kC1 * (gD[k] - g02[k]);
    gV[k] *= kC2;
  }
  const double w = std::sqrt(D * D + V * V);
  g.assign(x.size(), 0.0);
  if (s < 0) {
    for (std::size_t k = 0; k < x.size(); ++k) g[k] = w > 0 ? (D * gV[k] - V * gD[k]) / w : gV[k];
    return 0.0;
  }
  const double sign = s == 0 ? -1.0 : 1.0;
  for (std::size_t k = 0; k < x.size(); ++k)
    g[k] = gH[k] + (w > 0 ? sign * (D * gD[k] + V * gV[k]) / w : 0.0);
  return Hm + sign * w;
}

// ---- Evaluation double --------------------------------------------------

struct Call {
  int mode = 0, a = 0, b = 0;
  Vec x;
};
std::vector<Call> g_calls;
bool g_two_state = false;
bool g_no_hessian = false;  // a theory without second derivatives

Vec coordinates() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

void evaluate(int mode) {
  Call c{mode, 0, 0, coordinates()};
  if (g_two_state) {
    const std::vector<int> st = test::read_ints(rec::state, 2);
    c.a = st[0];
    c.b = st[1];
  }
  Vec g, H;
  double e = 0.0;
  if (g_two_state)
    e = two_state(c.x, g, c.a == c.b ? c.a : -1);
  else
    e = pair_surface(c.x, g, mode >= 2 ? &H : nullptr);
  test::write_doubles(rec::Energy, {e});
  if (mode >= 1) test::write_doubles(rec::Gradient, g);
  if (mode >= 2) test::write_doubles(rec::Hessian, g_no_hessian ? Vec(H.size(), 0.0) : H);
  g_calls.push_back(std::move(c));
}

int two_states() { return 2; }

std::string molecule_text(const std::vector<int>& z, const Vec& x) {
  std::string t = "$molecule units=B cartesian\n";
  for (std::size_t i = 0; i < z.size(); ++i) {
    char line[128];
    std::snprintf(line, sizeof line, " %d %.12f %.12f %.12f\n", z[i], x[3 * i], x[3 * i + 1],
                  x[3 * i + 2]);
    t += line;
  }
  return t + "$end\n";
}

// Runtime, molecule and `optimize` group read as for the task word.
void prepare(const char* task, const std::string& molecule, const std::string& optimize,
             bool two_state, bool with_states) {
  test::init_runtime(32, 32);
  test::set_input(molecule + optimize);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  char word[64] = {};
  std::snprintf(word, sizeof word, "%s", task);
  rec_write(rec::task, 0, word, 64);
  test::capture_stdout([] { inp_read_optimize(); });
  test::write_ints(rec::haveE, {0, 0, 0});
  test::write_ints(rec::state, {0, 0, 1});
  g_calls.clear();
  g_two_state = two_state;
  g_no_hessian = false;
  opt_set_job_services({evaluate, nullptr, with_states ? two_states : nullptr});
}

// The start point of a path: energy and exact Hessian as an $energy group
// would give them.
void supply_start_point(const Vec& x) {
  Vec g, H;
  const double e = pair_surface(x, g, &H);
  test::write_ints(rec::haveE, {1, 0, 1});
  test::write_doubles(rec::Energy, {e});
  test::write_doubles(rec::Hessian, H);
}

// Coordinates (bohr) of the "$molecule" groups written with the tag.
std::vector<Vec> groups(const std::string& out, const std::string& tag) {
  std::istringstream in(test::tagged_lines(out, tag));
  std::string line;
  std::vector<Vec> all;
  while (std::getline(in, line)) {
    if (line.find("cartesian") != std::string::npos) {
      all.emplace_back();
      continue;
    }
    std::istringstream f(line);
    int z = 0;
    double x[3];
    if (!all.empty() && (f >> z >> x[0] >> x[1] >> x[2])) all.back().insert(all.back().end(), x, x + 3);
  }
  return all;
}

// |H g - lambda g| / |H g| with lambda = g.Hg / g.g at x.
double extremal_residual(const Vec& x) {
  Vec g, H;
  pair_surface(x, g, &H);
  const Vec y = multiply(H, g);
  const double lambda = dot(g, y) / dot(g, g);
  Vec r = y;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] -= lambda * g[i];
  return std::sqrt(dot(r, r) / dot(y, y));
}

TEST(Extremal2, PathPointsSatisfyTheGradientExtremalCondition) {
  const Vec x0 = triangle_minimum();
  prepare("EXTREMAL2", molecule_text({18, 18, 18}, x0),
          "$optimize follow=1 points=6 radius=0.05 tolerance=1e-8 trust=0.05 steps=20 $end\n", false,
          false);
  supply_start_point(x0);
  const std::string out = test::capture_stdout([] { opt_extremal2_job(); });
  EXPECT_EQ(test::count_of(out, "\n Converged in "), 5) << out;
  const std::vector<Vec> path = groups(out, "PATH>");
  ASSERT_EQ(path.size(), 6u) << out;
  for (int c = 0; c < 9; ++c) EXPECT_NEAR(path[0][c], x0[c], 1e-7);
  double e_prev = -1e300;
  for (int p = 1; p < 6; ++p) {
    EXPECT_LT(extremal_residual(path[p]), 1e-6) << "point " << p;
    // Leaving the minimum along the softest mode the energy rises, and the
    // points keep about the chord length apart.
    Vec g;
    const double e = pair_surface(path[p], g, nullptr);
    EXPECT_GT(e, e_prev);
    e_prev = e;
    Vec d = path[p];
    for (int c = 0; c < 9; ++c) d[c] -= path[p - 1][c];
    EXPECT_NEAR(std::sqrt(dot(d, d)), 0.05, 0.01) << "point " << p;
  }
  // A point as far off the minimum in another direction does not satisfy
  // the condition: the check above is not empty.
  Vec off = x0;
  off[3] += 0.1;
  off[7] += 0.1;
  EXPECT_GT(extremal_residual(off), 1e-2);
  // Three Hessian evaluations per iteration, "grid_adapt" left at 0.
  for (const Call& c : g_calls) EXPECT_EQ(c.mode, 2);
  EXPECT_EQ(g_calls.size() % 3, 0u);
  EXPECT_EQ(test::value<int>(rec::grid_adapt), 0);
}

TEST(Extremal2, StopsWhenTheEvaluationGivesNoHessian) {
  for (const char* task : {"EXTREMAL2", "EXTREMAL"}) {
    const test::ChildResult r = test::run_in_child([&] {
      const Vec x0 = triangle_minimum();
      prepare(task, molecule_text({18, 18, 18}, x0), "$optimize exact=1 $end\n", false, false);
      supply_start_point(x0);
      g_no_hessian = true;
      task[8] == '2' ? opt_extremal2_job() : opt_extremal_job();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n not available in this version: second derivatives of this theory for"
                         " the Hessian steps of the task: its evaluation gives none;"
                         " derivative=numeric"),
              std::string::npos)
        << r.out;
  }
}

TEST(Extremal2, BadSettingsStopWithAMessage) {
  struct Case {
    const char* optimize;
    bool hessian;
    const char* message;
  };
  for (const Case& c :
       {Case{"$optimize points=0 $end\n", true, " points = 0?"},
        Case{"$optimize follow=1 $end\n", false, "give its energy and Hessian"}}) {
    const test::ChildResult r = test::run_in_child([&] {
      const Vec x0 = triangle_minimum();
      prepare("EXTREMAL2", molecule_text({18, 18, 18}, x0), c.optimize, false, false);
      if (c.hessian) supply_start_point(x0);
      opt_extremal2_job();
    });
    EXPECT_EQ(r.status, 1) << c.optimize << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
  // A mode beyond the 3N coordinates: the settings reader refuses it.
  const test::ChildResult r = test::run_in_child([] {
    const std::string molecule = molecule_text({18, 18, 18}, triangle_minimum());
    prepare("EXTREMAL2", molecule, "", false, false);
    test::set_input(molecule + "$optimize follow=10 $end\n");
    inp_read_optimize();
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" 'follow' takes 0 to 9, not 10\n"), std::string::npos) << r.out;
}

// The "RC>" groups of the final listing of EXTREMAL.
std::vector<Vec> listed_path(const std::string& out) {
  const std::size_t at = out.find("\n\n REACTION PATH:");
  return at == std::string::npos ? std::vector<Vec>{} : groups(out.substr(at), "RC>");
}

void prepare_extremal(const Vec& x0, const std::string& optimize, bool start_point) {
  prepare("EXTREMAL", molecule_text({18, 18, 18}, x0), optimize, false, false);
  if (start_point) supply_start_point(x0);
}

std::string run_extremal(const Vec& x0, const std::string& optimize) {
  prepare_extremal(x0, optimize, true);
  const std::string out = test::capture_stdout([] { opt_extremal_job(); });
  return out;
}

TEST(Extremal, PathPointsSatisfyTheConditionWithUpdatedAndExactHessians) {
  const Vec x0 = triangle_minimum();
  // The residual of H g = lambda g (H g from central differences of
  // gradients) converged to 1e-4, with updated models and with exact
  // Hessians.
  const std::string out =
      run_extremal(x0, "$optimize points=4 radius=0.05 tolerance=1e-4,1e-5 steps=30 $end\n");
  const std::vector<Vec> path = listed_path(out);
  ASSERT_EQ(path.size(), 5u) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
  for (const Call& c : g_calls) EXPECT_EQ(c.mode, 1);
  const std::string exact_out =
      run_extremal(x0, "$optimize exact=1 points=4 radius=0.05 tolerance=1e-4,1e-5 steps=30 $end\n");
  const std::vector<Vec> exact_path = listed_path(exact_out);
  ASSERT_EQ(exact_path.size(), 5u) << exact_out.substr(exact_out.size() - 4000);
  for (const Call& c : g_calls) EXPECT_EQ(c.mode, 2);
  double e_prev = 0.0;
  for (int p = 1; p < 5; ++p) {
    EXPECT_LT(extremal_residual(path[p]), 1e-3) << "point " << p;
    EXPECT_LT(extremal_residual(exact_path[p]), 1e-3) << "point " << p;
    // Consecutive points a chord length apart (each is superposed on its
    // predecessor), the energy rising; both models trace the same curve.
    Vec d = exact_path[p], g;
    for (int c = 0; c < 9; ++c) d[c] -= exact_path[p - 1][c];
    EXPECT_NEAR(std::sqrt(dot(d, d)), 0.05, 1e-3) << "point " << p;
    const double e = pair_surface(exact_path[p], g, nullptr);
    EXPECT_GT(e, e_prev);
    e_prev = e;
    for (int c = 0; c < 9; ++c) EXPECT_NEAR(path[p][c], exact_path[p][c], 1e-3);
  }
}

TEST(Extremal, EdgeCasesOfTheStartPoint) {
  const Vec x0 = triangle_minimum();
  // Only the start point.
  std::string out = run_extremal(x0, "$optimize points=0 $end\n");
  EXPECT_EQ(listed_path(out).size(), 1u);
  EXPECT_EQ(g_calls.size(), 1u);
  // A start that is not stationary: one evaluation, an empty listing.
  Vec off = x0;
  off[3] += 0.01;
  out = run_extremal(off, "$optimize points=3 $end\n");
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_NE(out.find("RC> point   0: E = "), std::string::npos);
  EXPECT_TRUE(listed_path(out).empty());
  // `back` leaves along the opposite direction.
  auto mode = [](const std::string& text) {
    std::istringstream in(text.substr(text.find(" mode:\n") + 7));
    Vec m(9);
    for (double& v : m) in >> v;
    return m;
  };
  const Vec ahead = mode(run_extremal(x0, "$optimize points=0 $end\n"));
  const Vec back = mode(run_extremal(x0, "$optimize points=0 back=1 $end\n"));
  for (int c = 0; c < 9; ++c) EXPECT_EQ(ahead[c], -back[c]);
  EXPECT_GT(dot(ahead, ahead), 0.99);
}

TEST(Extremal, BadSettingsStopWithAMessage) {
  struct Case {
    const char* optimize;
    bool hessian;
    const char* message;
  };
  for (const Case& c : {Case{"$optimize follow=4 $end\n", true, " follow = 4?"},
                        Case{"$optimize $end\n", false, "give its Hessian"}}) {
    const test::ChildResult r = test::run_in_child([&] {
      prepare_extremal(triangle_minimum(), c.optimize, c.hessian);
      opt_extremal_job();
    });
    EXPECT_EQ(r.status, 1) << c.optimize << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

Vec tetrahedron() {
  return {0.0, 0.0, 0.0, 2.0, 0.1, 0.0, 1.0, 2.6, 0.1, 1.0, 0.6, 1.7};
}

TEST(Conical, ReachesTheLowestPointOfTheSeam) {
  prepare("CONICAL", molecule_text({6, 6, 6, 6}, tetrahedron()),
          "$optimize tolerance=1e-6,1e-5 steps=200 $end\n", true, true);
  const std::string out = test::capture_stdout([] { opt_conical_job(); });
  ASSERT_NE(out.find(" CONVERGED in "), std::string::npos) << out.substr(out.size() - 3000);
  const Vec x = coordinates();
  const double r = 0.5 * (kA[0] + kA[1]);
  const double expected[6] = {r, r, kA[2], kD, kA[4], kA[5]};
  for (int p = 0; p < 6; ++p)
    EXPECT_NEAR(distance(x, kPairs4[p][0], kPairs4[p][1]), expected[p], 1e-4) << "pair " << p;
  Vec g;
  EXPECT_NEAR(two_state(x, g, 1) - two_state(x, g, 0), 0.0, 1e-4);
  // The first step starts from the unit Hessian, with the gap step cut to
  // the trust radius; each step evaluates a, b and the pair, and "state"
  // keeps the pair.
  const std::size_t step2 = out.find("\n Optimization step 2\n");
  ASSERT_NE(step2, std::string::npos);
  EXPECT_GT(out.find("ux,vx:"), step2);
  const std::size_t dp = out.find("dp=");
  EXPECT_NEAR(std::fabs(std::stod(out.substr(dp + 3))), 0.125, 1e-12);
  ASSERT_EQ(g_calls.size() % 3, 0u);
  for (std::size_t i = 0; i < g_calls.size(); ++i) {
    const int want[3][2] = {{0, 0}, {1, 1}, {0, 1}};
    EXPECT_EQ(g_calls[i].a, want[i % 3][0]);
    EXPECT_EQ(g_calls[i].b, want[i % 3][1]);
  }
  EXPECT_EQ(test::read_ints(rec::state, 3), (std::vector<int>{0, 1, 1}));
}

TEST(Loop, CircleInThePlaneOfTheGradientDifferenceAndThePairVector) {
  const Vec x0 = tetrahedron();
  prepare("LOOP", molecule_text({6, 6, 6, 6}, x0), "$optimize radius=0.05 points=4 $end\n", true,
          true);
  const std::string out = test::capture_stdout([] { opt_loop_job(); });
  ASSERT_EQ(g_calls.size(), 7u) << out;
  // Three gradients for the plane, then energies of state 1.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g_calls[i].mode, i < 3 ? 1 : 0);
  for (int i = 3; i < 7; ++i) EXPECT_EQ(g_calls[i].a * 10 + g_calls[i].b, 11);
  Vec g0, g1, h;
  two_state(x0, g0, 0);
  two_state(x0, g1, 1);
  two_state(x0, h, -1);
  Vec u(12);
  for (int k = 0; k < 12; ++k) u[k] = g1[k] - g0[k];
  const double un = std::sqrt(dot(u, u));
  std::vector<Vec> d;
  for (int i = 3; i < 7; ++i) {
    Vec v = g_calls[i].x;
    for (int k = 0; k < 12; ++k) v[k] = (v[k] - x0[k]) / 0.05;
    EXPECT_NEAR(dot(v, v), 1.0, 1e-12);
    d.push_back(v);
  }
  // Angle 0 along the gradient difference (free of rigid-body motion for
  // these distance-only states), angles pi/2 and 3 pi/2 opposite and
  // perpendicular to it, in the plane of u and the pair vector.
  EXPECT_NEAR(dot(d[0], u) / un, 1.0, 1e-12);
  for (int k = 0; k < 12; ++k) {
    EXPECT_NEAR(d[1][k], -d[3][k], 1e-12);
    EXPECT_NEAR(d[2][k], -d[0][k], 1e-12);
  }
  EXPECT_NEAR(dot(d[1], u), 0.0, 1e-12);
  // The pair vector, turned to a non-negative overlap with u, less its
  // part along u lies along d[1].
  Vec w = h;
  const double hu = dot(h, u) / (un * un);
  for (int k = 0; k < 12; ++k) w[k] = (hu < 0 ? -1.0 : 1.0) * (w[k] - hu * u[k]);
  EXPECT_NEAR(dot(d[1], w) / std::sqrt(dot(w, w)), 1.0, 1e-12);
  EXPECT_NE(out.find("\n p*q = "), std::string::npos);
  EXPECT_GE(std::stod(out.substr(out.find("\n p*q = ") + 8)), 0.0);
}

TEST(Loop, NoPointsEvaluatesThePlaneOnly) {
  prepare("LOOP", molecule_text({6, 6, 6, 6}, tetrahedron()), "$optimize points=0 $end\n", true,
          true);
  test::capture_stdout([] { opt_loop_job(); });
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(test::read_ints(rec::state, 2), (std::vector<int>{0, 1}));
}

TEST(TwoStateJobs, StopWithoutASecondState) {
  for (auto job : {opt_conical_job, opt_loop_job}) {
    const test::ChildResult r = test::run_in_child([&] {
      prepare("CONICAL", molecule_text({6, 6, 6, 6}, tetrahedron()), "", true, false);
      job();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n not available in this version: energies and gradients of states 0 "
                         "and 1 and their state-pair vector from this theory: theory=casscf"
                         " gives them"),
              std::string::npos)
        << r.out;
  }
  const test::ChildResult same = test::run_in_child([&] {
    prepare("CONICAL", molecule_text({6, 6, 6, 6}, tetrahedron()), "$optimize state=1,1 $end\n",
            true, true);
    opt_conical_job();
  });
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.out.find(" states 1 and 1?"), std::string::npos) << same.out;
}

} // namespace
}  // namespace surface_paths_test
} // namespace talvero
