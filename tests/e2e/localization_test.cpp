// Boys-localised orbitals in the property report (print option LOCALIZE)
// and the localised-orbital analysis of the fragment guess, on one and two
// processes: every localised orbital is normalised (its atom populations
// sum to one), and the tables do not depend on the process count.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace localization_e2e {
namespace localization_test {

using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The rows x cols numbers of the table behind the k-th "pop:" line.
std::vector<double> pop_table(const std::string& out, int k, int rows, int cols) {
  std::size_t at = 0;
  for (int i = 0; i <= k; ++i) {
    at = out.find("pop:\n", at);
    if (at == std::string::npos) return {};
    at += 5;
  }
  std::istringstream s(out.substr(at));
  std::vector<double> v(static_cast<std::size_t>(rows) * cols);
  for (double& x : v)
    if (!(s >> x)) return {};
  return v;
}

// Every column of t equals a different column of u within tol: the
// localised orbitals of a symmetric molecule come in a set whose order
// among equivalent orbitals (the two bonds, the two lone pairs) is a tie.
void expect_same_columns(const std::vector<double>& t, const std::vector<double>& u, int rows,
                         int cols, double tol) {
  ASSERT_EQ(t.size(), u.size());
  std::vector<bool> used(static_cast<std::size_t>(cols), false);
  for (int j = 0; j < cols; ++j) {
    int found = -1;
    for (int k = 0; k < cols && found < 0; ++k) {
      bool same = !used[k];
      for (int i = 0; i < rows && same; ++i) same = std::fabs(t[i * cols + j] - u[i * cols + k]) <= tol;
      if (same) found = k;
    }
    EXPECT_GE(found, 0) << "orbital " << j;
    if (found >= 0) used[found] = true;
  }
}

void expect_unit_columns(const std::vector<double>& t, int rows, int cols) {
  ASSERT_EQ(t.size(), static_cast<std::size_t>(rows) * cols);
  for (int j = 0; j < cols; ++j) {
    double s = 0.0;
    for (int i = 0; i < rows; ++i) s += t[i * cols + j];
    EXPECT_NEAR(s, 1.0, 1e-6) << "orbital " << j;
  }
}

TEST(Localization, PropertyReportLocalisesTheOccupiedOrbitals) {
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=hf basis=STO-3G print=localize+molden $end\n" +
      molecule_group(kWater, 1));
  std::vector<double> first;
  for (int np : {1, 2}) {
    const talvero::test::ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" localize: xx="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("los>"), std::string::npos);
    const std::vector<double> t = pop_table(r.out, 0, 3, 5);
    expect_unit_columns(t, 3, 5);
    if (first.empty()) {
      first = t;
      continue;
    }
    expect_same_columns(t, first, 3, 5, 2e-8);
  }
}

TEST(Localization, FragmentGuessAnalysisPrintsCentroidsAndPopulations) {
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=fragment_guess theory=hf basis=STO-3G $end\n" +
      molecule_group(kWater, 1));
  std::vector<double> first;
  for (int np : {1, 2}) {
    const talvero::test::ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    // The sweep summary, then the coordinates and centroids (the molecule
    // echo at the start has a table of the same title).
    const std::size_t sweep = r.out.find(" localize: xx=");
    ASSERT_NE(sweep, std::string::npos) << r.out;
    const std::size_t head = r.out.find(" Atomic Coordinates:", sweep);
    ASSERT_NE(head, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" #\n", head), std::string::npos);
    expect_unit_columns(pop_table(r.out, 0, 3, 5), 3, 5);
    const std::vector<double> f = pop_table(r.out, 1, 1, 5); // one fragment
    expect_unit_columns(f, 1, 5);
    if (first.empty()) {
      first = pop_table(r.out, 0, 3, 5);
      continue;
    }
    const std::vector<double> t = pop_table(r.out, 0, 3, 5);
    expect_same_columns(t, first, 3, 5, 2e-8);
  }
}

// Two far-apart dimers of the 6-12 potential have two degenerate stretching
// modes; the thermo key localize leaves one mode per dimer (a rotation with
// unit columns) and keeps their frequencies.
TEST(Localization, DegenerateStretchesOfTwoDimersSeparate) {
  const std::string input = write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=hessian theory=6-12 $end\n"
      "$thermo localize=5 2 $end\n"
      "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1\n 18 30 0 0\n 18 30 1 0\n$end\n");
  const talvero::test::ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t at = r.out.find(" localize: i=5, n=2\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::size_t c = r.out.find(" C:\n", at);
  ASSERT_NE(c, std::string::npos);
  std::istringstream s(r.out.substr(c + 4));
  double u[4];
  for (double& x : u) ASSERT_TRUE(s >> x);
  EXPECT_NEAR(u[0] * u[0] + u[1] * u[1], 1.0, 1e-10);
  const double omega = std::sqrt(72.0 / (0.5 * 39.948 * 1822.888486209)) * 219474.6;
  EXPECT_NEAR(number_after(r.out, "\\|\\s+5 \\| +([0-9.]+) \\|"), omega, 1e-3 * omega) << r.out;
}

// The minimal-basis guess with localize=1 localises its occupied orbitals
// on the atoms: the population sum grows, and since the occupied space is
// unchanged the SCF energy is that of the plain guess.
TEST(Localization, LocalisedMinimalBasisGuessGivesTheSameEnergy) {
  double e[2] = {0.0, 0.0};
  for (int loc : {0, 1}) {
    const std::string input = write_temp_file(
        "$system memory=64 disk=-64 $end\n$guess type=old localize=" + std::to_string(loc) +
        " $end\n$control task=energy theory=hf basis=STO-3G $end\n" + molecule_group(kWater, 1));
    const talvero::test::ChildResult r = run(input);
    ASSERT_EQ(r.status, 0) << r.out;
    e[loc] = energy(r.out);
    if (loc == 0) {
      EXPECT_EQ(r.out.find("localization sum"), std::string::npos);
      continue;
    }
    const double before = number_after(r.out, "localization sum = +(\\S+)");
    const std::size_t second = r.out.find("localization sum", r.out.find("localization sum") + 1);
    ASSERT_NE(second, std::string::npos) << r.out;
    const double after = number_after(r.out.substr(second), "localization sum = +(\\S+)");
    EXPECT_GT(after, before + 0.1);
  }
  EXPECT_NEAR(e[1], e[0], 1e-8);
}

}  // namespace localization_test
} // namespace
