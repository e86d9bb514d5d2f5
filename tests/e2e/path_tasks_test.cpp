// End-to-end path tasks: the approximate saddle point between HCN and HNC
// (one imaginary frequency in the program's finite-difference Hessian),
// a relaxed angle scan of water, the search for the angle at which the
// relaxed energy reaches a target, and a 6-12 dimer pressed together to a
// target energy.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace path_tasks_e2e {
namespace path_tasks_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::write_temp_file;

constexpr double kDegree = 57.29577951308232;

ChildResult run(const std::string& input) {
  const std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// The lines with the tag, the tag removed.
std::string tagged(const std::string& out, const std::string& tag) {
  std::istringstream in(out);
  std::string line, group;
  while (std::getline(in, line))
    if (line.starts_with(tag)) group += line.substr(tag.size()) + "\n";
  return group;
}

// Coordinates of "$molecule" groups (angstrom) written with a tag, one
// vector per group.
std::vector<std::vector<double>> groups(const std::string& out, const std::string& tag) {
  std::istringstream in(tagged(out, tag));
  std::string line;
  std::vector<std::vector<double>> all;
  while (std::getline(in, line)) {
    if (line.starts_with("$molecule")) {
      all.emplace_back();
      continue;
    }
    std::istringstream f(line);
    int z = 0;
    double x[3];
    if (!all.empty() && (f >> z >> x[0] >> x[1] >> x[2]))
      all.back().insert(all.back().end(), x, x + 3);
  }
  return all;
}

double angle(const std::vector<double>& x, int i, int j, int k) {
  double u[3], v[3], uu = 0, vv = 0, uv = 0;
  for (int c = 0; c < 3; ++c) {
    u[c] = x[3 * i + c] - x[3 * j + c];
    v[c] = x[3 * k + c] - x[3 * j + c];
    uu += u[c] * u[c], vv += v[c] * v[c], uv += u[c] * v[c];
  }
  return std::acos(uv / std::sqrt(uu * vv));
}

const char* kHeader = "$system memory=32 disk=-64 $end\n$scf convergence=1e-9 $end\n";

TEST(PathTasks, SaddleBetweenHcnAndHncHasOneImaginaryMode) {
  // HCN and HNC, atoms in the same order: slightly bent, and linear (whose
  // interpolated distances describe bent structures that a linear start
  // never reaches by itself).
  const std::string bent =
      "$molecule\n cartesian\n 1 -1.06 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.156 0.0 0.0\n$end\n"
      "$molecule\n cartesian\n 1 2.15 0.15 0.0\n 6 0.0 0.0 0.0\n 7 1.17 0.0 0.0\n$end\n";
  const std::string linear =
      "$molecule\n cartesian\n 1 -1.06 0.0 0.0\n 6 0.0 0.0 0.0\n 7 1.156 0.0 0.0\n$end\n"
      "$molecule\n cartesian\n 1 2.15 0.0 0.0\n 6 0.0 0.0 0.0\n 7 1.17 0.0 0.0\n$end\n";
  for (const std::string& structures : {bent, linear}) {
    SCOPED_TRACE(&structures == &bent ? "bent" : "linear");
    const ChildResult saddle = run(std::string(kHeader) +
                                   "$control task=saddle theory=hf basis=STO-3G $end\n"
                                   "$optimize tolerance=1e-5 $end\n" + structures);
    ASSERT_EQ(saddle.status, 0) << saddle.out;
    ASSERT_NE(saddle.out.find("\n CONVERGED!"), std::string::npos) << saddle.out;
    const std::size_t at = saddle.out.find("Gradient evaluations: ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LE(std::stoi(saddle.out.substr(at + 22)), 8);
    // The highest point lies between the ends: the H-C-N angle is bent.
    const auto x = groups(saddle.out, "MOL>");
    ASSERT_EQ(x.size(), 1u);
    const double hcn = angle(x[0], 0, 1, 2) * kDegree;
    EXPECT_GT(hcn, 30.0);
    EXPECT_LT(hcn, 150.0);
    // Its finite-difference Hessian has exactly one imaginary frequency.
    const ChildResult hessian =
        run(std::string(kHeader) + "$control task=hessian theory=hf basis=STO-3G $end\n" +
            tagged(saddle.out, "MOL>").substr(0, tagged(saddle.out, "MOL>").find(" Energy")));
    ASSERT_EQ(hessian.status, 0) << hessian.out;
    const std::size_t table = hessian.out.find("| Mode | Freq.");
    ASSERT_NE(table, std::string::npos) << hessian.out;
    const std::string rows =
        hessian.out.substr(table, hessian.out.find("Normal Modes", table) - table);
    EXPECT_EQ(count_of(rows, "i|"), 1) << rows;
  }
}

const std::string kWater =
    "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n$end\n";

TEST(PathTasks, AngleScanAndStretchToATargetEnergy) {
  const ChildResult scan = run(std::string(kHeader) +
                               "$control task=scan theory=hf basis=STO-3G $end\n"
                               "$optimize tolerance=1e-5 points=3 fix=2,2,1,3,0 value=95,115 $end\n" +
                               kWater);
  ASSERT_EQ(scan.status, 0) << scan.out;
  EXPECT_EQ(count_of(scan.out, " OPTIMIZATION CONVERGED in "), 3);
  const auto x = groups(scan.out, "SCAN>");
  ASSERT_EQ(x.size(), 3u) << scan.out;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(angle(x[k], 1, 0, 2) * kDegree, 95.0 + 10 * k, 1e-3);
  // Energies of the profile table against the "SCAN>" lines.
  std::vector<double> E;
  std::istringstream in(scan.out);
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("SCAN> n=")) E.push_back(std::stod(line.substr(line.find("E=") + 2)));
  ASSERT_EQ(E.size(), 3u);
  char row[96];
  std::snprintf(row, sizeof row, "    1.0000000 %16.7lf    %10.7lf\n", E[2], E[2] - E[0]);
  EXPECT_NE(scan.out.find(row), std::string::npos) << scan.out;
  EXPECT_NE(scan.out.find("\n PLOT\n"), std::string::npos);

  // The relaxed energy rises beyond the minimum; the angle where it reaches
  // E(105 degrees) + 0.005 lies between 105 and 115 degrees.
  const double target = E[1] + 0.005;
  const ChildResult stretch =
      run(std::string(kHeader) + "$control task=stretch theory=hf basis=STO-3G $end\n" +
          "$optimize tolerance=1e-5 fix=2,2,1,3,0 value=108,115 energy=" + std::to_string(target) +
          " $end\n" + kWater);
  ASSERT_EQ(stretch.status, 0) << stretch.out;
  const std::size_t last = stretch.out.rfind("Point=");
  ASSERT_NE(last, std::string::npos) << stretch.out;
  double e = 0, r = 0, dr = 0;
  ASSERT_EQ(std::sscanf(stretch.out.c_str() + last, "Point=%*d: e=%lf r=%lf dr=%lf", &e, &r, &dr), 3);
  EXPECT_LE(std::abs(dr), 0.01);
  EXPECT_LT(std::abs(e), 2e-4);
  EXPECT_GT(r * kDegree, 105.0);
  EXPECT_LT(r * kDegree, 115.0);
}

TEST(PathTasks, PressDimerToATargetEnergy) {
  const ChildResult press = run(
      "$system memory=16 disk=-8 $end\n$control task=press theory=6-12 $end\n"
      "$press energy=0.5 vector=-1,0,0,1,0,0 steps=30 nadd=4 $end\n"
      "$molecule\n cartesian\n 18 0.0 0.0 0.0\n 18 1.4 0.0 0.0\n$end\n");
  ASSERT_EQ(press.status, 0) << press.out;
  const std::size_t at = press.out.find("MOL> Energy = ");
  ASSERT_NE(at, std::string::npos) << press.out;
  EXPECT_NEAR(std::stod(press.out.substr(at + 14)), 0.5, 1e-6);
  // Every step moves each atom by at most the trust radius (0.25 bohr).
  const double bohr = 0.529177249;
  auto steps = groups(press.out, "mol>");
  const auto start = std::vector<double>{0.0, 0.0, 0.0, 1.4, 0.0, 0.0};
  steps.insert(steps.begin(), start);
  for (std::size_t k = 1; k < steps.size(); ++k)
    EXPECT_LE(std::abs(steps[k][0] - steps[k - 1][0]), 0.25 * bohr + 1e-7);
  // Further geometries: largest displacement 0.5 (2^(k/4) - 1) bohr from the
  // converged one, the atoms moving apart along x.
  const auto converged = groups(press.out, "MOL>");
  ASSERT_EQ(converged.size(), 1u);
  for (int k = 1; k <= 4; ++k) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "MOL%02d>", k);
    const auto x = groups(press.out, tag);
    ASSERT_EQ(x.size(), 1u) << tag;
    EXPECT_NEAR(converged[0][0] - x[0][0], 0.5 * (std::exp2(k / 4.0) - 1) * bohr, 2e-8) << k;
  }
}

TEST(PathTasks, IncompleteInputStopsWithAMessage) {
  const std::string dimer =
      "$molecule\n cartesian\n 18 0.0 0.0 0.0\n 18 1.4 0.0 0.0\n$end\n";
  struct Case {
    const char* groups;
    const char* message;
  };
  const Case cases[] = {
      {"$control task=saddle theory=6-12 $end\n", "SADDLE needs two structures"},
      {"$control task=press theory=6-12 $end\n$press nadd=1 $end\n", "PRESS needs the target energy"},
      {"$control task=stretch theory=6-12 $end\n", "STRETCH needs a fixed coordinate"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run("$system memory=16 disk=-8 $end\n" + std::string(c.groups) + dimer);
    EXPECT_EQ(r.status, 1) << c.groups << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace path_tasks_test
} // namespace
