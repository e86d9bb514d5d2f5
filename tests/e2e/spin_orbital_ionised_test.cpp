// End-to-end ionised-state words of the spin-orbital family on one process,
// all electrons correlated: for two electrons (H2, 6-31G) CISD(I) and
// CISDTQ(I) are exact, so every root is the one-electron cation's energy (its
// Hartree-Fock energy) less the reference energy; for water (STO-3G) the
// CISD(I) roots are those of the unrestricted family's CISD(I) on the same
// SCF; CIS2(I) prints its spectrum and, like the CI words, reports no
// energy of its own; a state key beyond the occupied spin orbitals stops.
// For four electrons (LiH) CISDTQ(I) is exact: the reference energy plus
// the lowest root is the full CI energy of LiH+ (psi4 1.3.2, ROHF-based
// detci full CI, doublet, Li at 0 and H at 3.0 bohr, no symmetry, all
// electrons, STO-3G and 6-31G).
// CCSDSD(I) of water (both routes) gives the unrestricted family's ionised
// states on the CCSD amplitudes, which are relative to the CCSD energy,
// shifted by the CCSD correlation energy (these are relative to the
// reference), and stores the CCSD energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace spin_orbital_ionised_e2e {
namespace spin_orbital_ionised_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kH2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7408481486}};

std::string input(const std::string& theory, const std::string& basis, const Geometry& g,
                  const std::string& control, int mult = 1, int charge = 0, int disk = 64) {
  std::ostringstream s;
  s << "$system memory=64 disk=-" << disk << " $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 core=0 restrict=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << std::regex_replace(molecule_group(g, mult), std::regex("mult=(\\d+)"),
                          "mult=$1 charge=" + std::to_string(charge));
  return write_temp_file(s.str());
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

// The E of every " St. k: E=" line, in order.
std::vector<double> state_energies(const std::string& out) {
  std::vector<double> e;
  const std::regex line(R"(\n St\. +\d+: E= *(-?[0-9.]+),)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[1].str()));
  return e;
}

TEST(SpinOrbitalIonised, TwoElectronRootsAreTheCation) {
  const ChildResult cation = run(input("HF", "6-31G", kH2, "", 2, 1));
  ASSERT_EQ(cation.status, 0) << cation.out;
  struct Case {
    const char* theory;
    const char* header;
    int NE;
  } cases[] = {{"S_CISDI", "\n CISD(I):\n", 2},
               {"S_CISDTI", "\n CISDT(I):\n", 2},
               {"S_CISDTQI", "\n CISDTQ(I):\n", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult ip = run(input(c.theory, "6-31G", kH2, "state=0," + std::to_string(c.NE)));
    EXPECT_EQ(ip.status, 1) << ip.out;
    EXPECT_NE(ip.out.find(c.header), std::string::npos) << ip.out;
    const double exact = energy(cation.out) - scf_energy(ip.out);
    const std::vector<double> e = state_energies(ip.out);
    ASSERT_EQ(e.size(), std::size_t(c.NE)) << ip.out;
    for (double x : e) EXPECT_NEAR(x, exact, 1e-8) << ip.out;
    EXPECT_NE(ip.out.find("stores no energy"), std::string::npos) << ip.out;
    EXPECT_EQ(ip.out.find("not converged"), std::string::npos) << ip.out;
  }
  const ChildResult beyond = run(input("S_CISDTI", "6-31G", kH2, "state=0,3"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("\n CISDT(I): state=IE,NE asks for NE = 3 ionised states; give 1 <="
                            " NE <= 2 (one start vector per occupied spin orbital)\n"),
            std::string::npos)
      << beyond.out;
  const ChildResult second = run(input("S_CIS2I", "6-31G", kH2, ""));
  EXPECT_EQ(second.status, 1) << second.out;
  EXPECT_NE(second.out.find("\nE0:\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("\nC:\n"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("\n theory S_CIS2I stores no energy"), std::string::npos)
      << second.out;
}

TEST(SpinOrbitalIonised, FourElectronRootsAreTheCationFullCi) {
  const Geometry lih = {{3, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 3.0 * kBohrAngstrom}};
  const struct {
    const char* basis;
    double cation;
  } cases[] = {{"STO-3G", -7.613463079765873}, {"6-31G", -7.719007372440927}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.basis);
    const ChildResult ip = run(input("S_CISDTQI", c.basis, lih, "state=0,1", 1, 0, 128));
    EXPECT_EQ(ip.status, 1) << ip.out;
    const std::vector<double> e = state_energies(ip.out);
    ASSERT_EQ(e.size(), 1u) << ip.out;
    EXPECT_NEAR(scf_energy(ip.out) + e[0], c.cation, 1e-8) << ip.out;
  }
}

TEST(SpinOrbitalIonised, WaterRootsAreTheUnrestrictedFamilys) {
  const ChildResult so = run(input("S_CISDI", "STO-3G", kWater, "state=0,4"));
  const ChildResult u = run(input("U_CISDI", "STO-3G", kWater, "state=1,4"));
  EXPECT_EQ(so.status, 1) << so.out;
  ASSERT_EQ(u.status, 0) << u.out;
  const std::vector<double> a = state_energies(so.out), b = state_energies(u.out);
  ASSERT_EQ(a.size(), 4u) << so.out;
  ASSERT_EQ(b.size(), 4u) << u.out;
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(a[k], b[k], 1e-8) << k;
}

TEST(SpinOrbitalIonised, CcsdRootsAreTheUnrestrictedFamilysAboveTheReference) {
  const ChildResult u = run(input("U_CCSDSDI", "STO-3G", kWater, "state=0,4"));
  ASSERT_EQ(u.status, 0) << u.out;
  const std::vector<double> b = state_energies(u.out);
  ASSERT_EQ(b.size(), 3u) << u.out;
  for (const char* theory : {"S_CCSDSDI", "S_CCSDSDI_N7"}) {
    SCOPED_TRACE(theory);
    const ChildResult so = run(input(theory, "STO-3G", kWater, "state=0,4"));
    ASSERT_EQ(so.status, 0) << so.out;
    EXPECT_NE(so.out.find("\n CCSDSD(I):\n"), std::string::npos) << so.out;
    EXPECT_NEAR(energy(so.out), energy(u.out), 1e-9) << so.out;
    const double ccsd = energy(so.out) - scf_energy(so.out);
    const std::vector<double> a = state_energies(so.out);
    ASSERT_EQ(a.size(), 3u) << so.out;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k] + ccsd, 2e-8) << k;
    EXPECT_EQ(so.out.find("not converged"), std::string::npos) << so.out;
  }
  const ChildResult none = run(input("S_CCSDSDI", "STO-3G", kWater, "state=0,1"));
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("\n CCSDSD(I): state=IE,NE counts the CCSD ground state and NE - 1"
                          " ionised states; give 2 <= NE <= 11 (one start vector per occupied"
                          " spin orbital), not NE = 1\n"),
            std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("\n CCSD:"), std::string::npos) << none.out;
}

}  // namespace spin_orbital_ionised_test
} // namespace spin_orbital_ionised_e2e
