// End-to-end runs of the full-MO-basis unrestricted family ("UN_<anything>")
// on one process: the first pass reproduces the SCF energy of its start
// orbitals (nuclear repulsion included), the stored energy is the last
// pass's E0 + E2, below the UHF energy and close to orbital-optimised MP2,
// restricted and unrestricted closed-shell references give one energy, and
// the refusals.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace full_basis_unrestricted_family_e2e {
namespace full_basis_unrestricted_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, int mult, const std::string& scf,
                  const std::string& task = "energy", const std::string& basis = "6-31G",
                  int memory = 128) {
  std::ostringstream s;
  s << "$system memory=" << memory << " disk=-128 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

// The values of every "E =" line of the passes.
std::vector<double> pass_energies(const std::string& out) {
  std::vector<double> e;
  const std::regex line("\nE =( *\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[1]));
  return e;
}

// Hydroxyl radical, UHF reference, all electrons correlated and the oxygen
// 1s in the core. The nuclear repulsion enters once: the first pass (zero
// amplitudes, SCF orbitals) prints the SCF total energy, and "Energy" is the
// last pass's E, also from restricted open-shell orbitals. All electrons: psi4 1.3.2 OMP2 (UHF,
// 6-31G, conventional integrals, run by hand as a black box) gives -75.45283453293149; this
// family's orbitals make its own gradient vanish, not the OMP2 one, and the
// two differ by 1.7e-5.
TEST(FullBasisUnrestrictedFamily, HydroxylRadicalConvergesBelowUhf) {
  struct Case {
    const char* scf;
    const char* sizes;
  } cases[] = {{"restrict=0 core=0", "\n Nc=0 No=5,4 Nv=6,7 N=11\n"},
               {"restrict=0", "\n Nc=1 No=4,3 Nv=6,7 N=11\n"}};
  double all_electron = 0.0, frozen = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scf);
    const ChildResult r = run(input("UN_OMP2", kHydroxyl, 2, c.scf));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.sizes), std::string::npos) << r.out;
    const std::vector<double> e = pass_energies(r.out);
    ASSERT_GE(e.size(), 3u) << r.out;
    EXPECT_NEAR(e.front(), scf_energy(r.out), 2e-10);
    EXPECT_NE(r.out.find("\nE2=   0.0000000000\n"), std::string::npos);
    EXPECT_NEAR(energy(r.out), e.back(), 1e-10);
    EXPECT_LT(energy(r.out), scf_energy(r.out) - 0.05);
    // The response phase converges and prints half the one-particle density.
    EXPECT_NE(r.out.find("\nit= 0: g="), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nDnn:\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("did not converge"), std::string::npos) << r.out;
    (std::string(c.scf).find("core=0") != std::string::npos ? all_electron : frozen) =
        energy(r.out);
  }
  EXPECT_NEAR(all_electron, -75.45283453293149, 5e-5);
  EXPECT_GT(frozen, all_electron);
  // Every orbital is optimised: restricted open-shell start orbitals end in
  // the same energy.
  const ChildResult ro = run(input("UN_OMP2", kHydroxyl, 2, "restrict=1 core=0"));
  ASSERT_EQ(ro.status, 0) << ro.out;
  EXPECT_GT(scf_energy(ro.out),
            scf_energy(run(input("HF", kHydroxyl, 2, "restrict=0 core=0")).out));
  EXPECT_NEAR(energy(ro.out), all_electron, 1e-9);
}

// Closed-shell water over restricted and unrestricted orbitals: one
// energy, whatever follows the prefix.
TEST(FullBasisUnrestrictedFamily, ClosedShellReferencesAgree) {
  const ChildResult r = run(input("UN_", kWater, 1, "restrict=1"));
  const ChildResult u = run(input("UN_X", kWater, 1, "restrict=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_NEAR(energy(r.out), energy(u.out), 1e-9);
  EXPECT_LT(energy(r.out), scf_energy(r.out) - 0.05);
}

TEST(FullBasisUnrestrictedFamily, TwoProcessesAreRefused) {
  const ChildResult two = run(input("UN_", kHydroxyl, 2, "restrict=0"), 2);
  EXPECT_NE(two.status, 0);
  EXPECT_NE(two.out.find("runs on one process only"), std::string::npos) << two.out;
  EXPECT_EQ(two.out.find(" Nc="), std::string::npos) << two.out;
}

TEST(FullBasisUnrestrictedFamily, GradientIsRefused) {
  const ChildResult grad = run(input("UN_", kHydroxyl, 2, "restrict=0", "gradient"));
  EXPECT_NE(grad.status, 0);
  EXPECT_NE(grad.out.find("not available in this version: analytic derivatives of the"
                          " full-MO-basis unrestricted family for UN_: the family computes"
                          " energies (task=energy)"),
            std::string::npos)
      << grad.out;
}

// Every integral is held over the basis functions: a memory stack that
// cannot hold them stops the run with the sizes, after the reference.
TEST(FullBasisUnrestrictedFamily, TooLittleMemoryIsRefused) {
  const ChildResult r = run(input("UN_", kWater, 1, "", "energy", "cc-pVDZ", 12));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("theory UN_ holds every integral over the 24 basis functions: it needs"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\nE0="), std::string::npos) << r.out;
}

}  // namespace full_basis_unrestricted_family_test
} // namespace full_basis_unrestricted_family_e2e
