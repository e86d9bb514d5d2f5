// End-to-end sampling tasks on model surfaces: unique structures (UNIQ) of
// rotated, permuted and mirrored copies of a cluster; the random walk (WALK)
// on the 6-12 surface; the probe energy map (STERIC) against separate
// evaluations.
#include "molecules.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace geometry_sampling_e2e {
namespace geometry_sampling_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;

ChildResult run(const std::string& input, int np = 1) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// "$molecule" group of argon atoms at the points (bohr).
std::string argon(const std::vector<double>& xyz) {
  std::ostringstream s;
  s.precision(17);
  s << "$molecule units=b\n cartesian\n";
  for (std::size_t i = 0; i < xyz.size(); i += 3)
    s << " 18 " << xyz[i] << " " << xyz[i + 1] << " " << xyz[i + 2] << "\n";
  s << "$end\n";
  return s.str();
}

// A chiral five-atom cluster (no two distances equal) and another one.
const std::vector<double> kClusterA = {0.0, 0.0, 0.0, 7.1, 0.0, 0.0, 0.6, 6.6, 0.0,
                                       1.1, 2.1, 6.2, 4.0, 4.3, 3.1};
const std::vector<double> kClusterB = {0.0, 0.0, 0.0, 7.0, 0.0, 0.0, 3.5, 6.1, 0.0,
                                       3.5, 2.0, 5.7, 3.5, 2.0, -5.7};

// The cluster turned, shifted and its atoms listed in another order.
std::vector<double> rotated_permuted(std::vector<double> xyz, std::uint32_t seed) {
  talvero::test::move_rigidly(xyz.data(), static_cast<int>(xyz.size() / 3), seed,
                              {0.3, -1.2, 2.0});
  const int order[5] = {3, 0, 4, 2, 1};
  std::vector<double> p;
  for (int i : order) p.insert(p.end(), xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
  return p;
}

std::vector<double> mirrored(std::vector<double> xyz) {
  for (std::size_t i = 0; i < xyz.size(); i += 3) xyz[i] = -xyz[i];
  return xyz;
}

TEST(GeometrySampling, UniqueStructuresOfCopiesOfOneCluster) {
  const std::string header = "$system memory=16 disk=-8 $end\n$control task=uniq $end\n";
  const ChildResult r =
      run(header + argon(kClusterA) + argon(rotated_permuted(kClusterA, 7)) + argon(kClusterB) +
          argon(mirrored(rotated_permuted(kClusterA, 11))) + "$uniq file=- $end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n 4 molecules\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     1 =>     1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     2 =      1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     3 =>     2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n     4 =      1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n 2 unique\n"), std::string::npos) << r.out;
  // A, A, B, A: class 1 (three members) is followed once by class 2, class 2
  // once by class 1.
  EXPECT_NE(r.out.find("\n    1 [   3] :    2 (   1)\n    2 [   1] :    1 (   1)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(count_of(r.out, "MOL>$molecule"), 2u);
  EXPECT_EQ(r.out.find("does not read"), std::string::npos) << r.out;

  // A single structure is one class without transitions.
  const ChildResult one = run(header + argon(kClusterB));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find("\n     1 =>     1\n"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\n    1 [   1] :\n"), std::string::npos) << one.out;
}

TEST(GeometrySampling, UniqueStructuresFilesAndBadInput) {
  const std::string header = "$system memory=16 disk=-8 $end\n$control task=uniq $end\n";
  const std::string dir = talvero::test::make_temp_dir();
  const ChildResult f = run(header + argon(kClusterA) + argon(kClusterB) + "$uniq file=" + dir +
                            "/class%02d.inp $end\n");
  ASSERT_EQ(f.status, 0) << f.out;
  for (const char* name : {"/class01.inp", "/class02.inp"}) {
    std::ifstream in(dir + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(count_of(text.str(), "$molecule"), 1u) << name;
  }

  struct Case {
    std::string input, message;
  } cases[] = {
      {header + argon(kClusterA) + argon({0, 0, 0, 7, 0, 0}), " N = 2 != 5 ?"},
      {header + argon(kClusterA) + "$uniq file=a%s%d $end\n", "$uniq file = \"a%s%d\"?"},
      {header, "UNIQ needs at least one $molecule group"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// The per-point lines of a walk: accepted flag, energy and energy change.
struct WalkPoint {
  char flag;
  double e, u;
};
std::vector<WalkPoint> walk_points(const std::string& out) {
  std::vector<WalkPoint> p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("point ")) continue;
    const std::size_t c = line.find(':');
    WalkPoint w{line[c + 2], 0, 0};
    std::sscanf(line.c_str() + c + 3, " E %lf u %lf", &w.e, &w.u);
    p.push_back(w);
  }
  return p;
}

// Bond lengths 1-2 (angstrom) of the printed coordinate tables.
std::vector<double> bonds12(const std::string& out) {
  std::vector<double> r;
  for (std::size_t at = out.find("Atomic Coordinates:"); at != std::string::npos;
       at = out.find("Atomic Coordinates:", at + 1)) {
    std::istringstream in(out.substr(at + 20, 200));
    int z;
    double a[3], b[3];
    in >> z >> a[0] >> a[1] >> a[2] >> z >> b[0] >> b[1] >> b[2];
    r.push_back(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]));
  }
  return r;
}

// The numbers of the "dp:" lines of a walk's blocking analysis, one vector
// per line (level, deviation, error and, with a mean pressure, error over
// mean).
std::vector<std::vector<double>> blocking_lines(const std::string& out) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("dp:")) continue;
    std::istringstream numbers(line.substr(3));
    std::vector<double> v;
    for (double x; numbers >> x;) v.push_back(x);
    lines.push_back(v);
  }
  return lines;
}

std::string walk_input(const std::string& walk) {
  return "$system memory=16 disk=-8 $end\n$control task=walk theory=6-12 $end\n$walk " + walk +
         " $end\n$geometry fix=1,1,2,0,0 $end\n" + argon(kClusterA);
}

TEST(GeometrySampling, WalkAtZeroTemperatureOnlyGoesDownhill) {
  const ChildResult r = run(walk_input("n=32 m=0 e=1e-14 dx=0.3 i=5 fp=eu"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<WalkPoint> p = walk_points(r.out);
  ASSERT_EQ(p.size(), 32u) << r.out;
  EXPECT_EQ(p[0].flag, '+');
  double last = p[0].e;
  int accepted = 0;
  for (std::size_t k = 1; k < p.size(); ++k) {
    if (p[k].flag == '+') {
      EXPECT_LE(p[k].e, last) << k;
      last = p[k].e;
      ++accepted;
    } else {
      EXPECT_GT(p[k].u, 0.0) << k;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_LT(accepted, 31);
  // Without a wall force constant the pressure is 0, and the blocking
  // lines leave out the error relative to that mean.
  EXPECT_NE(r.out.find(" P =  0.000000000000\n"), std::string::npos) << r.out;
  const auto dp = blocking_lines(r.out);
  ASSERT_EQ(dp.size(), 5u) << r.out;
  for (const auto& v : dp) EXPECT_EQ(v.size(), 3u) << r.out;
}

TEST(GeometrySampling, WalkKeepsFixedBondAndIsTheSameOnTwoProcesses) {
  const std::string input = walk_input("n=4,2,1 m=1 lw=1 e=2e-5 dx=0.2 i=3 fp=esu");
  const ChildResult one = run(input), two = run(input, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<WalkPoint> p1 = walk_points(one.out), p2 = walk_points(two.out);
  ASSERT_EQ(p1.size(), 12u) << one.out; // 4 warm-up and 8 counted points
  ASSERT_EQ(p2.size(), p1.size());
  for (std::size_t k = 0; k < p1.size(); ++k) {
    EXPECT_EQ(p1[k].flag, p2[k].flag) << k;
    EXPECT_EQ(p1[k].e, p2[k].e) << k;
  }
  // Coordinates printed at every counted point; the fixed bond stays at
  // 7.1 bohr.
  const std::vector<double> r = bonds12(one.out);
  ASSERT_GE(r.size(), 8u) << one.out;
  for (double x : r) EXPECT_NEAR(x, 7.1 * 0.529177210903, 2e-6);
  EXPECT_NE(one.out.find("dp:  2 "), std::string::npos) << one.out;
}

TEST(GeometrySampling, WalkSettingsThatCannotRun) {
  const ChildResult none = run(walk_input("n=0"));
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("*** error in '$walk' reading variable 'n'\n 'n' (value 1) takes 1 to 1e9,"
                          " not 0\n"),
            std::string::npos)
      << none.out;
}

// The per-point wall pressures of a walk (print code p).
std::vector<double> walk_pressures(const std::string& out) {
  std::vector<double> p;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("point ")) continue;
    p.push_back(std::stod(line.substr(line.find(" P ") + 3)));
  }
  return p;
}

TEST(GeometrySampling, WalkInsideASphericalWall) {
  // A sphere far larger than the cluster adds nothing: the same walk as
  // without a wall.
  const std::string settings = "n=16 m=0 e=2e-5 dx=0.2 i=5 fp=eu";
  const ChildResult free = run(walk_input(settings));
  const ChildResult loose = run(walk_input(settings + " hb=1 v1=1e7"));
  ASSERT_EQ(free.status, 0) << free.out;
  ASSERT_EQ(loose.status, 0) << loose.out;
  const std::vector<WalkPoint> a = walk_points(free.out), b = walk_points(loose.out);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    EXPECT_EQ(a[k].flag, b[k].flag) << k;
    EXPECT_EQ(a[k].u, b[k].u) << k;
  }
  // A sphere smaller than the cluster pushes on it at every point.
  const ChildResult tight = run(walk_input("n=16 m=0 e=2e-5 dx=0.2 i=5 fp=p hb=1 v1=20"));
  ASSERT_EQ(tight.status, 0) << tight.out;
  const std::vector<double> p = walk_pressures(tight.out);
  ASSERT_EQ(p.size(), 16u) << tight.out;
  for (double x : p) EXPECT_GT(x, 0.0);
  // The last column is the error over the mean pressure.
  const double mean = std::stod(tight.out.substr(tight.out.find(" P = ") + 5));
  EXPECT_GT(mean, 0.0);
  const auto dp = blocking_lines(tight.out);
  ASSERT_EQ(dp.size(), 4u) << tight.out;
  for (const auto& v : dp) {
    ASSERT_EQ(v.size(), 4u) << tight.out;
    EXPECT_NEAR(v[3], v[2] / mean, 1e-9 + 1e-7 * v[3]);
  }
}

// Energy and the gradient of the last atom of the "eng>" section.
std::vector<double> energy_and_last_gradient(const std::string& out) {
  std::vector<double> e;
  std::istringstream in(out);
  std::string line, last;
  bool gradient = false;
  while (std::getline(in, line)) {
    if (line.starts_with("eng> E=")) e = {std::stod(line.substr(7))};
    if (line.starts_with("eng> G=")) gradient = true;
    else if (line.find('=') != std::string::npos || line.starts_with("eng>$")) gradient = false;
    if (gradient) last = line;
  }
  if (last.empty()) return e;
  std::istringstream g(last.substr(last.find('=') != std::string::npos ? last.find('=') + 1 : 4));
  double x;
  while (g >> x) e.push_back(x);
  return e;
}

TEST(GeometrySampling, ProbeMapAgreesWithSeparateEvaluations) {
  const double points[3][3] = {{0.0, 0.0, 7.5}, {3.0, 5.5, 1.0}, {-4.0, 1.0, -6.0}};
  const double e0 = 0.001;
  std::ostringstream r;
  r.precision(17);
  const double w[3] = {1.0, 2.0, 0.5};
  r << "$system memory=16 disk=-8 $end\n$control task=steric theory=6-12 $end\n$steric n=3 i=1 e="
    << e0 << " v=0.25 w=" << w[0] << "," << w[1] << "," << w[2] << " r=";
  for (const auto& p : points) r << p[0] << "," << p[1] << "," << p[2] << ",";
  r << " $end\n$molecule units=b\n cartesian\n 18 0 0 0\n 18 7.1 0 0\n 18 0 0 8\n$end\n";
  const ChildResult map = run(r.str(), 2);
  // The map is complete and the charges on the two other atoms are fitted.
  EXPECT_EQ(map.status, 0) << map.out;
  EXPECT_NE(map.out.find("\nsum="), std::string::npos) << map.out;
  // Point 1 is given (i=1), points 2 and 3 are evaluated.
  EXPECT_EQ(map.out.find("steric> v(   1)"), std::string::npos) << map.out;
  double v_of[3] = {0.25, 0.0, 0.0};
  for (int k = 1; k < 3; ++k) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "steric> v(%4d)=", k + 1);
    const std::size_t at = map.out.find(tag);
    ASSERT_NE(at, std::string::npos) << map.out;
    double v = 0, g[3] = {};
    int index = 0;
    ASSERT_EQ(std::sscanf(map.out.c_str() + at + std::strlen(tag), "%lf g(%d)=%lf,%lf,%lf", &v,
                          &index, &g[0], &g[1], &g[2]),
              5);
    EXPECT_EQ(index, 3 * k + 1);
    v_of[k] = v;
    std::ostringstream d;
    d.precision(17);
    d << "$system memory=16 disk=-8 $end\n$control task=gradient theory=6-12 print=energy $end\n"
      << "$molecule units=b\n cartesian\n 18 0 0 0\n 18 7.1 0 0\n 18 " << points[k][0] << " "
      << points[k][1] << " " << points[k][2] << "\n$end\n";
    const ChildResult direct = run(d.str());
    ASSERT_EQ(direct.status, 0) << direct.out;
    const std::vector<double> eg = energy_and_last_gradient(direct.out);
    ASSERT_EQ(eg.size(), 4u) << direct.out;
    EXPECT_NEAR(v, eg[0] - e0, 1e-9) << k;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], eg[1 + c], 1e-9) << k << c;
  }
  // The charges on the atoms at (0, 0, 0) and (7.1, 0, 0): the weighted
  // least-squares solution of sum_a q_a / |r_i - R_a| = v_i, from its
  // 2 x 2 normal equations.
  const double centres[2][3] = {{0.0, 0.0, 0.0}, {7.1, 0.0, 0.0}};
  double M[2][2] = {}, b[2] = {};
  for (int i = 0; i < 3; ++i) {
    double t[2];
    for (int a = 0; a < 2; ++a)
      t[a] = 1.0 / std::hypot(points[i][0] - centres[a][0], points[i][1] - centres[a][1],
                              points[i][2] - centres[a][2]);
    for (int a = 0; a < 2; ++a) {
      b[a] += w[i] * t[a] * v_of[i];
      for (int c = 0; c < 2; ++c) M[a][c] += w[i] * t[a] * t[c];
    }
  }
  const double det = M[0][0] * M[1][1] - M[0][1] * M[1][0];
  const double q[2] = {(b[0] * M[1][1] - M[0][1] * b[1]) / det, (M[0][0] * b[1] - M[1][0] * b[0]) / det};
  const std::size_t sum_at = map.out.find("\nsum=");
  const std::size_t q_at = map.out.rfind("q:\n", sum_at);
  ASSERT_NE(q_at, std::string::npos) << map.out;
  std::istringstream fitted(map.out.substr(q_at + 3, sum_at - q_at - 3));
  double q_printed[2] = {};
  ASSERT_TRUE(fitted >> q_printed[0] >> q_printed[1]) << map.out;
  for (int a = 0; a < 2; ++a) EXPECT_NEAR(q_printed[a], q[a], 1e-6 * (1.0 + std::fabs(q[a]))) << a;
  EXPECT_GT(std::fabs(q[0]) + std::fabs(q[1]), 1e-3);

  const ChildResult bad =
      run("$system memory=16 disk=-8 $end\n$control task=steric theory=6-12 $end\n"
          "$steric n=2 i=3 $end\n" + argon(kClusterA));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("$steric n = 2 i = 3?"), std::string::npos) << bad.out;
}

}  // namespace geometry_sampling_test
} // namespace
