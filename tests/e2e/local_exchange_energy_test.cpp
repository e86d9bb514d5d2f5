// End-to-end local-exchange RI Hartree-Fock: the plain pair-fit energy
// (LEHF) of water is the same on one and two processes and for a rigidly
// moved molecule, lies within the local-fit error of the RI-HF energy over
// the same fit set, and settles as the pair-list threshold tightens; the
// robust form (LE2HF_N3), whose error is second order in the fit error,
// comes within a few microhartree of RI-HF for water and a small chain; the
// gradients of LEHF_N3 and LE2HF_N3 follow their energies.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace local_exchange_energy_e2e {
namespace local_exchange_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, const std::string& cutij,
                  const std::string& task = "energy", int mult = 1, const std::string& scf = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=" << cutij << " vcut=1e-13 $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

TEST(LocalExchangeEnergy, WaterProcessCountsMotionAndThresholds) {
  const double le = energy_of(input("lehf", kWater, "1e-12"));
  EXPECT_NEAR(energy_of(input("lehf", kWater, "1e-12"), 2), le, 1e-9);
  EXPECT_NEAR(energy_of(input("lehf", rigidly_moved(kWater, 5, {0.7, -1.1, 0.4}), "1e-12")), le,
              1e-8);
  // The pair fit keeps two atoms' fit functions per product: a few
  // millihartree from RI-HF (-76.02675114052221, the density-fitted RHF of
  // an established program with this fit set), not more.
  EXPECT_LT(std::fabs(le - -76.02675114052221), 1e-2);
  EXPECT_GT(std::fabs(le - -76.02675114052221), 1e-4);
  // Pairs dropped at a loose threshold change little; tight ones nothing.
  EXPECT_NEAR(energy_of(input("lehf_n3", kWater, "1e-8")), le, 1e-6);
  EXPECT_NEAR(energy_of(input("lehf", kWater, "1e-10")), le, 1e-8);
}

const Geometry kEthane = {
    {6, 0.000000, 0.000000, 0.000000},  {6, 1.249230, 0.883359, 0.000000},
    {1, 0.000000, -0.629088, 0.890139}, {1, 0.000000, -0.629088, -0.890139},
    {1, 1.249230, 1.512447, 0.890139},  {1, 1.249230, 1.512447, -0.890139},
    {1, -0.889975, 0.629321, 0.000000}, {1, 2.139205, 0.254038, 0.000000}};

TEST(LocalExchangeEnergy, RobustFormCloseToRiHf) {
  const double water = energy_of(input("le2hf_n3", kWater, "1e-12"));
  EXPECT_NEAR(water, -76.02675114052221, 5e-5); // the peer's RI-HF, as above
  EXPECT_NEAR(energy_of(input("le2hf_n3", kWater, "1e-12"), 2), water, 1e-9);
  const double ri = energy_of(input("rihf", kEthane, "1e-12"));
  const double le2 = energy_of(input("le2hf_n3", kEthane, "1e-12"), 2);
  EXPECT_NEAR(le2, ri, 5e-4);
  EXPECT_GT(std::fabs(le2 - ri), 1e-7); // a local fit, not the global one
  // Open shells, unrestricted and restricted: exchange per spin.
  for (const char* scf : {"", "restrict=1"}) {
    const double o = energy_of(input("rihf", kHydroxyl, "1e-12", "energy", 2, scf));
    EXPECT_NEAR(energy_of(input("le2hf_n3", kHydroxyl, "1e-12", "energy", 2, scf)), o, 5e-5)
        << scf;
  }
}

// The analytic gradient against central differences of the energy along
// three coordinates of two atoms (Richardson-extrapolated from steps of
// 1e-3 and 5e-4 bohr), the same on
// two processes; LEHF itself has none and says so. fitted: cc-pVDZ with
// its JKFIT set and a metric cut that keeps every eigenvalue; else 6-31G
// with the automatic fit set and the default cut, which drops some.
std::string water_input(const std::string& theory, const std::string& task, int atom, int k,
                        double h, bool fitted = true) {
  return displaced_water_input({theory, task, "", "", fitted, atom, k, h});
}

TEST(LocalExchangeEnergy, GradientMatchesDifferencesAndProcessCounts) {
  const struct {
    const char* theory;
    double tol;
    bool fitted;
  } cases[] = {{"le2hf_n3", 2e-8, true}, {"lehf_n3", 1e-7, true}, {"lehf_n3", 1e-7, false}};
  for (const auto& c : cases) {
    const std::string file = water_input(c.theory, "gradient", -1, 0, 0.0, c.fitted);
    const ChildResult r = run(file);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> g = gradient_of(r.out);
    ASSERT_EQ(g.size(), 9u) << r.out;
    const std::vector<double> g2 = gradient_of(run(file, 2).out);
    ASSERT_EQ(g2.size(), 9u);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(g2[i], g[i], 1e-9) << c.theory << " " << i;
    for (int k = 0; k < 3; ++k) // no net force
      EXPECT_NEAR(g[k] + g[3 + k] + g[6 + k], 0.0, 1e-8) << c.theory;
    for (int i = kFirstDifferenceCoordinate - 1; i < kLastDifferenceCoordinate; ++i) {
      // The displacements +h and -h side by side on the two reserved cores.
      auto central = [&](double h) {
        const std::vector<double> e =
            energies_together({water_input(c.theory, "energy", i / 3, i % 3, h, c.fitted),
                               water_input(c.theory, "energy", i / 3, i % 3, -h, c.fitted)});
        return (e[0] - e[1]) / (2 * h);
      };
      const double fd = (4 * central(5e-4) - central(1e-3)) / 3;
      EXPECT_NEAR(g[i], fd, c.tol) << c.theory << " " << c.fitted << " " << i;
    }
  }
  // Open shells, unrestricted and restricted: exchange per spin.
  for (const char* scf : {"", "restrict=1"}) {
    auto hydroxyl = [&](const char* theory, const char* task, double z) {
      std::ostringstream s;
      s.precision(17);
      s << "$system memory=64 disk=-64 $end\n$control task=" << task << " theory=" << theory
        << " basis=cc-pVDZ $end\n$scf convergence=1e-10 " << scf << " $end\n"
        << "$integral cutij=1e-14 vcut=1e-13 $end\n$molecule units=b mult=2\n cartesian\n"
        << " set = cc-pVDZ&cc-pVDZ-JKFIT\n 8 0.0 0.0 0.1\n 1 0.1 0.05 " << z << "\n$end\n";
      return write_temp_file(s.str());
    };
    for (const char* theory : {"lehf_n3", "le2hf_n3"}) {
      // The gradient and the four displaced energies two at a time on the
      // two reserved cores.
      const std::vector<ChildResult> runs = run_in_pairs(
          {hydroxyl(theory, "gradient", 1.93), hydroxyl(theory, "energy", 1.93 + 5e-4),
           hydroxyl(theory, "energy", 1.93 - 5e-4), hydroxyl(theory, "energy", 1.93 + 1e-3),
           hydroxyl(theory, "energy", 1.93 - 1e-3)});
      const std::vector<double> g = gradient_of(runs[0].out);
      ASSERT_EQ(g.size(), 6u) << theory << scf;
      for (std::size_t k = 1; k < runs.size(); ++k) EXPECT_EQ(runs[k].status, 0) << runs[k].out;
      // The central difference of the runs k (+h) and k + 1 (-h).
      auto central = [&](std::size_t k, double h) {
        return (energy(runs[k].out) - energy(runs[k + 1].out)) / (2 * h);
      };
      EXPECT_NEAR(g[5], (4 * central(1, 5e-4) - central(3, 1e-3)) / 3, 1e-7) << theory << scf;
    }
  }
  const ChildResult r = run(water_input("lehf", "gradient", -1, 0, 0.0));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("theory LEHF: no gradient"), std::string::npos) << r.out;
}

}  // namespace local_exchange_energy_test
} // namespace
