// End-to-end words of the model correlated family ("RN_" and a method word)
// on one process: model Hartree-Fock of closed and open shells against the
// reference program (psi4 1.3.2 run as a black box; rows water-ccpvdz-rhf,
// oh-ccpvdz-rohf and ch2triplet-ccpvdz-rohf of values.tsv), the open-shell
// MP2 against the same program's ROHF-MP2 (psi4 1.3.2, ROHF-MBPT(2) of the
// OCC module, conventional integrals, all electrons, cc-pVDZ, OH at the
// geometry of the rows), the nuclear gradient from the model's derivative
// densities against central differences of its energy and the Hartree-Fock
// gradient, the vanishing coupling of the converged reference with its CIS
// state, the orbital-optimised doubles models (CC0D against the same
// program's Brueckner CCD; both against the distributed CC02 and CC0D;
// energy from the densities equal to the energy; gradient against central
// differences of the energy), and the words the family refuses.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace model_correlated_e2e {
namespace model_correlated_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kCh2Triplet = {
    {6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};

std::string input(const std::string& theory, const std::string& basis, const Geometry& g,
                  int mult, const std::string& task = "energy", bool restricted = true) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 core=0" << (mult > 1 && restricted ? " restrict=1" : "") << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

int count_of(const std::string& out, const std::string& pattern) {
  const std::regex re(pattern);
  return int(std::distance(std::sregex_iterator(out.begin(), out.end(), re), std::sregex_iterator()));
}

TEST(ModelCorrelated, HartreeFockAgainstReferenceProgram) {
  struct Case {
    const Geometry* g;
    int mult;
    double total;
  } cases[] = {
      {&kWater, 1, -76.02677205337217},      // water-ccpvdz-rhf
      {&kHydroxyl, 2, -75.39001038923324},   // oh-ccpvdz-rohf
      {&kCh2Triplet, 3, -38.92139171381601}, // ch2triplet-ccpvdz-rohf
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mult);
    const ChildResult r = run(input("RN_HF", "cc-pVDZ", *c.g, c.mult));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8) << r.out;
    // Started from the converged orbitals of the job's SCF.
    const int lines = count_of(r.out, "\n It= ?\\d+: E=");
    EXPECT_GE(lines, 1) << r.out;
    EXPECT_LE(lines, 2) << r.out;
    EXPECT_NE(r.out.find(" Ns=" + std::to_string(c.mult - 1) + " "), std::string::npos) << r.out;
  }
  // From the orbitals of an unrestricted reference: the second-order steps
  // reach the restricted open-shell energy in a few iterations.
  const ChildResult u = run(input("RN_HF", "cc-pVDZ", kHydroxyl, 2, "energy", false));
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_NEAR(energy(u.out), -75.39001038923324, 1e-8) << u.out; // oh-ccpvdz-rohf
  EXPECT_LE(count_of(u.out, "\n It= ?\\d+: E="), 8) << u.out;
  // The orbital energies stored are the Fock eigenvalues: oxygen 1s of
  // water near -20.55 hartree (the same as the job's SCF prints).
  const ChildResult r = run(input("RN_HF", "cc-pVDZ", kWater, 1));
  const std::size_t last = r.out.rfind(" occupied:\n");
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_NEAR(std::stod(r.out.substr(last + 16, 12)), -20.5505, 1e-3) << r.out;
}

TEST(ModelCorrelated, OpenShellMp2AgainstReferenceProgram) {
  const ChildResult r = run(input("RN_MP2", "cc-pVDZ", kHydroxyl, 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -75.54496964254744, 1e-8) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n E1   = *(\\S+)\n"), -0.00272491988390, 1e-9) << r.out;
  // The singles matrix leaves the reference energy as the result.
  const ChildResult cis = run(input("RN_CIS", "6-31G", kHydroxyl, 2));
  ASSERT_EQ(cis.status, 0) << cis.out;
  EXPECT_NE(cis.out.find("\nE:\n"), std::string::npos) << cis.out;
  EXPECT_NEAR(energy(cis.out), number_after(cis.out, "\n SCF Total Energy = +(\\S+)\n"), 1e-9);
}

// Triplet and closed-shell water off symmetry in 6-31G: the gradient of
// the model densities against the energies of the displaced geometries,
// and against the Hartree-Fock gradient of the same reference.
TEST(ModelCorrelated, GradientAgainstEnergyDifferences) {
  for (int mult : {1, 3}) {
    SCOPED_TRACE(mult);
    expect_gradient_matches_differences(
        input("RN_HF", "6-31G", kWaterDistorted, mult, "hessian derivative=numeric"));
    const ChildResult model = run(input("RN_HF", "6-31G", kWaterDistorted, mult, "gradient"));
    const ChildResult hf = run(input("HF", "6-31G", kWaterDistorted, mult, "gradient"));
    expect_same_energy_and_gradient(hf, model, 1e-9, 1e-8);
  }
}

// The coupling of the converged reference with its lowest CIS state is the
// result, and it vanishes (the occupied-virtual Fock block is zero) at
// every geometry: with the response of the SCF orbitals its nuclear
// gradient vanishes too, as do the central differences of the energy.
TEST(ModelCorrelated, CouplingToTheCisStateVanishesAfterTheScf) {
  const ChildResult r = run(input("RN_01CIS", "6-31G", kWaterDistorted, 1));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(number_after(r.out, "\n E01 = *(\\S+)\n"), 0.0, 1e-8) << r.out;
  EXPECT_NEAR(number_after(r.out, "\neng> E= *(\\S+)\n"), 0.0, 1e-8) << r.out;
  const ChildResult g = run(input("RN_01CIS", "6-31G", kWaterDistorted, 1, "gradient"));
  ASSERT_EQ(g.status, 0) << g.out;
  const std::vector<double> G = section_values(g.out, "eng>", "G=");
  ASSERT_EQ(G.size(), 9u) << g.out;
  for (const double x : G) EXPECT_LT(std::fabs(x), 1e-9) << g.out;
  expect_gradient_matches_differences(
      input("RN_01CIS", "6-31G", kWaterDistorted, 1, "hessian derivative=numeric"));
  // In a field the SCF orbitals make the coupling vanish as well.
  std::string field =
      talvero::test::read_file(input("RN_01CIS", "STO-3G", kWaterDistorted, 1, "gradient"));
  field.replace(field.find("basis=STO-3G"), 12, "basis=STO-3G field=0,0,0.01");
  const ChildResult f = run(write_temp_file(field));
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_NEAR(number_after(f.out, "\neng> E= *(\\S+)\n"), 0.0, 1e-8) << f.out;
  for (const double x : section_values(f.out, "eng>", "G=")) EXPECT_LT(std::fabs(x), 1e-9);
}

// Water off symmetry in 6-31G, all electrons: the energy equals that of the
// distributed CC02 and CC0D words, the energy recomputed from the densities
// is the converged energy, and the nuclear gradient from the densities
// matches central differences of the energy.
TEST(ModelCorrelated, OrbitalOptimisedDoublesGradientAgainstEnergyDifferences) {
  for (const char* word : {"RN_CC02", "RN_CC0D"}) {
    SCOPED_TRACE(word);
    const ChildResult r = run(input(word, "6-31G", kWaterDistorted, 1));
    ASSERT_EQ(r.status, 0) << r.out;
    const double e = energy(r.out);
    // The distributed word of the same model (all electrons correlated, so
    // every orbital is rotated in both).
    const ChildResult d = run(input(word + 3, "6-31G", kWaterDistorted, 1));
    ASSERT_EQ(d.status, 0) << d.out;
    EXPECT_NEAR(energy(d.out), e, 1e-9) << d.out;
    EXPECT_NEAR(number_after(r.out, "\n E\\(D\\)= *(\\S+)\n"), e, 1e-9) << r.out;
    EXPECT_LT(e, number_after(r.out, "\n SCF Total Energy = +(\\S+)\n") - 0.05) << r.out;
    expect_gradient_matches_differences(
        input(word, "6-31G", kWaterDistorted, 1, "hessian derivative=numeric"));
  }
}

// CC0D is coupled-cluster doubles in Brueckner orbitals: water in 6-31G,
// all electrons, against the reference program's BCCD (psi4 1.3.2, C1, PK
// integrals, ints_tolerance 1e-14, Brueckner orbitals converged to a largest
// singles amplitude of 3e-11, run by hand as a black box).
TEST(ModelCorrelated, DoublesInBruecknerOrbitalsAgainstReferenceProgram) {
  const ChildResult r = run(input("RN_CC0D", "6-31G", kWater, 1));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -76.119234739269572, 1e-9) << r.out;
}

TEST(ModelCorrelated, RefusedWordsAndTheIntegralPrint) {
  struct Case {
    const char* theory;
    int mult;
    const char* task;
    const char* message;
  } cases[] = {
      {"RN_MP2", 1, "energy", "needs singly occupied orbitals"},
      {"RN_FOO", 1, "energy", "the model correlated family has no method \"FOO\""},
      {"RN_CC0D", 3, "energy", "it takes no singly occupied orbitals"},
      {"RN_S12", 3, "energy", "it takes no singly occupied orbitals"},
      {"RN_MP2", 3, "gradient", "not available in this version: analytic derivatives of the"
                                " model open-shell MP2"},
      {"RN_01CIS", 3, "energy", "it takes no singly occupied orbitals"},
      {"RN_ATLOC", 3, "energy", "it takes no singly occupied orbitals"},
      {"RN_RLOCAL", 1, "gradient", "is a test word that prints its analysis"},
      {"RN_S12", 1, "gradient", "is a test word that prints its analysis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G", kWater, c.mult, c.task));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos) << r.out;
  }
  // PRINT: the pairs and the distinct integrals, then the end with status 0
  // and no result section.
  const ChildResult r = run(input("RN_PRINT", "STO-3G", kWater, 1));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("   i   j   S                H\n   1   1  1.0000000000"),
            std::string::npos) << r.out;
  // (11|11) of the oxygen 1s function of STO-3G.
  EXPECT_NEAR(number_after(r.out, "\n   1   1   1   1 +(\\S+)\n"), 4.7850, 1e-3) << r.out;
  EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos) << r.out;
}

// The local-orbital test words end with status 0 and no result section:
// ATLOC's local MP2 reaches the MP2 correlation energy of the R_MP2 word
// (its total less the SCF energy) within its stopping threshold; RLOCAL's localised
// orthogonal functions of water STO-3G put a centroid on the oxygen (its
// 1s function) and print one line per function.
TEST(ModelCorrelated, LocalOrbitalTestWords) {
  const ChildResult a = run(input("RN_ATLOC", "STO-3G", kWater, 1));
  ASSERT_EQ(a.status, 0) << a.out;
  EXPECT_EQ(a.out.find("eng>$Energy"), std::string::npos) << a.out;
  const std::size_t last = a.out.rfind("\n E =");
  ASSERT_NE(last, std::string::npos) << a.out;
  const double ec = std::stod(a.out.substr(last + 5, 13));
  const double emp2 = energy(run(input("R_MP2", "STO-3G", kWater, 1)).out);
  const double escf = energy(run(input("HF", "STO-3G", kWater, 1)).out);
  EXPECT_NEAR(ec, emp2 - escf, 4e-8) << a.out;  // stop at <Z, Z> < 1e-8, 8 decimals
  EXPECT_NE(a.out.find("no:\n"), std::string::npos) << a.out;

  const ChildResult r = run(input("RN_RLOCAL", "STO-3G", kWater, 1));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos) << r.out;
  const std::size_t at = r.out.rfind("\n Atomic Coordinates:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream lines(r.out.substr(at + 23));
  std::string line;
  int count = 0;
  double nearest = 1e9;
  while (std::getline(lines, line) && line != " #") {
    std::istringstream f(line);
    int zero = -1;
    double x, y, z;
    f >> zero >> x >> y >> z;
    EXPECT_EQ(zero, 0) << line;
    nearest = std::min(nearest, std::hypot(x - kWater[0].x, y - kWater[0].y, z - kWater[0].z_));
    ++count;
  }
  EXPECT_EQ(count, 7) << r.out;
  EXPECT_LT(nearest, 0.02) << r.out;
}

// The model-integral tests of water STO-3G end with status 0 and no result
// section. Hartree-Fock does not depend on the basis it is solved in, so
// the orthogonalised reference equals the SCF energy; the atomic density's
// Coulomb energies are the same in both bases; the exact models (neglect
// type 'a' and typ 0) reproduce the reference with no first-order
// correction; the other models change the energy.
TEST(ModelCorrelated, ModelIntegralTestsOfWater) {
  const ChildResult r = run(input("RN_S12", "STO-3G", kWater, 1));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos) << r.out;
  const double escf = energy(run(input("HF", "STO-3G", kWater, 1)).out);
  const std::size_t ortho = r.out.find("\n\n S^{-1/2}\n");
  ASSERT_NE(ortho, std::string::npos) << r.out;
  const std::string before = r.out.substr(0, ortho), after = r.out.substr(ortho);
  EXPECT_NEAR(number_after(after, "\nE = *(\\S+)\n"), escf, 1e-8) << r.out;
  const std::string ej = " EJ0 = +(\\S+) +EJK0= *(\\S+)\n";
  EXPECT_NEAR(number_after(before, ej), number_after(after, ej), 1e-8) << r.out;
  const std::regex ejk0(" EJ0 = +\\S+ +EJK0= *(\\S+)\n");
  std::smatch m0, m1;
  ASSERT_TRUE(std::regex_search(before, m0, ejk0));
  ASSERT_TRUE(std::regex_search(after, m1, ejk0));
  EXPECT_NEAR(std::stod(m0[1]), std::stod(m1[1]), 1e-8) << r.out;
  EXPECT_GT(std::stod(m0[1]), 0.0);

  auto section = [&](const std::string& head) {
    const std::size_t at = r.out.find(head);
    EXPECT_NE(at, std::string::npos) << head;
    return at == std::string::npos ? std::string() : r.out.substr(at + head.size());
  };
  const std::string de = "dE= *(\\S+)\n";
  EXPECT_NEAR(number_after(section("\n ---- a ----\n"), de), 0.0, 1e-8) << r.out;
  EXPECT_NE(section("\n ---- a' ----\n").find(" EJ1 =   0.00000000 EJK1=  0.00000000\n"),
            std::string::npos) << r.out;
  const std::string typ0 = section("\n ------------ typ=0 -------------------------\n");
  EXPECT_NE(typ0.find("dV= 0.00000000\n"), std::string::npos) << r.out;
  EXPECT_NEAR(number_after(typ0, de), 0.0, 1e-8) << r.out;
  EXPECT_GT(std::fabs(number_after(section("\n ---- d ----\n"), de)), 1e-6) << r.out;
  EXPECT_EQ(count_of(r.out, "\ne, de:\n"), 6 * 3 + 5 + 2 + 2) << r.out;

  // Its n^4 arrays must fit the work space: cc-pVDZ in 10 MiB stops with a
  // message after the SCF.
  std::ifstream in(input("RN_S12", "cc-pVDZ", kWater, 1));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const ChildResult small =
      run(write_temp_file(std::regex_replace(text, std::regex("memory=64"), "memory=10")));
  EXPECT_EQ(small.status, 1) << small.out;
  EXPECT_NE(small.out.find("the model-integral tests need "), std::string::npos) << small.out;
  EXPECT_NE(small.out.find("raise memory= in $system\n"), std::string::npos) << small.out;
}

}  // namespace model_correlated_test
} // namespace model_correlated_e2e
