// End-to-end reaction paths: the HCN/HNC isomerisation at HF/STO-3G. The
// Hessian of the transition state has one imaginary frequency; IRC from it
// descends to HCN one way and to HNC the other, the energy falling along
// each branch, and IRC4 reaches HCN as well.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace irc_paths_e2e {
namespace irc_paths_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// Optimised HF/STO-3G energies from the peer program psi4 (geometry
// optimisation, gau_verytight): HCN and HNC.
constexpr double kHcn = -91.67520897;
constexpr double kHnc = -91.64443723;

ChildResult run(const std::string& input, int np = 1) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

const char* kHeader = "$system memory=32 disk=-64 $end\n$scf convergence=1e-9 $end\n";

// The transition state found by this program (SADDLE between bent HCN and
// HNC, then OPTIMIZE with saddle=1 from its Hessian), angstrom.
const char* kTs =
    "$molecule\n cartesian\n 1 -0.68676935 0.36301494 0.0\n 6 0.03209628 -0.60031081 0.0\n"
    " 7 0.75067307 0.38729587 0.0\n$end\n";

// The last "eng>" result section as an `energy` input group (e, g, h).
std::string energy_group(const std::string& out) {
  std::istringstream in(out.substr(out.rfind("eng>$Energy")));
  std::string line, key, group = "$energy";
  std::getline(in, line);
  while (std::getline(in, line) && line.starts_with("eng>") && !line.starts_with("eng>$end")) {
    std::string body = line.substr(4);
    const std::size_t eq = body.find('=');
    if (eq != std::string::npos && eq < 4) {
      key = body.substr(0, eq);
      while (!key.empty() && key[0] == ' ') key.erase(0, 1);
      body = body.substr(eq + 1);
      if (key == "E" || key == "G" || key == "H") group += "\n " + std::string(1, char(key[0] + 32)) + "=";
    }
    if (key == "E" || key == "G" || key == "H") group += " " + body;
  }
  return group + "\n$end\n";
}

struct Point {
  int k = 0;
  double s = 0, E = 0;
};

std::vector<Point> reaction_path(const std::string& out) {
  std::vector<Point> pts;
  const std::size_t at = out.find("REACTION PATH:");
  if (at == std::string::npos) return pts;
  std::istringstream in(out.substr(at));
  std::string line;
  while (std::getline(in, line)) {
    Point p;
    if (std::sscanf(line.c_str(), "IRC> point %d: distance = %lf E = %lf", &p.k, &p.s, &p.E) == 3)
      pts.push_back(p);
  }
  return pts;
}

TEST(IrcPaths, HcnHncIsomerisationBothWays) {
  const ChildResult hessian =
      run(std::string(kHeader) + "$control task=hessian theory=hf basis=STO-3G $end\n" + kTs);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::size_t table = hessian.out.find("| Mode | Freq.");
  ASSERT_NE(table, std::string::npos) << hessian.out;
  const std::string rows = hessian.out.substr(table, hessian.out.find("Normal Modes", table) - table);
  EXPECT_EQ(count_of(rows, "i|"), 1) << rows;
  const std::string energy = energy_group(hessian.out);

  double lowest[2] = {0, 0};
  for (int back = 0; back < 2; ++back) {
    const ChildResult irc = run(std::string(kHeader) +
                                "$control task=irc theory=hf basis=STO-3G $end\n"
                                "$optimize points=40 back=" + std::to_string(back) + " $end\n" +
                                energy + kTs);
    ASSERT_EQ(irc.status, 0) << irc.out;
    auto pts = reaction_path(irc.out);
    ASSERT_GT(pts.size(), 10u) << irc.out;
    if (back) std::reverse(pts.begin(), pts.end());  // listed from the far end
    EXPECT_EQ(pts[0].k, 0);
    std::size_t low = 0;
    for (std::size_t k = 1; k < pts.size(); ++k)
      if (pts[k].E < pts[low].E) low = k;
    EXPECT_GE(low + 1, pts.size() - 1);  // at most one point past the minimum
    for (std::size_t k = 1; k <= low; ++k) {
      EXPECT_LT(pts[k].E, pts[k - 1].E) << k;
      EXPECT_GT(std::abs(pts[k].s), std::abs(pts[k - 1].s)) << k;
    }
    lowest[back] = pts[low].E;
  }
  // One branch ends at HCN, the other at HNC, each within a step of the
  // optimised minimum.
  const double hcn = std::min(lowest[0], lowest[1]), hnc = std::max(lowest[0], lowest[1]);
  EXPECT_GT(hcn, kHcn);
  EXPECT_LT(hcn - kHcn, 1e-4);
  EXPECT_GT(hnc, kHnc);
  EXPECT_LT(hnc - kHnc, 1e-4);

  // IRC4 down the branch to HCN. IRC starts against the mode's sign
  // (largest component positive), IRC4 along it, so `back` swaps.
  const bool hcn_forward = lowest[0] < lowest[1];
  const ChildResult irc4 = run(std::string(kHeader) +
                               "$control task=irc4 theory=hf basis=STO-3G $end\n"
                               "$optimize points=100 back=" + (hcn_forward ? "1" : "0") + " $end\n" +
                               energy + kTs);
  ASSERT_EQ(irc4.status, 0) << irc4.out;
  const std::size_t last = irc4.out.rfind("eng> E=");
  ASSERT_NE(last, std::string::npos) << irc4.out;
  const double e4 = std::stod(irc4.out.substr(last + 7));
  EXPECT_GT(e4, kHcn);
  EXPECT_LT(e4 - kHcn, 1e-3);
}

// Down the gradient (saddle=0) from either side of the transition state,
// with no `energy` group: the start is evaluated for its gradient, and the
// path falls to HCN from the hydrogen moved towards carbon and to HNC from
// it moved towards nitrogen.
TEST(IrcPaths, DownTheGradientFromBesideTheSaddleWithoutAGivenGradient) {
  const struct {
    const char* hydrogen;  // the transition state's hydrogen moved by 0.036 angstrom
    double minimum;
  } cases[] = {{" 1 -0.70676935 0.33301494 0.0\n", kHcn}, {" 1 -0.66676935 0.39301494 0.0\n", kHnc}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hydrogen);
    std::string molecule = kTs;
    molecule.replace(molecule.find(" 1 "), molecule.find('\n', molecule.find(" 1 ")) + 1 - molecule.find(" 1 "),
                     c.hydrogen);
    const ChildResult irc = run(std::string(kHeader) +
                                "$control task=irc theory=hf basis=STO-3G $end\n"
                                "$optimize saddle=0 points=60 $end\n" + molecule);
    ASSERT_EQ(irc.status, 0) << irc.out;
    const auto pts = reaction_path(irc.out);
    ASSERT_GT(pts.size(), 10u) << irc.out;
    std::size_t low = 0;
    for (std::size_t k = 1; k < pts.size(); ++k)
      if (pts[k].E < pts[low].E) low = k;
    EXPECT_GE(low + 1, pts.size() - 1);
    for (std::size_t k = 1; k <= low; ++k) EXPECT_LT(pts[k].E, pts[k - 1].E) << k;
    EXPECT_GT(pts[low].E, c.minimum);
    EXPECT_LT(pts[low].E - c.minimum, 1e-4);
  }
}

// The linear 6-12 chain of three atoms is a saddle (the bending pair
// downhill); the path from it reaches the equilateral triangle (E = -3),
// the same on one and two processes.
TEST(IrcPaths, SixTwelveChainToTriangleOnOneAndTwoProcesses) {
  const char* chain =
      "$molecule units=B cartesian\n 18 -0.99872414 0 0\n 18 0 0 0\n 18 0.99872414 0 0\n$end\n";
  const char* head = "$system memory=16 disk=-8 $end\n";
  const ChildResult hessian = run(std::string(head) + "$control task=hessian theory=6-12 $end\n" + chain);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::string input = std::string(head) + "$control task=irc theory=6-12 $end\n"
                            "$optimize radius=0.25 points=40 $end\n" + energy_group(hessian.out) + chain;
  std::vector<Point> paths[2];
  for (int np = 1; np <= 2; ++np) {
    const ChildResult irc = run(input, np);
    ASSERT_EQ(irc.status, 0) << irc.out;
    paths[np - 1] = reaction_path(irc.out);
  }
  ASSERT_GT(paths[0].size(), 5u);
  ASSERT_EQ(paths[0].size(), paths[1].size());
  double low = 0;
  for (std::size_t k = 0; k < paths[0].size(); ++k) {
    EXPECT_EQ(paths[0][k].E, paths[1][k].E) << k;
    EXPECT_EQ(paths[0][k].s, paths[1][k].s) << k;
    low = std::min(low, paths[0][k].E);
  }
  EXPECT_LT(low, -2.94);
  EXPECT_GT(low, -3.0);
}

// IRC4, and IRC from a minimum (down=0), follow one of the 3N-6 (3N-5)
// vibrations: the diatomic of E = r^-12 - 2 r^-6 at its minimum has one,
// and a mode or a localised block past it (a translation or rotation) is
// refused before the path starts, naming the key, the value and the modes
// there are.
TEST(IrcPaths, ModesPastTheVibrationsOfAMinimumAreRefused) {
  const char* pair = "$molecule units=B cartesian\n 18 0 0 0\n 18 0 0 1\n$end\n";
  const char* head = "$system memory=16 disk=-8 $end\n";
  const ChildResult hessian = run(std::string(head) + "$control task=hessian theory=6-12 $end\n" + pair);
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const struct {
    const char* task;
    const char* settings;
    const char* message;
  } cases[] = {
      {"irc4", "follow=2",
       "*** error in '$optimize' reading variable 'follow'\n 'follow' takes 1 to 1 for IRC4: the 1"
       " vibration of this molecule (3N-5); the modes after them are its translations and"
       " rotations, not 2\n"},
      {"irc", "down=0 follow=2",
       "*** error in '$optimize' reading variable 'follow'\n 'follow' takes 1 to 1 when IRC follows"
       " a mode of a minimum (down=0): the 1 vibration of this molecule (3N-5); the modes after"
       " them are its translations and rotations, not 2\n"},
      {"irc", "down=0 local=1,2",
       "*** error in '$optimize' reading variable 'local'\n 'local' takes i, n with the n modes from"
       " mode i among the 1 vibration of this molecule (3N-5: i + n - 1 at most 1) when IRC"
       " follows a mode of a minimum (down=0), or n = 0, not 1, 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + c.settings);
    const ChildResult irc = run(std::string(head) + "$control task=" + c.task +
                                " theory=6-12 $end\n$optimize " + c.settings + " $end\n" +
                                energy_group(hessian.out) + pair);
    EXPECT_EQ(irc.status, 1) << irc.out;
    EXPECT_NE(irc.out.find(c.message), std::string::npos) << irc.out;
    EXPECT_EQ(irc.out.find("eng>"), std::string::npos) << irc.out;
  }
}

}  // namespace irc_paths_test
} // namespace
