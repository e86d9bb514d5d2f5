// End-to-end Hartree-Fock energies of the talvero executable: restricted
// and unrestricted, closed and open shell, against values of an established
// program (same geometries, spherical basis functions, tight convergence),
// the spin expectation value, Mulliken charges, the dipole, the orbitals
// file, independence of the process count and of a rigid motion of the
// molecule, and the stop of a reference that does not converge.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace hf_energy_e2e {
namespace hf_energy_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.62757974, 0.62757974, 0.62757974},
                           {1, -0.62757974, -0.62757974, 0.62757974},
                           {1, -0.62757974, 0.62757974, -0.62757974},
                           {1, 0.62757974, -0.62757974, -0.62757974}};
const Geometry kMethylene = {
    {6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};

// Input of an HF energy job; coordinates in angstrom, written in bohr.
std::string hf_input(const Geometry& g, const std::string& basis, int mult,
                     const std::string& control_extra = "", const std::string& scf_extra = "") {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=" << basis << " " << control_extra << " $end\n"
    << "$scf convergence=1e-9 " << scf_extra << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(HfEnergy, RestrictedClosedShellTotalEnergies) {
  struct Case {
    const char* name;
    const Geometry* g;
    const char* basis;
    double expect;
  } cases[] = {
      {"water STO-3G", &kWater, "STO-3G", -74.96302313852732},
      {"water 6-31G*", &kWater, "6-31G*", -76.00910803235955},
      {"water cc-pVDZ", &kWater, "cc-pVDZ", -76.02677205337217},
      {"methane STO-3G", &kMethane, "STO-3G", -39.726810114904865},
      {"methane 6-31G*", &kMethane, "6-31G*", -40.194810955447586},
      {"methane cc-pVDZ", &kMethane, "cc-pVDZ", -40.19867261532483},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(hf_input(*c.g, c.basis, 1));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.expect, 1e-9) << r.out;
    EXPECT_NEAR(number_after(r.out, "\n SCF Total Energy = +(\\S+)\n"), c.expect, 1e-9);
    // Restricted orbitals: no spin line.
    EXPECT_EQ(r.out.find("Spin Squared"), std::string::npos);
  }
}

TEST(HfEnergy, UnrestrictedOpenShellEnergiesAndSpin) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    double expect, s2;
  } cases[] = {
      {"OH doublet", &kHydroxyl, 2, -75.39384603346424, 0.7545996663},
      {"CH2 triplet", &kMethylene, 3, -38.92671488145942, 2.015782747},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(hf_input(*c.g, "cc-pVDZ", c.mult));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.expect, 1e-9) << r.out;
    const double s2 = number_after(r.out, "\n Spin Squared = +(\\S+) \\(");
    EXPECT_NEAR(s2, c.s2, 2e-6) << r.out;
    const double S = (c.mult - 1) / 2.0;
    EXPECT_NEAR(number_after(r.out, "\n Spin Squared = +\\S+ \\( *(\\S+)\\)\n"), s2 - S * (S + 1),
                2e-6);
  }
}

TEST(HfEnergy, RestrictedOpenShellLiesAboveUnrestricted) {
  const ChildResult r = run(hf_input(kHydroxyl, "cc-pVDZ", 2, "", "restrict=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double e = energy(r.out);
  EXPECT_GT(e, -75.39384603346424 + 1e-4) << r.out;
  EXPECT_LT(e, -75.3) << r.out;
  EXPECT_EQ(r.out.find("Spin Squared"), std::string::npos);
}

TEST(HfEnergy, MullikenChargesOrbitalsAndDipole) {
  // Water STO-3G: charges from the bond-order table, orbital energies from
  // the orbitals file.
  const std::string dir = talvero::test::make_temp_dir();
  const std::string orbitals = dir + "/water.orb";
  ChildResult r = run(hf_input(kWater, "STO-3G", 1, "print=bonds save=" + orbitals));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n O1 +(\\S+) "), -0.3657486824123364, 6e-5) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n H1 +(\\S+) "), 0.18287434120615764, 6e-5) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n H2 +(\\S+) "), 0.18287434120616097, 6e-5) << r.out;

  std::ifstream in(orbitals, std::ios::binary);
  std::int32_t n = 0;
  in.read(reinterpret_cast<char*>(&n), 4);
  ASSERT_EQ(n, 7);
  std::vector<double> block(2 * (n + n * n));
  in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  ASSERT_TRUE(in.good());
  const double levels[7] = {-20.24186304510406, -1.268161902650225, -0.617564542465003,
                            -0.4530216881685993, -0.39123677024400183, 0.6051718829614108,
                            0.7415975322324252};
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(block[i], levels[i], 1e-6) << i;
    EXPECT_EQ(block[n + n * n + i], block[i]) << i;  // restricted: the set twice
  }

  // Water cc-pVDZ: dipole length in atomic units.
  r = run(hf_input(kWater, "cc-pVDZ", 1));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> d = dipole(r.out);
  ASSERT_EQ(d.size(), 3u) << r.out;
  EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 0.8094280721932869, 2e-6);
  EXPECT_NEAR(number_after(r.out, "\n  dipole = +(\\S+) au"), 0.8094280721932869, 2e-6);
}

TEST(HfEnergy, SameEnergyOnSeveralProcesses) {
  for (const auto& [g, mult] : {std::pair{&kWater, 1}, std::pair{&kHydroxyl, 2}}) {
    const std::string input = hf_input(*g, "cc-pVDZ", mult);
    double e1 = 0.0, s1 = 0.0;
    for (int np : {1, 2, 4}) {
      SCOPED_TRACE(np);
      const ChildResult r = run(input, np);
      ASSERT_EQ(r.status, 0) << r.out;
      const double e = energy(r.out);
      const double s2 = mult == 1 ? 0.0 : number_after(r.out, "\n Spin Squared = +(\\S+) \\(");
      if (np == 1) e1 = e, s1 = s2;
      EXPECT_NEAR(e, e1, 1e-10);
      EXPECT_NEAR(s2, s1, 1e-10);
    }
  }
}

TEST(HfEnergy, SameEnergyAfterARigidMotion) {
  const Geometry moved = rigidly_moved(kWater, 20261216, {1.7, -0.4, 2.9});
  const ChildResult r0 = run(hf_input(kWater, "cc-pVDZ", 1));
  const ChildResult r1 = run(hf_input(moved, "cc-pVDZ", 1));
  ASSERT_EQ(r0.status, 0) << r0.out;
  ASSERT_EQ(r1.status, 0) << r1.out;
  EXPECT_NEAR(energy(r1.out), energy(r0.out), 1e-9);
  // The dipole length does not change either.
  const std::vector<double> d0 = dipole(r0.out), d1 = dipole(r1.out);
  ASSERT_EQ(d1.size(), 3u);
  EXPECT_NEAR(std::hypot(d1[0], d1[1], d1[2]), std::hypot(d0[0], d0[1], d0[2]), 1e-7);
}

TEST(HfEnergy, NonConvergenceStopsWithoutAnEnergy) {
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(hf_input(kWater, "STO-3G", 1, "", "iterations=2"), np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" SCF not converged after 2 iterations\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n Hartree-Fock reference not converged: no energy is reported\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("SCF Total Energy"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

TEST(HfEnergy, MissingCorrelatedMethodStopsBeforeTheIntegrals) {
  std::string input = hf_input(kWater, "STO-3G", 1);
  {
    std::ifstream in(input);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The density-fitted closed-shell family has energies only.
    text = std::regex_replace(text, std::regex("task=energy theory=hf"),
                              "task=gradient theory=rimp3");
    input = write_temp_file(text);
  }
  const ChildResult r = run(input);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" not available in this version: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("for RIMP3: it gives energies (task=energy); the word without RI over"
                       " conventional integrals (fit=0, as theory=ccsd for RICCSD) has gradients\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Two-Electron Integrals"), std::string::npos) << r.out;
}

}  // namespace hf_energy_test
} // namespace
