// The free-atom MBF analyses of the post-SCF report. M0BF: the run ends
// normally under the analysis's own heading; after the alignments every
// occupied orbital overlaps only the MBFs up to its own position (a
// lower-triangular overlap block with non-negative pivots and rows no
// longer than 1), and in a minimal basis, where the MBFs span the AO space,
// the block is the identity. MOBF: the Newton iterations end converged at a
// zero gradient with a non-negative penalty, the valence functions are
// printed, and the run ends normally without "mbf>" groups. MPBF: both
// Newton stages end converged (a basis whose atoms' functions fill their AO
// spaces has no polarisation angles), and the final orthonormal basis
// spans the occupied orbitals, so that the valence block of its "mbf>"
// Fock matrix has the valence occupied orbital energies as its lowest
// eigenvalues (for each spin of a radical); one process and two agree; a spin with fewer occupied
// orbitals than core functions stops the run.
#include "energy_job_support.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace mbf_atomic_shell_analyses_test {

std::string water_input(const std::string& basis, const std::string& print) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=" +
                         basis + "\n print=" + print + "\n$end\n$scf convergence=1e-10 $end\n" +
                         molecule_group(kWater, 1));
}

// The rows of the matrix printed after the last line equal to label.
std::vector<std::vector<double>> last_block(const std::string& out, const std::string& label) {
  std::vector<std::vector<double>> rows;
  const std::size_t at = out.rfind("\n" + label + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at + label.size() + 2));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double x;
    while (ls >> x) row.push_back(x);
    if (row.empty() || !ls.eof()) break;
    rows.push_back(row);
  }
  return rows;
}

TEST(MbfM0bfRun, WaterOccupiedOrbitalsAlignWithTheMbfs) {
  struct Case {
    const char* basis;
    int n;
    bool spans;
  };
  for (const Case& c : {Case{"STO-3G", 7, true}, Case{"6-31G", 13, false}}) {
    const ChildResult r = run(water_input(c.basis, "M0BF"));
    ASSERT_EQ(r.status, 0) << c.basis << "\n" << r.out;
    const std::string heading = " M0BF: Nc=1 No=6 Na=5 Nb=5 N=" + std::to_string(c.n) + "\n";
    EXPECT_NE(r.out.find(heading), std::string::npos) << c.basis << "\n" << r.out;
    EXPECT_EQ(r.out.find(" MoBF:"), std::string::npos) << c.basis;
    EXPECT_NE(r.out.find("Total energy"), std::string::npos) << c.basis;
    // Core orbital against the MBFs after the core alignment: the unit row.
    const auto scm = last_block(r.out, "Scm:");
    ASSERT_EQ(scm.size(), 1u) << c.basis;
    ASSERT_EQ(scm[0].size(), 7u) << c.basis;
    const auto som = last_block(r.out, "Som:");
    ASSERT_EQ(som.size(), 5u) << c.basis;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(som[i].size(), 7u) << c.basis;
      double norm = 0.0;
      for (int j = 0; j < 7; ++j) {
        norm += som[i][j] * som[i][j];
        if (j > i) {
          EXPECT_LE(std::fabs(som[i][j]), 1e-7) << c.basis << " " << i << "," << j;
        }
        if (c.spans) {
          EXPECT_NEAR(som[i][j], i == j ? 1.0 : 0.0, 2e-8) << c.basis;
        }
      }
      EXPECT_GE(som[i][i], 0.0) << c.basis;
      EXPECT_LE(norm, 1.0 + 1e-7) << c.basis;
    }
    if (c.spans) {
      EXPECT_NEAR(scm[0][0], 1.0, 2e-8);
    }
    // Remaining MBFs against the virtual orbitals: (M - Na) rows.
    const auto smv = last_block(r.out, "Smv:");
    EXPECT_EQ(smv.size(), 2u) << c.basis;
    for (const auto& row : smv) EXPECT_EQ(row.size(), static_cast<std::size_t>(c.n - 5)) << c.basis;
  }
}

// The free-atom analysis keeps a heading of its own: the MoBF analysis
// heads its report " MoBF: Nc=.." with the same counts, so in one run of
// both the two reports are told apart by their first lines.
TEST(MbfM0bfRun, BothAnalysesInOneRunHaveTheirOwnHeadings) {
  const ChildResult r = run(water_input("STO-3G", "M0BF+MOBF"));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* heading : {"\n M0BF: Nc=1 No=6 Na=5 Nb=5 N=7\n", "\n MoBF: Nc=1 No=6 Na=5 Nb=5 N=7\n"}) {
    const std::size_t at = r.out.find(heading);
    EXPECT_NE(at, std::string::npos) << heading << r.out;
    EXPECT_EQ(r.out.find(heading, at + 1), std::string::npos) << heading;
  }
  EXPECT_LT(r.out.find(" M0BF: "), r.out.find(" MoBF: "));
}

TEST(MbfMobfRun, WaterValenceFunctionsConvergeAndTheRunEnds) {
  for (const auto& [basis, n] : {std::pair{"STO-3G", 7}, std::pair{"6-31G", 13}}) {
    const ChildResult r = run(water_input(basis, "MOBF"));
    ASSERT_EQ(r.status, 0) << basis << "\n" << r.out;
    const std::string heading = " MoBF: Nc=1 No=6 Na=5 Nb=5 N=" + std::to_string(n) + "\n";
    EXPECT_NE(r.out.find(heading), std::string::npos) << basis << "\n" << r.out;
    EXPECT_NE(r.out.find(" ws = 0.00390625\n"), std::string::npos) << basis;
    // The last iteration line: converged, zero gradient, f >= 0.
    const std::size_t conv = r.out.find(" conv!\n");
    ASSERT_NE(conv, std::string::npos) << basis << "\n" << r.out;
    const std::size_t line = r.out.rfind(" it=", conv);
    double f = -1.0, g = 1.0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + line, " it=%*d: f=%lf g=%lf", &f, &g), 2) << basis;
    EXPECT_GE(f, 0.0) << basis;
    EXPECT_LE(g, 1e-8) << basis;
    // N rows of the six valence functions.
    const auto cnm = last_block(r.out, "Cnm:");
    ASSERT_EQ(cnm.size(), static_cast<std::size_t>(n)) << basis;
    for (const auto& row : cnm) EXPECT_EQ(row.size(), 6u) << basis;
    EXPECT_EQ(r.out.find("mbf>"), std::string::npos) << basis;
    EXPECT_NE(r.out.find("Total energy"), std::string::npos) << basis;
  }
}

// The SCF orbitals of different process counts agree to about 1e-7; the
// printed results of the analyses agree to that size.
double largest_difference(const std::vector<std::vector<double>>& a,
                          const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size() || a.empty()) return 1e300;
  double d = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return 1e300;
    for (std::size_t j = 0; j < a[i].size(); ++j) d = std::max(d, std::fabs(a[i][j] - b[i][j]));
  }
  return d;
}

TEST(MbfMobfRun, SameResultsOnOneAndTwoProcesses) {
  for (const auto& [print, label] : {std::pair{"M0BF", "Som:"}, std::pair{"M0BF", "Smv:"},
                                     std::pair{"M0BF", "Bnm:"}, std::pair{"MOBF", "Cnm:"}}) {
    const std::string in = water_input("STO-3G", print);
    const ChildResult one = run(in, 1), two = run(in, 2);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_LE(largest_difference(last_block(one.out, label), last_block(two.out, label)), 1e-6)
        << print << " " << label;
  }
}

// The lower triangle of the "mbf>" matrix after the label line as a dense
// symmetric matrix (empty when absent).
std::vector<double> mbf_matrix(const std::string& out, const std::string& label, int n) {
  const std::size_t at = out.find("mbf> " + label + "=\n");
  if (at == std::string::npos) return {};
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  std::vector<double> A(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    if (!std::getline(in, line) || line.rfind("mbf>", 0) != 0) return {};
    std::istringstream ls(line.substr(4));
    for (int j = 0; j <= i; ++j) {
      double x = 0.0;
      if (!(ls >> x)) return {};
      A[i + j * n] = A[j + i * n] = x;
    }
  }
  return A;
}

// The occupied orbital energies of one spin ("alpha", "beta") of the SCF report.
std::vector<double> occupied_energies(const std::string& out, const std::string& spin = "alpha") {
  std::vector<double> e;
  const std::size_t at = out.find(" One-Electron Energies (" + spin + ")\n occupied:\n");
  if (at == std::string::npos) return e;
  std::istringstream in(out.substr(out.find(" occupied:\n", at) + 11));
  std::string word;
  while (in >> word && word != "virtual:") {
    double x = 0.0;
    if (!(in >> x)) break;
    e.push_back(x);
  }
  return e;
}

TEST(MbfMpbfRun, WaterPolarisedBasisSpansTheOccupiedOrbitals) {
  struct Case {
    const char* basis;
    int N, nx;
  };
  for (const Case& c : {Case{"STO-3G", 7, 0}, Case{"6-31G", 13, 22}}) {
    const ChildResult r = run(water_input(c.basis, "MPBF"));
    ASSERT_EQ(r.status, 0) << c.basis << "\n" << r.out;
    const std::string heading = " MPBF: Nc=1 No=6 Na=5 Nb=5 N=" + std::to_string(c.N) + "\n";
    EXPECT_NE(r.out.find(heading), std::string::npos) << c.basis << "\n" << r.out;
    EXPECT_NE(r.out.find(" ws = 0.00390625\n"), std::string::npos) << c.basis;
    // The polarised stage: its angle count, then a converged last line.
    const std::size_t nx = r.out.rfind(" nx = ");
    ASSERT_NE(nx, std::string::npos) << c.basis;
    EXPECT_EQ(r.out.compare(nx, 7 + std::to_string(c.nx).size(), " nx = " + std::to_string(c.nx) + "\n"), 0)
        << c.basis;
    const std::size_t conv = r.out.find(" conv!\n", nx);
    ASSERT_NE(conv, std::string::npos) << c.basis << "\n" << r.out;
    if (c.nx == 0) {
      EXPECT_EQ(test::count_of(r.out.substr(nx, conv - nx), " it="), 2) << c.basis;
    }
    // The valence block of the final Fock matrix: its core function is the
    // core orbital, so its lowest four eigenvalues are the other occupied
    // orbital energies of the SCF listing.
    const std::vector<double> e = occupied_energies(r.out);
    ASSERT_EQ(e.size(), 5u) << c.basis;
    const std::vector<double> F = mbf_matrix(r.out, "Fa", 6);
    ASSERT_FALSE(F.empty()) << c.basis << "\n" << r.out;
    std::vector<double> w;
    test::jacobi_eigen(F, 6, w);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(w[i], e[i + 1], 2e-6) << c.basis << " " << i;
    EXPECT_GT(w[4], e[4] + 0.1) << c.basis;
    EXPECT_NE(r.out.find("Total energy"), std::string::npos) << c.basis;
  }
}

TEST(MbfMpbfRun, HydroxylRadicalSpinsSpanTheirOwnOrbitals) {
  const ChildResult r = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=6-31G\n"
      " print=MPBF\n$end\n$scf convergence=1e-10 $end\n" + molecule_group(kHydroxyl, 2)));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" MPBF: Nc=1 No=5 Na=5 Nb=4 N=11\n"), std::string::npos) << r.out;
  EXPECT_EQ(test::count_of(r.out, "\nsc:\n"), 2);
  // Each spin's valence block: its lowest eigenvalues are that spin's
  // valence occupied orbital energies.
  for (const auto& [label, spin] : {std::pair{"Fa", "alpha"}, std::pair{"Fb", "beta"}}) {
    const std::vector<double> e = occupied_energies(r.out, spin);
    ASSERT_GE(e.size(), 4u) << spin;
    const std::vector<double> F = mbf_matrix(r.out, label, 5);
    ASSERT_FALSE(F.empty()) << spin;
    std::vector<double> w;
    test::jacobi_eigen(F, 5, w);
    for (std::size_t i = 1; i < e.size(); ++i) EXPECT_NEAR(w[i - 1], e[i], 2e-6) << spin << " " << i;
  }
}

TEST(MbfMpbfRun, FewerOccupiedOrbitalsThanCoreFunctionsStop) {
  // Be3+: one alpha electron, no beta one, one core function.
  const ChildResult r = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=6-31G\n"
      " print=MPBF\n$end\n$scf convergence=1e-8 $end\n"
      "$molecule units=b mult=2 charge=3\n cartesian\n 4 0 0 0\n$end\n"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" MPBF: 1 core functions need as many occupied orbitals of each spin"
                       " (Na=1 Nb=0)\n"), std::string::npos) << r.out;
}

TEST(MbfMpbfRun, SameFockMatrixOnOneAndTwoProcesses) {
  const std::string in = water_input("6-31G", "MPBF");
  const ChildResult one = run(in, 1), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<double> a = mbf_matrix(one.out, "Fa", 6), b = mbf_matrix(two.out, "Fa", 6);
  ASSERT_EQ(a.size(), 36u);
  ASSERT_EQ(b.size(), 36u);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6) << i;
}

} // namespace mbf_atomic_shell_analyses_test
} // namespace talvero::test::e2e
