// The two-state path tasks over the state average of two singlets of
// CAS-SCF(2,2): twisted and pyramidalised ethylene in STO-3G, where the
// covalent and the ionic state cross. CONICAL converges to a point of the
// crossing seam (gap below 1e-4). There the state gradients and the
// state-pair vector of its last step must describe the cone of the two
// state energies at displaced geometries: the mean energy changes as the
// mean gradient g_m says, and the gap grows as sqrt((p.d)^2 + 4 (q.d)^2)
// along a unit direction d (p the gradient difference, q the pair vector),
// along p, along q made orthogonal to p and along a direction of no
// symmetry. LOOP on a small circle around that point (on two processes)
// follows the upper cone of its own vectors. Over one state the tasks stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace conical_casscf_e2e {
namespace conical_casscf_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;
using Vec = std::vector<double>;

const int kCharges[6] = {6, 6, 1, 1, 1, 1};
// Bohr: the CH2 groups twisted by 90 degrees, the second one pyramidal.
const Vec kStart = {0.0, 0.0, -1.32, 0.0,  0.0,  1.32, 1.74, 0.0,  -2.39,
                    -1.74, 0.0, -2.39, 0.6, 1.6, 2.3,  0.6,  -1.6, 2.3};

const char* const kTwoByTwo = "occupied=1 virtual=1";

std::string input(const std::string& task, const Vec& x, const std::string& more = "",
                  const std::string& states = "state=0,2 weight=0.5,0.5",
                  const std::string& space = kTwoByTwo) {
  std::ostringstream s;
  s.precision(12);
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=casscf basis=STO-3G " << states << " $end\n"
    << "$scf convergence=1e-8 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf " << space << " convergence=1e-9 $end\n"
    << more << "$molecule units=b mult=1\n cartesian\n";
  for (int a = 0; a < 6; ++a)
    s << " " << kCharges[a] << " " << x[3 * a] << " " << x[3 * a + 1] << " " << x[3 * a + 2]
      << "\n";
  s << "$end\n";
  return write_temp_file(s.str());
}

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

Vec unit(Vec v) {
  const double n = std::sqrt(dot(v, v));
  for (double& x : v) x /= n;
  return v;
}

// The gradients of the result sections, in order.
std::vector<Vec> section_gradients(const std::string& out) {
  std::vector<Vec> g;
  for (std::size_t at = out.find("eng>$end"); at != std::string::npos;
       at = out.find("eng>$end", at + 1))
    g.push_back(section_values(out.substr(0, at + 8), "eng>", "G="));
  return g;
}

// The gradient difference p = g1 - g0, the mean gradient and the pair
// vector q of three consecutive sections (states 0 and 1, the pair) from k.
struct Cone {
  Vec p, gm, q;
};
Cone cone_vectors(const std::vector<Vec>& g, std::size_t k) {
  Cone c{Vec(18), Vec(18), g[k + 2]};
  for (int i = 0; i < 18; ++i) {
    c.p[i] = g[k + 1][i] - g[k][i];
    c.gm[i] = 0.5 * (g[k][i] + g[k + 1][i]);
  }
  return c;
}

// The energies of the two averaged states.
Vec state_energies(const std::string& out) {
  const std::regex line("\n CI State +([01]): E = +(\\S+)");
  Vec e(2, 0.0);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    e[std::stoi((*it)[1].str())] = std::stod((*it)[2].str());
  return e;
}

// The coordinates of a molecule group with the line tag (the last one).
Vec group_coordinates(const std::string& out, const std::string& tag) {
  const std::size_t at = out.rfind(tag + " cartesian\n");
  Vec x;
  if (at == std::string::npos) return x;
  std::istringstream s(out.substr(at));
  std::string line;
  std::getline(s, line);
  while (std::getline(s, line) && line.rfind(tag + "$end", 0) != 0) {
    std::istringstream n(line.substr(tag.size()));
    int z;
    double c[3];
    n >> z >> c[0] >> c[1] >> c[2];
    x.insert(x.end(), c, c + 3);
  }
  return x;
}

Vec moved(const Vec& x, const Vec& d, double h) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += h * d[k];
  return y;
}

// CONICAL over the active space; the crossing geometry and, for each
// displacement direction, the checks of the cone (the mean energy and the gap
// of fresh energies against the vectors of the last step). Leaves the
// crossing geometry in x and its two state energies in e0.
void converge_and_check_cone(const std::string& space, Vec& x, Vec& e0, int np = 1) {
  const ChildResult r = run(
      input("conical", kStart, "$optimize steps=60 $end\n", "state=0,2 weight=0.5,0.5", space), np);
  ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
  ASSERT_NE(r.out.find(" CONVERGED in "), std::string::npos);
  x = group_coordinates(r.out, "MOL>");
  ASSERT_EQ(x.size(), 18u);
  // The last step's evaluations at that geometry: states 0 and 1, the pair.
  const std::vector<Vec> g = section_gradients(r.out);
  ASSERT_GE(g.size(), 3u);
  for (std::size_t k = g.size() - 3; k < g.size(); ++k) ASSERT_EQ(g[k].size(), 18u);
  e0 = state_energies(r.out);
  EXPECT_LT(std::fabs(e0[1] - e0[0]), 1e-4);
  const Cone cn = cone_vectors(g, g.size() - 3);
  const Vec &p = cn.p, &gm = cn.gm, &q = cn.q;
  const Vec ph = unit(p);
  Vec qp = q;
  for (int k = 0; k < 18; ++k) qp[k] -= dot(q, ph) * ph[k];
  Vec free(18);
  for (int k = 0; k < 18; ++k) free[k] = std::sin(1.0 + 7.0 * k);
  const double h = 0.005;
  struct Direction {
    const char* name;
    Vec d;
  };
  for (const Direction& c : {Direction{"p", ph}, Direction{"q", unit(qp)},
                             Direction{"no symmetry", unit(free)}}) {
    SCOPED_TRACE(c.name);
    const double slope = std::sqrt(std::pow(dot(p, c.d), 2) + 4.0 * std::pow(dot(q, c.d), 2));
    // Both displacements side by side on the two reserved cores.
    const std::string states = "state=0,2 weight=0.5,0.5";
    const std::vector<ChildResult> pm =
        run_together({input("energy", moved(x, c.d, h), "", states, space),
                      input("energy", moved(x, c.d, -h), "", states, space)});
    const Vec ep = state_energies(pm[0].out);
    const Vec em = state_energies(pm[1].out);
    // Mean energy: smooth through the crossing.
    EXPECT_NEAR((ep[0] + ep[1] - em[0] - em[1]) / (4.0 * h), dot(gm, c.d), 2e-5);
    // Gap: a cone (the residual gap and the curvature stay far below).
    EXPECT_NEAR((ep[1] - ep[0]) / h, slope, 0.01 * slope + 5e-4);
    EXPECT_NEAR((em[1] - em[0]) / h, slope, 0.01 * slope + 5e-4);
  }
}

TEST(ConicalCasScf, CrossingOfTwoStatesAndALoopAroundIt) {
  Vec x, e0;
  converge_and_check_cone(kTwoByTwo, x, e0);
  if (HasFatalFailure()) return;

  // LOOP: the energy of state 1 on a circle of radius R in the plane of its
  // own first three evaluations at the crossing (u along p, v the rest of
  // q turned to a positive overlap with u; at the crossing itself the order
  // of the states, so the sign of p, is that of round-off), against the
  // upper cone of those vectors.
  const double R = 0.005;
  const int K = 6;
  const ChildResult l = run(input("loop", x,
                                  "$optimize radius=" + std::to_string(R) + " points=" +
                                      std::to_string(K) + " $end\n"),
                            2);
  ASSERT_EQ(l.status, 0) << l.out;
  const std::regex line("\neng> E=(\\S+)");
  Vec E;
  for (auto it = std::sregex_iterator(l.out.begin(), l.out.end(), line);
       it != std::sregex_iterator(); ++it)
    E.push_back(std::stod((*it)[1].str()));
  ASSERT_EQ(E.size(), std::size_t(3 + K)) << l.out;
  const std::vector<Vec> lg = section_gradients(l.out);
  ASSERT_GE(lg.size(), 3u);
  const Cone lc = cone_vectors(lg, 0);
  const Vec u = unit(lc.p);
  Vec v = lc.q;
  if (dot(v, u) < 0.0)
    for (double& c : v) c = -c;
  const double c = dot(v, u);
  for (int k = 0; k < 18; ++k) v[k] -= c * u[k];
  v = unit(v);
  for (int i = 0; i < K; ++i) {
    const double t = 2.0 * std::numbers::pi * i / K;
    Vec w(18);
    for (int k = 0; k < 18; ++k) w[k] = std::cos(t) * u[k] + std::sin(t) * v[k];
    const double cone =
        0.5 * R * std::sqrt(std::pow(dot(lc.p, w), 2) + 4.0 * std::pow(dot(lc.q, w), 2));
    const double expect = 0.5 * (e0[0] + e0[1]) + R * dot(lc.gm, w) + cone;
    EXPECT_NEAR(E[3 + i], expect, 0.03 * cone) << "point " << i;
  }
}

// A level-truncated space (two electrons in three active orbitals, single
// excitations only): the state pair has the transition densities of the
// truncated space and the rotations between the occupation classes of its
// active orbitals in the orbital response; its vector describes the cone
// as well (the crossing found on two processes).
TEST(ConicalCasScf, CrossingOfATruncatedSpace) {
  Vec x, e0;
  converge_and_check_cone("occupied=1 virtual=2 excitation=1", x, e0, 2);
}

TEST(ConicalCasScf, OneStateStopsWithAMessage) {
  for (const char* task : {"conical", "loop"}) {
    const ChildResult r = run(input(task, kStart, "", "state=0"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("states 0 and 1 asked for, but the theory averages states 0 to 0"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace conical_casscf_test
} // namespace
