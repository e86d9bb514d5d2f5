// End-to-end RILHF: RI Hartree-Fock with the exchange fitted over localised
// orbitals in local domains. With no coefficient screened (second cutij
// value 0) it is the canonical RI-HF (RIHF) with the same fit set, for water
// and glycine, closed and unrestricted shells, on one to three processes; its first pass (full exchange
// matrix, diagonalisation) is RIHF's first pass; screening moves the energy
// as the table below says, the same on any process count; the gradients of
// closed shells, restricted open shells and unrestricted orbitals are
// RIHF's and the differences of the energies.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace ri_local_hf_energy_e2e {
namespace ri_local_hf_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, const std::string& cutij,
                  const std::string& scf = "", const std::string& task = "energy",
                  int mult = 1) {
  std::ostringstream s;
  // The scratch holds the grid weight records of the input (5810 points per
  // radial shell): glycine's take 75 MiB.
  s << "$system memory=128 disk=-160 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ fit=v $end\n"
    << "$scf convergence=1e-8 " << scf << " $end\n"
    << "$integral cutij=" << cutij << " vcut=1e-13 $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

TEST(RiLocalHfEnergy, UnscreenedEqualsCanonicalRiHf) {
  const double rihf = energy_of(input("rihf", kWater, "1e-10"));
  // The density-fitted RHF of an established program with this fit set.
  EXPECT_NEAR(rihf, -76.02675114052221, 1e-7);
  for (const int np : {1, 2}) EXPECT_NEAR(energy_of(input("rilhf", kWater, "1e-10 0"), np), rihf, 1e-8);
  // Unrestricted orbitals: the exchange chain runs once per spin.
  const double oh = energy_of(input("rihf", kHydroxyl, "1e-10", "", "energy", 2));
  EXPECT_NEAR(energy_of(input("rilhf", kHydroxyl, "1e-10 0", "", "energy", 2), 2), oh, 1e-8);
  // The Coulomb matrix of the stored sparse three-index integrals differs
  // from that of the in-memory fitted tensor by about 1e-8 here (the
  // exchange agrees to 1e-10): the bound is wider for glycine.
  const double gly = energy_of(input("rihf", kGlycine, "1e-10"));
  EXPECT_NEAR(energy_of(input("rilhf", kGlycine, "1e-10 0"), 3), gly, 5e-8);
}

// One pass from the same start: the full local exchange matrix gives the
// canonical pass line (energy, orbital gradient and the step bounded by the
// virtual orbital energies), and the unconverged run reports no energy.
TEST(RiLocalHfEnergy, SinglePassIsTheCanonicalPass) {
  auto first_pass = [](const std::string& theory, const std::string& cutij) {
    const ChildResult r = run(input(theory, kWater, cutij, "iterations=1"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Hartree-Fock reference not converged"), std::string::npos) << r.out;
    const std::size_t at = r.out.find("\n   0 ");
    EXPECT_NE(at, std::string::npos) << r.out;
    std::istringstream line(r.out.substr(at + 5));
    double e = 0, de = 0, g = 0, x = 0;
    line >> e >> de >> g >> x;
    return std::array<double, 3>{e, g, x};
  };
  const auto canonical = first_pass("rihf", "1e-10");
  const auto local = first_pass("rilhf", "1e-10 0");
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(local[k], canonical[k], 2e-8) << k;
}

// Energy against the second cutij value (water and glycine, cc-pVDZ with
// cc-pVDZ-JKFIT), relative to the unscreened energy: below 1e-6 the
// domains keep everything that counts; 1e-2 drops whole orbital pairs and
// moves the energy by millihartree.
TEST(RiLocalHfEnergy, EnergyAgainstDomainThreshold) {
  const struct {
    const Geometry* g;
    const char* cut;
    double lo, hi;
  } table[] = {{&kWater, "1e-10 1e-6", 0.0, 1e-8},   {&kWater, "1e-10 1e-4", 0.0, 1e-8},
               {&kWater, "1e-10 1e-2", 1e-4, 2e-2},  {&kGlycine, "1e-10 1e-8", 0.0, 5e-8},
               {&kGlycine, "1e-10 1e-6", 0.0, 5e-8}, {&kGlycine, "1e-10 1e-5", 0.0, 5e-8}};
  // The single-process runs two at a time on the two reserved cores: the
  // unscreened water and glycine, then the table.
  std::vector<std::string> inputs = {input("rilhf", kWater, "1e-10 0"),
                                     input("rilhf", kGlycine, "1e-10 0")};
  for (const auto& c : table) inputs.push_back(input("rilhf", *c.g, c.cut));
  const std::vector<double> e = energies_in_pairs(inputs);
  ASSERT_EQ(e.size(), inputs.size());
  const double water = e[0], gly = e[1];
  for (std::size_t k = 0; k < std::size(table); ++k) {
    const auto& c = table[k];
    SCOPED_TRACE(c.cut);
    const double d = std::fabs(e[2 + k] - (c.g == &kWater ? water : gly));
    EXPECT_GE(d, c.lo);
    EXPECT_LE(d, c.hi);
  }
  // The screened energy does not depend on the process count (the water
  // run at 1e-2 of the table on one process).
  const double coarse = e[2 + 2];
  EXPECT_NEAR(energy_of(input("rilhf", kWater, "1e-10 1e-2"), 3), coarse, 1e-9);
}

// The water gradient, unscreened: that of RIHF, the same on two processes,
// and central differences of the energy (Richardson-extrapolated from steps
// of 1e-3 and 5e-4 bohr) for a few coordinates.
std::string water_input(const std::string& task, const std::string& theory, int atom, int k,
                        double h) {
  Geometry g = {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.01, -0.7572, -0.4692}};
  if (atom >= 0) (k == 0 ? g[atom].x : k == 1 ? g[atom].y : g[atom].z_) += h * kBohrAngstrom;
  return input(theory, g, theory == "rihf" ? "1e-10" : "1e-10 0", "convergence=1e-10", task);
}

TEST(RiLocalHfEnergy, GradientMatchesRiHfAndDifferences) {
  const std::string file = water_input("gradient", "rilhf", -1, 0, 0.0);
  // Both single-process gradients side by side on the two reserved cores.
  const std::vector<ChildResult> ones =
      run_together({file, water_input("gradient", "rihf", -1, 0, 0.0)});
  const ChildResult& r = ones[0];
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> g = gradient_of(r.out);
  ASSERT_EQ(g.size(), 9u) << r.out;
  const std::vector<double> ri = gradient_of(ones[1].out);
  const std::vector<double> g2 = gradient_of(run(file, 2).out);
  ASSERT_EQ(ri.size(), 9u);
  ASSERT_EQ(g2.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_NEAR(g[i], ri[i], 1e-8) << i;
    EXPECT_NEAR(g2[i], g[i], 1e-9) << i;
  }
  for (const int i : {2, 4, 6}) {
    // The displacements +h and -h side by side on the two reserved cores.
    auto central = [&](double h) {
      const std::vector<double> e =
          energies_together({water_input("energy", "rilhf", i / 3, i % 3, h),
                             water_input("energy", "rilhf", i / 3, i % 3, -h)});
      return (e[0] - e[1]) / (2 * h);
    };
    EXPECT_NEAR(g[i], (4 * central(5e-4) - central(1e-3)) / 3, 1e-6) << i;
  }
}

// Open shells, unscreened: the restricted open shell (its beta exchange over
// the localised closed-shell orbitals) and unrestricted orbitals give the
// energy and the gradient of RIHF, on one and two processes, and the
// gradient is the central difference of the energies (Richardson from steps
// of 1e-3 and 5e-4 bohr) for the coordinates of the distorted radical.
TEST(RiLocalHfEnergy, OpenShellsMatchRiHfAndDifferencesOnOneAndTwoProcesses) {
  const Geometry radical = {{8, 0.0, 0.0, 0.0}, {1, 0.05, 0.0, 0.9697}};
  for (const char* scf : {"restrict=1 convergence=1e-10", "restrict=0 convergence=1e-10"}) {
    SCOPED_TRACE(scf);
    auto at = [&](const std::string& task, const std::string& theory, int k, double h) {
      Geometry g = radical;
      if (k >= 0) (k % 3 == 0 ? g[k / 3].x : k % 3 == 1 ? g[k / 3].y : g[k / 3].z_) +=
          h * kBohrAngstrom;
      return input(theory, g, theory == "rihf" ? "1e-10" : "1e-10 0", scf, task, 2);
    };
    const std::vector<ChildResult> ones =
        run_together({at("gradient", "rilhf", -1, 0.0), at("gradient", "rihf", -1, 0.0)});
    const ChildResult two = run(at("gradient", "rilhf", -1, 0.0), 2);
    ASSERT_EQ(ones[0].status, 0) << ones[0].out;
    ASSERT_EQ(ones[1].status, 0) << ones[1].out;
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_NEAR(energy(ones[0].out), energy(ones[1].out), 1e-8);
    const std::vector<double> g = gradient_of(ones[0].out), ri = gradient_of(ones[1].out),
                              g2 = gradient_of(two.out);
    ASSERT_EQ(g.size(), 6u) << ones[0].out;
    ASSERT_EQ(ri.size(), 6u) << ones[1].out;
    ASSERT_EQ(g2.size(), 6u) << two.out;
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(g[i], ri[i], 1e-8) << i;
      EXPECT_NEAR(g2[i], g[i], 1e-9) << i;
    }
    for (const int i : {3, 5}) {
      auto central = [&](double h) {
        const std::vector<double> e =
            energies_together({at("energy", "rilhf", i, h), at("energy", "rilhf", i, -h)});
        return (e[0] - e[1]) / (2 * h);
      };
      EXPECT_NEAR(g[i], (4 * central(5e-4) - central(1e-3)) / 3, 1e-6) << i;
    }
  }
}

}  // namespace ri_local_hf_energy_test
} // namespace
