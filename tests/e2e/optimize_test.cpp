// End-to-end geometry optimisations with the Cartesian optimiser: HF minima
// of water and ammonia that a second optimisation leaves in place, the
// 13-atom 6-12 cluster, and the FREP and H0 model surfaces.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace optimize_e2e {
namespace optimize_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::run_commands_together;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

const std::string kHead = "$system memory=32 disk=-64 $end\n";

std::string job(const std::string& control, const std::string& optimize,
                const std::string& molecule) {
  return kHead + "$control task=optimize " + control + " $end\n$scf convergence=1e-9 $end\n" +
         "$optimize " + optimize + " $end\n" + molecule;
}

// The converged geometry: the "MOL>" lines up to "$end", tags removed.
std::string converged_group(const std::string& out) {
  std::istringstream in(out);
  std::string line, group;
  while (std::getline(in, line))
    if (line.starts_with("MOL>") && !line.starts_with("MOL> Energy"))
      group += line.substr(4) + "\n";
  return group;
}

double converged_energy(const std::string& out) {
  const std::size_t at = out.find("MOL> Energy = ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 14));
}

// Cartesian coordinates (angstrom) of the "xyz>" block.
std::vector<double> xyz_coordinates(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  std::vector<double> x;
  int row = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("xyz> ")) continue;
    if (row++ < 2) continue;
    std::istringstream f(line.substr(5));
    std::string symbol;
    double c[3];
    f >> symbol >> c[0] >> c[1] >> c[2];
    x.insert(x.end(), c, c + 3);
  }
  return x;
}

double distance(const std::vector<double>& x, int a, int b) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (x[3 * a + k] - x[3 * b + k]) * (x[3 * a + k] - x[3 * b + k]);
  return std::sqrt(s);
}

double angle_degrees(const std::vector<double>& x, int a, int vertex, int b) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 * a + k] - x[3 * vertex + k];
    v[k] = x[3 * b + k] - x[3 * vertex + k];
  }
  const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                             (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return std::acos(c) * 180.0 / std::acos(-1.0);
}

// The largest atomic gradient of the last step.
double last_max_gradient(const std::string& out) {
  const std::size_t at = out.rfind(" Max. Gradient     = ");
  return at == std::string::npos ? 1.0 : std::stod(out.substr(at + 21));
}

TEST(Optimize, HartreeFockMinimaStayPutOnReoptimisation) {
  struct Case {
    const char* name;
    const char* molecule;
    double bond;   // X-H at the minimum, angstrom (published HF/STO-3G values)
    double angle;  // H-X-H, degrees
  };
  const Case cases[] = {
      {"water",
       "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n$end\n",
       0.989, 100.0},
      {"ammonia",
       "$molecule\n cartesian\n 7 0.0 0.0 0.10\n 1 0.0 0.98 -0.30\n 1 0.85 -0.47 -0.28\n"
       " 1 -0.82 -0.50 -0.33\n$end\n",
       1.033, 104.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string control = "theory=hf basis=STO-3G";
    const ChildResult first =
        run_command(run_line(2, write_temp_file(job(control, "cartesian=1", c.molecule))));
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_NE(first.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << first.out;
    EXPECT_LT(last_max_gradient(first.out), 1e-4);
    const std::vector<double> x = xyz_coordinates(first.out);
    const int nh = static_cast<int>(x.size() / 3) - 1;
    for (int h = 1; h <= nh; ++h) EXPECT_NEAR(distance(x, 0, h), c.bond, 2e-3);
    EXPECT_NEAR(angle_degrees(x, 1, 0, 2), c.angle, 0.3);

    const ChildResult again = run_command(
        run_line(2, write_temp_file(job(control, "cartesian=1", converged_group(first.out)))));
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos)
        << again.out;
    EXPECT_NEAR(converged_energy(again.out), converged_energy(first.out), 1e-9);
    const std::vector<double> y = xyz_coordinates(again.out);
    ASSERT_EQ(y.size(), x.size());
    // The group carries 8 decimals.
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-8);
  }
}

// A perturbed icosahedral cluster of 13 helium atoms (reduced units): the
// model Hessian that starts the search is closest to the 6-12 surface in
// these units for light atoms.
std::string icosahedral_cluster() {
  const double phi = 0.5 * (1.0 + std::sqrt(5.0));
  std::string molecule = "$molecule units=b\n cartesian\n 2 0.02 -0.03 0.01\n";
  int k = 0;
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1}) {
      const double a = 0.5 * s1, b = 0.5 * phi * s2;
      const double p[3][3] = {{0, a, b}, {a, b, 0}, {b, 0, a}};
      for (const auto& v : p) {
        char line[96];
        std::snprintf(line, sizeof line, " 2 %.6f %.6f %.6f\n", v[0] + 0.05 * std::sin(k + 0.5),
                      v[1] + 0.05 * std::cos(2.0 * k), v[2] - 0.04 * std::sin(3.0 * k));
        molecule += line;
        ++k;
      }
    }
  return molecule + "$end\n";
}

// Both optimisers, from the model Hessian and with exact Hessians (the
// analytic 6-12 Hessian summed over two processes): near the minimum the
// exact-Hessian steps are Newton steps and need few iterations.
TEST(Optimize, LennardJonesThirteenWithTheModelHessian) {
  const std::string molecule = icosahedral_cluster();
  struct Case {
    const char* optimize;
    int np, max_steps;
  } cases[] = {
      {"cartesian=1 tolerance=1e-6", 1, 128},
      {"cartesian=0 tolerance=1e-6", 1, 128},
      {"cartesian=1 exact=1 tolerance=1e-6", 2, 12},
      {"cartesian=0 exact=1 tolerance=1e-6", 2, 12},
  };
  // The single-process optimisations side by side on the two reserved cores.
  std::vector<std::string> lines, single;
  for (const Case& c : cases) {
    lines.push_back(run_line(c.np, write_temp_file(job("theory=6-12", c.optimize, molecule))));
    if (c.np == 1) single.push_back(lines.back());
  }
  const std::vector<ChildResult> ones = run_commands_together(single);
  std::size_t next_one = 0;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.optimize);
    const ChildResult r = c.np == 1 ? ones[next_one++] : run_command(lines[k]);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find(" OPTIMIZATION CONVERGED in ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::stoi(r.out.substr(at + 27)), c.max_steps);
    EXPECT_NEAR(converged_energy(r.out), -44.326801, 1e-6) << r.out;
  }
}

TEST(Optimize, H0SurfaceConvergesAtOnce) {
  // Zero energy and gradient everywhere.
  const ChildResult r = run_command(run_line(
      2,
      write_temp_file(job("theory=h0", "cartesian=1",
                          "$molecule units=b\n cartesian\n 2 0 0 0\n /\n 10 0.3 0 2.2\n$end\n"))));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos) << r.out;
}

// FREP repulsion between two fragments balanced by anchors on both atoms:
// E(r) = exp(-2 (r - c)) + (r - r0)^2 / 4 with c the mean of the two FREP
// radii and r0 the anchored distance; the optimised distance is its root.
TEST(Optimize, FrepWithAnchorsReachesTheBalancedDistance) {
  const std::string library = write_temp_file("$frep p(2)=1.0 p(10)=1.5 $end\n", "frep.lib");
  const std::string molecule = "$molecule units=b\n cartesian\n 2 0 0 0\n /\n 10 0.3 0 2.2\n$end\n"
                               "$anchor k=1,2 h=1,1 o=0,0,0,0,0,1.5 $end\n";
  const ChildResult r = run_command(run_line(
      2, write_temp_file(job("theory=frep basis=" + library, "cartesian=1 tolerance=1e-7",
                             molecule))));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
  const double c = 1.25, r0 = 1.5 * 1.8897259885789233;
  double d = r0;
  for (int it = 0; it < 50; ++it) {
    const double f = -2.0 * std::exp(-2.0 * (d - c)) + 0.5 * (d - r0);
    const double fp = 4.0 * std::exp(-2.0 * (d - c)) + 0.5;
    d -= f / fp;
  }
  const std::vector<double> x = xyz_coordinates(r.out);
  ASSERT_EQ(x.size(), 6u);
  EXPECT_NEAR(distance(x, 0, 1), d * 0.529177249, 1e-6);  // the xyz block is in angstrom
}

// OPT_N1, the conjugate-gradient optimiser: the 6-12 cluster, and water at
// HF/STO-3G in energy and in gradient-norm (function) mode, against a tight
// OPTIMIZE run; a line search of one point never moves the geometry.
TEST(Optimize, ConjugateGradientMinima) {
  const char* water =
      "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n$end\n";
  auto opt_n1 = [](const std::string& control, const std::string& optimize,
                   const std::string& molecule) {
    std::string input = job(control, optimize, molecule);
    input.replace(input.find("task=optimize"), 13, "task=opt_n1");
    return run_command(run_line(2, write_temp_file(input)));
  };
  const ChildResult tight = run_command(run_line(
      2, write_temp_file(job("theory=hf basis=STO-3G", "cartesian=1 tolerance=1e-6", water))));
  ASSERT_EQ(tight.status, 0) << tight.out;
  const double e_min = converged_energy(tight.out);
  for (const char* options : {"tolerance=1e-5 trust=0.2", "tolerance=1e-5 trust=0.2 function=1"}) {
    SCOPED_TRACE(options);
    const ChildResult r = opt_n1("theory=hf basis=STO-3G", options, water);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("\n CONVERGED in "), std::string::npos) << r.out;
    EXPECT_NEAR(converged_energy(r.out), e_min, 1e-8);
    EXPECT_EQ(r.out.find("nothing read"), std::string::npos) << r.out;
  }

  // Stopped by its step limit the search has no result: status 1.
  const ChildResult still = opt_n1("theory=hf basis=STO-3G", "steps=3,1", water);
  ASSERT_EQ(still.status, 1) << still.out;
  EXPECT_NE(still.out.find("NOT CONVERGED after 3 search directions"), std::string::npos);
  EXPECT_EQ(talvero::test::count_of(still.out, "SCF Total Energy"), 1);
  EXPECT_NE(still.out.find("mol>   1     0.00000000   0.80000000  -0.45000000"), std::string::npos)
      << still.out;

  const ChildResult lj =
      opt_n1("theory=6-12", "tolerance=1e-6 trust=0.1 print=0", icosahedral_cluster());
  ASSERT_EQ(lj.status, 0) << lj.out;
  EXPECT_NEAR(converged_energy(lj.out), -44.326801, 1e-6) << lj.out;
}

// Symmetric mode: only totally symmetric displacements move, the point
// group is kept, and the minimum is that of the unrestricted optimiser.
TEST(Optimize, SymmetricModeKeepsThePointGroup) {
  struct Case {
    const char* group;
    const char* atoms;
  };
  for (const Case& c :
       {Case{"C2v", " 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.47\n 1 0.0 -0.78 -0.47\n"},
        Case{"C3v", " 7 0.0 0.0 0.0\n 1 0.98 0.0 -0.35\n 1 -0.49 0.848705 -0.35\n"
                    " 1 -0.49 -0.848705 -0.35\n"}}) {
    SCOPED_TRACE(c.group);
    const std::string control = "theory=hf basis=STO-3G";
    const ChildResult plain = run_command(run_line(
        2, write_temp_file(job(control, "cartesian=1 tolerance=1e-6",
                               std::string("$molecule\n cartesian\n") + c.atoms + "$end\n"))));
    const ChildResult sym = run_command(run_line(
        2, write_temp_file(job(control, "symmetry=1 tolerance=1e-6",
                               std::string("$molecule symmetry=1\n cartesian\n") + c.atoms +
                                   "$end\n"))));
    ASSERT_EQ(plain.status, 0) << plain.out;
    ASSERT_EQ(sym.status, 0) << sym.out;
    EXPECT_NE(sym.out.find(std::string("MOL> symmetry: ") + c.group), std::string::npos) << sym.out;
    EXPECT_NEAR(converged_energy(sym.out), converged_energy(plain.out), 1e-9);
    // The geometry stays exactly symmetric from call to call.
    EXPECT_EQ(talvero::test::count_of(sym.out, "\n d = 0.00000000\n"),
              talvero::test::count_of(sym.out, "\n N = "));
  }
}

// 60 atoms (180 coordinates): with two and three processes the Hessian is
// diagonalised in parallel; the steps are those of one process.
TEST(Optimize, SameStepsOnOneAndSeveralProcesses) {
  std::string molecule = "$molecule units=b\n cartesian\n";
  for (int a = 0; a < 60; ++a) {
    const int i = a / 16, j = (a / 4) % 4, k = a % 4;
    char line[96];
    std::snprintf(
        line, sizeof line, " 2 %.6f %.6f %.6f\n", 1.1 * i + 0.03 * std::sin(7 * i + 3 * j + k),
        1.1 * j + 0.03 * std::cos(i + 5 * j + 2 * k), 1.1 * k + 0.02 * std::sin(i * j + k));
    molecule += line;
  }
  const std::string input =
      write_temp_file(job("theory=6-12", "cartesian=1 steps=6", molecule + "$end\n"));
  auto steps = [](const std::string& out) {
    std::istringstream in(out);
    std::string line, lines;
    while (std::getline(in, line))
      if (line.starts_with(" Step ")) lines += line + "\n";
    return lines;
  };
  // Six steps do not converge: the job ends with status 1 after them.
  const ChildResult one = run_command(run_line(1, input));
  ASSERT_EQ(one.status, 1) << one.out;
  EXPECT_NE(one.out.find(" OPTIMIZATION NOT CONVERGED in 6 steps"), std::string::npos) << one.out;
  EXPECT_EQ(talvero::test::count_of(steps(one.out), " Step "), 6);
  for (int np : {2, 3}) {
    const ChildResult several = run_command(run_line(np, input));
    ASSERT_EQ(several.status, 1) << several.out;
    EXPECT_EQ(steps(several.out), steps(one.out)) << np;
  }
}

// A surface that pulls atoms 1 and 3 onto each other (a bond of length 0,
// through theory SCRIPT) while keeping both 1.4 bohr from atom 2: the
// optimisation stops, naming the pair, once it brings them closer than the
// input reader accepts, in either coordinate system.
TEST(Optimize, AtomsThatMergeStopTheOptimisation) {
  const std::string dir = talvero::test::make_temp_dir();
  const std::string script = dir + "/merge.sh";
  std::ofstream(script) << R"(#!/bin/sh
awk -v k=0.5 '
NR==3 {n=$1}
NR>3 && NR<=3+n {a=NR-4; x[3*a]=$2; x[3*a+1]=$3; x[3*a+2]=$4}
END {
  m=3*n; e=0
  for (p=0;p<m;p++) g[p]=0
  for (i=1;i<n;i++) for (j=0;j<i;j++) {
    r0=(i==2 && j==0)?0:1.4
    r2=0; for (t=0;t<3;t++) { d[t]=x[3*i+t]-x[3*j+t]; r2+=d[t]*d[t] }
    r=sqrt(r2); e+=0.5*k*(r-r0)^2
    for (t=0;t<3;t++) { f=k*(r-r0)*d[t]/r; g[3*i+t]+=f; g[3*j+t]-=f }
  }
  printf "%.17g\n", e
  for (p=0;p<m;p++) printf "%.17g\n", g[p]
}'
)";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string molecule =
      "$molecule units=b cartesian\n 2 0 0 0\n 2 1.2 0.7 0.1\n 2 2.3 0.1 -0.1\n$end\n";
  for (const char* optimize : {"", "cartesian=1"}) {
    SCOPED_TRACE(optimize);
    const ChildResult r = run_command("cd " + dir + " && energy=" + script + " " +
                                      talvero::test::talvero_exe() + " " +
                                      write_temp_file(job("theory=script", optimize, molecule)));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" of the optimisation brings atoms 1 and 3 to "), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" OPTIMIZATION CONVERGED"), std::string::npos) << r.out;
  }
}

}  // namespace optimize_test
} // namespace
