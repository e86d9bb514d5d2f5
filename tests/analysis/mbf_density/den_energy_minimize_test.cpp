// Conjugate-gradient minimiser of the denominator energy: the pair case
// reaches its closed-form minimum (the lower eigenvalue of H); exhausted
// iteration limits are reported as such; a converged start prints one
// marked line; an unusable start stops with F and e as they were; the loop
// on synthetic objectives (a quadratic with a known minimiser, and a path
// through a band of unusable points, which it backs away from); the step
// rules at their guarded edges.
#include "analysis/mbf_density/den_energy_minimize.hpp"

#include "analysis/mbf_density/den_energy_model.hpp"
#include "den_energy_cases.hpp"
#include "finite_difference.hpp"
#include "packed_matrix.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace den_energy_minimize_test {

using dvec = std::vector<double>;
using test::DenEnergyCase;
using test::pk;

class DenEnergyMinimize : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

constexpr double kWq = 1.0 / 64, kWa = 1.0 / 32;

struct MinRun {
  int rc = -1;
  dvec F, e, D;
  std::string out;
};

MinRun minimize(const DenEnergyCase& c, const dvec& F0, const dvec& e0, double tol, double gthr,
                int level, int maxouter, int maxls) {
  MinRun r;
  r.F = F0;
  r.e = e0;
  r.D.assign(c.packed(), 0.0);
  r.out = test::capture_stdout([&] {
    r.rc = oos_denominator_energy_minimize(r.D.data(), r.F.data(), c.H.data(), r.e.data(), c.v(),
                                           c.u(), c.N, 0.5, kWq, kWa, tol, gthr, c.offs.data(),
                                           c.count, 0, level, maxouter, maxls);
  });
  return r;
}

double energy_at(const DenEnergyCase& c, const dvec& F, dvec e, int level) {
  double E = 0.0;
  dvec G(c.packed());
  test::capture_stdout([&] {
    oos_denominator_energy(nullptr, &E, G.data(), F.data(), c.H.data(), e.data(), c.N, 0.5, kWq,
                           kWa, 1e-14, c.v(), c.u(), c.offs.data(), c.count, 0, level, 400, 0);
  });
  return E;
}

// The marked "IT=" lines and all of them.
int count_lines(const std::string& out, const std::string& head, bool marked_only) {
  int k = 0;
  for (std::size_t p = out.find(head); p != std::string::npos; p = out.find(head, p + 1)) {
    const std::size_t eol = out.find('\n', p);
    const std::string line = out.substr(p, eol - p);
    if (!marked_only || (line.size() >= 2 && line.compare(line.size() - 2, 2, " *") == 0)) ++k;
  }
  return k;
}

// In the pair case the model density is the projector on the lower
// eigenvector of F; E = Tr(H D) + 2 wa (gap/2 - 1/2)^2 + (wq/2)(1 + Tr F)^2
// is smallest, at the lower eigenvalue of H, for F sharing that eigenvector,
// with eigenvalue gap 1 and trace -1.
TEST_F(DenEnergyMinimize, PairCaseReachesTheLowerEigenvalueOfH) {
  for (const int level : {0, 3}) {
    const DenEnergyCase c = test::den_energy_pair_case();
    const MinRun r =
        minimize(c, c.F, c.e0, 5.960464477539063e-08, 9.5367431640625e-07, level, 1024, 32);
    ASSERT_EQ(r.rc, 0) << "level " << level;
    EXPECT_EQ(count_lines(r.out, "IT=", true), 1);
    EXPECT_EQ(r.out.find("not converged"), std::string::npos);
    const double lmin = test::lower_eigenvalue_2x2(c.H);
    EXPECT_NEAR(energy_at(c, r.F, r.e, level), lmin, 1e-9);
    // F: trace -1, gap 1, and H's lower eigenvector.
    EXPECT_NEAR(r.F[0] + r.F[2], -1.0, 1e-3);
    const double gap = 2.0 * std::hypot(0.5 * (r.F[0] - r.F[2]), r.F[1]);
    EXPECT_NEAR(gap, 1.0, 1e-3);
    const double tF = 0.5 * std::atan2(2 * r.F[1], r.F[0] - r.F[2]);
    const double tH = 0.5 * std::atan2(2 * c.H[1], c.H[0] - c.H[2]);
    EXPECT_NEAR(tF, tH, 1e-5);
    // Dout: the density of the final evaluation, an idempotent projector.
    const double d00 = r.D[0], d10 = r.D[1], d11 = r.D[2];
    EXPECT_NEAR(d00 * d00 + d10 * d10, d00, 1e-9);
    EXPECT_NEAR(d00 + d11, 1.0, 1e-12);
    EXPECT_NE(r.out.find("E0="), std::string::npos);
    EXPECT_EQ(r.out.find("Q:") != std::string::npos, level >= 1); // print 2 at the end
  }
}

TEST_F(DenEnergyMinimize, ExhaustedLimitsAreReportedAsNotConverged) {
  const DenEnergyCase c = test::den_energy_pair_case();
  const MinRun r = minimize(c, c.F, c.e0, 5.960464477539063e-08, 9.5367431640625e-07, 1, 2, 3);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(count_lines(r.out, "IT=", true), 0);
  EXPECT_GE(count_lines(r.out, "IT=", false), 3);
  EXPECT_LE(count_lines(r.out, "IT=", false), 6);
  EXPECT_NE(r.out.find("not converged in 2 outer iterations"), std::string::npos);
  EXPECT_EQ(count_lines(r.out, "dy=", false), 1);
  EXPECT_LT(energy_at(c, r.F, r.e, 1), energy_at(c, c.F, c.e0, 1));
  // No outer iteration: only the final evaluation, not converged.
  const MinRun z = minimize(c, c.F, c.e0, 5.960464477539063e-08, 9.5367431640625e-07, 1, 0, 3);
  EXPECT_EQ(z.rc, 1);
  EXPECT_EQ(count_lines(z.out, "IT=", false), 0);
  EXPECT_NE(z.out.find("E0="), std::string::npos);
  EXPECT_NE(z.out.find("not converged (no iteration made)"), std::string::npos);
  EXPECT_EQ(z.F, c.F);
}

TEST_F(DenEnergyMinimize, ConvergedStartPrintsOneMarkedLine) {
  const DenEnergyCase c = test::den_energy_pair_case();
  const MinRun first =
      minimize(c, c.F, c.e0, 5.960464477539063e-08, 9.5367431640625e-07, 2, 1024, 32);
  ASSERT_EQ(first.rc, 0);
  const MinRun again = minimize(c, first.F, first.e, 9.094947017729282e-13, 1e-4, 2, 1024, 32);
  EXPECT_EQ(again.rc, 0);
  EXPECT_EQ(count_lines(again.out, "IT=", false), 1);
  EXPECT_EQ(again.out.find("IT=   0,0: E="), 0u);
  EXPECT_EQ(count_lines(again.out, "IT=", true), 1);
  EXPECT_EQ(again.out.find("gs="), std::string::npos);
  EXPECT_LT(again.out.find(" *"), again.out.find("E0="));
  EXPECT_EQ(again.F, first.F);
}

TEST_F(DenEnergyMinimize, UnusableStartLeavesTheInputs) {
  const DenEnergyCase c = test::den_energy_pair_case();
  // Tolerance 0: the denominators never count as solved.
  const MinRun r = minimize(c, c.F, c.e0, 0.0, 9.5367431640625e-07, 1, 10, 4);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.F, c.F);
  EXPECT_EQ(r.e, c.e0);
  EXPECT_EQ(r.D, dvec(c.packed(), 0.0));
  EXPECT_NE(r.out.find("no usable energy at the starting matrix"), std::string::npos);
  EXPECT_EQ(r.out.find("E0="), std::string::npos);
}

// E = 1/2 x^T A x - b^T x on two variables; optional unusable band on x_0.
class Synthetic : public DenEnergyObjective {
public:
  double band_lo = 1.0, band_hi = -1.0; // empty band
  int calls = 0;
  int evaluate(const double* x, double* E, double* G) override {
    ++calls;
    if (x[0] > band_lo && x[0] < band_hi) {
      *E = NAN;
      return 0;
    }
    quartic ? eval_quartic(x, E, G) : eval_quadratic(x, E, G);
    return 0;
  }
  bool quartic = false;

private:
  static void eval_quadratic(const double* x, double* E, double* G) {
    G[0] = 3.0 * x[0] + x[1] - 1.0;
    G[1] = x[0] + 2.0 * x[1] - 1.0;
    *E = 0.5 * (x[0] * G[0] + x[1] * G[1]) - 0.5 * (x[0] + x[1]);
  }
  // One variable: (x - 1)^4/4 + (x - 1)^2/20.
  static void eval_quartic(const double* x, double* E, double* G) {
    const double d = x[0] - 1.0;
    *E = 0.25 * d * d * d * d + 0.05 * d * d;
    G[0] = d * d * d + 0.1 * d;
  }
};

TEST_F(DenEnergyMinimize, LoopFindsTheMinimiserOfAQuadratic) {
  Synthetic q;
  dvec x = {-1.0, 2.0};
  int rc = -1;
  const std::string out =
      test::capture_stdout([&] { rc = den_energy_cg_minimize(x.data(), 2, q, 1e-10, 200, 32); });
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(x[0], 0.2, 1e-9);
  EXPECT_NEAR(x[1], 0.4, 1e-9);
  EXPECT_EQ(out.find("no usable"), std::string::npos);
  // Step 0 of every later direction reuses the last evaluation: its line
  // repeats the energy of the line before it.
  const int directions = count_lines(out, "dy=", false) + 1;
  EXPECT_GE(directions, 2);
  EXPECT_EQ(q.calls, count_lines(out, "IT=", false) - (directions - 1));
  std::string previous;
  int repeated = 0;
  for (std::size_t p = out.find("IT="); p != std::string::npos; p = out.find("IT=", p + 1)) {
    const std::string energy = out.substr(out.find("E=", p), 17);
    if (out.compare(p + 7, 3, ",0:") == 0 && !previous.empty()) {
      EXPECT_EQ(energy, previous);
      ++repeated;
    }
    previous = energy;
  }
  EXPECT_EQ(repeated, directions - 1);
}

TEST_F(DenEnergyMinimize, LoopBacksAwayFromUnusablePoints) {
  Synthetic q;
  q.quartic = true;
  dvec x = {0.0};
  int rc = -1;
  const std::string clean =
      test::capture_stdout([&] { rc = den_energy_cg_minimize(x.data(), 1, q, 1e-9, 100, 32); });
  ASSERT_EQ(rc, 0);
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  // The third point of the first line, 2^-10 + 1/4, falls into the band.
  q.band_lo = 0.245;
  q.band_hi = 0.255;
  x = {0.0};
  const std::string out =
      test::capture_stdout([&] { rc = den_energy_cg_minimize(x.data(), 1, q, 1e-9, 100, 32); });
  EXPECT_EQ(rc, 0);
  EXPECT_NEAR(x[0], 1.0, 1e-6);
  EXPECT_NE(out.find("IT=   0,3: no usable energy at the trial point; back, step halved"),
            std::string::npos);
  EXPECT_EQ(out.find("nan"), std::string::npos);
}

TEST_F(DenEnergyMinimize, StepRulesAtTheirEdges) {
  // The line threshold is never negative, whatever the sign of the slope.
  EXPECT_EQ(den_energy_slope_threshold(1e-3, -0.4), 1e-3);
  EXPECT_EQ(den_energy_slope_threshold(1.0, -0.4), 0.05);
  EXPECT_EQ(den_energy_slope_threshold(-1.0, 0.4), 0.0);
  EXPECT_EQ(den_energy_first_step(0.5), -0.0009765625);
  EXPECT_EQ(den_energy_first_step(-1e-5), 1e-5);
  double hs = 0.0;
  // Coinciding positions (0/0) and flat slopes: the flat step, capped.
  EXPECT_EQ(den_energy_secant_step(0.3, 0.3, 0.1, 0.1, &hs), -0.125);
  EXPECT_EQ(hs, 9.5367431640625e-07);
  EXPECT_EQ(den_energy_secant_step(-1e-8, -1e-8 - 1e-12, 0.2, 0.1, &hs), 1e-8 * 1048576.0);
  EXPECT_EQ(den_energy_secant_step(0.2, NAN, 0.2, 0.1, &hs), -0.125);
  // Negative curvature: still downhill, by |h|.
  EXPECT_NEAR(den_energy_secant_step(0.01, 0.03, 0.2, 0.1, &hs), -0.05, 1e-15);
  EXPECT_NEAR(hs, 0.2, 1e-15);
  EXPECT_NEAR(den_energy_secant_step(0.01, -0.03, 0.2, 0.1, &hs), -0.025, 1e-15);
  // The conjugate factor: dF.dG when positive, else Gp.Gp, else a restart.
  EXPECT_EQ(den_energy_cg_beta(2.0, 5.0, 1.0), -0.5);
  EXPECT_EQ(den_energy_cg_beta(-2.0, 4.0, 1.0), -0.25);
  EXPECT_EQ(den_energy_cg_beta(0.0, 0.0, 1.0), 0.0);
  EXPECT_EQ(den_energy_cg_beta(1e-300, 0.0, 1e10), 0.0);
}

} // namespace den_energy_minimize_test
} // namespace talvero
