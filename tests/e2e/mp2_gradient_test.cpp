// End-to-end MP2 gradients over stored integrals (closed shell,
// unrestricted and restricted open shell): the
// relaxed densities from the response equations and the two-particle
// density written over the integral record, against the analytic MP2
// gradient of an established program (psi4 1.3.2, reference table rows) on
// one and two processes, and with frozen core and a restricted open shell
// against central differences of this program's own MP2 energies.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace mp2_gradient_e2e {
namespace mp2_gradient_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;


std::string input(const Geometry& g, const std::string& task, const std::string& basis,
                  const std::string& scf, int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=mp2 basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(Mp2Gradient, DistortedWaterAgainstReference) {
  const std::vector<double> expect = {
      -0.0006739432896115116, -0.009073783556412057, -0.005893231784430242,
      0.0008642318373864311,  0.008457356908603053,  -0.0005336993144755553,
      -0.00019028854777508597, 0.0006164266477712843, 0.006426931098943545};
  for (int np : {1, 2}) {
    const ChildResult r = run(input(kWaterDistorted, "gradient", "cc-pVDZ", "core=0"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), -76.23071721483359, 1e-8) << np;
    const std::vector<double> g = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(g.size(), expect.size()) << r.out;
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], expect[k], 1e-7) << np << " " << k;
  }
}

// Frozen core (6-31G*): two coordinates against five-point differences of
// the energies (step 0.002 bohr).
TEST(Mp2Gradient, FrozenCoreAgainstEnergyDifferences) {
  const ChildResult r = run(input(kWaterDistorted, "gradient", "6-31G*", "core=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> g = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(g.size(), 9u) << r.out;
  const double h = 0.002 * kBohrAngstrom;
  for (const int k : {4, 2}) {
    auto e = [&](double d) {
      Geometry moved = kWaterDistorted;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d;
      const ChildResult s = run(input(moved, "energy", "6-31G*", "core=1"));
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    const double fd = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * 0.002);
    EXPECT_NEAR(g[k], fd, 1e-8) << k;
  }
}

// Unrestricted OH: against the analytic UMP2 gradient of the same program
// (reference table row), along the bond.
TEST(Mp2Gradient, UnrestrictedHydroxylAgainstReference) {
  const ChildResult r = run(input(kHydroxyl, "gradient", "cc-pVDZ", "core=0 restrict=0", 2), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -75.54484508261976, 1e-8);
  const std::vector<double> g = section_values(r.out, "eng>", "G=");
  const std::vector<double> expect = {0.0, 0.0, 0.004762820664787171,
                                      0.0, 0.0, -0.004762820664783174};
  ASSERT_EQ(g.size(), expect.size()) << r.out;
  for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], expect[k], 1e-7) << k;
}

// No correlated orbital (helium with its core frozen): E2 = 0 and the
// response has no right-hand side; the gradient stays finite (zero).
TEST(Mp2Gradient, NoCorrelatedOrbitals) {
  const ChildResult r = run(input({{2, 0.0, 0.0, 0.0}}, "gradient", "cc-pVDZ", "core=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(number_after(r.out, "\n E2     = *(\\S+)\n"), 0.0);
  const std::vector<double> g = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(g.size(), 3u) << r.out;
  for (double x : g) EXPECT_EQ(x, 0.0);
}

// Restricted open shell: central differences (step 0.002 bohr) of this
// program's own energies. The hydroxyl radical (one open orbital, all
// electrons) on one process; a distorted triplet formaldehyde (two open
// orbitals, every excitation class nonzero, frozen core) on two.
TEST(Mp2Gradient, RestrictedOpenShellAgainstEnergyDifferences) {
  const Geometry triplet = {{6, 0.0, 0.0, 0.0},
                            {8, 0.0529, 0.1058, 1.27},
                            {1, 0.8996, 0.1588, -0.4763},
                            {1, -0.8467, 0.2646, -0.5821}};
  struct Case {
    Geometry g;
    int mult, np;
    const char* scf;
    std::vector<int> coords;
  };
  const std::vector<Case> cases = {{kHydroxyl, 2, 1, "core=0 restrict=1", {2}},
                                   {triplet, 3, 2, "core=1 restrict=1", {0, 10}}};
  for (const Case& c : cases) {
    const ChildResult r = run(input(c.g, "gradient", "6-31G", c.scf, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> g = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(g.size(), 3 * c.g.size()) << r.out;
    const double h = 0.002 * kBohrAngstrom;
    for (const int k : c.coords) {
      auto at = [&](double d) {
        Geometry moved = c.g;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += d;
        return input(moved, "energy", "6-31G", c.scf, c.mult);
      };
      // The energies +d and -d; on one process side by side on the two
      // reserved cores.
      auto pair = [&](double d) {
        if (c.np == 1) return energies_together({at(d), at(-d)});
        std::vector<double> e;
        for (const double s : {d, -d}) {
          const ChildResult r = run(at(s), c.np);
          EXPECT_EQ(r.status, 0) << r.out;
          e.push_back(energy(r.out));
        }
        return e;
      };
      const std::vector<double> e1 = pair(h), e2 = pair(2 * h);
      const double fd = (8.0 * (e1[0] - e1[1]) - (e2[0] - e2[1])) / (12.0 * 0.002);
      EXPECT_NEAR(g[k], fd, 2e-8) << c.np << " " << k;
    }
  }
}

}  // namespace mp2_gradient_test
} // namespace
