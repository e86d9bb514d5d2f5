// End-to-end runs of the full-spin-basis family for water in STO-3G, every
// electron correlated. With the second basis equal to the orbital basis
// SN_CCD&MP2 and SN_CCSD&MP2 are CCD and CCSD: the water-sto3g-ccd and
// water-sto3g-ccsd rows of values2.tsv, and the first MP2 pass the
// water-sto3g-mp2 row of values.tsv (psi4 1.3.2 run as a black box).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace full_spin_basis_e2e {
namespace full_spin_basis_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kMp2 = -74.9985687902129;   // water-sto3g-mp2
constexpr double kCcd = -75.01221377044861;  // water-sto3g-ccd
constexpr double kCcsd = -75.01246170161727; // water-sto3g-ccsd
constexpr double kRhf = -74.96302313852732;  // water-sto3g-rhf
constexpr double kCcd631gs = -76.20376173226897; // water-631gs-sph-ccd
constexpr double kMp2631gs = -76.19533765585399; // water-631gs-sph-mp2

// A library directory with the file PAIR: sets SMALL (STO-3G, the default),
// BIG (6-31G) and STAR (6-31G*).
const std::string& library() {
  static const std::string dir = [] {
    const std::string d = talvero::test::make_temp_dir();
    std::ofstream f(d + "/PAIR");
    f << "$basis\n default = SMALL\n set = SMALL\n"
      << orbital_blocks("STO-3G") << " set = BIG\n"
      << orbital_blocks("6-31G") << " set = STAR\n"
      << orbital_blocks("6-31G*") << "$end\n";
    return d;
  }();
  return dir;
}

ChildResult run_word(const std::string& word, const std::string& sets,
                     const std::string& task = "energy", const Geometry& g = kWater,
                     int mult = 1, const std::string& core = "0,0") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << word << " basis=PAIR $end\n"
    << "$scf convergence=1e-10 core=" << core << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult, sets);
  const std::string input = write_temp_file(s.str());
  return run_command("basis=" + library() + " " + talvero::test::talvero_exe() + " " + input);
}

TEST(FullSpinBasis, EqualSecondBasisGivesCcdAndCcsd) {
  const struct {
    const char* word;
    const char* sets;
    double expected, mp2;
    const char* counts;
  } cases[] = {{"SN_CCD&MP2", "SMALL&SMALL", kCcd, kMp2, " Nc=0 No=10 Nv=4 N=14,14\n"},
               {"SN_CCSD&MP2", "SMALL&SMALL", kCcsd, kMp2, " Nc=0 No=10 Nv=4 N=14,14\n"},
               {"SN_CCD&MP2", "STAR&STAR", kCcd631gs, kMp2631gs, " Nc=0 No=10 Nv=26 N=36,36\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.sets);
    const ChildResult r = run_word(c.word, c.sets);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.counts), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), c.expected, 1e-8);
    // The first pass over the first-order amplitudes of the canonical
    // reference is MP2, with a vanishing first-order residual.
    const double e0 = number_after(r.out, "\n E0=(\\S+)\n");
    const double e2 = number_after(r.out, "\n iter= 0: E=(\\S+), g=0\\.00000000\n");
    EXPECT_NEAR(e0 + e2, c.mp2, 1e-8);
  }
}

// An unrestricted doublet: SN_CCSD&MP2 with the second basis equal to the
// main one is the CCSD of the spin-orbital family (S_CCSD) on the same
// orbitals.
TEST(FullSpinBasis, OpenShellCcsdEqualsTheSpinOrbitalFamily) {
  const ChildResult sn = run_word("SN_CCSD&MP2", "SMALL&SMALL", "energy", kHydroxyl, 2);
  const ChildResult so = run_word("S_CCSD", "SMALL", "energy", kHydroxyl, 2);
  ASSERT_EQ(sn.status, 0) << sn.out;
  ASSERT_EQ(so.status, 0) << so.out;
  EXPECT_NE(sn.out.find(" Nc=0 No=9 Nv=3 N=12,12\n"), std::string::npos) << sn.out;
  EXPECT_NEAR(energy(sn.out), energy(so.out), 1e-9);
}

// With a smaller second basis (STO-3G in 6-31G*) the split virtual space
// and the coupled MP2 and CCD parts are those of the closed-shell dual-basis
// method of the distributed family (separate code over spatial orbitals).
TEST(FullSpinBasis, SmallerSecondBasisEqualsTheClosedShellDualBasisMethod) {
  const ChildResult sn = run_word("SN_CCD&MP2", "STAR&SMALL");
  const ChildResult dcc = run_word("CCD&MP2", "STAR&SMALL");
  ASSERT_EQ(sn.status, 0) << sn.out;
  ASSERT_EQ(dcc.status, 0) << dcc.out;
  EXPECT_NE(sn.out.find(" Nc=0 No=10 Nv=26 N=36,14\n"), std::string::npos) << sn.out;
  EXPECT_NEAR(energy(sn.out), energy(dcc.out), 1e-10);
  // The CCD terms move the energy away from the MP2 of the large basis.
  EXPECT_GT(std::fabs(energy(sn.out) - kMp2631gs), 1e-3);
}

// The orbital-optimised first-order doubles over the full spin basis are
// the method of the unrestricted full-MO-basis family (separate code over
// spin blocks): CC02 for a closed shell and an unrestricted doublet, CC02C
// with a relaxed frozen core. The first pass has zero doubles, so its E0 is
// the SCF energy; the energy CC02C rebuilds from its relaxed densities is
// the method's energy.
TEST(FullSpinBasis, Cc02EqualsTheUnrestrictedFullBasisFamily) {
  const struct {
    const char* word;
    const Geometry* g;
    int mult;
    const char* core;
    const char* counts;
  } cases[] = {{"SN_CC02", &kWater, 1, "0,0", " Nc=0 No=10 Nv=4 N=14,0\n"},
               {"SN_CC02", &kHydroxyl, 2, "0,0", " Nc=0 No=9 Nv=3 N=12,0\n"},
               {"SN_CC02C", &kWater, 1, "1", " Nc=2 No=8 Nv=4 N=14,0\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.counts);
    const ChildResult sn = run_word(c.word, "SMALL", "energy", *c.g, c.mult, c.core);
    const ChildResult un = run_word("UN_CC02", "SMALL", "energy", *c.g, c.mult, c.core);
    ASSERT_EQ(sn.status, 0) << sn.out;
    ASSERT_EQ(un.status, 0) << un.out;
    EXPECT_NE(sn.out.find(c.counts), std::string::npos) << sn.out;
    const double scf = number_after(sn.out, "SCF Total Energy = +(\\S+)");
    EXPECT_NEAR(number_after(sn.out, "\nE0= *(\\S+)\n"), scf, 1e-9);
    EXPECT_NEAR(energy(sn.out), energy(un.out), 1e-10);
    EXPECT_LT(energy(sn.out), scf - 1e-3);
    // CC02C rebuilds the energy from its relaxed densities (printed to ten
    // decimals); CC02 prints the MO blocks of its densities instead.
    if (std::string(c.word) == "SN_CC02C") {
      EXPECT_NEAR(number_after(sn.out, " E\\(D\\)= *(\\S+)\n"), energy(sn.out), 1.5e-10);
    } else {
      EXPECT_EQ(sn.out.find(" E(D)="), std::string::npos) << sn.out;
      EXPECT_NE(sn.out.find("\nPvvvo:\n"), std::string::npos) << sn.out;
      EXPECT_NE(sn.out.find("\nDnn:\n"), std::string::npos) << sn.out;
    }
    if (c.mult == 1) {
      EXPECT_NEAR(scf, kRhf, 1e-9); // the water-sto3g-rhf row
    }
  }
}

TEST(FullSpinBasis, RefusesGradientsAndUnfitSecondBases) {
  const struct {
    const char* word;
    const char* sets;
    const char* task;
    const char* message;
  } cases[] = {
      {"SN_CCD&MP2", "SMALL&SMALL", "gradient",
       "not available in this version: analytic derivatives of the full-spin-basis family"},
      {"SN_CCSD&MP2", "SMALL&BIG", "energy", "the second basis has 26 spin functions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.sets + " " + c.task);
    const ChildResult r = run_word(c.word, c.sets, c.task);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace full_spin_basis_test
} // namespace full_spin_basis_e2e
