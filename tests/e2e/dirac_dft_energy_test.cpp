// End-to-end energies of the Dirac-Coulomb Kohn-Sham SCF (four = 2): with
// the speed of light scaled up the energies of closed- and open-shell
// molecules equal the non-relativistic DFT energies of the same fitted
// model; at the physical speed of light the energy lies below the
// non-relativistic one and is the same on two processes; one iteration
// reports no convergence and stops with status 1, and the four-component test cycle (four = 4)
// keeps the converged spinors; the analytic gradient
// matches differences of the energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace dirac_dft_energy_e2e {
namespace dirac_dft_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// STO-3G-type s shells of H and He; with a header the small-component
// contraction repeats the large one.
std::string library(const std::string& header, bool relativistic) {
  std::vector<std::pair<int, std::vector<SShell>>> elements = {
      {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}}}},
      {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}}}}};
  // A second, uncontracted s shell gives the SCF something to vary.
  for (auto& [z, shells] : elements) shells.push_back({{0.4 * z, 1.0}});
  return s_shell_library(header, relativistic, elements);
}

const char* const kAtoms = " 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n";

std::string input(const std::string& lib, const std::string& control, int charge, int mult,
                  const std::string& scf = "", const std::string& task = "task=energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control " << task << " theory=dft basis=" << lib << " " << control << " $end\n"
    << "$scf " << (scf.find("convergence") == std::string::npos ? "convergence=1e-10 " : "")
    << scf << " $end\n"
    << (control.find("four") != std::string::npos ? "$guess type=skip $end\n" : "")
    << "$molecule units=b charge=" << charge << " mult=" << mult << "\n cartesian\n"
    << kAtoms << "$end\n";
  return write_temp_file(s.str());
}

// Rows of the iteration table.
int iteration_rows(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  int rows = 0;
  bool table = false;
  while (std::getline(lines, line)) {
    if (line.find(" it.       energy") != std::string::npos) table = true;
    if (line == " converged!" || line == " no convergence!") break;
    int it = 0;
    double x = 0.0;
    if (table && std::sscanf(line.c_str(), " %d %lf", &it, &x) == 2) ++rows;
  }
  return rows;
}

struct shell_case {
  int charge, mult;
  const char* scf;
};
const shell_case kCases[] = {{0, 1, ""}, {1, 2, "restrict=0"}};

// With the speed of light scaled up the relativistic corrections (1e-4 at
// the physical c, scaling as 1/c^2) fall to 2e-9 at c = 3 10^4 and below:
// the energy is that of the non-relativistic fitted model to 1e-8, and the
// SCF converges as tightly as the model allows at any c (the eigenpairs
// are resolved to round-off of the orbital energies; from the full
// diagonalisation alone, to about 1e-16 (2 c^2), the residual stalled at
// 3e-6 for c = 1e5).
struct speed_case {
  const char* c;
  const char* convergence;
};
const speed_case kSpeeds[] = {{"3e4", "1e-6"}, {"1e5", "1e-8"}, {"1e6", "1e-7"}};

TEST(DiracDftEnergy, LargeSpeedOfLightGivesNonRelativisticEnergy) {
  for (const shell_case& k : kCases) {
    const ChildResult nr = run(input(library("", false), "", k.charge, k.mult, k.scf));
    ASSERT_EQ(nr.status, 0) << nr.out;
    for (const speed_case& v : kSpeeds) {
      SCOPED_TRACE(std::string("c = ") + v.c + ", charge " + std::to_string(k.charge));
      const ChildResult dc = run(input(library(std::string("c137 = ") + v.c + "\n nuc = 0", true),
                                       std::string("four=2 a137=") + v.c, k.charge, k.mult,
                                       std::string(k.scf) + " convergence=" + v.convergence));
      ASSERT_EQ(dc.status, 0) << dc.out;
      EXPECT_NE(dc.out.find(" converged!"), std::string::npos) << dc.out;
      EXPECT_NEAR(energy(dc.out), energy(nr.out), 1e-8);
    }
  }
}

// At the physical speed of light: lower than the non-relativistic energy by
// more than rounding, the same on two processes.
TEST(DiracDftEnergy, PhysicalSpeedOfLightOnOneAndTwoProcesses) {
  const std::string in = input(library("c137 = 137.0359895\n nuc = 0", true), "four=2 a137=old",
                               0, 1);
  const ChildResult one = run(in, 1);
  const ChildResult two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const double e1 = energy(one.out);
  EXPECT_NEAR(energy(two.out), e1, 1e-9);
  const ChildResult nr = run(input(library("", false), "", 0, 1));
  ASSERT_EQ(nr.status, 0) << nr.out;
  EXPECT_LT(e1, energy(nr.out) - 1e-6);
  EXPECT_GT(e1, energy(nr.out) - 1e-2);
}

// iterations = 1: one Fock build, " no convergence!", and the run stops
// with status 1 (an unconverged SCF gives no result).
TEST(DiracDftEnergy, OneIterationReportsNoConvergence) {
  const ChildResult r = run(input(library("c137 = 137.0359895\n nuc = 0", true),
                                  "four=2 a137=old", 0, 1, "iterations=1"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" no convergence!"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SCF did not converge in 1 iterations"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
  EXPECT_EQ(iteration_rows(r.out), 1) << r.out;
}

// The analytic gradient at the physical speed of light against the energies
// of the displaced geometries of a numeric-Hessian run (+h along each
// coordinate, then -h).
TEST(DiracDftEnergy, GradientMatchesDifferences) {
  expect_gradient_matches_differences(
      input(library("c137 = 137.0359895\n nuc = 0", true), "four=2 a137=old", 0, 1, "",
            "task=hessian derivative=numeric"));
}

// The spinor energies of each "e:" block of the output, in order.
std::vector<std::vector<double>> spinor_energy_blocks(const std::string& out) {
  std::vector<std::vector<double>> blocks;
  std::istringstream lines(out);
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (line == "e:") {
      blocks.emplace_back();
      in_block = true;
      continue;
    }
    std::istringstream w(line);
    double x = 0.0;
    if (in_block && (w >> x) && (w >> std::ws).eof())
      blocks.back().push_back(x);
    else
      in_block = false;
  }
  return blocks;
}

// four = 4 runs the same SCF, then the four-component test cycle from its
// spinors: the densities of the occupied spinors of a converged SCF give
// back its operator, so every step of the cycle keeps the spinor energies
// of the set-up (made from the SCF's fitted potential), in Kramers pairs,
// and its DIIS residual stays small; two processes give the same spinors.
TEST(DiracDftEnergy, FourEqualsFourCycleKeepsTheSpinorsOnOneAndTwoProcesses) {
  const std::string in =
      input(library("c137 = 137.0359895\n nuc = 0", true), "four=4 a137=old", 0, 1);
  const ChildResult r = run(in);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t done = r.out.find(" converged!");
  ASSERT_NE(done, std::string::npos) << r.out;
  const std::vector<std::vector<double>> e = spinor_energy_blocks(r.out.substr(done));
  ASSERT_EQ(e.size(), 25u) << r.out; // the set-up and 24 steps
  ASSERT_GE(e[0].size(), 4u) << r.out;
  EXPECT_LT(e[0][0], -0.5);
  for (std::size_t k = 0; k + 1 < e[0].size(); k += 2) EXPECT_NEAR(e[0][k], e[0][k + 1], 1e-8);
  for (std::size_t b = 1; b < e.size(); ++b) {
    ASSERT_EQ(e[b].size(), e[0].size()) << b;
    for (std::size_t k = 0; k < e[0].size(); ++k)
      EXPECT_NEAR(e[b][k], e[0][k], 1e-6) << b << " " << k;
  }
  int steps = 0;
  for (std::size_t at = r.out.find("r(diis)="); at != std::string::npos;
       at = r.out.find("r(diis)=", at + 1), ++steps)
    EXPECT_LT(std::stod(r.out.substr(at + 8)), 1e-3);
  EXPECT_EQ(steps, 24);
  const ChildResult two = run(in, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<std::vector<double>> e2 =
      spinor_energy_blocks(two.out.substr(two.out.find(" converged!")));
  ASSERT_EQ(e2.size(), e.size()) << two.out;
  for (std::size_t k = 0; k < e[0].size(); ++k) EXPECT_NEAR(e2.back()[k], e.back()[k], 1e-8) << k;
}

}  // namespace dirac_dft_energy_test
} // namespace
