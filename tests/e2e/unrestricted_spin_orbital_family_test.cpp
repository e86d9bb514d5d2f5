// End-to-end words of the unrestricted spin-orbital family ("U_" and a
// method word) on one process, all electrons correlated: the MP2 energies
// of UHF references (hydroxyl radical, triplet methylene) and the spin
// components of closed-shell water against the reference tables (an
// established program, psi4 1.3.2, run as a black box: rows oh-ccpvdz-ump2,
// ch2triplet-ccpvdz-ump2 and water-ccpvdz-mp2 of values.tsv); the CIS
// energies of water against the singlet CIS energies of water-ccpvdz-cis-detci
// (values2.tsv); the spin-flip singles of a closed shell against the
// triplets among its spin-conserving singles; and the refusals.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace unrestricted_spin_orbital_family_e2e {
namespace unrestricted_spin_orbital_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydroxylRadical = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}};
// geometries/ch2_triplet.xyz of the reference tables.
const Geometry kTripletMethylene = {
    {6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};

std::string input(const std::string& theory, const std::string& basis,
                  const Geometry& g = kWater, int mult = 1, const std::string& scf = "core=0",
                  const std::string& control = "", const std::string& integral = "",
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=128 disk=-128 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " " << control << " $end\n"
    << "$scf convergence=1e-10 " << scf << " $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

// The values printed in one column after the n-th " E(CIS):" heading.
std::vector<double> cis_column(const std::string& out, int n) {
  std::size_t at = 0;
  for (int k = 0; k <= n; ++k) {
    at = out.find(" E(CIS):\n", at == 0 ? 0 : at + 1);
    if (at == std::string::npos) return {};
  }
  std::istringstream s(out.substr(at + 9));
  std::vector<double> e;
  std::string line;
  while (std::getline(s, line)) {
    std::istringstream l(line);
    double x;
    std::string rest;
    if (!(l >> x) || (l >> rest)) break;
    e.push_back(x);
  }
  return e;
}

bool contains(const std::vector<double>& values, double x, double tol) {
  for (double v : values)
    if (std::fabs(v - x) <= tol) return true;
  return false;
}

TEST(UnrestrictedSpinOrbitalFamily, Mp2AgainstReferenceProgram) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* scf;
    const char* sizes;
    double total, correlation, same_spin;
  } cases[] = {
      {"OH doublet", &kHydroxylRadical, 2, "core=0 restrict=0", "\n No= 5, 4, Nv=14,15\n",
       -75.54484508261983, -0.15099904915558682, -0.03680966678472102},
      {"CH2 triplet", &kTripletMethylene, 3, "core=0 restrict=0", "\n No= 5, 3, Nv=19,21\n",
       -39.02146390697601, -0.0947490255165917, std::nan("")},
      // The oxygen 1s frozen (the default core). The same-spin parts of OH:
      // psi4 1.3.2 UMP2 (OCC), with freeze_core for the frozen-core case, as
      // in the OH cases of mp2_energy_test.
      {"OH doublet, frozen core", &kHydroxylRadical, 2, "restrict=0", "\n No= 4, 3, Nv=14,15\n",
       -75.54282196423951, -0.14897593077526494, -0.03615903448584255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(input("U_MP2_DIAG", "cc-pVDZ", *c.g, c.mult, c.scf));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.sizes), std::string::npos) << r.out;
    const double e2 = number_after(r.out, "\n E2= *(\\S+)\n");
    EXPECT_NEAR(e2, c.correlation, 1e-8);
    // The family returns to the evaluation, which stores its energy.
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
    EXPECT_NEAR(energy(r.out) - scf_energy(r.out), c.correlation, 1e-8);
    const double sum = number_after(r.out, "\n Eaa=(\\S+)\n") +
                       number_after(r.out, "\n Ebb=(\\S+)\n") +
                       number_after(r.out, "\n Eab=(\\S+)\n");
    EXPECT_NEAR(sum, e2, 6e-9); // the E2 line has eight decimals
    if (!std::isnan(c.same_spin)) {
      EXPECT_NEAR(number_after(r.out, "\n Eaa=(\\S+)\n") + number_after(r.out, "\n Ebb=(\\S+)\n"),
                  c.same_spin, 1e-8);
    }
  }

  // Closed-shell water: the same-spin and opposite-spin parts, and the pair
  // analysis over the 5 x 19 occupied-virtual pairs.
  const ChildResult w = run(input("U_MP2_DIAG", "cc-pVDZ"));
  ASSERT_EQ(w.status, 0) << w.out;
  const double eaa = number_after(w.out, "\n Eaa=(\\S+)\n");
  const double ebb = number_after(w.out, "\n Ebb=(\\S+)\n");
  EXPECT_EQ(eaa, ebb);
  EXPECT_NEAR(eaa + ebb, -0.05152755446835971, 1e-8);
  EXPECT_NEAR(number_after(w.out, "\n Eab=(\\S+)\n"), -0.1524760093975823, 1e-8);
  EXPECT_NEAR(energy(w.out), -76.23077561723811, 1e-8);
  const std::size_t t = w.out.find("\nt:\n");
  ASSERT_NE(t, std::string::npos) << w.out;
  std::istringstream column(w.out.substr(t + 4));
  std::vector<double> ev(95);
  for (double& x : ev) column >> x;
  for (std::size_t k = 1; k < ev.size(); ++k) EXPECT_GE(std::fabs(ev[k - 1]), std::fabs(ev[k]));
  EXPECT_NE(w.out.find("\nX:\n"), std::string::npos);
}

TEST(UnrestrictedSpinOrbitalFamily, CisEnergiesContainTheReferenceSinglets) {
  const ChildResult r = run(input("U_MP2_DIAG", "cc-pVDZ", kWater, 1, "core=0", "state=0,10"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> e = cis_column(r.out, 0);
  ASSERT_EQ(e.size(), 10u) << r.out;
  // water-ccpvdz-cis-detci, singlet excitation energies 1-5.
  for (double singlet : {0.33870987819503284, 0.4039515501291362, 0.4348195093758136,
                         0.5005761886757085, 0.553826345550462})
    EXPECT_TRUE(contains(e, singlet, 1e-8)) << singlet << "\n" << r.out;
}

// For a closed shell with restricted orbitals, every spin-flip single state
// (M_S = -1) is a triplet whose M_S = 0 component is among the spin-conserving
// singles with the same energy; the selected state's energy is stored. A
// one-electron doublet flips into its own M_S = -1/2 partner.
TEST(UnrestrictedSpinOrbitalFamily, SpinFlipSinglesAreTheTripletsOfAClosedShell) {
  const ChildResult r = run(input("U_CISM", "cc-pVDZ", kWater, 1, "core=0", "state=1,8"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> conserving = cis_column(r.out, 0), flip = cis_column(r.out, 1);
  ASSERT_EQ(conserving.size(), 8u) << r.out;
  ASSERT_EQ(flip.size(), 8u) << r.out;
  for (int k = 0; k < 4; ++k) EXPECT_TRUE(contains(conserving, flip[k], 2e-8)) << flip[k];
  // The singlets among the spin-conserving ones are no spin-flip states.
  EXPECT_FALSE(contains(flip, 0.33870987819503284, 1e-6));
  EXPECT_NEAR(energy(r.out) - scf_energy(r.out), flip[1], 1e-8);

  // One electron: flipping its spin gives the M_S = -1/2 partner of the
  // reference, of the same energy, and there is no pair to correlate.
  const Geometry hydrogen = {{1, 0.0, 0.0, 0.0}};
  const ChildResult h = run(input("U_CISM", "6-31G", hydrogen, 2, "core=0 restrict=0"));
  ASSERT_EQ(h.status, 0) << h.out;
  EXPECT_NE(h.out.find("\n No= 1, 0, Nv= 1, 2\n"), std::string::npos) << h.out;
  EXPECT_EQ(number_after(h.out, "\n E2= *(\\S+)\n"), 0.0);
  const std::vector<double> one = cis_column(h.out, 1);
  ASSERT_EQ(one.size(), 1u) << h.out;
  EXPECT_NEAR(one[0], 0.0, 1e-10);
  EXPECT_NEAR(energy(h.out), scf_energy(h.out), 1e-10);
}

// The closing lines of U_CCSD: "S12T12=" twice, then "E12T12=" twice, the
// singles and the doubles route of each pair equal to the printed digits
// (both zero over Hartree-Fock orbitals, whose vo Fock blocks vanish).
void expect_closing_checks_agree(const std::string& out, bool nonzero = false) {
  const std::regex line("\n(S12T12|E12T12)=( *\\S+)");
  std::vector<std::string> labels;
  std::vector<double> values;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    labels.push_back((*it)[1]);
    values.push_back(std::stod((*it)[2]));
  }
  ASSERT_EQ(labels.size(), 4u) << out;
  EXPECT_EQ(labels[0], "S12T12");
  EXPECT_EQ(labels[1], "S12T12");
  EXPECT_EQ(labels[2], "E12T12");
  EXPECT_EQ(labels[3], "E12T12");
  EXPECT_NEAR(values[0], values[1], 1.5e-12);
  EXPECT_NEAR(values[2], values[3], 1.5e-12);
  if (nonzero) {
    EXPECT_GT(std::fabs(values[0]), 1e-6);
    EXPECT_GT(std::fabs(values[2]), 1e-6);
  }
}

// Closed-shell water, STO-3G, all electrons: CCSD and CCD correlation
// energies of psi4 1.3.2 (rows water-sto3g-ccsd, water-sto3g-ccd of
// values2.tsv).
TEST(UnrestrictedSpinOrbitalFamily, CoupledClusterOfWaterAgainstReferenceProgram) {
  const ChildResult r[] = {run(input("U_CCSD", "STO-3G")), run(input("U_CCD", "STO-3G"))};
  const double want[] = {-0.04943856309000266, -0.04919063192137685};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "CCSD" : "CCD");
    ASSERT_EQ(r[k].status, 0) << r[k].out;
    EXPECT_NEAR(energy(r[k].out) - scf_energy(r[k].out), want[k], 1e-8);
  }
  EXPECT_NE(r[0].out.find("\n CCSD:\n E1="), std::string::npos) << r[0].out;
  EXPECT_NE(r[1].out.find("\n CCD:\n E2="), std::string::npos) << r[1].out;
  expect_closing_checks_agree(r[0].out);
}

// Excited states on the CCSD ground state of water (STO-3G): the ground
// state of the state iteration is the CCSD energy of psi4 1.3.2 (the U_CCSD
// case above), and the selected state's energy is the one of its " St." line.
TEST(UnrestrictedSpinOrbitalFamily, CcsdsdStatesOnTheCcsdGroundStateOfWater) {
  const ChildResult r = run(input("U_CCSDSD", "STO-3G", kWater, 1, "core=0", "state=2,3"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t banner = r.out.find("\n CCSDSD:\n E2=");
  ASSERT_NE(banner, std::string::npos) << r.out;
  // The last ground-state line before the CIS start vectors.
  const std::string ground = r.out.substr(banner, r.out.find("\n E1:\n", banner) - banner);
  const std::size_t last = ground.rfind("\n E =");
  ASSERT_NE(last, std::string::npos) << r.out;
  const double e0 = std::stod(ground.substr(last + 5));
  EXPECT_NEAR(e0, -0.04943856309000266, 1e-8);
  const double e1 = number_after(r.out, "\n St.  1: E=\\s*(\\S+),");
  const double e2 = number_after(r.out, "\n St.  2: E=\\s*(\\S+),");
  const double w2 = number_after(r.out, "\n St.  2: E=\\s*\\S+,E-E0=\\s*(\\S+),");
  EXPECT_LE(e1, e2 + 1e-8);
  EXPECT_NEAR(w2, e2 - e0, 2e-8);
  EXPECT_NEAR(energy(r.out) - scf_energy(r.out), e2, 1e-8);
}

// Ionised states on the CCSD amplitudes of closed-shell water (STO-3G):
// the run's energy is the CCSD energy of psi4 1.3.2 (the U_CCSD case
// above), and with restricted orbitals each state with an alpha hole has a
// beta-hole partner of the same energy.
TEST(UnrestrictedSpinOrbitalFamily, IonisedStatesOnTheCcsdAmplitudesOfWater) {
  const ChildResult r = run(input("U_CCSDSDI", "STO-3G", kWater, 1, "core=0", "state=0,5"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out) - scf_energy(r.out), -0.04943856309000266, 1e-8);
  const std::size_t at = r.out.find("\n CCSDSD(I):\n E1:\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_LT(r.out.find("\n CCSD:\n E1="), at) << r.out;
  // CCSD runs first as for its own word, closing lines included.
  EXPECT_LT(r.out.find("\nE12T12="), at) << r.out;
  expect_closing_checks_agree(r.out);
  double e[4];
  for (int k = 0; k < 4; ++k)
    e[k] = number_after(r.out, "\n St.  " + std::to_string(k + 1) + ": E=\\s*(\\S+),");
  EXPECT_NEAR(e[0], e[1], 2e-8);
  EXPECT_NEAR(e[2], e[3], 2e-8);
  EXPECT_GT(e[0], 0.0);
  EXPECT_LT(e[1], e[2]);
}

// Closed-shell water, all electrons: the fourth-order energies of psi4 1.3.2
// (rows water-631g-mp4 and water-sto3g-mp4 of values2.tsv): the MP4(SDTQ)
// correlation energy, the triples part of E(4) as the sum of the four spin
// components, and E(4) alone.
TEST(UnrestrictedSpinOrbitalFamily, Mp4AgainstReferenceProgram) {
  const ChildResult r = run(input("U_MP4", "6-31G"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out) - scf_energy(r.out), -0.13564474255385145, 1e-8);
  const double aaa = number_after(r.out, "\nEaaa=(\\S+)\n");
  const double bbb = number_after(r.out, "\nEbbb=(\\S+)\n");
  const double aab = number_after(r.out, "\nEaab=(\\S+)\n");
  const double abb = number_after(r.out, "\nEabb=(\\S+)\n");
  EXPECT_NEAR(aaa + bbb + aab + abb, -0.001004598304547244, 1e-10);
  EXPECT_EQ(aaa, bbb); // a closed shell
  EXPECT_EQ(aab, abb);
  const double orders = number_after(r.out, "\n E\\(2\\) = *(\\S+)\n") +
                        number_after(r.out, "\n E\\(3\\) = *(\\S+)\n") +
                        number_after(r.out, "\n E\\(4\\) = *(\\S+)\n");
  EXPECT_NEAR(orders, -0.13564474255385145, 2e-10);
  EXPECT_EQ(number_after(r.out, "\n E\\(2\\)2= *(\\S+)\n"),
            number_after(r.out, "\n E\\(2\\) = *(\\S+)\n")); // no singles
  const ChildResult m = run(input("U_MP4", "STO-3G"));
  ASSERT_EQ(m.status, 0) << m.out;
  EXPECT_NEAR(number_after(m.out, "\n E\\(4\\) = *(\\S+)\n"), -0.0029124853757309666, 1e-10);
  EXPECT_NEAR(energy(m.out) - scf_energy(m.out), -0.04806480125458279, 1e-8);
}

// Triplet methylene over restricted open-shell orbitals: the vo Fock blocks
// do not vanish, so the first-order singles and both closing checks are
// nonzero, and the two routes of each still agree.
TEST(UnrestrictedSpinOrbitalFamily, CcsdClosingChecksOfARestrictedOpenShell) {
  const ChildResult r =
      run(input("U_CCSD", "6-31G", kTripletMethylene, 3, "core=0 restrict=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_GT(std::fabs(number_after(r.out, "\n CCSD:\n E1= *(\\S+),")), 1e-4) << r.out;
  expect_closing_checks_agree(r.out, true);
}

// The hydroxyl radical over its UHF orbitals: the family's CCSD, CCD and CID
// equal those of the spin-blocked coupled-cluster family run on the same
// reference.
TEST(UnrestrictedSpinOrbitalFamily, OpenShellMethodsAreTheSpinBlockedFamilys) {
  const char* words[] = {"CCSD", "CCD", "CID"};
  std::vector<ChildResult> r;
  for (const char* w : words) {
    r.push_back(run(input(std::string("U_") + w, "6-31G", kHydroxylRadical, 2, "core=0 restrict=0")));
    r.push_back(run(input(w, "6-31G", kHydroxylRadical, 2, "core=0 restrict=0")));
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(words[k]);
    ASSERT_EQ(r[2 * k].status, 0) << r[2 * k].out;
    ASSERT_EQ(r[2 * k + 1].status, 0) << r[2 * k + 1].out;
    EXPECT_NEAR(energy(r[2 * k].out), energy(r[2 * k + 1].out), 1e-9);
  }
  expect_closing_checks_agree(r[0].out);
}

// Two electrons (H2): there are no same-spin pairs, so the same-spin CCD
// leaves the second-order energy, and the opposite-spin CCD and CI are the
// full CCD and CID.
TEST(UnrestrictedSpinOrbitalFamily, OnePairMethodsOfTwoElectrons) {
  const Geometry h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7414}};
  const char* words[] = {"U_CCDAA", "U_CCDAB", "U_CCD", "U_CIDAB", "U_CID"};
  std::vector<ChildResult> r;
  for (const char* w : words) r.push_back(run(input(w, "6-31G", h2)));
  for (const ChildResult& x : r) ASSERT_EQ(x.status, 0) << x.out;
  const double e2 = number_after(r[0].out, "\n E2= *(\\S+)\n");
  EXPECT_NEAR(energy(r[0].out) - scf_energy(r[0].out), e2, 1e-8);
  EXPECT_NEAR(number_after(r[0].out, "\n E2ab\\+Ess= *(\\S+)\n"), e2, 1e-8);
  EXPECT_NEAR(energy(r[1].out), energy(r[2].out), 1e-9);
  EXPECT_NEAR(energy(r[3].out), energy(r[4].out), 1e-9);
}

// The values of the row that follows the line that ends with `heading`
// (the last such line).
std::vector<double> row_after(const std::string& out, const std::string& heading) {
  const std::size_t at = out.rfind(heading + "\n");
  if (at == std::string::npos) return {};
  std::istringstream l(out.substr(at + heading.size() + 1, out.find('\n', at + heading.size() + 1) -
                                                              (at + heading.size() + 1)));
  std::vector<double> e;
  for (double x; l >> x;) e.push_back(x);
  return e;
}

// U_CIS2 of H2 in a minimal basis: the zeroth-order energies are 0 and the
// CIS energies; the singles are ungerade and the doubles gerade, so the
// effective Hamiltonian keeps the reference apart and one of its energies is
// the MP2 energy that the run prints. U_CIS2DT: the CIS energies of its row
// are its E1 values, one line per state, and a state count outside 2 to 1 +
// the singles stops naming the key.
TEST(UnrestrictedSpinOrbitalFamily, SecondOrderCorrectedSinglesSpectra) {
  const Geometry h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}};
  const ChildResult c = run(input("U_CIS2", "STO-3G", h2, 1, "core=0", "state=0,2"));
  ASSERT_EQ(c.status, 0) << c.out;
  EXPECT_NE(c.out.find("\n CCSDSD: CIS2\n"), std::string::npos) << c.out;
  const std::vector<double> e0 = row_after(c.out, "E0:"), e = row_after(c.out, "...E:");
  const std::vector<double> cis = cis_column(c.out, 0);
  ASSERT_EQ(e0.size(), 3u) << c.out;
  ASSERT_EQ(e.size(), 3u) << c.out;
  ASSERT_EQ(cis.size(), 2u) << c.out;
  EXPECT_NEAR(e0[0], 0.0, 1e-8);
  EXPECT_NEAR(e0[1], cis[0], 1e-8);
  EXPECT_NEAR(e0[2], cis[1], 1e-8);
  const double e2 = number_after(c.out, "\n E2= *(\\S+)\n");
  EXPECT_LT(e2, -1e-3);
  EXPECT_TRUE(contains(e, e2, 1e-8)) << c.out;

  const ChildResult d = run(input("U_CIS2DT", "STO-3G", kWater, 1, "core=0", "state=0,4"));
  ASSERT_EQ(d.status, 0) << d.out;
  const std::vector<double> w = row_after(d.out, " E:"), wc = cis_column(d.out, 0);
  ASSERT_EQ(w.size(), 3u) << d.out;
  ASSERT_GE(wc.size(), 3u) << d.out;
  std::istringstream lines(d.out.substr(d.out.find("\n CIS(DT):\n")));
  std::vector<double> e1;
  for (std::string line; std::getline(lines, line);) {
    double x, y;
    if (std::sscanf(line.c_str(), " E1=%lf, E2=%lf", &x, &y) == 2) {
      e1.push_back(x);
      EXPECT_TRUE(std::isfinite(y));
    }
  }
  ASSERT_EQ(e1.size(), 3u) << d.out;
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(w[k], wc[k], 1e-8);
    EXPECT_NEAR(e1[k], wc[k], 1e-7);
  }
  // Water in STO-3G has 20 singles: 21 states treat them all, 1 and 22 stop
  // before the run.
  const ChildResult all = run(input("U_CIS2DT", "STO-3G", kWater, 1, "core=0", "state=0,21"));
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_EQ(row_after(all.out, " E:").size(), 20u) << all.out;
  for (const int n : {1, 22}) {
    const ChildResult r = run(input("U_CIS2DT", "STO-3G", kWater, 1, "core=0",
                                    "state=0," + std::to_string(n)));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n U_CIS2DT: `$control state=` asks for " + std::to_string(n) +
                         " states"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("CIS(DT):"), std::string::npos) << r.out;
  }
}

// The " St." line of state k: its energy and weights T0 (null for ionised
// states), T1, T2.
std::vector<double> state_line(const std::string& out, int k, bool reference = true) {
  char head[32];
  std::snprintf(head, sizeof head, "\n St. %2d: E=", k);
  const std::size_t at = out.find(head);
  if (at == std::string::npos) return {};
  const std::regex line(reference ? R"(E=\s*(\S+), T0=(\S+), T1=(\S+), T2=(\S+)\n)"
                                  : R"(E=\s*(\S+), T1=(\S+), T2=(\S+)\n)");
  std::smatch m;
  const std::string rest = out.substr(at + 9);
  if (!std::regex_search(rest, m, line)) return {};
  std::vector<double> v;
  for (std::size_t g = 1; g < m.size(); ++g) v.push_back(std::stod(m[g].str()));
  return v;
}

// Closed-shell water, all electrons: the CISD correlation energies of psi4
// 1.3.2 (rows water-sto3g-cisd and water-631gs-sph-cisd of values2.tsv,
// water-631g-cisd of values.tsv). With three states the ground state stays,
// the energy of the selected one is stored and each state is normalised.
TEST(UnrestrictedSpinOrbitalFamily, CisdOfWaterAgainstReferenceProgram) {
  struct Case {
    const char* basis;
    double correlation;
  } cases[] = {{"STO-3G", -0.048850031221093104},
               {"6-31G*", -0.18761010359281727},
               {"6-31G", -0.13011202566809743}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.basis);
    const ChildResult r = run(input("U_CISD", c.basis));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n CISD:\n E:\n E:\n"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out) - scf_energy(r.out), c.correlation, 1e-8);
  }
  const ChildResult r = run(input("U_CISD", "STO-3G", kWater, 1, "core=0", "state=1,3"));
  ASSERT_EQ(r.status, 0) << r.out;
  for (int k = 0; k < 3; ++k) {
    const std::vector<double> st = state_line(r.out, k);
    ASSERT_EQ(st.size(), 4u) << r.out;
    EXPECT_NEAR(st[1] * st[1] + st[2] * st[2] + st[3] * st[3], 1.0, 3e-8) << k;
    if (k == 0) {
      EXPECT_NEAR(st[0], cases[0].correlation, 1e-8);
    }
    if (k == 1) {
      EXPECT_NEAR(energy(r.out) - scf_energy(r.out), st[0], 1e-8);
    }
  }
  EXPECT_NE(r.out.find("\n St.  0: E=-0.04885003, T0="), std::string::npos) << r.out;
}

// Two electrons (H2, 6-31G): the one-hole and two-hole-one-particle states
// span every determinant of the cation, so both ionisation energies (alpha
// and beta hole) equal the energy of the one-electron H2+ in the same basis,
// from its own SCF, minus the reference energy.
TEST(UnrestrictedSpinOrbitalFamily, IonisedStatesOfTwoElectronsAreTheCation) {
  auto in = [](const std::string& theory, int mult, int charge, const std::string& control) {
    return write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=" +
                           theory + " basis=6-31G " + control +
                           " $end\n$scf convergence=1e-10 core=0 restrict=0 $end\n$integral"
                           " cutij=1e-14 $end\n$molecule units=b mult=" +
                           std::to_string(mult) + " charge=" + std::to_string(charge) +
                           "\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
  };
  const ChildResult ip = run(in("U_CISDI", 1, 0, "state=1,2"));
  ASSERT_EQ(ip.status, 0) << ip.out;
  const ChildResult cation = run(in("HF", 2, 1, ""));
  ASSERT_EQ(cation.status, 0) << cation.out;
  const double exact = energy(cation.out) - scf_energy(ip.out);
  EXPECT_NEAR(energy(ip.out) - scf_energy(ip.out), exact, 1e-8);
  EXPECT_NE(ip.out.find("\n CISD(I):\n E:\n"), std::string::npos) << ip.out;
  for (int k = 0; k < 2; ++k) {
    const std::vector<double> st = state_line(ip.out, k, false);
    ASSERT_EQ(st.size(), 3u) << ip.out;
    EXPECT_NEAR(st[0], exact, 1e-8) << k;
    EXPECT_NEAR(st[1] * st[1] + st[2] * st[2], 1.0, 3e-8) << k;
  }
}

// Two electrons (H2): CISD is the full CI of the determinant CI engine; in
// STO-3G it may ask for every state of its space (the reference and both
// singles), one more than there are singles.
TEST(UnrestrictedSpinOrbitalFamily, CisdOfTwoElectronsIsTheFullCi) {
  const Geometry h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7408481486}};
  const ChildResult cisd = run(input("U_CISD", "6-31G", h2));
  const ChildResult fci = run(input("CI(2)", "6-31G", h2));
  ASSERT_EQ(cisd.status, 0) << cisd.out;
  ASSERT_EQ(fci.status, 0) << fci.out;
  EXPECT_NEAR(energy(cisd.out), energy(fci.out), 1e-9);
  const ChildResult all = run(input("U_CISD", "STO-3G", h2, 1, "core=0", "state=2,3"));
  ASSERT_EQ(all.status, 0) << all.out;
  const ChildResult fci_min = run(input("CI(2)", "STO-3G", h2));
  ASSERT_EQ(fci_min.status, 0) << fci_min.out;
  const std::vector<double> ground = state_line(all.out, 0), top = state_line(all.out, 2);
  ASSERT_EQ(ground.size(), 4u) << all.out;
  ASSERT_EQ(top.size(), 4u) << all.out;
  EXPECT_NEAR(ground[0], energy(fci_min.out) - scf_energy(all.out), 1e-8);
  EXPECT_NEAR(energy(all.out) - scf_energy(all.out), top[0], 1e-8);
}

TEST(UnrestrictedSpinOrbitalFamily, RefusalsStopWithAMessage) {
  struct Case {
    const char* name;
    std::string in, message;
  } cases[] = {
      {"unknown word", input("U_FOO", "STO-3G"),
       "\n theory U_FOO: the unrestricted spin-orbital family has no method \"FOO\"; its"
       " methods are CISM "},
      {"gradient", input("U_CISM", "STO-3G", kWater, 1, "core=0", "", "", "gradient"),
       "\n not available in this version: analytic derivatives of the unrestricted"
       " spin-orbital family for U_CISM: the family computes energies (task=energy);"
       " optimisations, paths and Hessians by differences need gradients"},
      {"optimisation", input("U_MP2_DIAG", "STO-3G", kWater, 1, "core=0", "", "", "optimize"),
       "\n not available in this version: analytic derivatives of the unrestricted"
       " spin-orbital family for U_MP2_DIAG: the family computes energies (task=energy);"
       " optimisations, paths and Hessians by differences need gradients"},
      {"more states than singles", input("U_MP2_DIAG", "STO-3G", kWater, 1, "core=0", "state=0,21"),
       "\n CIS energies of the U_ reference: 21 states asked for, but there are only 20"
       " single excitations"},
      {"integral-direct", input("U_MP2_DIAG", "STO-3G", kWater, 1, "core=0", "", "direct=1"),
       "\n theory U_MP2_DIAG needs the stored two-electron integrals; use direct=0\n"},
      {"restricted open shell", input("U_MP2_DIAG", "STO-3G", kHydroxylRadical, 2, "core=0 restrict=1"),
       "\n theory U_MP2_DIAG: the perturbation energies of the U_ family take the diagonal"
       " Fock elements only"},
      {"restricted open shell, MP4", input("U_MP4", "STO-3G", kHydroxylRadical, 2, "core=0 restrict=1"),
       "\n theory U_MP4: the perturbation energies of the U_ family take the diagonal"
       " Fock elements only"},
      {"selected state beyond the states", input("U_CCSDSD", "STO-3G", kWater, 1, "core=0", "state=3,3"),
       "\n U_CCSDSD: state 3 selected, but the states are 0 (the ground state) to 2"},
      {"more ionised states than holes", input("U_CCSDSDI", "STO-3G", kWater, 1, "core=0", "state=0,12"),
       "\n U_CCSDSDI: 11 ionised states asked for, but there are only 10 occupied spin orbitals"},
      {"more CISD states than its space starts",
       input("U_CISD", "STO-3G", kWater, 1, "core=0", "state=0,22"),
       "\n U_CISD: 22 states asked for, but the reference and its 20 single excitations start"
       " at most 21; change the `state` key of $control"},
      {"more ionised states than holes",
       input("U_CISDI", "STO-3G", kWater, 1, "core=0", "state=0,11"),
       "\n U_CISDI: 11 ionised states asked for, but there are only 10 occupied spin orbitals"},
      {"selected state outside the states", input("U_CISD", "STO-3G", kWater, 1, "core=0", "state=3,3"),
       "\n U_CISD: selected state 3 is not among the 3 states"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(c.in);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// CISDT of closed-shell water, all electrons and orbitals active, against
// psi4 1.3.2 (detci, row water-sto3g-cisdt of values2.tsv): the ground state
// alone and as the lowest of three states, the state selected by state=IE,NE
// being the result; the printed weights of every state add up to one (to
// the eight printed decimals); a selected state beyond the computed ones is
// refused.
TEST(UnrestrictedSpinOrbitalFamily, TriplesCiOfWaterAgainstReferenceProgram) {
  const double want = -0.04894033909522477, total = -75.01196347762246;
  const ChildResult one = run(input("U_CISDT", "STO-3G"));
  const ChildResult three = run(input("U_CISDT", "STO-3G", kWater, 1, "core=0", "state=1,3"));
  const ChildResult bad = run(input("U_CISDT", "STO-3G", kWater, 1, "core=0", "state=3,2"));
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  EXPECT_NEAR(energy(one.out) - scf_energy(one.out), want, 1e-8);
  EXPECT_NEAR(energy(one.out), total, 1e-8);
  EXPECT_NE(one.out.find("\n CISDT: NT1=20,NT2=300,NT3=4000\n"), std::string::npos) << one.out;
  // The " St." lines: E and the four weights of each state.
  auto states = [](const std::string& out) {
    const std::regex line(" St\\. +(\\d+): E= *(\\S+), T0= *(\\S+), T1= *(\\S+), T2= *(\\S+),"
                           " T3= *(\\S+)\n");
    std::vector<std::vector<double>> st;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
      std::vector<double> v;
      for (int k = 2; k <= 6; ++k) v.push_back(std::stod((*it)[k]));
      st.push_back(v);
    }
    return st;
  };
  const auto s1 = states(one.out), s3 = states(three.out);
  ASSERT_EQ(s1.size(), 1u) << one.out;
  ASSERT_EQ(s3.size(), 3u) << three.out;
  EXPECT_NEAR(s1[0][0], want, 6e-9);
  EXPECT_NEAR(s3[0][0], want, 6e-9);
  EXPECT_GT(s3[1][0], s3[0][0]);
  EXPECT_NEAR(energy(three.out) - scf_energy(three.out), s3[1][0], 6e-9);
  for (const auto& v : s3) {
    const double norm = v[1] * v[1] + v[2] * v[2] + v[3] * v[3] + v[4] * v[4];
    EXPECT_NEAR(norm, 1.0, 4e-8);
  }
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("*** error in '$control': state(1) = 3 and state(2) = 2: the selected state"
                         " lies beyond the 2 states asked for"),
            std::string::npos)
      << bad.out;
  EXPECT_EQ(bad.out.find("eng>"), std::string::npos) << bad.out;
}

}  // namespace unrestricted_spin_orbital_family_test
} // namespace unrestricted_spin_orbital_family_e2e
