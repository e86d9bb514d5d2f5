// End-to-end chain tasks on the 6-12 surface (E = sum r^-12 - 2 r^-6, bohr):
// the minimum-energy path (PATHX) between the two lowest 7-atom minima climbs
// to a first-order saddle; PATH's objective lines against closed forms for a
// chain of dimers; PATH0 thinning and equal respacing of a dimer chain.
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "printed_values.hpp"
#include "records.hpp"
#include "geometry/geometry_jobs.hpp"
#include "runtime/input_keys.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace path_chain_e2e {
namespace path_chain_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using Vec = std::vector<double>;

ChildResult run(const std::string& input, int np = 1) {
  const std::string mpi = np > 1 ? talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " : "";
  return run_command(mpi + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

const char* kHeader = "$system memory=16 disk=-8 $end\n";

std::string molecule_group(const Vec& x) {
  std::string s = "$molecule units=b\n cartesian\n";
  char line[128];
  for (std::size_t a = 0; a < x.size() / 3; ++a) {
    std::snprintf(line, sizeof line, " 18 %.10f %.10f %.10f\n", x[3 * a], x[3 * a + 1], x[3 * a + 2]);
    s += line;
  }
  return s + "$end\n";
}

// Gradient of the 6-12 surface.
Vec lj_gradient(const Vec& x, double* E = nullptr) {
  const std::size_t n = x.size() / 3;
  Vec g(x.size(), 0.0);
  double e = 0;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) {
      double d[3], r2 = 0;
      for (int c = 0; c < 3; ++c) d[c] = x[3 * i + c] - x[3 * j + c], r2 += d[c] * d[c];
      const double r6 = 1 / (r2 * r2 * r2);
      e += r6 * r6 - 2 * r6;
      const double f = 12 * (r6 - r6 * r6) / r2;
      for (int c = 0; c < 3; ++c) g[3 * i + c] += f * d[c], g[3 * j + c] -= f * d[c];
    }
  if (E != nullptr) *E = e;
  return g;
}

double lj_energy(const Vec& x) {
  double e = 0;
  lj_gradient(x, &e);
  return e;
}

// Eigenvalues of the central-difference Hessian, ascending.
Vec lj_hessian_eigenvalues(const Vec& x) {
  const int n = static_cast<int>(x.size());
  std::vector<Vec> rows(n);
  for (int i = 0; i < n; ++i) {
    Vec xp = x, xm = x;
    xp[i] += 1e-5, xm[i] -= 1e-5;
    const Vec gp = lj_gradient(xp), gm = lj_gradient(xm);
    rows[i].resize(n);
    for (int j = 0; j < n; ++j) rows[i][j] = (gp[j] - gm[j]) / 2e-5;
  }
  Vec packed, V(static_cast<std::size_t>(n) * n), w(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(0.5 * (rows[i][j] + rows[j][i]));
  talvero::test::init_runtime();
  talvero::eig_sym(packed.data(), V.data(), w.data(), n);
  return w;
}

// Coordinates of the "$molecule" groups written with the tag (bohr input,
// reported in bohr), one vector per group.
std::vector<Vec> groups(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::string line;
  std::vector<Vec> all;
  while (std::getline(in, line)) {
    if (!line.starts_with(tag)) continue;
    line = line.substr(tag.size());
    if (line.starts_with("$molecule")) {
      all.emplace_back();
      continue;
    }
    std::istringstream f(line);
    int z = 0;
    double v[3];
    if (!all.empty() && (f >> z >> v[0] >> v[1] >> v[2])) all.back().insert(all.back().end(), v, v + 3);
  }
  return all;
}

// Values after "key" on every line that has it.
Vec values(const std::string& out, const std::string& key) {
  Vec v;
  std::size_t at = 0;
  while ((at = out.find(key, at)) != std::string::npos) {
    at += key.size();
    v.push_back(std::stod(out.substr(at)));
  }
  return v;
}

// The two lowest minima of the 7-atom cluster: the pentagonal bipyramid
// (-16.505384) and the capped octahedron (-15.935044), atoms paired for the
// least superposed distance.
const Vec kBipyramid = {0.0, 0.0, 0.5112601998, 0.0, 0.0, -0.5112601998, 0.8518829746, 0.0, 0.0,
                        0.2632463164, 0.8101888541, 0.0, -0.6891878037, 0.5007242491, 0.0,
                        -0.6891878037, -0.5007242491, 0.0, 0.2632463164, -0.8101888541, 0.0};
const Vec kCappedOctahedron = {
    0.1016585651,  -0.6036392612, 0.1016585651,  0.0996793487, 0.8036104144,  0.0996793487,
    0.8036104144,  0.0996793487,  0.0996793487,  0.0996793487, 0.0996793487,  0.8036104144,
    -0.6036392612, 0.1016585651,  0.1016585651,  -0.6026469808, -0.6026469808, -0.6026469808,
    0.1016585651,  0.1016585651,  -0.6036392612};

TEST(PathChain, MinimumEnergyPathOfTheSevenAtomClusterPassesThroughTheSaddle) {
  // Published minima of the 7-atom 6-12 cluster (in units of the well depth).
  EXPECT_NEAR(lj_energy(kBipyramid), -16.505384, 1e-6);
  EXPECT_NEAR(lj_energy(kCappedOctahedron), -15.935044, 1e-6);
  const std::string input = std::string(kHeader) + "$control task=pathx theory=6-12 $end\n"
                            "$optimize steps=100 massweight=0 $end\n" +
                            molecule_group(kBipyramid) + molecule_group(kCappedOctahedron);
  const ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  EXPECT_NE(r.out.find("\n OPTIMIZATION CONVERGED!"), std::string::npos);
  const auto path = groups(r.out, "PATH>");
  Vec E;
  for (std::size_t at = r.out.find("PATH> Path Point"); at != std::string::npos;
       at = r.out.find("PATH> Path Point", at + 1))
    E.push_back(std::stod(r.out.substr(r.out.find("E =", at) + 3)));
  ASSERT_EQ(path.size(), 7u);
  ASSERT_EQ(E.size(), 7u);
  // Each point's printed energy is the surface's energy there; the ends stay minima.
  std::size_t top = 0;
  for (std::size_t k = 0; k < path.size(); ++k) {
    EXPECT_NEAR(E[k], lj_energy(path[k]), 1e-7) << k;
    if (E[k] > E[top]) top = k;
  }
  EXPECT_NEAR(E[0], -16.505384, 1e-6);
  EXPECT_NEAR(E[6], -15.935044, 1e-6);
  // The energy rises to the top and falls after it.
  for (std::size_t k = 1; k <= top; ++k) EXPECT_GT(E[k], E[k - 1]) << k;
  for (std::size_t k = top + 1; k < E.size(); ++k) EXPECT_LT(E[k], E[k - 1]) << k;
  // The highest point is stationary with exactly one negative curvature
  // (six zero modes of rigid motion aside).
  const Vec g = lj_gradient(path[top]);
  double gn = 0;
  for (double v : g) gn += v * v;
  EXPECT_LT(std::sqrt(gn), 1e-4);
  const Vec w = lj_hessian_eigenvalues(path[top]);
  EXPECT_LT(w[0], -1.0);
  for (int k = 1; k < 7; ++k) EXPECT_NEAR(w[k], 0.0, 1e-3) << k;
  EXPECT_GT(w[7], 1.0);
  // Two processes take the same path.
  const ChildResult r2 = run(input, 2);
  ASSERT_EQ(r2.status, 0);
  EXPECT_EQ(groups(r2.out, "PATH>"), path);
}

TEST(PathChain, InternalCoordinatePathWithExactHessiansClimbsToTheSameSaddle) {
  const ChildResult r = run(std::string(kHeader) + "$control task=pathr theory=6-12 $end\n"
                            "$optimize steps=40 massweight=0 exact=1 points=5 $end\n" +
                            molecule_group(kBipyramid) + molecule_group(kCappedOctahedron));
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  ASSERT_NE(r.out.find("\n OPTIMIZATION CONVERGED!"), std::string::npos);
  EXPECT_NE(r.out.find(" point  2 is chosen for maximization"), std::string::npos);
  // The last set of structures written is the converged path.
  const auto sets = groups(r.out, "path>");
  ASSERT_GE(sets.size(), 5u);
  const std::vector<Vec> path(sets.end() - 5, sets.end());
  const Vec g = lj_gradient(path[2]);
  double gn = 0;
  for (double v : g) gn += v * v;
  EXPECT_LT(std::sqrt(gn), 1e-4);
  // The same saddle as the Cartesian path: one negative curvature.
  double E = 0;
  lj_gradient(path[2], &E);
  EXPECT_NEAR(E, -15.4447338, 1e-6);
  const Vec w = lj_hessian_eigenvalues(path[2]);
  EXPECT_LT(w[0], -1.0);
  EXPECT_GT(w[7], 1.0);
  EXPECT_NEAR(lj_energy(path[0]), -16.505384, 1e-6);
  EXPECT_NEAR(lj_energy(path[4]), -15.935044, 1e-6);
}

std::string dimer(double r) { return molecule_group({0, 0, 0, r, 0, 0}); }

double lj_pair(double r) { return std::pow(r, -12) - 2 * std::pow(r, -6); }

TEST(PathChain, PathObjectiveOfADimerChain) {
  // A chain of dimers: the superposed distance of two is |r - r'|/sqrt(2).
  const ChildResult r = run(std::string(kHeader) + "$control task=path theory=6-12 $end\n"
                            "$path steps=2 $end\n" + dimer(1.1) + dimer(1.7) + dimer(2.3));
  ASSERT_EQ(r.status, 0) << r.out;
  const Vec fe = values(r.out, " fe="), fr = values(r.out, " fr="), fs = values(r.out, " fs=");
  ASSERT_EQ(fe.size(), 2u);
  const double s2 = std::sqrt(2.0);
  EXPECT_NEAR(fe[0], lj_pair(1.7), 1e-8);
  EXPECT_NEAR(fr[0], 0.0, 1e-8);
  EXPECT_NEAR(fs[0], 0.25 * 1.2 / s2, 1e-8);
  // Equal spacing: the tension and spring forces on the image cancel, and
  // the first step moves each atom the trust radius 0.25 along the energy
  // gradient (|dE/dr| > 0.25 at 1.7 bohr): r = 1.2.
  EXPECT_NE(r.out.find(" dmax= 0.25000000"), std::string::npos);
  EXPECT_NEAR(fe[1], lj_pair(1.2), 1e-8);
  EXPECT_NEAR(fr[1], 0.125 * (1.1 - 0.1) * (1.1 - 0.1) / 2, 1e-8);
  EXPECT_NEAR(fs[1], 0.25 * 1.2 / s2, 1e-8);
  EXPECT_EQ(count_of(r.out, "mol>$molecule"), 6);
}

// A trust radius of a few ulps: the line steps do not move the images,
// and the secant between two line points, the difference of gradients that
// differ in their last digits over a span of 1e-300, is no curvature. The
// path runs its steps with every printed number finite; it printed h=inf.
TEST(PathChain, TrustRadiusOfAFewUlpsPrintsOnlyFiniteNumbers) {
  const std::string water[2] = {
      "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.46\n 1 0.0 -0.76 -0.48\n$end\n",
      "$molecule\n cartesian\n 8 0.0 0.0 0.10\n 1 0.0 0.79 -0.45\n 1 0.0 -0.77 -0.47\n$end\n"};
  const ChildResult r = run("$system memory=32 disk=-64 $end\n$control task=path theory=hf"
                            " basis=" + talvero::test::source_dir() + "/data/basis/STO-3G $end\n"
                            "$path trust=5e-324 steps=6 $end\n" + water[0] + water[1] + water[0]);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, " dx="), 5) << r.out;
  EXPECT_FALSE(talvero::test::prints_non_finite(r.out)) << r.out;
}

TEST(PathChain, Path0ThinsAndRespacesADimerChain) {
  const std::string chain = dimer(1.0) + dimer(1.1) + dimer(1.5) + dimer(1.6) + dimer(2.0);
  auto lengths = [](const std::string& out) {
    Vec r;
    for (const Vec& x : groups(out, "MOL>")) r.push_back(std::abs(x[3] - x[0]));
    return r;
  };
  // Thinning: structures nearer than 0.1 bohr to the last kept one go.
  const ChildResult thin = run(std::string(kHeader) + "$control task=path0 theory=6-12 $end\n"
                               "$path distance=0.1 points=0 $end\n" + chain);
  ASSERT_EQ(thin.status, 0) << thin.out;
  EXPECT_NE(thin.out.find(" M=3\n"), std::string::npos) << thin.out;
  const Vec r3 = lengths(thin.out);
  ASSERT_EQ(r3.size(), 3u);
  EXPECT_NEAR(r3[0], 1.0, 1e-7);
  EXPECT_NEAR(r3[1], 1.5, 1e-7);
  EXPECT_NEAR(r3[2], 2.0, 1e-7);
  // Respacing all five into five equally spaced structures of a straight chain.
  const ChildResult even = run(std::string(kHeader) + "$control task=path0 theory=6-12 $end\n"
                               "$path distance=0 $end\n" + chain);
  ASSERT_EQ(even.status, 0) << even.out;
  const Vec r5 = lengths(even.out);
  ASSERT_EQ(r5.size(), 5u);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(r5[k], 1.0 + 0.25 * k, 1e-6) << k;
  const Vec s = values(even.out, "MOL> s="), c = values(even.out, " c=");
  ASSERT_EQ(s.size(), 5u);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(s[k], 0.25 / std::sqrt(2.0), 1e-6) << k;
  for (double v : c) EXPECT_NEAR(v, 1.0, 1e-9);
}

TEST(PathChain, TooFewStructuresStopWithAMessage) {
  struct Case {
    const char* groups;
    int structures;
    const char* message;
  };
  const Case cases[] = {
      {"$control task=path theory=6-12 $end\n", 2, "PATH needs at least three structures"},
      {"$control task=pathx theory=6-12 $end\n", 1, "needs two end structures"},
      {"$control task=path0 theory=6-12 $end\n$path points=1 $end\n", 2, "PATH0 respacing needs"},
  };
  for (const Case& c : cases) {
    std::string input = std::string(kHeader) + c.groups;
    for (int k = 0; k < c.structures; ++k) input += dimer(1.2 + 0.1 * k);
    const ChildResult r = run(input);
    EXPECT_EQ(r.status, 1) << c.groups << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// Path and saddle tasks stopped by their step limit before converging: the
// job says so and ends with status 1, and no result is tagged "MOL>".
TEST(PathChain, PathTasksAtTheirStepLimitEndWithStatusOne) {
  const std::string cluster = molecule_group(kBipyramid) + molecule_group(kCappedOctahedron);
  const std::string bent = molecule_group({-1.0, 0, 0, 0, 0.3, 0, 1.0, 0, 0});
  const std::string triangle = molecule_group({0, 0, 0, 1.0, 0, 0, 0.5, 0.8660254037844386, 0});
  // The triangle's Hessian, for the gradient-extremal paths.
  const ChildResult hessian = run(std::string(kHeader) + "$control task=hessian theory=6-12 $end\n" + triangle);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::size_t from = hessian.out.rfind("eng>$Energy"), to = hessian.out.find("eng>$end", from);
  ASSERT_NE(to, std::string::npos) << hessian.out;
  const std::string energy = talvero::test::untagged(hessian.out.substr(from, to + 8 - from), "eng>");
  const struct {
    const char* task;
    const char* optimize;
    std::string structures;
    const char* line;
  } cases[] = {
      {"pathx", "steps=2 massweight=0", cluster, "\n the minimum-energy path is not converged in its 2 cycles:"},
      {"pathr", "steps=2", cluster, "\n the minimum-energy path is not converged in its 2 cycles:"},
      {"saddle", "steps=2", cluster, "\n the saddle search is not converged in its 2 cycles:"},
      {"transit", "points=3 steps=1", bent + triangle,
       "\n 1 point of the transit path did not converge in 1 cycles: 1\n"},
      {"irc", "saddle=0 steps=1 points=5", bent,
       "\n the reaction path is not converged: point 1 did not converge in 1 cycles;"},
      {"extremal", "follow=3 points=4 radius=0.01 tolerance=1e-5,1e-6 steps=1", energy + triangle,
       "\n the gradient-extremal path is not converged: point 1 did not converge in 1 cycles;"},
      {"scan", "steps=1 points=2 fix=1,1,2,0,0 value=0.55,0.6", triangle,
       "\n 2 geometry optimisations of this job are not converged:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task);
    const ChildResult r = run(std::string(kHeader) + "$control task=" + c.task + " theory=6-12 $end\n"
                              "$optimize " + c.optimize + " $end\n" + c.structures);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("MOL>"), std::string::npos) << r.out;
  }
}

// EXTREMAL2 holds each point to its energy and corrects it for its steps;
// a point that has not converged stays in the path with its last geometry,
// and the path is the result: status 0, every point in the PATH> listing
// and a line naming the unconverged ones.
TEST(PathChain, Extremal2KeepsItsUnconvergedPointsInThePath) {
  const std::string triangle = molecule_group({0, 0, 0, 1.0, 0, 0, 0.5, 0.8660254037844386, 0});
  const ChildResult hessian = run(std::string(kHeader) + "$control task=hessian theory=6-12 $end\n" + triangle);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::size_t from = hessian.out.rfind("eng>$Energy"), to = hessian.out.find("eng>$end", from);
  ASSERT_NE(to, std::string::npos) << hessian.out;
  const std::string energy = talvero::test::untagged(hessian.out.substr(from, to + 8 - from), "eng>");
  const ChildResult r = run(std::string(kHeader) + "$control task=extremal2 theory=6-12 $end\n"
                            "$optimize follow=3 points=3 radius=0.01 tolerance=1e-9 trust=0.01"
                            " steps=1 $end\n" + energy + triangle);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n 2 points of the gradient-extremal path did not converge in 1"
                       " iterations: 1 2\n each stays in the path"),
            std::string::npos)
      << r.out;
  for (int p = 0; p < 3; ++p)
    EXPECT_NE(r.out.find("PATH> n= " + std::to_string(p) + ", E="), std::string::npos) << p;
  EXPECT_EQ(r.out.find("MOL>"), std::string::npos) << r.out;
}

// The keys docs/input.md lists for the `path` group of PATH and of PATH0
// are the ones each task reads: every listed key is taken, and a key of the
// other task is refused by name.
TEST(PathChain, PathGroupKeysAreTheDocumentedOnes) {
  // The keys of the tables of PATH and PATH0, which docs/input.md prints.
  std::vector<std::string> keys[2];  // PATH, PATH0
  const talvero::InpGroupTable* tables[2] = {&talvero::inp_table_path, &talvero::inp_table_path0};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < tables[t]->nkeys; ++k) keys[t].push_back(tables[t]->keys[k].key);
  ASSERT_FALSE(keys[0].empty());
  ASSERT_FALSE(keys[1].empty());
  // A value each key takes (one step of PATH; PATH0 keeps the structures).
  auto value = [](const std::string& key) {
    return key == "steps" ? "1" : key == "points" ? "0" : "0.5";
  };
  const char* task[2] = {"path", "path0"};
  for (int t = 0; t < 2; ++t) {
    std::string group = "$path";
    for (const std::string& k : keys[t]) group += " " + k + "=" + value(k);
    const std::string structures = dimer(1.1) + dimer(1.7) + dimer(2.3);
    const ChildResult r = run(std::string(kHeader) + "$control task=" + task[t] + " theory=6-12 $end\n" +
                              group + " $end\n" + structures);
    EXPECT_EQ(r.status, 0) << group << "\n" << r.out;
    // A key of the other task only.
    for (const std::string& k : keys[1 - t]) {
      if (std::find(keys[t].begin(), keys[t].end(), k) != keys[t].end()) continue;
      const ChildResult x = run(std::string(kHeader) + "$control task=" + task[t] + " theory=6-12 $end\n"
                                "$path " + (t == 0 ? "steps=1 " : "") + k + "=" + value(k) + " $end\n" +
                                structures);
      EXPECT_EQ(x.status, 1) << k << "\n" << x.out;
      EXPECT_NE(x.out.find("unknown name " + k), std::string::npos) << x.out;
    }
  }
}

}  // namespace path_chain_test
} // namespace
