// End-to-end words of the in-core family ("R_" and a method word) on one
// process, all electrons correlated: total energies against the reference
// tables (an established program, psi4 1.3.2, run as a black box; rows
// water-sto3g-mp2, -mp3, -mp4, -cisd, -ccd, -ccsd of values.tsv/values2.tsv,
// water-631g-mp4, water-631g-mp4sdq, water-631gs-sph-qcisd and the singlet
// rows of water-ccpvdz-cis-detci), the exact limits of a two-electron
// system against the determinant CI and the one-electron cation, loop
// against matrix-product kernels, and the stops for what the family does
// not take.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace incore_correlation_e2e {
namespace incore_correlation_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kH2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7414}};

// The input of one energy run with the given "$molecule" group.
std::string input_with(const std::string& theory, const std::string& basis,
                       const std::string& molecule, const std::string& extra = "",
                       const std::string& scf = "", int disk_mib = 64) {
  std::ostringstream s;
  s << "$system memory=64 disk=-" << disk_mib << " $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " " << extra
    << " $end\n"
    << "$scf convergence=1e-10 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule;
  return write_temp_file(s.str());
}

std::string input(const std::string& theory, const std::string& basis,
                  const Geometry& g = kWater, int mult = 1, const std::string& extra = "",
                  const std::string& scf = "", int disk_mib = 64) {
  return input_with(theory, basis, molecule_group(g, mult), extra, scf, disk_mib);
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

// The number of the first group of the first (last) match of the pattern.
double matched_number(const std::string& out, const std::string& pattern, bool last) {
  const std::regex re(pattern);
  double x = 0.0;
  bool found = false;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) {
    if (found && !last) break;
    x = std::stod((*it)[1].str());
    found = true;
  }
  EXPECT_TRUE(found) << pattern << " not printed";
  return x;
}

// The value printed after the label on its first line, e.g. " E(4)3=" (the
// run's own lines come before those of a check stage).
double printed(const std::string& out, const std::string& label) {
  return matched_number(out, std::regex_replace(label, std::regex(R"([()])"), R"(\$&)") +
                                 " *(-?[0-9.]+)",
                        false);
}

TEST(IncoreEnergy, TotalEnergiesAgainstReferenceProgram) {
  const Geometry methane = {{6, 0.0, 0.0, 0.0},
                            {1, 0.62757974, 0.62757974, 0.62757974},
                            {1, -0.62757974, -0.62757974, 0.62757974},
                            {1, -0.62757974, 0.62757974, -0.62757974},
                            {1, 0.62757974, -0.62757974, -0.62757974}};
  struct Case {
    const char* theory;
    const char* basis;
    double total;
    const Geometry* molecule = &kWater;
  } cases[] = {
      {"R_MP2", "STO-3G", -74.9985687902129},       // water-sto3g-mp2
      {"R_MP2_DIAG", "STO-3G", -74.9985687902129},  // the same amplitudes
      {"R_MP3", "STO-3G", -75.00817545440607},      // water-sto3g-mp3
      {"R_CISD", "STO-3G", -75.01187316974816},     // water-sto3g-cisd
      {"R_CCD", "STO-3G", -75.01221377044861},      // water-sto3g-ccd
      {"R_CCD_MM", "STO-3G", -75.01221377044861},   // loop against matrix kernels
      {"R_CCSD", "STO-3G", -75.01246170161727},     // water-sto3g-ccsd
      {"R_MP4SDQ", "6-31G", -76.11861461696469},    // water-631g-mp4sdq
      {"R_MP4", "STO-3G", -75.01108793978182},      // water-sto3g-mp4
      {"R_MP4", "6-31G", -76.11961921526924},       // water-631g-mp4
      {"R_QCISD", "6-31G*", -76.20446925079283},    // water-631gs-sph-qcisd
      {"R_MP2", "cc-pVDZ", -76.23077561723811},     // water-ccpvdz-mp2
      {"R_MP2", "cc-pVDZ", -40.36267838685592, &methane}, // methane-ccpvdz-mp2
      {"R_MP3", "6-31G", -76.11440087373845},       // water-631g-mp3
      {"R_MP3", "6-31G*", -76.20132111796335},      // water-631gs-sph-mp3
      {"R_MP3", "cc-pVDZ", -76.23756502890937},     // water-ccpvdz-mp3
      {"R_MP4SDQ", "6-31G*", -76.20394811788327},   // water-631gs-sph-mp4sdq
      {"R_MP4SDQ", "cc-pVDZ", -76.23979479444245},  // water-ccpvdz-mp4sdq
      {"R_CISD", "6-31G", -76.11408649838343},      // water-631g-cisd
      {"R_CISD", "6-31G*", -76.19671813595237},     // water-631gs-sph-cisd
      {"R_CCD", "6-31G*", -76.20376173226897},      // water-631gs-sph-ccd
      {"R_CCSD", "6-31G*", -76.20434309218666},     // water-631gs-sph-ccsd
      {"R_CCSD", "cc-pVDZ", -76.2400994802673},     // water-ccpvdz-ccsd
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult r = run(input(c.theory, c.basis, *c.molecule, 1, "", "", 128));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8) << r.out;
    if (std::string(c.theory) == "R_MP4") {
      // The fourth-order energy alone (row water-sto3g-mp4), the triples
      // part of E(4) (row water-631g-mp4), and the printed orders add up to
      // the stored total.
      // Its densities are not formed: their differences are a display.
      EXPECT_NE(r.out.find("Pvvvo(diff): max="), std::string::npos);
      if (std::string(c.basis) == "STO-3G")
        EXPECT_NEAR(printed(r.out, " E(4) ="), -0.0029124853757309666, 1e-9);
      else
        EXPECT_NEAR(printed(r.out, " E(4)3="), -0.001004598304547244, 1e-9);
      EXPECT_NEAR(scf_energy(r.out) + printed(r.out, " E(2) =") + printed(r.out, " E(3) =") +
                      printed(r.out, " E(4) ="),
                  c.total, 1e-8);
    }
  }
}

// Two electrons (H2 and HeH+): CCSD, QCISD and CISD are the full CI of the
// determinant engine (CI(2)), CCD equals CID; the words of one solver with loop and
// matrix-product kernels agree.
TEST(IncoreEnergy, TwoElectronLimitsAndKernelForms) {
  // H2, and HeH+ (bohr).
  const std::string molecules[] = {
      molecule_group(kH2, 1),
      "$molecule units=b charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n"};
  for (const std::string& molecule : molecules) {
    SCOPED_TRACE(molecule);
    const double fci = energy_of(input_with("CI(2)", "6-31G**", molecule));
    double e[8];
    const char* words[] = {"R_CCSD", "R_QCISD", "R_CISD", "R_CCSD_1",
                           "R_CCD",  "R_CID",   "R_CCD_MM", "R_CID_MM"};
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE(words[k]);
      const ChildResult r = run(input_with(words[k], "6-31G**", molecule));
      ASSERT_EQ(r.status, 0) << r.out;
      e[k] = energy(r.out);
    }
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(e[k], fci, 1e-10) << words[k];
    EXPECT_NEAR(e[4], e[5], 1e-10);
    EXPECT_NEAR(e[6], e[4], 1e-12);
    EXPECT_NEAR(e[7], e[5], 1e-12);
    EXPECT_LT(e[4], fci + 1e-3);
    EXPECT_GT(e[4], fci);
  }
}

// H2 in a minimal basis has a single doubles amplitude (the singles vanish
// by symmetry), where the residuals of any two iterations are linearly
// dependent: every word of the family converges, and those exact for two
// electrons give the full CI of the determinant engine.
TEST(IncoreEnergy, SingleAmplitudeConverges) {
  const std::string h2 = molecule_group(kH2, 1);
  const double fci = energy_of(input_with("CI(2)", "STO-3G", h2));
  struct Case {
    const char* theory;
    bool exact;
  } cases[] = {{"R_CCD", true},        {"R_CCD_MM", true},     {"R_CID", true},
               {"R_CISD", true},       {"R_CCSD", true},       {"R_QCISD", true},
               {"R_CCD4S", true},      {"R_SCCD", false},      {"R_MMP2(CCD)", false},
               {"R_MMP2C(CCD)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input_with(c.theory, "STO-3G", h2));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
    if (c.exact) {
      EXPECT_NEAR(energy(r.out), fci, 1e-10);
    } else {
      EXPECT_LT(std::fabs(energy(r.out) - fci), 1e-4);
    }
  }
}

// The variational words and the CCSD functional on two electrons (HeH+):
// their functionals normalise to first order only, so they lie within
// second order of the full CI of the determinant engine, not on it (the
// exact limit of the functionals themselves is a unit test). Fourth order
// with the virtual orbitals of H + J on water: the stored energy is the
// SCF energy and the printed E(c), and the derivative by the virtual
// orbital energies passes its difference check.
TEST(IncoreEnergy, VariationalWordsAndRotatedVirtuals) {
  const std::string heh = "$molecule units=b charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n";
  const double fci = energy_of(input_with("CI(2)", "6-31G**", heh));
  for (const char* word : {"R_VQCISD", "R_VCCSD", "R_SCCSD"}) {
    SCOPED_TRACE(word);
    const ChildResult r = run(input_with(word, "6-31G**", heh));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), fci, 5e-6);
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
  }
  const ChildResult r = run(input("R_PT4SDQ_V", "6-31G"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), scf_energy(r.out) + printed(r.out, " E(c) ="), 1e-9);
  const std::size_t at = r.out.find("Xvv(diff):\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream diff(r.out.substr(at + 11));
  const int nv = 13 - 5;
  for (int a = 0; a < nv; ++a)
    for (int b = 0; b < nv; ++b) {
      double x = 1.0;
      diff >> x;
      if (a == b) {
        EXPECT_LT(std::fabs(x), 1e-6) << a;
      }
    }
}

// The doubles of a matrix printed after the label (one line per row).
std::vector<double> printed_matrix(const std::string& out, const std::string& label, int rows) {
  std::vector<double> x;
  const std::size_t at = out.find("\n" + label + "\n");
  EXPECT_NE(at, std::string::npos) << label << " not printed";
  if (at == std::string::npos) return x;
  std::istringstream lines(out.substr(at + label.size() + 2));
  std::string line;
  for (int r = 0; r < rows && std::getline(lines, line); ++r) {
    std::istringstream row(line);
    for (double v; row >> v;) x.push_back(v);
  }
  return x;
}

// The words with a zeroth-order operator of their own on water: each
// converges (the last step of its optimisation is below 1e-6) and stores
// the SCF energy plus the printed fourth-order E(c). MMP2J starts from the
// virtual block of H + J: its eigenvalues are the virtual orbital energies
// of H + J that fourth order with rotated virtuals prints as "ev:".
// MMP2C(CCD) leaves the virtual block at the Fock one ("Vvv:" zeros).
TEST(IncoreEnergy, ZerothOrderOperatorWords) {
  const int nv = 7 - 5;
  const ChildResult rotated = run(input("R_PT4SDQ_V", "STO-3G"));
  ASSERT_EQ(rotated.status, 0) << rotated.out;
  const std::vector<double> ev = printed_matrix(rotated.out, "ev:", 1);
  ASSERT_EQ(ev.size(), std::size_t(nv));
  for (const char* word : {"R_MMP2", "R_MMP2J", "R_MMP2(CCD)", "R_MMP2C(CCD)"}) {
    SCOPED_TRACE(word);
    const ChildResult r = run(input(word, "STO-3G"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), scf_energy(r.out) + printed(r.out, " E(c) ="), 1e-9);
    const bool newton = std::string(word) == "R_MMP2" || std::string(word) == "R_MMP2J";
    const double last_step =
        matched_number(r.out, newton ? R"(\n g=[0-9.]+ x=([0-9.]+)\n)"
                                     : R"(\niteration +\d+: f=[-0-9. ]+ g=[0-9.]+ x=([0-9.]+)\n)",
                       true);
    EXPECT_LE(last_step, 1e-6);
    const std::vector<double> hvv = printed_matrix(r.out, "Hvv:", nv);
    ASSERT_EQ(hvv.size(), std::size_t(nv * nv));
    if (std::string(word) == "R_MMP2J") {
      const double m = 0.5 * (hvv[0] + hvv[3]), d = 0.5 * (hvv[0] - hvv[3]);
      const double w = std::sqrt(d * d + hvv[1] * hvv[2]);
      EXPECT_NEAR(m - w, ev[0], 1e-7);
      EXPECT_NEAR(m + w, ev[1], 1e-7);
    }
    if (std::string(word) == "R_MMP2C(CCD)") {
      for (double x : printed_matrix(r.out, "Vvv:", nv)) EXPECT_EQ(x, 0.0);
    }
  }
}

// Two molecules 100 bohr apart: the size-extensive methods give twice the
// energy of one, CI does not.
TEST(IncoreEnergy, SeparatedMoleculesAreAdditive) {
  Geometry pair = kH2;
  for (const Atom& a : kH2) pair.push_back({a.z, a.x + 100.0 * kBohrAngstrom, a.y, a.z_});
  struct Case {
    const char* theory;
    bool additive;
  } cases[] = {{"R_CCSD", true}, {"R_QCISD", true}, {"R_CCD", true},  {"R_MP3", true},
               {"R_MP4", true},  {"R_CISD", false}, {"R_CID", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult one = run(input(c.theory, "6-31G", kH2));
    const ChildResult two = run(input(c.theory, "6-31G", pair));
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    const double e1 = energy(one.out) - scf_energy(one.out);
    const double e12 = energy(two.out) - scf_energy(two.out);
    if (c.additive)
      EXPECT_NEAR(e12, 2.0 * e1, 1e-9);
    else
      EXPECT_GT(e12 - 2.0 * e1, 1e-5);
  }
}

// Perturbation orders and approximations of one water molecule against
// each other: MP4(DQ) is MP4 less its singles and triples lines (canonical
// orbitals, no ov Fock block); CCD1 (linear CCD) lies below CCD; CCD4S is
// CCD plus its singles line and SCCD lies next to CCD; CC2 lies
// between the SCF energy and MP2 + E(3) for this molecule; the ov-pair and
// occupied-pair analyses report the full E2 first and, with every pair
// eigenvector kept, the full energy again.
TEST(IncoreEnergy, OrdersAndAnalysesAgree) {
  const ChildResult mp4 = run(input("R_MP4", "STO-3G"));
  ASSERT_EQ(mp4.status, 0) << mp4.out;
  const double scf = scf_energy(mp4.out);
  const double doubles = printed(mp4.out, " E(2)2=") + printed(mp4.out, " E(3)2=") +
                         printed(mp4.out, " E(4)2=") + printed(mp4.out, " E(4)4=") +
                         printed(mp4.out, " E(4)r=");
  const ChildResult dq = run(input("R_MP4DQ", "STO-3G"));
  ASSERT_EQ(dq.status, 0) << dq.out;
  EXPECT_NEAR(energy(dq.out) - scf, doubles, 1e-9);
  const double e2 = printed(mp4.out, " E(2) =");
  const ChildResult ccd = run(input("R_CCD", "STO-3G"));
  const ChildResult ccd1 = run(input("R_CCD1", "STO-3G"));
  const ChildResult cc2 = run(input("R_CC2", "STO-3G"));
  for (const ChildResult* r : {&ccd, &ccd1, &cc2}) ASSERT_EQ(r->status, 0) << r->out;
  EXPECT_LT(energy(ccd1.out), energy(ccd.out));
  // CCD4S solves the CCD equations (its own loop, no extrapolation) and adds
  // the singles energy of their doubles; the symmetric functional of SCCD
  // is stationary near the CCD energy.
  const ChildResult ccd4s = run(input("R_CCD4S", "STO-3G"));
  const ChildResult sccd = run(input("R_SCCD", "STO-3G"));
  for (const ChildResult* r : {&ccd4s, &sccd}) ASSERT_EQ(r->status, 0) << r->out;
  EXPECT_NEAR(energy(ccd4s.out) - energy(ccd.out), printed(ccd4s.out, " E1="), 1e-8);
  EXPECT_LT(printed(ccd4s.out, " E1="), 0.0);
  EXPECT_NEAR(energy(sccd.out), energy(ccd.out), 1e-5);
  EXPECT_LT(energy(cc2.out), scf + e2 + 1e-6);
  EXPECT_GT(energy(cc2.out), scf + e2 + printed(mp4.out, " E(3) ="));
  const ChildResult pairs = run(input("R_POOOO", "STO-3G"));
  ASSERT_EQ(pairs.status, 0) << pairs.out;
  EXPECT_NEAR(printed(pairs.out, "\n E2="), e2, 1e-8);
  // The last truncation keeps all 25 pair eigenvectors above 1e-5 or
  // reports how far it is; its energy never lies below E2.
  const double last = matched_number(pairs.out, " M= *\\d+ E= *(-?[0-9.]+) dE=", true);
  EXPECT_GE(last, e2 - 1e-10);
  // The analysis computes no correlation energy of its own: the stored
  // energy is the reference energy.
  EXPECT_NEAR(energy(pairs.out), scf_energy(pairs.out), 1e-10);
}

// The words on Boys-localised orbitals: the amplitudes solve the equations
// with the full Fock blocks, so the MP2 energy is the canonical one (also
// after the orbital-specific analysis); the populations of the localised
// occupied orbitals are shown.
TEST(IncoreEnergy, LocalisedOrbitalsGiveTheCanonicalEnergy) {
  const ChildResult mp2 = run(input("R_MP2", "6-31G"));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  const double e2 = energy(mp2.out) - scf_energy(mp2.out);
  const ChildResult diag = run(input("R_MP2_DIAG_L", "6-31G"));
  ASSERT_EQ(diag.status, 0) << diag.out;
  EXPECT_NEAR(energy(diag.out), energy(mp2.out), 1e-9);
  EXPECT_NE(diag.out.find("\npop:\n"), std::string::npos) << diag.out;
  const ChildResult pairs = run(input("R_POOOO_L", "6-31G"));
  ASSERT_EQ(pairs.status, 0) << pairs.out;
  EXPECT_NEAR(printed(pairs.out, "\n E2="), e2, 1e-8);
  EXPECT_NEAR(energy(pairs.out), scf_energy(pairs.out), 1e-10);
  const ChildResult osv = run(input("R_OLMP2", "6-31G"));
  ASSERT_EQ(osv.status, 0) << osv.out;
  EXPECT_NEAR(energy(osv.out), energy(mp2.out), 1e-9);
  EXPECT_NE(osv.out.find("\nnv:\n"), std::string::npos) << osv.out;
}

// Local MP2 over projected basis functions: in H2 each atom carries half
// of the one orbital, so the domains hold every function and the energy is
// the MP2 energy; in water the bond and lone-pair domains recover all but a
// small part of it, above the MP2 energy; the populations are printed.
TEST(IncoreEnergy, LocalMp2InAtomPairDomains) {
  const std::string h2 = molecule_group(kH2, 1);
  const ChildResult full = run(input_with("R_LMP2", "6-31G**", h2));
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_NEAR(energy(full.out), energy_of(input_with("R_MP2", "6-31G**", h2)), 1e-10);
  const ChildResult w = run(input("R_LMP2", "6-31G"));
  ASSERT_EQ(w.status, 0) << w.out;
  EXPECT_NE(w.out.find("\nqro:\n"), std::string::npos) << w.out;
  const ChildResult mp2 = run(input("R_MP2", "6-31G"));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  const double e = energy(w.out) - scf_energy(w.out), e2 = energy(mp2.out) - scf_energy(mp2.out);
  EXPECT_GT(e, e2 + 1e-6);
  EXPECT_LT(e, 0.99 * e2);
}

// CI singles of water in cc-pVDZ: the five lowest singlet excitation
// energies (rows water-ccpvdz-cis-detci) and the selected state's energy
// above the reference (state 1 without a state key); a state beyond the
// singles space is refused.
TEST(IncoreEnergy, CisSingletsAgainstReferenceProgram) {
  const double singlets[] = {0.33870987819503284, 0.4039515501291362, 0.4348195093758136,
                             0.5005761886757085, 0.553826345550462};
  const ChildResult r = run(input("R_CIS", "cc-pVDZ", kWater, 1, "state=2"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t at = r.out.find(" E(CIS):\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream s(r.out.substr(at + 9));
  for (double w : singlets) {
    double x = 0.0;
    s >> x;
    EXPECT_NEAR(x, w, 1e-7);
  }
  EXPECT_NEAR(energy(r.out) - scf_energy(r.out), singlets[1], 1e-7);
  const ChildResult first = run(input("R_CIS", "STO-3G"));
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NEAR(energy(first.out) - scf_energy(first.out), printed(first.out, " E(CIS):\n"),
              1e-8);
  const ChildResult beyond = run(input("R_CIS", "STO-3G", kWater, 1, "state=11"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("R_CIS: state=11 is not one of the 10 singlet states"),
            std::string::npos)
      << beyond.out;
  EXPECT_EQ(beyond.out.find("eng>"), std::string::npos) << beyond.out;
}

// The effective Hamiltonians of the reference and the singles (water
// STO-3G, 11 states): "Energy" is the SCF energy plus the selected entry of
// the final spectrum (state 0, the lowest, without a state key); CIS2DT
// stores the excitation energy of CIS state 1 plus its printed corrections;
// states outside the space stop with a message naming the range.
TEST(IncoreEnergy, EffectiveHamiltoniansStoreTheSelectedState) {
  std::vector<double> stored;
  for (const char* theory : {"R_CIS2", "R_CIS3", "R_CIS3_N8"}) {
    SCOPED_TRACE(theory);
    const ChildResult r = run(input(theory, "STO-3G"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.rfind("\nE:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    double lowest = 0.0;
    std::istringstream(r.out.substr(at + 4)) >> lowest;
    EXPECT_NEAR(energy(r.out) - scf_energy(r.out), lowest, 1e-9);
    EXPECT_LT(lowest, 0.0);
    stored.push_back(energy(r.out));
  }
  // Both third-order routes give the same state.
  EXPECT_NEAR(stored[1], stored[2], 1e-9);
  const ChildResult dt = run(input("R_CIS2DT", "STO-3G"));
  ASSERT_EQ(dt.status, 0) << dt.out;
  const ChildResult cis = run(input("R_CIS", "STO-3G"));
  ASSERT_EQ(cis.status, 0) << cis.out;
  const double omega = energy(cis.out) - scf_energy(cis.out);
  EXPECT_NEAR(printed(dt.out, " E1="), omega, 1e-8);
  const std::size_t at = dt.out.find(" E1=");
  ASSERT_NE(at, std::string::npos) << dt.out;
  double e1 = 0.0, e2 = 0.0, e3 = 0.0, sum = 0.0;
  ASSERT_EQ(std::sscanf(dt.out.c_str() + at, " E1=%lf, E2=%lf+%lf=%lf", &e1, &e2, &e3, &sum), 4);
  EXPECT_NEAR(energy(dt.out) - scf_energy(dt.out), omega + sum, 1e-7);
  struct Case {
    const char* theory;
    const char* state;
    const char* message;
  } refused[] = {
      {"R_CIS2", "state=11", "R_CIS2: state=11 is not one of the 11 states of the reference and"
                             " its single excitations; choose state=0 .. 10"},
      {"R_CIS3_N8", "state=12", "R_CIS3_N8: state=12 is not one of the 11 states"},
      {"R_CIS2DT", "state=11", "R_CIS2DT: state=11 is not one of the 10 singlet states of CI"
                               " singles; choose state=1 .. 10"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G", kWater, 1, c.state));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// What the family does not take stops with a message and stores no energy.
TEST(IncoreEnergy, StopsWithAMessage) {
  struct Case {
    const char* theory;
    int mult, np;
    const char* scf;
    const char* message;
  } cases[] = {
      {"R_CCSD", 3, 1, "restrict=1",
       "theory R_CCSD needs a closed-shell reference (restrict=1 and as many alpha as beta"
       " electrons)"},
      {"R_MP2", 3, 1, "restrict=0", "theory R_MP2 needs a closed-shell reference"},
      {"R_MP3", 1, 2, "", "theory R_MP3 runs on one process only"},
      {"R_NOSUCH", 1, 1, "",
       "theory R_NOSUCH: the in-core family has no method \"NOSUCH\"; its methods are MP2"},
      {"R_CCSDSDI", 1, 1, "",
       "R_CCSDSDI: state=0 is not one of the 5 ionised states (one per occupied orbital);"
       " choose state=1 .. 5 (1 the lowest)"},
      {"R_PT4SDQ", 1, 1, "",
       "theory R_PT4SDQ: no method of this version computes it alone: its general zeroth-order"
       " operator is made by the words R_MMP2, R_MMP2J, R_MMP2(CCD) and R_MMP2C(CCD)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G", kWater, c.mult, "", c.scf), c.np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// The Fock fit of CIS on water: both fitted matrices are printed (packed
// triangles of the occupied and virtual orders), and the job stops with
// status 1 storing no energy, as the word defines none.
TEST(IncoreEnergy, FockFitOfCisStoresNoEnergy) {
  const ChildResult r = run(input("R_HCIS", "STO-3G", kWater));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\nFoo:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFvv:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n theory R_HCIS stores no energy (least-squares Fock fit of CIS): no"
                       " energy is reported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
}

// Water with both bonds stretched (2.7 angstrom): the plain
// amplitude updates diverge (CCSD, CISD) or stall (CCD) within their
// limits; the solver says so and the job stops with status 1 and stores no
// energy. (The CISDT roots, three or eleven of them, stalled there too
// while the subspace collapsed every iteration; they now converge in seven.)
TEST(IncoreEnergy, IterationLimitsStopTheJob) {
  const Geometry stretched = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 2.2, -1.6}, {1, 0.0, -2.2, -1.6}};
  struct Case {
    const char* theory;
    const char* line;
    const char* extra = "";
  } cases[] = {{"R_CCSD", " CCSD: not converged in 256 iterations"},
               {"R_CCD", " CCD: not converged in 48 iterations"},
               {"R_CISD", " CISD: not converged in 128 iterations"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G", stretched, 1, c.extra));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\n ") + c.theory +
                         " equations not converged: no result is reported\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// CI with singles, doubles and triples for three roots of water: root 0
// against the reference program (psi4 1.3.2, determinant CISDT, row
// water-sto3g-cisdt of values2.tsv), below CISD, and equal to the
// spin-orbital family on the same SCF; the selected root is the stored
// energy; two electrons give the full CI of the determinant engine; root
// counts and selections out of range stop naming the key.
TEST(IncoreEnergy, CisdtRootsAgainstReferenceAndSpinOrbitals) {
  const ChildResult r = run(input("R_CISDT", "STO-3G", kWater, 1, "state=0,3"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double e0 = energy(r.out);
  EXPECT_NEAR(e0, -75.01196347762246, 1e-8) << r.out;
  EXPECT_NE(r.out.find("\n CISDT: NT1=10,NT2=100,NT3=1000\n"), std::string::npos);
  EXPECT_NE(r.out.find(" St.  2: E="), std::string::npos) << r.out;
  const ChildResult cisd = run(input("R_CISD", "STO-3G"));
  ASSERT_EQ(cisd.status, 0) << cisd.out;
  EXPECT_LT(e0, energy(cisd.out) - 1e-5);
  const ChildResult u = run(input("U_CISDT", "STO-3G"));
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_NEAR(e0, energy(u.out), 1e-9);
  // Root 1 selected: the stored total is the SCF energy and its St. line.
  const ChildResult one = run(input("R_CISDT", "STO-3G", kWater, 1, "state=1,3"));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NEAR(energy(one.out), scf_energy(one.out) + printed(one.out, " St.  1: E="), 1e-8);
  EXPECT_GT(energy(one.out), e0 + 0.1);

  const std::string h2 = molecule_group(kH2, 1);
  const ChildResult two = run(input_with("R_CISDT", "6-31G**", h2));
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NEAR(energy(two.out), energy_of(input_with("CI(2)", "6-31G**", h2)), 1e-10);

  const struct {
    const char* state;
    const char* message;
  } stops[] = {
      {"state=0,12", "R_CISDT: state=0,12 asks for 12 roots; the reference and its single"
                     " excitations allow 1 .. 11"},
      {"state=3,3", "R_CISDT: state=3,3 selects root 3, not one of the 3 roots; choose"
                    " state=0 .. 2 (0 the lowest)"},
  };
  for (const auto& c : stops) {
    const ChildResult bad = run(input("R_CISDT", "STO-3G", kWater, 1, c.state));
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("eng>"), std::string::npos) << bad.out;
  }
}

// Two electrons (HeH+ 6-31G**): the three CISDT roots are the three lowest
// singlet levels of the full CI of the determinant engine (its states with
// S^2 = 0; the Ms = 0 triplets lie between them). The excited roots need
// many iterations after the ground state has converged, long enough for
// the solver to lose them once to rounding noise outside the CI space.
TEST(IncoreEnergy, CisdtExcitedRootsOfTwoElectronsAreFullCiSinglets) {
  const std::string heh = "$molecule units=b charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n";
  const ChildResult ci = run(input_with("CI(2)", "6-31G**", heh, "state=0,6"));
  ASSERT_EQ(ci.status, 0) << ci.out;
  const std::regex level(R"(CI State +[0-9]+: E = +(-?[0-9.]+) S\^2 = +(-?[0-9.]+))");
  std::vector<double> singlets;
  for (std::sregex_iterator it(ci.out.begin(), ci.out.end(), level), end; it != end; ++it)
    if (std::fabs(std::stod((*it)[2])) < 1e-6) singlets.push_back(std::stod((*it)[1]));
  ASSERT_GE(singlets.size(), 3u) << ci.out;
  const ChildResult r = run(input_with("R_CISDT", "6-31G**", heh, "state=2,3"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
  for (int q = 0; q < 3; ++q)
    EXPECT_NEAR(scf_energy(r.out) + printed(r.out, " St.  " + std::to_string(q) + ": E="),
                singlets[std::size_t(q)], 2e-8)
        << q;
  EXPECT_NEAR(energy(r.out), singlets[2], 1e-9) << r.out;
}

// Ionised CISD of water: the lowest ionised state against the spin-orbital
// family on the same SCF (whose states come in alpha/beta pairs), the stored
// total of the selected state is the SCF energy and its St. line (the
// cation's energy); two electrons give the exact cation of the same basis,
// from its own SCF; state counts and selections out of range stop naming
// the key.
TEST(IncoreEnergy, IonisedCisdStatesAgainstSpinOrbitalsAndTheCation) {
  const ChildResult r = run(input("R_CISDI", "STO-3G", kWater, 1, "state=1,2"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n CISD(I):\n E:\n"), std::string::npos) << r.out;
  const ChildResult u = run(input("U_CISDI", "STO-3G", kWater, 1, "state=0,4"));
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_NEAR(energy(r.out), energy(u.out), 1e-9);
  EXPECT_NEAR(energy(r.out), scf_energy(r.out) + printed(r.out, " St.  0: E="), 1e-8);
  const ChildResult second = run(input("R_CISDI", "STO-3G", kWater, 1, "state=2,2"));
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_NEAR(energy(second.out), scf_energy(second.out) + printed(second.out, " St.  1: E="),
              1e-8);
  EXPECT_GT(energy(second.out), energy(r.out) + 0.01);
  EXPECT_NEAR(printed(second.out, " St.  1: E="), printed(u.out, " St.  2: E="), 2e-8);

  std::string cation = molecule_group(kH2, 2);
  cation.replace(cation.find("mult=2"), 6, "mult=2 charge=1");
  const ChildResult ip = run(input_with("R_CISDI", "6-31G**", molecule_group(kH2, 1), "state=1"));
  ASSERT_EQ(ip.status, 0) << ip.out;
  EXPECT_NEAR(energy(ip.out), energy_of(input_with("HF", "6-31G**", cation, "", "restrict=0")),
              1e-10);

  const struct {
    const char* state;
    const char* message;
  } stops[] = {
      {"state=0,1", "R_CISDI: state=0,1 selects ionised state 0, not one of the 1 states;"
                    " choose state=1 .. 1 (1 the lowest)"},
      {"state=1,6", "R_CISDI: state=1,6 asks for 6 ionised states; the 5 occupied orbitals"
                    " allow 1 .. 5"},
      {"state=3,2", "*** error in '$control': state(1) = 3 and state(2) = 2: the selected state"
                    " lies beyond the 2 states asked for"},
  };
  for (const auto& c : stops) {
    const ChildResult bad = run(input("R_CISDI", "STO-3G", kWater, 1, c.state));
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("eng>"), std::string::npos) << bad.out;
  }
}

// Excited and ionised states on CCSD. Water: the excited state stores the
// total energy of the distributed closed-shell word on the same SCF, and the
// ionised states equal those of the spin-orbital family (alpha/beta pairs,
// printed as ionisation energies to 8 decimals; the stored total is the
// CCSD energy plus the ionisation energy). Two electrons: the ionised state
// of H2 and of HeH+ is the exact cation of the same basis, from its own
// SCF, and the excited state of H2 the first excited singlet of CISDT (full
// CI here).
// States out of range stop naming the key.
TEST(IncoreEnergy, CcsdStatesAgainstOtherFamiliesAndExactLimits) {
  const ChildResult r = run(input("R_CCSDSD", "STO-3G", kWater, 1, "state=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const ChildResult d = run(input("CCSDSD", "STO-3G", kWater, 1, "state=1"));
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_NEAR(energy(r.out), energy(d.out), 1e-9);
  EXPECT_NE(r.out.find("\n CCSDSD:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n E1(CCSD):\n"), std::string::npos) << r.out;

  const ChildResult u = run(input("U_CCSDSDI", "STO-3G", kWater, 1, "state=0,4"));
  ASSERT_EQ(u.status, 0) << u.out;
  const double ecc = energy(u.out);
  for (const auto& [state, pair] : {std::pair{1, 1}, std::pair{2, 3}}) {
    SCOPED_TRACE(state);
    const ChildResult i = run(input("R_CCSDSDI", "STO-3G", kWater, 1,
                                    "state=" + std::to_string(state) + ",3"));
    ASSERT_EQ(i.status, 0) << i.out;
    const std::string line = " St.  " + std::to_string(state) + ": E=";
    const double ip = matched_number(i.out, line + " *-?[0-9.]+,E-E0= *(-?[0-9.]+)", false);
    EXPECT_NEAR(energy(i.out), ecc + ip, 1e-8);
    EXPECT_NEAR(ip, printed(u.out, " St.  " + std::to_string(pair) + ": E="), 1e-8);
    EXPECT_NEAR(energy(i.out), scf_energy(i.out) + printed(i.out, line), 1e-8);
  }

  std::string h2_cation = molecule_group(kH2, 2);
  h2_cation.replace(h2_cation.find("mult=2"), 6, "mult=2 charge=1");
  // H2, and HeH+ (bohr), with their one-electron cations.
  const struct {
    std::string molecule, cation;
  } pairs[] = {
      {molecule_group(kH2, 1), h2_cation},
      {"$molecule units=b charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n",
       "$molecule units=b charge=2 mult=2\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n"}};
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.molecule);
    const ChildResult ip = run(input_with("R_CCSDSDI", "6-31G**", p.molecule, "state=1"));
    ASSERT_EQ(ip.status, 0) << ip.out;
    EXPECT_NEAR(energy(ip.out),
                energy_of(input_with("HF", "6-31G**", p.cation, "", "restrict=0")), 1e-10);
  }
  const ChildResult ex = run(input_with("R_CCSDSD", "6-31G**", pairs[0].molecule, "state=1"));
  ASSERT_EQ(ex.status, 0) << ex.out;
  EXPECT_NEAR(energy(ex.out),
              energy_of(input_with("R_CISDT", "6-31G**", pairs[0].molecule, "state=1,2")), 1e-9);

  const struct {
    const char* theory;
    const char* state;
    const char* message;
  } stops[] = {
      {"R_CCSDSD", "state=11", "R_CCSDSD: state=11 is not one of the 10 excited states started"
                               " from the singlet states of CI singles; choose state=1 .. 10"},
      {"R_CCSDSDI", "state=6,2", "*** error in '$control': state(1) = 6 and state(2) = 2: the"
                                 " selected state lies beyond the 2 states asked for"},
  };
  for (const auto& c : stops) {
    SCOPED_TRACE(c.theory);
    const ChildResult bad = run(input(c.theory, "STO-3G", kWater, 1, c.state));
    EXPECT_EQ(bad.status, 1) << bad.out;
    EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("eng>"), std::string::npos) << bad.out;
  }
}

// The square matrices printed under a label line (rows of numbers until the
// first other line), in the order printed.
std::vector<std::vector<std::vector<double>>> printed_matrices(const std::string& out,
                                                               const std::string& label) {
  std::vector<std::vector<std::vector<double>>> all;
  std::istringstream in(out);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == label) {
      all.emplace_back();
      inside = true;
      continue;
    }
    if (!inside) continue;
    std::istringstream row(line);
    std::vector<double> values;
    for (double x; row >> x;) values.push_back(x);
    if (values.empty() || !row.eof()) {
      inside = false;
      continue;
    }
    all.back().push_back(values);
  }
  return all;
}

// CISD states on the CISD reference: the ground stage is the CISD of the
// same SCF; the dressing by the ground amplitudes keeps the subspace overlap
// and Hamiltonian symmetric (both sides are dressed alike); on two electrons
// the lowest dressed root is the full CI of the determinant engine; one
// state gives the ground state with EE 0; no energy is stored.
TEST(IncoreEnergy, DressedCisdStatesOnTheCisdReference) {
  const ChildResult r = run(input("R_CISDSD_T", "STO-3G", kWater, 1, "state=0,3"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n theory R_CISDSD_T stores no energy (CISD states on a correlated"
                       " reference): no energy is reported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos);
  const ChildResult cisd = run(input("R_CISD", "STO-3G"));
  ASSERT_EQ(cisd.status, 0) << cisd.out;
  const double ground = matched_number(r.out, "\n E= *(-?[0-9.]+) g= *[0-9.]+\n", true);
  EXPECT_NEAR(ground, energy(cisd.out) - scf_energy(cisd.out), 1e-8);
  EXPECT_NE(r.out.find(" St. 2: E="), std::string::npos) << r.out;
  for (const char* label : {"S:", "H:"}) {
    const auto matrices = printed_matrices(r.out, label);
    ASSERT_GE(matrices.size(), 2u) << label;
    for (const auto& m : matrices)
      for (std::size_t a = 0; a < m.size(); ++a) {
        ASSERT_EQ(m[a].size(), m.size()) << label;
        for (std::size_t b = 0; b < a; ++b) EXPECT_NEAR(m[a][b], m[b][a], 2e-8) << label;
      }
  }

  const std::string h2 = molecule_group(kH2, 1);
  const ChildResult two = run(input_with("R_CISDSD_T", "6-31G**", h2, "state=0,2"));
  const double fci = energy_of(input_with("CI(2)", "6-31G**", h2)) - scf_energy(two.out);
  EXPECT_NEAR(printed(two.out, " St. 0: E="), fci, 2e-8) << two.out;

  const ChildResult one = run(input("R_CISDSD_T", "STO-3G", kWater, 1, "state=0,1"));
  EXPECT_NE(one.out.find(" St. 0: E="), std::string::npos) << one.out;
  EXPECT_NEAR(printed(one.out, "EE="), 0.0, 1e-12);
  EXPECT_EQ(one.out.find(" St. 1:"), std::string::npos);

  const ChildResult bad = run(input("R_CISDSD_T", "STO-3G", kWater, 1, "state=0,12"));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("R_CISDSD_T: state=0,12 asks for 12 states; the reference and its"
                         " single excitations allow 1 .. 11"),
            std::string::npos)
      << bad.out;
}

// The in-core words and the distributed closed-shell family solve the same
// equations over the same SCF: the totals agree to the printed digits.
TEST(IncoreEnergy, SameAsTheDistributedFamily) {
  const struct {
    const char* incore;
    const char* distributed;
  } pairs[] = {{"R_MP3", "MP3"}, {"R_MP4SDQ", "MP4SDQ"}, {"R_MP4", "MP4SDTQ"}, {"R_CID", "CID"},
               {"R_CISD", "CISD"}, {"R_CCD", "CCD"},     {"R_CCSD", "CCSD"}};
  for (const auto& p : pairs) {
    const ChildResult a = run(input(p.incore, "STO-3G"));
    const ChildResult b = run(input(p.distributed, "STO-3G"));
    ASSERT_EQ(a.status, 0) << a.out;
    ASSERT_EQ(b.status, 0) << b.out;
    EXPECT_NEAR(energy(a.out), energy(b.out), 2e-10) << p.incore << " " << p.distributed;
  }
}

}  // namespace incore_correlation_test
} // namespace
