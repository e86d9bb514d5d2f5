// End-to-end HF2: the valence-space SCF with its second-order outer-space
// correction over stored integrals.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace hf2_energy_e2e {
namespace hf2_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kWater = {{8, 0.0, 0.0, 0.1164}, {1, 0.0, 0.7567, -0.4657}, {1, 0.0, -0.7567, -0.4657}};

std::string input(const Geometry& g, const std::string& task, const std::string& basis,
                  const std::string& scf, int mult = 1, const std::string& theory = "hf2") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double scf_total(const std::string& out) {
  return number_after(out, "SCF Total Energy = *(\\S+)\n");
}

// No core and a minimal basis: the valence space is the whole basis, so
// there is no outer space, E2 = 0 and HF2 is Hartree-Fock, reached from the
// block-orthonormal start by the windowed SCF instead of the reference loop
// of the same run (closed shell on one process, restricted open shell on
// two); the gradients agree too.
TEST(Hf2Energy, WholeBasisValenceSpaceIsHartreeFock) {
  struct Case {
    Geometry g;
    int mult, np;
  } cases[] = {{kWater, 1, 1}, {kHydroxyl, 2, 2}};
  for (const Case& c : cases) {
    const ChildResult r = run(input(c.g, "energy", "STO-3G", "core=0 restrict=1", c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(number_after(r.out, "\n E2 = *(\\S+)\n"), 0.0) << r.out;
    EXPECT_NEAR(energy(r.out), scf_total(r.out), 1e-8) << c.mult;
    // Its gradient is then the Hartree-Fock gradient.
    std::vector<double> g[2];
    for (int k = 0; k < 2; ++k) {
      const ChildResult s = run(input(c.g, "gradient", "STO-3G", "core=0 restrict=1", c.mult,
                                      k == 0 ? "hf2" : "hf"),
                                c.np);
      ASSERT_EQ(s.status, 0) << s.out;
      g[k] = section_values(s.out, "eng>", "G=");
    }
    ASSERT_EQ(g[0].size(), 3 * c.g.size());
    ASSERT_EQ(g[1].size(), g[0].size());
    for (size_t k = 0; k < g[0].size(); ++k) EXPECT_NEAR(g[0][k], g[1][k], 1e-8) << c.mult << k;
  }
}

// A larger basis: the outer space lowers the energy below the valence SCF,
// the singly occupied part vanishes for a closed shell, and the result is
// the same on one and two processes.
TEST(Hf2Energy, OuterSpaceCorrectionAndProcessCount) {
  double e[2] = {0.0, 0.0};
  for (int np : {1, 2}) {
    const ChildResult r = run(input(kWater, "energy", "6-31G*", "core=1"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const double e2o = number_after(r.out, "\n E2o = *(\\S+)\n");
    EXPECT_LT(e2o, -1e-3) << r.out;
    EXPECT_EQ(number_after(r.out, "\n E2s = *(\\S+)\n"), 0.0);
    const double valence = number_after(r.out, "\n E  = *(\\S+)\n Eq");
    EXPECT_NEAR(energy(r.out), valence + e2o, 1e-9);
    e[np - 1] = energy(r.out);
  }
  EXPECT_NEAR(e[0], e[1], 1e-9);
}

// The analytic gradient (orbital response in the valence rotations, block
// Lagrangian of the spaces) against five-point differences of the energies
// (step 0.002 bohr) with a core and an outer space: a distorted water on
// one, two and four processes, and a distorted NH2 radical (restricted open
// shell) on two.
TEST(Hf2Energy, GradientAgainstEnergyDifferences) {
  const Geometry water = {{8, 0.0, 0.0, 0.1164}, {1, 0.05, 0.757, -0.466}, {1, -0.03, -0.74, -0.487}};
  const Geometry amino = {{7, 0.0, 0.0, 0.14}, {1, 0.04, 0.81, -0.45}, {1, -0.02, -0.79, -0.5}};
  struct Case {
    Geometry g;
    int mult;
    const char* scf;
    std::vector<int> nps, coords;
  };
  const std::vector<Case> cases = {{water, 1, "core=1", {1, 2, 4}, {2, 4, 6}},
                                   {amino, 2, "core=1 restrict=1", {2}, {3, 8}}};
  const double h = 0.002 * kBohrAngstrom;
  for (const Case& c : cases) {
    std::vector<double> g;
    for (int np : c.nps) {
      const ChildResult r = run(input(c.g, "gradient", "6-31G", c.scf, c.mult), np);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::vector<double> gn = section_values(r.out, "eng>", "G=");
      ASSERT_EQ(gn.size(), 9u) << r.out;
      if (g.empty()) g = gn;
      for (size_t k = 0; k < 9; ++k) EXPECT_NEAR(gn[k], g[k], 1e-9) << np << " " << k;
    }
    for (const int k : c.coords) {
      auto at = [&](double d) {
        Geometry moved = c.g;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += d;
        return input(moved, "energy", "6-31G", c.scf, c.mult);
      };
      // Each pair of displacements side by side on the two reserved cores.
      const std::vector<double> e1 = energies_together({at(h), at(-h)}),
                                e2 = energies_together({at(2 * h), at(-2 * h)});
      const double fd = (8.0 * (e1[0] - e1[1]) - (e2[0] - e2[1])) / (12.0 * 0.002);
      EXPECT_NEAR(g[static_cast<size_t>(k)], fd, 1e-7) << c.mult << " " << k;
    }
  }
}

TEST(Hf2Energy, RefusedRuns) {
  // An unrestricted open shell has no HF2.
  const ChildResult r = run(input(kHydroxyl, "energy", "STO-3G", "restrict=0", 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Integrals"), std::string::npos) << r.out;
}

}  // namespace hf2_energy_test
} // namespace
