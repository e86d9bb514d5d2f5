// End-to-end gradient of the local-fit MP2 (plain LEMP2_N3 and robust
// LE2MP2_N3) of water: against central differences of the program's own
// energies (Richardson-extrapolated from steps of 1e-3 and 5e-4 bohr), with
// and without a frozen core; no net force or torque; the same on two and
// three processes; the dipole of the relaxed density against a finite field;
// with every occupied orbital frozen, the reference word's gradient; the
// robust form near the RI-MP2 gradient.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace local_fit_mp2_gradient_e2e {
namespace local_fit_mp2_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The undisplaced geometry of displaced_water_input.
constexpr double kXyz[3][3] = {
    {0.0, 0.0, 0.221664}, {0.0, 1.430901, -0.886665}, {0.02, -1.430901, -0.886665}};

std::string water(const std::string& theory, const std::string& task, const std::string& scf,
                  int atom = -1, int k = 0, double h = 0.0, const std::string& control = "") {
  return displaced_water_input({theory, task, scf, control, true, atom, k, h});
}

TEST(LocalFitMp2Gradient, MatchesDifferencesMotionAndProcessCounts) {
  const struct {
    const char *theory, *scf;
    double tol;
  } cases[] = {{"lemp2_n3", "", 1e-7}, {"le2mp2_n3", "", 1e-8}, {"lemp2_n3", "core=0", 1e-7}};
  for (const auto& c : cases) {
    const std::string tag = std::string(c.theory) + " " + c.scf;
    const std::string file = water(c.theory, "gradient", c.scf);
    // Single-process runs go two at a time on the two cores the test reserves.
    const std::vector<ChildResult> first = run_together({file, water(c.theory, "energy", c.scf)});
    const ChildResult& r = first[0];
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> g = gradient_of(r.out);
    ASSERT_EQ(g.size(), 9u) << r.out;
    // The gradient run reports the energy of the energy run.
    EXPECT_EQ(first[1].status, 0) << first[1].out;
    EXPECT_NEAR(energy(r.out), energy(first[1].out), 1e-10) << tag;
    for (int np : {2, 3}) {
      const std::vector<double> gp = gradient_of(run(file, np).out);
      ASSERT_EQ(gp.size(), 9u) << tag << np;
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(gp[i], g[i], 1e-9) << tag << np << " " << i;
    }
    // No net force and no net torque about the origin.
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(g[k] + g[3 + k] + g[6 + k], 0.0, 1e-8) << tag;
      const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
      double torque = 0.0;
      for (int a = 0; a < 3; ++a) torque += kXyz[a][k1] * g[3 * a + k2] - kXyz[a][k2] * g[3 * a + k1];
      EXPECT_NEAR(torque, 0.0, 1e-8) << tag;
    }
    // The dipole of the relaxed density is the field derivative of the energy
    // (the reported dipole's sign follows the field's).
    const double dz = number_after(r.out, "\neng> D=\\s*\\S+\\s+\\S+\\s+(\\S+)");
    const std::vector<double> field =
        energies_together({water(c.theory, "energy", c.scf, -1, 0, 0.0, "field=0,0,1e-4"),
                           water(c.theory, "energy", c.scf, -1, 0, 0.0, "field=0,0,-1e-4")});
    EXPECT_NEAR(dz, (field[0] - field[1]) / 2e-4, 1e-6) << tag;
    for (int i : {0, 4, 5}) {
      auto central = [&](double h) {
        const std::vector<double> e =
            energies_together({water(c.theory, "energy", c.scf, i / 3, i % 3, h),
                               water(c.theory, "energy", c.scf, i / 3, i % 3, -h)});
        return (e[0] - e[1]) / (2 * h);
      };
      EXPECT_NEAR(g[i], (4 * central(5e-4) - central(1e-3)) / 3, c.tol) << tag << " " << i;
    }
  }
}

// Every occupied orbital frozen: no pair energy, and the gradient is that of
// the local-exchange reference word.
TEST(LocalFitMp2Gradient, AllCoreFrozenIsTheReferenceGradient) {
  for (auto [mp2, hf] : {std::pair{"lemp2_n3", "lehf_n3"}, std::pair{"le2mp2_n3", "le2hf_n3"}}) {
    const ChildResult r = run(water(mp2, "gradient", "core=5"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(number_after(r.out, " E2 =\\s*(\\S+)"), 0.0) << r.out;
    const std::vector<double> g = gradient_of(r.out), h = gradient_of(run(water(hf, "gradient", "core=5")).out);
    ASSERT_EQ(g.size(), 9u) << r.out;
    ASSERT_EQ(h.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(g[i], h[i], 1e-10) << mp2 << " " << i;
  }
}

// The robust form's fit error is second order: its gradient lies within a
// few microhartree/bohr of the RI-MP2 gradient over the same fit set, much
// closer than the plain form's.
TEST(LocalFitMp2Gradient, RobustFormNearRiMp2Gradient) {
  const std::vector<double> ri = gradient_of(run(water("rimp2", "gradient", "")).out),
                            robust = gradient_of(run(water("le2mp2_n3", "gradient", "")).out),
                            plain = gradient_of(run(water("lemp2_n3", "gradient", "")).out);
  ASSERT_EQ(ri.size(), 9u);
  ASSERT_EQ(robust.size(), 9u);
  ASSERT_EQ(plain.size(), 9u);
  double err_robust = 0.0, err_plain = 0.0;
  for (int i = 0; i < 9; ++i) {
    err_robust = std::max(err_robust, std::fabs(robust[i] - ri[i]));
    err_plain = std::max(err_plain, std::fabs(plain[i] - ri[i]));
  }
  EXPECT_LT(err_robust, 1e-5);
  EXPECT_GT(err_plain, 10 * err_robust);
}

}  // namespace local_fit_mp2_gradient_test
} // namespace
