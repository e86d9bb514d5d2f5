// The fixed-end minimum-energy path with the perpendicular-gradient
// objective on the 6-12 surface (E = sum r^-12 - 2 r^-6, bohr), between the
// two lowest minima of the 7-atom cluster: the ends keep their shape, the
// segments become equally long, every interior gradient turns parallel to
// the path and the highest point approaches the saddle between the minima.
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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace mep_perp_test {
namespace {

using Vec = std::vector<double>;

double lennard_jones(const Vec& x, Vec& g) {
  const std::size_t n = x.size() / 3;
  double e = 0.0;
  g.assign(x.size(), 0.0);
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

int g_evaluations = 0;
std::vector<std::pair<int, int>> g_slots;

// Energy, gradient and (mode 2) the packed Hessian by central differences
// of the analytic gradient.
void evaluate(int mode) {
  ++g_evaluations;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  Vec g;
  test::write_doubles(rec::Energy, {lennard_jones(x, g)});
  test::write_doubles(rec::Gradient, g);
  if (mode < 2) return;
  const std::size_t n = x.size();
  std::vector<Vec> cols(n);
  for (std::size_t j = 0; j < n; ++j) {
    Vec xp = x, xm = x, gm;
    xp[j] += 1e-5, xm[j] -= 1e-5;
    lennard_jones(xp, cols[j]);
    lennard_jones(xm, gm);
    for (std::size_t i = 0; i < n; ++i) cols[j][i] = (cols[j][i] - gm[i]) / 2e-5;
  }
  Vec H;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) H.push_back(0.5 * (cols[i][j] + cols[j][i]));
  test::write_doubles(rec::Hessian, H);
}

void point_records(int save, int restore) { g_slots.emplace_back(save, restore); }

// The pentagonal bipyramid (-16.505384) and the capped octahedron
// (-15.935044), atoms paired for the least superposed distance.
const Vec kBipyramid = {0.0, 0.0, 0.5112601998, 0.0, 0.0, -0.5112601998, 0.8518829746, 0.0, 0.0,
                        0.2632463164, 0.8101888541, 0.0, -0.6891878037, 0.5007242491, 0.0,
                        -0.6891878037, -0.5007242491, 0.0, 0.2632463164, -0.8101888541, 0.0};
const Vec kCappedOctahedron = {
    0.1016585651,  -0.6036392612, 0.1016585651,  0.0996793487, 0.8036104144,  0.0996793487,
    0.8036104144,  0.0996793487,  0.0996793487,  0.0996793487, 0.0996793487,  0.8036104144,
    -0.6036392612, 0.1016585651,  0.1016585651,  -0.6026469808, -0.6026469808, -0.6026469808,
    0.1016585651,  0.1016585651,  -0.6036392612};
// The first-order saddle between them (its energy, found by the PATHR and
// PATHX tests, where the Hessian there has one negative eigenvalue).
constexpr double kSaddleEnergy = -15.4447338;

std::string molecule_text(const Vec& x) {
  std::string t = "$molecule units=B cartesian\n";
  for (std::size_t a = 0; a < x.size() / 3; ++a) {
    char line[128];
    std::snprintf(line, sizeof line, " 18 %.12f %.12f %.12f\n", x[3 * a], x[3 * a + 1], x[3 * a + 2]);
    t += line;
  }
  return t + "$end\n";
}

void prepare(const std::string& optimize) {
  test::init_runtime(32, 32);
  test::set_input(molecule_text(kBipyramid) + optimize);
  test::capture_stdout([] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  char word[64] = "PATHR";
  rec_write(rec::task, 0, word, 64);
  test::capture_stdout([] { inp_read_optimize(); });
  Vec X0 = kBipyramid;
  X0.insert(X0.end(), kCappedOctahedron.begin(), kCappedOctahedron.end());
  test::write_ints(rec::Path_N0, {2});
  test::write_doubles(rec::Path_X0, X0);
  g_evaluations = 0;
  g_slots.clear();
  opt_set_job_services({.evaluate = evaluate, .point_records = point_records});
}

Vec point(const Vec& X, int k, int n) { return Vec(X.begin() + k * n, X.begin() + (k + 1) * n); }

// Sorted interatomic distances: the shape of a structure.
Vec shape(const Vec& x) {
  Vec d;
  for (std::size_t i = 0; i < x.size() / 3; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double r2 = 0;
      for (int c = 0; c < 3; ++c) r2 += (x[3 * i + c] - x[3 * j + c]) * (x[3 * i + c] - x[3 * j + c]);
      d.push_back(std::sqrt(r2));
    }
  return d;
}

// Values after "key" on every line that has it.
Vec values(const std::string& out, const std::string& key) {
  Vec v;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    v.push_back(std::stod(out.substr(at + key.size())));
  return v;
}

TEST(MepPerpVariant, FixedEndPathOfTheSevenAtomClusterTurnsParallelToTheGradients) {
  constexpr int N = 5, n = 21;
  for (const char* exact : {"0", "1"}) {
    SCOPED_TRACE(std::string("exact=") + exact);
    prepare(std::string("$optimize points=5 steps=60 trust=0.4,0.1 exact=") + exact + " $end\n");
    const std::string out = test::capture_stdout([] { path_mep_perp_variant(); });
    ASSERT_NE(out.find("!===> CONVERGENCE <===!"), std::string::npos) << out.substr(out.size() - 4000);
    const Vec X = test::read_doubles(rec::Path_X, N * n);
    const Vec E = test::read_doubles(rec::Path_E, N);
    Vec g;
    // The ends keep the input shapes and energies.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(X[i], kBipyramid[i], 1e-12) << i;
    const Vec sa = shape(point(X, N - 1, n)), sb = shape(kCappedOctahedron);
    for (std::size_t i = 0; i < sa.size(); ++i) EXPECT_NEAR(sa[i], sb[i], 1e-9) << i;
    EXPECT_NEAR(E[0], -16.505384, 1e-6);
    EXPECT_NEAR(E[N - 1], -15.935044, 1e-6);
    // Equal segments (argon masses, all equal: plain distances of the
    // superposed points) and the stored energies are the surface's.
    Vec s;
    for (int k = 1; k < N; ++k) {
      double s2 = 0;
      for (int i = 0; i < n; ++i) s2 += (X[k * n + i] - X[(k - 1) * n + i]) * (X[k * n + i] - X[(k - 1) * n + i]);
      s.push_back(std::sqrt(s2));
    }
    for (int k = 1; k < N - 1; ++k) EXPECT_NEAR(s[k] / s[0], 1.0, 1e-4) << k;
    // Every interior gradient is parallel to the tangent X_{k+1} - X_{k-1}.
    int top = 1;
    for (int k = 1; k < N - 1; ++k) {
      EXPECT_NEAR(E[k], lennard_jones(point(X, k, n), g), 1e-9);
      double qq = 0, gg = 0, qg = 0;
      for (int i = 0; i < n; ++i) {
        const double q = X[(k + 1) * n + i] - X[(k - 1) * n + i];
        qq += q * q, gg += g[i] * g[i], qg += q * g[i];
      }
      EXPECT_LT(std::sqrt(std::max(gg - qg * qg / qq, 0.0)), 1e-3) << k;
      if (E[k] > E[top]) top = k;
    }
    // The printed objective falls to (nearly) zero.
    const Vec F = values(out, " F=");
    ASSERT_GE(F.size(), 2u);
    EXPECT_GT(F.front(), 100 * F.back());
    EXPECT_LT(F.back(), 1e-4);
    // The highest point lies on the path just below the saddle.
    EXPECT_LT(E[top], kSaddleEnergy + 1e-6);
    EXPECT_GT(E[top], kSaddleEnergy - 0.05);
    // Cycle 0 evaluates all points, later cycles the interior ones; the ends
    // only hand their slots on.
    const int cycles = static_cast<int>(F.size());
    EXPECT_EQ(g_evaluations, N + (cycles - 1) * (N - 2));
    ASSERT_EQ(static_cast<int>(g_slots.size()), N * cycles);
    for (int k = 0; k < N; ++k) EXPECT_EQ(g_slots[k], std::make_pair(k, k));
    for (int k = 0; k < N; ++k) EXPECT_EQ(g_slots[N + k], std::make_pair(k, (k + 1) % N));
  }
}

TEST(MepPerpVariant, StopsClearlyWithoutTwoEndsOrInteriorPoints) {
  struct Case {
    const char* optimize;
    int structures;
    const char* message;
  };
  for (const Case& c : {Case{"points=2", 2, "needs at least 3 points"},
                        Case{"points=5", 1, "needs two end structures"}}) {
    prepare(std::string("$optimize ") + c.optimize + " $end\n");
    test::write_ints(rec::Path_N0, {c.structures});
    const test::ChildResult r = test::run_in_child([] { path_mep_perp_variant(); });
    EXPECT_EQ(r.status, 1) << c.optimize;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace mep_perp_test
} // namespace talvero
