// End-to-end gradient-extremal paths. On the 6-12 surface the three-atom
// triangle leaves its minimum along the breathing mode, whose extremal is
// the straight line of equilateral triangles: both path jobs give the
// closed-form energies 3 (r^-12 - 2 r^-6) at r = 1 + 0.01 p, the same on
// one and two processes. At HF/STO-3G water leaves its minimum along the bend; the
// path points satisfy H g = lambda g with the finite-difference Hessian of
// a separate HESSIAN run. The two-state jobs stop clearly with a theory of
// one state.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace extremal_paths_e2e {
namespace extremal_paths_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using Vec = std::vector<double>;

ChildResult run(const std::string& input, int np = 1) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// The values of E, G and H of the last "eng>" result section.
struct Section {
  std::string text;  // as an `energy` input group
  Vec E, G, H;
};
Section last_section(const std::string& out) {
  Section s;
  std::istringstream in(out.substr(out.rfind("eng>$Energy")));
  std::string line, key;
  s.text = "$energy";
  std::getline(in, line);
  while (std::getline(in, line) && line.starts_with("eng>") && !line.starts_with("eng>$end")) {
    std::string body = line.substr(4);
    const std::size_t eq = body.find('=');
    if (eq != std::string::npos && eq < 4) {
      key = body.substr(0, eq);
      while (!key.empty() && key[0] == ' ') key.erase(0, 1);
      body = body.substr(eq + 1);
      if (key == "E" || key == "G" || key == "H")
        s.text += "\n " + std::string(1, char(key[0] + 32)) + "=";
    }
    if (key != "E" && key != "G" && key != "H") continue;
    s.text += " " + body;
    std::istringstream f(body);
    Vec& v = key == "E" ? s.E : key == "G" ? s.G : s.H;
    for (double x; f >> x;) v.push_back(x);
  }
  s.text += "\n$end\n";
  return s;
}

// The "$molecule" groups written with the tag, as input text.
std::vector<std::string> groups(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(in, line)) {
    if (!line.starts_with(tag)) continue;
    const std::string body = line.substr(tag.size());
    if (body.starts_with("$molecule")) all.emplace_back();
    if (!all.empty()) all.back() += body + "\n";
  }
  return all;
}

// |H g - lambda g| / |H g|, H packed.
double extremal_residual(const Vec& g, const Vec& H) {
  const std::size_t n = g.size();
  Vec y(n, 0.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      y[i] += H[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * g[j];
  double gy = 0, gg = 0, yy = 0;
  for (std::size_t i = 0; i < n; ++i) gy += g[i] * y[i], gg += g[i] * g[i], yy += y[i] * y[i];
  return std::sqrt(std::max(0.0, yy - gy * gy / gg) / yy);
}

const char* kTriangle =
    "$molecule units=B cartesian\n 18 0.0 0.0 0.0\n 18 1.0 0.0 0.0\n"
    " 18 0.5 0.8660254037844386 0.0\n$end\n";
const char* kSmall = "$system memory=16 disk=-8 $end\n";

TEST(ExtremalPaths, SixTwelveBreathingPathOfBothJobs) {
  const ChildResult hessian = run(std::string(kSmall) + "$control task=hessian theory=6-12 $end\n" +
                                  kTriangle);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::string start = last_section(hessian.out).text + kTriangle;
  // follow=3: the breathing mode, above the degenerate pair.
  const std::string extremal = std::string(kSmall) + "$control task=extremal theory=6-12 $end\n"
                               "$optimize follow=3 points=4 radius=0.01 tolerance=1e-5,1e-6 $end\n";
  const std::string extremal2 = std::string(kSmall) + "$control task=extremal2 theory=6-12 $end\n"
                                "$optimize follow=3 points=5 radius=0.01 tolerance=1e-7 "
                                "trust=0.01 $end\n";
  std::vector<double> energies[4];
  for (int k = 0; k < 4; ++k) {
    const ChildResult r = run((k < 2 ? extremal : extremal2) + start, k % 2 == 1 ? 2 : 1);
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out.substr(r.out.find(k < 2 ? "REACTION PATH:" : "EXTREMAL PATH:")));
    if (k < 2) {
      // The energies of the recorded points, in order.
      std::istringstream all(r.out);
      for (std::string line; std::getline(all, line);) {
        int p = 0;
        double e = 0;
        if (std::sscanf(line.c_str(), "RC> point %d: E = %lf", &p, &e) == 2) energies[k].push_back(e);
      }
    } else {
      for (std::string line; std::getline(in, line);) {
        int p = 0;
        double e = 0;
        if (std::sscanf(line.c_str(), "PATH> n=%d, E=%lf", &p, &e) == 2) energies[k].push_back(e);
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(energies[k].size(), 5u) << k;
    for (int p = 0; p < 5; ++p) {
      const double r = 1.0 + 0.01 * p;
      EXPECT_NEAR(energies[k][p], 3.0 * (std::pow(r, -12) - 2.0 * std::pow(r, -6)), 2e-8)
          << k << " " << p;
    }
  }
  // One and two processes.
  EXPECT_EQ(energies[0], energies[1]);
  EXPECT_EQ(energies[2], energies[3]);
}

TEST(ExtremalPaths, WaterBendAtHartreeFockSatisfiesTheCondition) {
  // The HF/STO-3G minimum found by this program's OPTIMIZE (angstrom).
  const char* water =
      "$molecule\n cartesian\n 8 0.0 -0.0151030803 0.4235990547\n"
      " 1 0.0 0.7651508814 -0.1847879265\n 1 0.0 -0.7500478011 -0.2388111282\n$end\n";
  const std::string head = "$system memory=32 disk=-64 $end\n$scf convergence=1e-10 $end\n";
  const ChildResult hessian =
      run(head + "$control task=hessian theory=hf basis=STO-3G $end\n" + water);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const ChildResult path = run(head + "$control task=extremal theory=hf basis=STO-3G $end\n"
                               "$optimize points=2 radius=0.05 tolerance=1e-4,1e-5 $end\n" +
                               last_section(hessian.out).text + water);
  ASSERT_EQ(path.status, 0) << path.out;
  EXPECT_EQ(count_of(path.out, " CONVERGED in "), 2) << path.out;
  const std::string listing = path.out.substr(path.out.find("REACTION PATH:"));
  const std::vector<std::string> points = groups(listing, "RC>");
  ASSERT_EQ(points.size(), 3u) << path.out;
  double e_prev = -1e9;
  for (int p = 1; p < 3; ++p) {
    const ChildResult h =
        run(head + "$control task=hessian theory=hf basis=STO-3G $end\n" + points[p]);
    ASSERT_EQ(h.status, 0) << h.out;
    const Section s = last_section(h.out);
    ASSERT_EQ(s.G.size(), 9u);
    ASSERT_EQ(s.H.size(), 45u);
    EXPECT_LT(extremal_residual(s.G, s.H), 1e-4) << p;
    EXPECT_GT(s.E[0], e_prev);
    e_prev = s.E[0];
  }
}

TEST(ExtremalPaths, TwoStateJobsStopWithOneState) {
  for (const char* task : {"conical", "loop"}) {
    const ChildResult r =
        run(std::string(kSmall) + "$control task=" + task + " theory=6-12 $end\n" + kTriangle);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("not available in this version: energies and gradients of states 0 and "
                         "1 and their state-pair vector from this theory: theory=casscf gives"
                         " them"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace extremal_paths_test
} // namespace
