// Print option MINIMAL0: the SCF orbitals projected onto the minimal basis
// of the atomic orbitals stored with the basis set. In a minimal basis the
// valence functions (orthonormalised against the inner ones) and the inner
// functions span the whole orbital space, so the occupied non-core orbitals
// project onto an orthonormalised set whose operator has their SCF energies
// as eigenvalues: the occupied "ce>" levels are the SCF valence levels, on
// one process and on two.
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace minimal_valence_orbitals_test {

std::string input(const Geometry& g, int mult, const std::string& scf) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n"
                         " basis=STO-3G\n print=MINIMAL0+ENERGIES\n$end\n$scf convergence=1e-10" +
                         scf + " $end\n" + molecule_group(g, mult));
}

// The energies of the "ce>" group of one spin suffix ("", "a", "b").
std::vector<double> ce_energies(const std::string& out, const std::string& spin) {
  std::vector<double> e;
  const std::regex line("\nce> e" + spin + "\\((\\d+)\\)=(\\S+) C" + spin + "\\(");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[2]));
  return e;
}

// The occupied levels of the "One-Electron Energies" list of one spin.
std::vector<double> occupied_levels(const std::string& out, const std::string& spin) {
  const std::size_t a = out.find("One-Electron Energies " + spin + "\n occupied:");
  const std::size_t b = out.find("virtual:", a);
  std::vector<double> e;
  if (a == std::string::npos || b == std::string::npos) return e;
  const std::string block = out.substr(a, b - a);
  const std::regex level("\\s+\\d+\\s+(-?\\d+\\.\\d+)");
  for (auto it = std::sregex_iterator(block.begin(), block.end(), level);
       it != std::sregex_iterator(); ++it)
    e.push_back(std::stod((*it)[1]));
  return e;
}

TEST(MinimalValenceOrbitals, OccupiedValenceLevelsAreTheScfLevelsOnOneAndTwoProcesses) {
  // Water: levels 2 to 5 of a black-box peer run (psi4 1.3.2, water STO-3G
  // RHF, e_conv = d_conv = 1e-10).
  const std::vector<double> water = {-1.268161902650225, -0.617564542465003,
                                     -0.4530216881685993, -0.39123677024400183};
  for (int np : {1, 2}) {
    SCOPED_TRACE("water on " + std::to_string(np) + " processes");
    const ChildResult r = run(input(kWater, 1, ""), np);
    ASSERT_EQ(r.status, 0) << r.out;
    // O 1s inner; O 2s, 2p and both H 1s valence.
    EXPECT_NE(r.out.find("ce>$ce\nce> N=6\n"), std::string::npos) << r.out;
    const std::vector<double> e = ce_energies(r.out, "");
    ASSERT_EQ(e.size(), 6u) << r.out;
    for (std::size_t k = 0; k < water.size(); ++k) EXPECT_NEAR(e[k], water[k], 1e-7) << k;
    // The virtual-like levels follow, above the occupied ones.
    EXPECT_GT(e[4], 0.0);
    EXPECT_GT(e[5], e[4]);
  }
  // The hydroxyl radical, unrestricted: each spin's occupied non-core
  // levels against the SCF's own lists of that run (printed to 1e-6).
  for (int np : {1, 2}) {
    SCOPED_TRACE("hydroxyl on " + std::to_string(np) + " processes");
    const ChildResult r = run(input(kHydroxyl, 2, " restrict=0"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const struct {
      const char* suffix;
      const char* list;
      std::size_t occupied;
    } spins[] = {{"a", "(alpha)", 5}, {"b", "(beta)", 4}};
    for (const auto& s : spins) {
      const std::vector<double> scf = occupied_levels(r.out, s.list);
      const std::vector<double> e = ce_energies(r.out, s.suffix);
      ASSERT_EQ(scf.size(), s.occupied) << r.out;
      ASSERT_EQ(e.size(), 5u) << r.out;
      for (std::size_t k = 1; k < s.occupied; ++k)
        EXPECT_NEAR(e[k - 1], scf[k], 6e-7) << s.suffix << " " << k;
    }
  }
}

} // namespace minimal_valence_orbitals_test
} // namespace talvero::test::e2e
