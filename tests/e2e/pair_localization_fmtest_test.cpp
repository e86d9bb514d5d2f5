// Task FMTEST with the rotation-sweep eigen analysis (scf print = 501) and
// the pair-penalty localisation (1200 + sub-code) on the minimal-basis Fock
// matrices of water and ethene read back from their "mbf>" lines: the
// eigenvalues, occupied energy and canonical localisation sum against the
// test's own Jacobi solver, the shell list, the derivative check with the
// pair weights of the switch written out, the Newton runs converging (the
// off-diagonal term alone reaching the eigenvalues, the energy term the
// occupied energy), and the same analysis on one and three processes.
#include "blockden_test_support.hpp"
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace pair_localization_fmtest_test {

// The analysis output: from FMTEST's count line to the closing statistics.
std::string analysis_part(const std::string& out) {
  return analysis_lines(out, "\n Nr=");
}

// The counters and values of the "It=" lines.
std::vector<std::pair<int, double>> iterations(const std::string& text) {
  std::vector<std::pair<int, double>> v;
  for (const std::string& line : lines_of(text))
    if (line.rfind("It=", 0) == 0)
      v.push_back({std::atoi(line.c_str() + 3), std::strtod(line.c_str() + line.find("f=") + 2, nullptr)});
  return v;
}

double distance(const Geometry& g, int a, int b) {
  const double dx = g[a].x - g[b].x, dy = g[a].y - g[b].y, dz = g[a].z_ - g[b].z_;
  return std::sqrt(dx * dx + dy * dy + dz * dz) / kBohrAngstrom;
}

// The atom-pair switch written out: 1 up to r0 - w, 0 from r0 on.
double switch_value(double R, double r0, double w) {
  const double l = R - r0 + w;
  if (l <= 0.0) return 1.0;
  if (l >= w) return 0.0;
  const double x = 2.0 * l / w - 1.0;
  return 0.5 * (1.0 - std::tanh(std::sqrt(3.0) * x / (1.0 - x * x)));
}

class PairLocalizationFmtest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    water_ = new std::string(scf_mbf_group(kWater, 1));
    ethene_ = new std::string(scf_mbf_group(kEthene, 1));
  }
  static void TearDownTestSuite() {
    delete water_;
    delete ethene_;
  }
  static std::string* water_;
  static std::string* ethene_;
};
std::string* PairLocalizationFmtest::water_ = nullptr;
std::string* PairLocalizationFmtest::ethene_ = nullptr;

TEST_F(PairLocalizationFmtest, WaterAnalysesAgreeWithJacobiOnOneAndThreeProcesses) {
  const std::string& group = *water_;
  ASSERT_NE(group.find(" N=6\n"), std::string::npos) << group;
  const int n = 6, no = 4;
  const std::vector<int> offs = {0, 4, 5, 6};
  std::vector<double> w, V;
  jacobi_eigen(group_fock_matrix(group, n), n, w, &V);
  double E0 = 0.0, lsum = 0.0;
  for (int k = 0; k < no; ++k) {
    E0 += w[k];
    for (int A = 0; A < 3; ++A) {
      double q = 0.0;
      for (int u = offs[A]; u < offs[A + 1]; ++u) q += V[u + k * n] * V[u + k * n];
      lsum += q * q;
    }
  }
  // The pair penalty of the canonical orbitals for r0 = 2, w = 0.5 bohr
  // (O-H 1.81 bohr: partly switched; H-H 2.86 bohr: far).
  double penalty = 0.0;
  for (int k = 0; k < no; ++k)
    for (int A = 1; A < 3; ++A)
      for (int B = 0; B < A; ++B) {
        double qa = 0.0, qb = 0.0;
        for (int u = offs[A]; u < offs[A + 1]; ++u) qa += V[u + k * n] * V[u + k * n];
        for (int u = offs[B]; u < offs[B + 1]; ++u) qb += V[u + k * n] * V[u + k * n];
        penalty += (1.0 - switch_value(distance(kWater, A, B), 2.0, 0.5)) * qa * qb;
      }

  for (const char* code : {"501", "1200", "1201 distance=2.0,0.5", "1202 distance=2.0,0.5", "1203"}) {
    SCOPED_TRACE(code);
    const std::string input = fmtest_input(group, code);
    const ChildResult one = run(input), three = run(input, 3);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(three.status, 0) << three.out;
    const std::string a = analysis_part(one.out);
    ASSERT_FALSE(a.empty()) << one.out;
    EXPECT_EQ(a, analysis_part(three.out));
    const int sub = std::atoi(code) - 1200;
    if (sub < 0) {
      const std::vector<std::string> lines = lines_of(a);
      const std::string& last = lines.back();
      ASSERT_EQ(last.rfind(" it=", 0), 0u) << last;
      EXPECT_LE(std::strtod(last.c_str() + last.find("x=") + 2, nullptr), std::ldexp(1.0, -26));
      continue;
    }
    const std::vector<double> e = numbers_after(a, "\ne:\n", n);
    ASSERT_EQ(e.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 2e-8) << k;
    EXPECT_NEAR(numbers_after(a, " E0 =", 1).at(0), E0, 2e-8);
    if (sub == 0) {
      EXPECT_NEAR(numbers_after(a, "localization sum =", 1).at(0), lsum, 2e-6);
      EXPECT_EQ(numbers_after(a, "\nm:\n", 5), (std::vector<double>{0, 1, 4, 5, 6}));
    } else if (sub == 1) {
      EXPECT_NEAR(numbers_after(a, "\nf =", 1).at(0), penalty, 2e-9);
      EXPECT_GT(penalty, 1e-2);
      int rows = 0;
      for (const std::string& line : lines_of(a))
        if (line.rfind("G(", 0) == 0) {
          ++rows;
          EXPECT_LE(std::fabs(parenthesised(line)), 1e-8) << line;
        }
      EXPECT_EQ(rows, no * (no - 1) / 2);
      EXPECT_LT(numbers_after(a, "max=", 1).at(0), 1e-8);
    } else {
      // Every Newton run ends converged; the last one minimises the occupied
      // energy plus the penalty, which is never below the occupied energy.
      const auto its = iterations(a);
      ASSERT_GE(its.size(), 2u);
      int starts = 0, converged = 0;
      for (const auto& it : its) {
        if (it.first == 0) ++starts;
        if (it.first < 0) ++converged;
      }
      EXPECT_EQ(starts, sub == 2 ? 3 : 2);
      EXPECT_EQ(converged, starts);
      EXPECT_LT(its.back().first, 0);
      EXPECT_GE(its.back().second, E0 - 1e-10);
      if (sub == 3) {
        // No penalty at r0 = 25 bohr: the off-diagonal run diagonalises F,
        // the energy run starts at the occupied energy.
        const std::size_t second = a.find("\ne:\n", a.find("It="));
        const std::vector<double> e2 = numbers_after(a, "\ne:\n", n, second);
        std::vector<double> sorted = e2;
        std::sort(sorted.begin(), sorted.end());
        for (int k = 0; k < n; ++k) EXPECT_NEAR(sorted[k], w[k], 2e-8) << k;
        EXPECT_NEAR(its.back().second, E0, 2e-9);
      }
    }
  }
}

TEST_F(PairLocalizationFmtest, EtheneRunsAgreeOnOneAndThreeProcesses) {
  const std::string& group = *ethene_;
  ASSERT_NE(group.find(" N=12\n"), std::string::npos) << group;
  const int n = 12, no = 6;
  const std::vector<double> w = jacobi_eigenvalues(group_fock_matrix(group, n), n);
  double E0 = 0.0;
  for (int k = 0; k < no; ++k) E0 += w[k];
  // The sweeps and the derivative check (C-H 2.06 bohr partly switched at
  // r0 = 3, w = 1.5) on one and three processes.
  for (const char* code : {"501", "1201 distance=3.0,1.5"}) {
    SCOPED_TRACE(code);
    const std::string input = fmtest_input(group, code, kEthene);
    const ChildResult one = run(input), three = run(input, 3);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(three.status, 0) << three.out;
    const std::string a = analysis_part(one.out);
    ASSERT_FALSE(a.empty()) << one.out;
    EXPECT_EQ(a, analysis_part(three.out));
    if (code[0] == '1') {
      EXPECT_GT(numbers_after(a, "\nf =", 1).at(0), 1e-3);
      EXPECT_LT(numbers_after(a, "max=", 1).at(0), 1e-8);
    }
  }
  // The off-diagonal run from the basis functions reaches the eigenvalues.
  const ChildResult r = run(fmtest_input(group, "1203", kEthene));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string a = analysis_part(r.out);
  const std::size_t second = a.find("\ne:\n", a.find("It="));
  std::vector<double> e = numbers_after(a, "\ne:\n", n, second);
  ASSERT_EQ(e.size(), static_cast<std::size_t>(n));
  std::sort(e.begin(), e.end());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], w[k], 2e-8) << k;
  const auto its = iterations(a);
  ASSERT_FALSE(its.empty());
  EXPECT_LT(its.back().first, 0);
  EXPECT_NEAR(its.back().second, E0, 2e-9);
}

} // namespace pair_localization_fmtest_test
} // namespace talvero::test::e2e
