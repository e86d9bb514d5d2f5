// End-to-end words of the spin-orbital family ("S_" and a method word) on
// one process, all electrons correlated: total energies of closed-shell
// water against the reference tables (an established program, psi4 1.3.2,
// run as a black box; rows water-sto3g-mp2, -mp4, -ccd and -ccsd of
// values.tsv and values2.tsv); the hydroxyl radical against its UMP2 row
// (oh-ccpvdz-ump2) and its CCSD against the spin-blocked CCSD; the MP4 parts
// add up and the two MP4 routes print the same lines; the two CCD routes
// agree; the CCSD excited states against the reference program; the words
// that give no energy of their own report none; and the stops for what the
// family does not take.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace spin_orbital_family_e2e {
namespace spin_orbital_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydroxylRadical = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}};

std::string input(const std::string& theory, const std::string& basis,
                  const Geometry& g = kWater, int mult = 1, const std::string& scf = "",
                  const std::string& integral = "", const std::string& task = "energy",
                  const std::string& control = "",
                  const std::string& system = "memory=128 disk=-128") {
  std::ostringstream s;
  s << "$system " << system << " $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

// The value printed after the label on its first line, e.g. " E(4)3=".
double printed(const std::string& out, const std::string& label) {
  const std::string escaped = std::regex_replace(label, std::regex(R"([()])"), R"(\$&)");
  return number_after(out, "\n" + escaped + " *(-?[0-9.]+)");
}

const char* kMp4Lines[] = {" E(2)1=", " E(2)2=", " E(2) =", " E(3)1=", " E(3)2=", " E(3) =",
                           " E(4)1=", " E(4)2=", " E(4)3=", " E(4)4=", " E(4)r=", " E(4) ="};

TEST(SpinOrbitalFamily, WaterEnergiesAgainstReferenceProgram) {
  const double hf_mp2 = -74.9985687902129; // water-sto3g-mp2, total
  struct Case {
    const char* theory;
    double total, tolerance;
  } cases[] = {
      {"S_MP2", hf_mp2, 1e-8},
      {"S_MP4", -75.01108793978182, 1e-8},    // water-sto3g-mp4
      {"S_MP4_N8", -75.01108793978182, 1e-8}, // the same with the explicit quadruples sum
      {"S_CCD", -75.01221377044861, 1e-8},    // water-sto3g-ccd
      {"S_CCD_N8", -75.01221377044861, 1e-8},
      {"S_CCSD", -75.01246170161727, 1e-8}, // water-sto3g-ccsd
      // The second arrangement of the CCSD equations.
      {"S_CCSD_2", -75.01246170161727, 1e-8},
  };
  std::vector<std::string> outs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G"));
    ASSERT_EQ(r.status, 0) << r.out;
    outs.push_back(r.out);
    // The counts: ten occupied and four virtual spin orbitals.
    EXPECT_NE(r.out.find("\n No=10, Nv= 4\n NE= 1, IE= 0\n"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, c.tolerance) << r.out;
    EXPECT_NE(r.out.find("eng>$Energy"), std::string::npos);
  }
  // MP4: the parts add up to E(4) (row: the fourth-order energy alone),
  // E(2) + E(3) + E(4) is the stored correlation energy, the singles parts
  // of a canonical reference vanish, and both routes print the same lines.
  const std::string& mp4 = outs[1];
  const double e4 = printed(mp4, " E(4) =");
  EXPECT_NEAR(e4, -0.0029124853757309666, 1e-9);
  EXPECT_NEAR(printed(mp4, " E(4)1=") + printed(mp4, " E(4)2=") + printed(mp4, " E(4)3=") +
                  printed(mp4, " E(4)4=") + printed(mp4, " E(4)r="),
              e4, 2e-10);
  const double scf = number_after(mp4, "\n SCF Total Energy = +(\\S+)\n");
  EXPECT_NEAR(printed(mp4, " E(2) =") + printed(mp4, " E(3) =") + e4, energy(mp4) - scf, 2e-10);
  EXPECT_EQ(printed(mp4, " E(2)1="), 0.0);
  EXPECT_NEAR(printed(mp4, " E(2) ="), energy(outs[0]) - scf, 1e-10);
  for (const char* line : kMp4Lines)
    EXPECT_NEAR(printed(mp4, line), printed(outs[2], line), 1e-10) << line;
  // The first-order amplitudes of CCD give the MP2 energy.
  EXPECT_EQ(printed(outs[3], " E2="), printed(outs[0], " E2="));
  EXPECT_NEAR(energy(outs[3]), energy(outs[4]), 1e-10);
  // CCSD: the densities contracted with the blocks give the correlation
  // energy again.
  const std::string& ccsd = outs[5];
  EXPECT_NEAR(number_after(ccsd, "\n HD=(\\S+)\n"),
              energy(ccsd) - number_after(ccsd, "\n SCF Total Energy = +(\\S+)\n"), 2e-10);
  EXPECT_NE(ccsd.find("\nDoo:\n"), std::string::npos);
  // Both arrangements solve the same equations; the second one's left
  // vectors and densities give the energy back too.
  const std::string& ccsd_2 = outs[6];
  EXPECT_NEAR(energy(ccsd_2), energy(ccsd), 1e-10);
  EXPECT_NEAR(number_after(ccsd_2, "\n HD= *(\\S+)\n"),
              energy(ccsd_2) - number_after(ccsd_2, "\n SCF Total Energy = +(\\S+)\n"), 2e-10);
}

// MP4T of water: E(2) is the MP2 correlation energy (row water-sto3g-mp2),
// E(4)3 the triples line of the MP4 driver (whose total is row
// water-sto3g-mp4); the factored triples represent the second-order triples
// exactly here, so the fit ends at E(4)3; the three fifth-order lines agree.
// The word gives no total energy of its own.
TEST(SpinOrbitalFamily, Mp4tTriplesOfWater) {
  const ChildResult r = run(input("S_MP4T", "STO-3G"));
  const ChildResult mp4 = run(input("S_MP4", "STO-3G"));
  EXPECT_EQ(r.status, 1) << r.out;
  ASSERT_EQ(mp4.status, 0) << mp4.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n theory S_MP4T stores no energy"), std::string::npos) << r.out;
  const double scf = number_after(r.out, "\n SCF Total Energy = +(\\S+)\n");
  EXPECT_NEAR(printed(r.out, " E(2)  ="), -74.9985687902129 - scf, 1e-8);
  const double e43 = printed(r.out, " E(4)3 =");
  EXPECT_NEAR(e43, printed(mp4.out, " E(4)3="), 1e-10);
  std::vector<double> it, e53;
  const std::regex it_re("\nit +[0-9]+: E= *(-?[0-9.]+)"), e53_re("\n E\\(5\\)3 = *(-?[0-9.]+)");
  for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), it_re); m != std::sregex_iterator(); ++m)
    it.push_back(std::stod((*m)[1].str()));
  for (auto m = std::sregex_iterator(r.out.begin(), r.out.end(), e53_re); m != std::sregex_iterator(); ++m)
    e53.push_back(std::stod((*m)[1].str()));
  ASSERT_GE(it.size(), 2u) << r.out;
  EXPECT_EQ(it[0], 0.0);
  EXPECT_NEAR(it.back(), e43, 1e-10);
  ASSERT_EQ(e53.size(), 3u) << r.out;
  EXPECT_LT(e53[0], -1e-6);
  EXPECT_NEAR(e53[1], e53[0], 1e-10);
  EXPECT_NEAR(e53[2], e53[0], 1e-10);
}

// The lines of the output that start with the text.
int count_lines(const std::string& out, const std::string& start) {
  int n = 0;
  for (std::size_t at = out.find("\n" + start); at != std::string::npos;
       at = out.find("\n" + start, at + 1))
    ++n;
  return n;
}

// One pass of the CCSD equations through stored triples and quadruples: its
// energy is not a CCSD energy, so it is printed, said to be so, and not
// reported; the densities are printed.
TEST(SpinOrbitalFamily, StoredTriplesPassReportsNoEnergy) {
  const ChildResult r = run(input("S_CCSD_N8", "STO-3G"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(count_lines(r.out, " E ="), 2) << r.out; // the first-order and the pass lines
  EXPECT_EQ(count_lines(r.out, " G ="), 1) << r.out;
  EXPECT_NE(r.out.find("\n E above is one amplitude pass, not a converged CCSD energy: it is"
                       " not stored\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nPvvoo:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n theory S_CCSD_N8 stores no energy (its E is that of one amplitude"
                       " pass, not a converged CCSD energy): no energy is reported\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
}

// The excited states on the CCSD ground state of water: the ground energy
// is the CCSD row (water-sto3g-ccsd); CIS roots 1-3 start the components of
// the lowest triplet, root 4 the lowest singlet; both routes reach the
// excitation energies of psi4 1.3.2 run as a black box by hand (STO-3G, all
// electrons, C2v, r_convergence 1e-10): UHF-EOM-CCSD lowest root (3B1)
// 0.3968569915 and RHF-EOM-CCSD lowest singlet (1B1) 0.4566739417. The
// states are printed and the ground-state energy is the result.
TEST(SpinOrbitalFamily, CcsdsdWaterAgainstReferenceProgram) {
  const double ccsd = -75.01246170161727; // water-sto3g-ccsd, total
  const double expected[] = {0.3968569915, 0.3968569915, 0.3968569915, 0.4566739417};
  for (const char* theory : {"S_CCSDSD", "S_CCSDSD_N8"}) {
    SCOPED_TRACE(theory);
    const ChildResult r =
        run(input(theory, "STO-3G", kWater, 1, "", "", "energy", "state=0,5"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n No=10, Nv= 4\n NE= 5, IE= 0\n"), std::string::npos) << r.out;
    const double scf = number_after(r.out, "\n SCF Total Energy = +(\\S+)\n");
    // The last ground-state pass.
    const std::size_t ground = r.out.rfind("\n E =", r.out.find("\n E1:\n"));
    ASSERT_NE(ground, std::string::npos) << r.out;
    const double e0 = std::stod(r.out.substr(ground + 5));
    EXPECT_NEAR(scf + e0, ccsd, 2e-8) << r.out;
    for (int s = 1; s <= 4; ++s) {
      SCOPED_TRACE(s);
      char label[32];
      std::snprintf(label, sizeof label, "\n St. %2d: E=", s);
      const std::size_t at = r.out.find(label);
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_NEAR(std::stod(r.out.substr(at + std::strlen(label))) - e0, expected[s - 1], 5e-8)
          << r.out;
    }
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), ccsd, 2e-8) << r.out;
  }
  // No excited state, or more than the 40 singles: a message before the work.
  struct Stop {
    const char* state;
    const char* message;
  } stops[] = {
      {"", "\n theory S_CCSDSD: state=IE,NE with NE = 1 counts the ground state and the excited"
           " states; give NE >= 2\n"},
      {"state=0,42", "\n theory S_CCSDSD: 41 excited states asked for (NE = 42), but there are"
                     " only 40 singles excitations\n"},
  };
  for (const Stop& c : stops) {
    SCOPED_TRACE(c.state);
    const ChildResult r = run(input("S_CCSDSD", "STO-3G", kWater, 1, "", "", "energy", c.state));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n CCSDSD:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

// An unrestricted doublet: the spin-orbital MP2 energy is UMP2.
TEST(SpinOrbitalFamily, UnrestrictedHydroxylMp2IsUmp2) {
  const ChildResult r = run(input("S_MP2", "cc-pVDZ", kHydroxylRadical, 2, "restrict=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n No= 9, Nv=29\n"), std::string::npos) << r.out;
  EXPECT_NEAR(energy(r.out), -75.54484508261983, 1e-8); // oh-ccpvdz-ump2
}

// An unrestricted doublet: spin-orbital CCSD is the spin-blocked CCSD of the
// same reference (another family of this program, computed over spin blocks),
// and its densities give its energy back.
TEST(SpinOrbitalFamily, UnrestrictedHydroxylCcsdIsTheSpinBlockedCcsd) {
  const ChildResult so = run(input("S_CCSD", "STO-3G", kHydroxylRadical, 2, "restrict=0"));
  const ChildResult sb = run(input("CCSD", "STO-3G", kHydroxylRadical, 2, "restrict=0"));
  ASSERT_EQ(so.status, 0) << so.out;
  ASSERT_EQ(sb.status, 0) << sb.out;
  EXPECT_NEAR(energy(so.out), energy(sb.out), 1e-9);
  EXPECT_NEAR(number_after(so.out, "\n HD=(\\S+)\n"),
              energy(so.out) - number_after(so.out, "\n SCF Total Energy = +(\\S+)\n"), 2e-10);
  // The second arrangement of the same CCSD.
  const ChildResult other = run(input("S_CCSD_2", "STO-3G", kHydroxylRadical, 2, "restrict=0"));
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_NEAR(energy(other.out), energy(so.out), 1e-10);
}

// CC2 against the in-core family's CC2 of the same reference (to the
// residual thresholds of the two); its first pass, from the first-order
// amplitudes of a canonical reference, gives the MP2 energy; the energy
// and the lowest singlet excitation energy against the reference program.
// The excited state's energy (the ground state's and its excitation energy)
// is the result; a target state beyond the singles stops with a message
// before any work.
TEST(SpinOrbitalFamily, Cc2IsTheInCoreCc2) {
  const ChildResult so = run(input("S_CC2", "STO-3G"));
  const ChildResult ic = run(input("R_CC2", "STO-3G"));
  ASSERT_EQ(so.status, 0) << so.out;
  ASSERT_EQ(ic.status, 0) << ic.out;
  EXPECT_NEAR(energy(so.out), energy(ic.out), 1e-9);
  EXPECT_NEAR(number_after(so.out, "\n E = *(\\S+), T ="), -0.03554565168558099, 1e-10);
  // psi4 1.3.2, RHF-CC2 total energy, STO-3G, all electrons (by hand).
  EXPECT_NEAR(energy(so.out), -74.998691908971168, 1e-8);
  // CIS roots 1-3 of the spin orbitals are the components of the lowest
  // triplet; root 4 is the lowest singlet, whose CC2 excitation energy is
  // psi4 1.3.2's first RHF-EOM-CC2 root, STO-3G (by hand): 0.4736244274.
  const ChildResult excited = run(input("S_CC2", "STO-3G", kWater, 1, "", "", "energy", "state=4"));
  ASSERT_EQ(excited.status, 0) << excited.out;
  EXPECT_NE(excited.out.find("\n T1:\n"), std::string::npos) << excited.out;
  EXPECT_EQ(excited.out.find("not converged"), std::string::npos) << excited.out;
  const std::size_t last = excited.out.rfind("\n E=");
  ASSERT_NE(last, std::string::npos) << excited.out;
  const double omega = std::stod(excited.out.substr(last + 4));
  EXPECT_NEAR(omega, 0.4736244274, 2e-9) << excited.out;
  EXPECT_NEAR(energy(excited.out), energy(so.out) + omega, 1e-9);
  // Ten occupied and four virtual spin orbitals: 40 singles.
  const ChildResult beyond =
      run(input("S_CC2", "STO-3G", kWater, 1, "", "", "energy", "state=41"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("\n CC2: target state IE = 41, but there are only 40 singles"
                            " excitations\n"),
            std::string::npos)
      << beyond.out;
  EXPECT_EQ(beyond.out.find("eng>"), std::string::npos) << beyond.out;
  EXPECT_EQ(beyond.out.find("\n CC2:\n"), std::string::npos) << beyond.out; // before the work
}

// Triples CI of water: the lowest state is the CISDT row of the reference
// tables (psi4 1.3.2 as a black box, water-sto3g-cisdt), the single-state
// driver reaches the same energy, and the weights of a state add up to one.
// More states than the reference and its 40 singles stop with a message.
TEST(SpinOrbitalFamily, TriplesCiOfWaterAgainstReferenceProgram) {
  const double cisdt = -75.01196347762246; // water-sto3g-cisdt, total
  const ChildResult many =
      run(input("S_CISDT", "STO-3G", kWater, 1, "", "", "energy", "state=0,3"));
  const ChildResult one = run(input("S_CISDT1", "STO-3G"));
  ASSERT_EQ(many.status, 0) << many.out;
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NEAR(energy(many.out), cisdt, 1e-8) << many.out;
  EXPECT_NEAR(energy(one.out), energy(many.out), 1e-10) << one.out;
  EXPECT_EQ(count_lines(many.out, " St. "), 3) << many.out;
  const std::size_t at = many.out.find("\n St.  0: E=");
  ASSERT_NE(at, std::string::npos) << many.out;
  std::string line = many.out.substr(at + 1, many.out.find('\n', at + 1) - at - 1);
  for (char& c : line)
    if (c == ',' || c == '=' || c == ':' || std::isalpha(static_cast<unsigned char>(c))) c = ' ';
  std::istringstream fields(line.substr(line.find('0') + 1));
  double e = 0.0, w0 = 0.0, w1 = 0.0, w2 = 0.0, w3 = 0.0, n0 = 0.0, n1 = 0.0, n2 = 0.0, n3 = 0.0;
  fields >> e >> n0 >> w0 >> n1 >> w1 >> n2 >> w2 >> n3 >> w3;
  EXPECT_NEAR(w0 * w0 + w1 * w1 + w2 * w2 + w3 * w3, 1.0, 1e-7) << many.out;
  EXPECT_GT(w3, 1e-3) << many.out;
  const ChildResult beyond =
      run(input("S_CISDT", "STO-3G", kWater, 1, "", "", "energy", "state=0,42"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("\n CISDT: NE = 42 states asked for; give 1 <= NE <= 41 (the"
                            " reference and the 40 singles excitations)\n"),
            std::string::npos)
      << beyond.out;
  EXPECT_EQ(beyond.out.find("eng>"), std::string::npos) << beyond.out;
}

// Four-fold CI of water in STO-3G (four virtual spin orbitals, so it is full
// CI) is the CISDTQ row of the reference tables (psi4 1.3.2 as a black box,
// water-sto3g-cisdtq); CI12345 of H2 in 6-31G is the full CI of the
// determinant engine (theory GSCI, every orbital active), with its
// uncoupled five-fold block printed as zero. More states than the reference
// and the singles stop with a message.
TEST(SpinOrbitalFamily, FourFoldCiAgainstReferenceAndFullCi) {
  // Three trial and three sigma vectors of 21 MB each.
  std::ostringstream w;
  w << "$system memory=128 disk=-160 $end\n"
    << "$control task=energy theory=S_CISDTQ basis=STO-3G $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, 1);
  const ChildResult q = run(write_temp_file(w.str()));
  ASSERT_EQ(q.status, 0) << q.out;
  EXPECT_NE(q.out.find("\n CISDTQ: N1=40 N2=1600 N3=64000 N4=2560000\n"), std::string::npos)
      << q.out;
  EXPECT_NEAR(energy(q.out), -75.0125782412133, 1e-8) << q.out;
  EXPECT_EQ(count_lines(q.out, " St. "), 1) << q.out;
  const Geometry h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}};
  const ChildResult five = run(input("S_CI12345", "6-31G", h2));
  ASSERT_EQ(five.status, 0) << five.out;
  EXPECT_NE(five.out.find(",T5=0.00000000\n"), std::string::npos) << five.out;
  std::ostringstream s;
  s << "$system memory=128 disk=-128 $end\n"
    << "$control task=energy theory=GSCI basis=6-31G $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf occupied=1 virtual=3 convergence=1e-10,1e-10 $end\n"
    << molecule_group(h2, 1);
  const ChildResult fci = run(write_temp_file(s.str()));
  ASSERT_EQ(fci.status, 0) << fci.out;
  EXPECT_NEAR(energy(five.out), energy(fci.out), 1e-9) << five.out;
  // The five-fold vectors of water (40^5 doubles each) do not fit: the run
  // stops before the blocks, with the sizes.
  const ChildResult big = run(input("S_CI12345", "STO-3G"));
  EXPECT_EQ(big.status, 1) << big.out;
  EXPECT_TRUE(std::regex_search(big.out, std::regex("\n theory S_CI12345 needs [0-9]+ MB of work"
                                                    " space and [0-9]+ MB of records")))
      << big.out;
  EXPECT_EQ(big.out.find("\n CI12345:"), std::string::npos) << big.out;
  const ChildResult beyond =
      run(input("S_CISDTQ", "STO-3G", kWater, 1, "", "", "energy", "state=0,42"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("\n CISDTQ: NE = 42 states asked for; give 1 <= NE <= 41"),
            std::string::npos)
      << beyond.out;
  EXPECT_EQ(beyond.out.find("eng>"), std::string::npos) << beyond.out;
}

// Doubles CI with squared-doubles quadruples of water in STO-3G (stored, and
// through doubles contractions): its doubles stage ends at the S_CID
// correlation energy, and the Rayleigh quotient of
// |0> + X + X^2/2 lies above the full CI (the CISDTQ row water-sto3g-cisdtq
// of psi4 1.3.2, full CI here) and below CID.
TEST(SpinOrbitalFamily, SquaredDoublesCiOfWaterLiesBetweenCidAndFullCi) {
  const ChildResult dd = run(input("S_CIDD_N10", "STO-3G"));
  const ChildResult cid = run(input("S_CID", "STO-3G"));
  ASSERT_EQ(dd.status, 0) << dd.out;
  ASSERT_EQ(cid.status, 0) << cid.out;
  EXPECT_NE(dd.out.find("\n CIDD: N2=1600 N4=2560000\n"), std::string::npos) << dd.out;
  const double scf = number_after(cid.out, "\n SCF Total Energy = +(\\S+)\n");
  bool seen = false;
  std::istringstream in(dd.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" E=", 0) == 0 &&
        std::abs(std::stod(line.substr(3)) - (energy(cid.out) - scf)) < 1e-9)
      seen = true;
  EXPECT_TRUE(seen) << dd.out;
  EXPECT_GT(energy(dd.out), -75.0125782412133) << dd.out;
  EXPECT_LT(energy(dd.out), energy(cid.out) - 1e-5) << dd.out;
  // Without the quadruples arrays: the same energy.
  const ChildResult f = run(input("S_CIDD", "STO-3G"));
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_NEAR(energy(f.out), energy(dd.out), 1e-9) << f.out;
}

// Product-space states of water in STO-3G: the lowest root of
// (1 + T1 + T2)(c0 + C1 + C2)|0> lies at or below CISD (the space holds the
// CISD vector; water-sto3g-cisd of psi4 1.3.2) and above the full CI
// (water-sto3g-cisdtq, full CI here), with and without the quadruples,
// stored or factorised (the same root); the
// projected excited state of each form reports convergence of its line.
TEST(SpinOrbitalFamily, ProductSpaceStatesOfWaterLieBetweenCisdAndFullCi) {
  const ChildResult cisd = run(input("S_CISD", "STO-3G"));
  ASSERT_EQ(cisd.status, 0) << cisd.out;
  const double scf = number_after(cisd.out, "\n SCF Total Energy = +(\\S+)\n");
  for (const char* theory : {"S_CISDSD_N10", "S_CISDSD_T_N10", "S_CISDSD", "S_CISDSD_T"}) {
    SCOPED_TRACE(theory);
    // No energy is stored: the run ends with status 1 after the state lines.
    const ChildResult r = run(input(theory, "STO-3G"));
    ASSERT_EQ(r.status, 1) << r.out;
    const double e = number_after(r.out, "\n St.  0: E=\\s*(-?[0-9.]+),");
    EXPECT_LE(e, -75.01187316974833 - scf + 1e-8) << r.out;
    EXPECT_GT(e, -75.0125782412133 - scf) << r.out;
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stores no energy"), std::string::npos) << r.out;
  }
  for (const char* theory : {"S_CISDSD_P", "S_CISDSD_T_P"}) {
    SCOPED_TRACE(theory);
    const ChildResult r = run(input(theory, "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
    EXPECT_EQ(count_lines(r.out, " St. "), 1) << r.out;
    EXPECT_NE(r.out.find(" State  1:\n"), std::string::npos) << r.out;
  }
  // A state count outside 1 .. 41 (the reference and the 40 singles) stops
  // before the ground state.
  const struct {
    const char* theory;
    const char* state;
    const char* message;
  } refused[] = {
      {"S_CISDSD_N10", "state=0,42",
       "\n CISDSD_N10: NE = 42 states asked for; give 1 <= NE <= 41 (the reference and the"
       " singles excitations)\n"},
      {"S_CISDSD_P", "state=0,50", "\n CISDSD_P: NE = 50 states asked for; give 1 <= NE <= 41"},
      {"S_CISSD", "state=0,42",
       "\n CISSD: NE = 42 states asked for; give 1 <= NE <= 41 (the reference and the 40 CIS"
       " states)\n"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, "STO-3G", kWater, 1, "", "", "energy", c.state));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" E2="), std::string::npos) << r.out;
  }
}

// CIS+SD of water in STO-3G: on the reference alone (NE = 1) the lowest
// root is CISD (water-sto3g-cisd of psi4 1.3.2); with the lowest CIS state
// added the factorised and the stored-triples forms print the same roots,
// the lowest below CISD and above the full CI (water-sto3g-cisdtq, full CI
// here); the one-state form gives CISD on the reference.
TEST(SpinOrbitalFamily, CisPlusSdOfWaterAgainstCisdAndFullCi) {
  const double cisd = -75.01187316974833, fci = -75.0125782412133;
  auto last_e = [](const std::string& out) {
    const std::size_t at = out.rfind(" E:\n");
    std::istringstream in(at == std::string::npos ? "" : out.substr(at + 4));
    std::string line;
    std::getline(in, line);
    std::istringstream row(line);
    std::vector<double> v;
    for (double x; row >> x;) v.push_back(x);
    return v;
  };
  const ChildResult one = run(input("S_CISSD", "STO-3G"));
  EXPECT_EQ(one.status, 1) << one.out;
  const double scf = number_after(one.out, "\n SCF Total Energy = +(\\S+)\n");
  ASSERT_EQ(last_e(one.out).size(), 1u) << one.out;
  EXPECT_NEAR(last_e(one.out)[0], cisd - scf, 1e-8) << one.out;
  const ChildResult f = run(input("S_CISSD", "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
  const ChildResult n8 =
      run(input("S_CISSD_N8", "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
  const std::vector<double> ef = last_e(f.out), en = last_e(n8.out);
  ASSERT_EQ(ef.size(), 2u) << f.out;
  ASSERT_EQ(en.size(), 2u) << n8.out;
  for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(ef[k], en[k], 1e-9) << n8.out;
  EXPECT_LE(ef[0], cisd - scf + 1e-9) << f.out;
  EXPECT_GT(ef[0], fci - scf) << f.out;
  EXPECT_EQ(f.out.find("not converged"), std::string::npos) << f.out;
  EXPECT_NE(n8.out.find(" TT="), std::string::npos) << n8.out;
  const ChildResult s1 =
      run(input("S_CISSD1", "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
  EXPECT_NEAR(number_after(s1.out, "\n state  0: E=\\s*(-?[0-9.]+)\n"), cisd - scf, 1e-8)
      << s1.out;
  EXPECT_NE(s1.out.find("\n state  1: E="), std::string::npos) << s1.out;
}

// CISD and CID of water: the CISD total is the reference row (psi4 1.3.2 as
// a black box, water-sto3g-cisd of values2.tsv), also as the lowest of
// several CISD states, and both words give the in-core closed-shell CI
// energies on the same SCF.
TEST(SpinOrbitalFamily, CisdAndCidOfWaterAgainstReferenceAndInCore) {
  struct Case {
    const char* theory;
    const char* incore;
    const char* heading;
    double total; // 0: no row
  } cases[] = {{"S_CISD", "R_CISD", "\n CISD:\n", -75.01187316974833},
               {"S_CID", "R_CID", "\n CID:\n", 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult so = run(input(c.theory, "STO-3G"));
    const ChildResult in = run(input(c.incore, "STO-3G"));
    ASSERT_EQ(so.status, 0) << so.out;
    ASSERT_EQ(in.status, 0) << in.out;
    EXPECT_NE(so.out.find(c.heading), std::string::npos) << so.out;
    EXPECT_EQ(so.out.find("not converged"), std::string::npos) << so.out;
    EXPECT_NEAR(energy(so.out), energy(in.out), 1e-9) << so.out;
    if (c.total != 0.0) {
      EXPECT_NEAR(energy(so.out), c.total, 1e-8) << so.out;
    }
  }
  // Three states together: the lowest is the CISD row again.
  const ChildResult states =
      run(input("S_CISD", "STO-3G", kWater, 1, "", "", "energy", "state=0,3"));
  ASSERT_EQ(states.status, 0) << states.out;
  EXPECT_EQ(count_lines(states.out, " St. "), 3) << states.out;
  EXPECT_NEAR(energy(states.out), -75.01187316974833, 1e-8) << states.out;
}

// The values after the label, up to count of them.
std::vector<double> values_after(const std::string& out, const std::string& label, int count) {
  std::vector<double> v;
  const std::size_t at = out.find(label);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + label.size()));
  for (double x; int(v.size()) < count && in >> x;) v.push_back(x);
  return v;
}

// CIS of water over spin orbitals: its 40 excitation energies hold the 10
// singlets of the in-core closed-shell CIS on the same SCF, and the state
// key selects the stored one; an index beyond them stops with a message.
// CIS(DT) and CISS correct the lowest NE - 1 states and store no energy.
TEST(SpinOrbitalFamily, CisOfWaterHoldsTheInCoreSinglets) {
  const ChildResult so = run(input("S_CIS", "STO-3G", kWater, 1, "", "", "energy", "state=3"));
  const ChildResult in = run(input("R_CIS", "STO-3G"));
  ASSERT_EQ(so.status, 0) << so.out;
  ASSERT_EQ(in.status, 0) << in.out;
  const std::vector<double> w = values_after(so.out, " E(CIS):\n", 40);
  const std::vector<double> singlets = values_after(in.out, " E(CIS):\n", 10);
  ASSERT_EQ(w.size(), 40u) << so.out;
  ASSERT_EQ(singlets.size(), 10u) << in.out;
  for (double x : singlets) {
    double nearest = 1e9;
    for (double y : w) nearest = std::min(nearest, std::abs(x - y));
    EXPECT_LT(nearest, 2e-8) << x;
  }
  const double scf = number_after(so.out, "\n SCF Total Energy = +(\\S+)\n");
  EXPECT_NEAR(energy(so.out) - scf, w[3], 1e-8) << so.out;
  EXPECT_NE(so.out.find("\nDoo:\n"), std::string::npos) << so.out;

  const ChildResult beyond =
      run(input("S_CIS", "STO-3G", kWater, 1, "", "", "energy", "state=40"));
  EXPECT_EQ(beyond.status, 1) << beyond.out;
  EXPECT_NE(beyond.out.find("\n CIS: IE = 40 is out of range; give 0 <= IE <= 39 (there are 40"
                            " singles excitations)\n"),
            std::string::npos)
      << beyond.out;
  EXPECT_EQ(beyond.out.find("eng>"), std::string::npos) << beyond.out;

  const ChildResult dt =
      run(input("S_CIS2DT", "STO-3G", kWater, 1, "", "", "energy", "state=0,3"));
  EXPECT_EQ(dt.status, 1) << dt.out;
  EXPECT_EQ(count_lines(dt.out, " E1="), 2) << dt.out;
  EXPECT_NEAR(number_after(dt.out, "\n E1= *(-?[0-9.]+),"), w[0], 1e-8) << dt.out;
  EXPECT_NE(dt.out.find("stores no energy"), std::string::npos) << dt.out;
  EXPECT_EQ(dt.out.find("eng>"), std::string::npos) << dt.out;
  // CISS starts each state from its CIS energy and lowers it.
  const ChildResult ss = run(input("S_CISS", "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
  EXPECT_EQ(ss.status, 1) << ss.out;
  EXPECT_EQ(count_lines(ss.out, " State "), 1) << ss.out;
  const std::size_t last = ss.out.rfind(", E=");
  ASSERT_NE(last, std::string::npos) << ss.out;
  const double e = std::stod(ss.out.substr(last + 4));
  EXPECT_LT(e, w[0]) << ss.out;
  EXPECT_NE(ss.out.find("stores no energy"), std::string::npos) << ss.out;
}

// The second-order effective Hamiltonian of the reference and the singles
// over spin orbitals: its spectrum holds the 11 singlet roots of the in-core
// closed-shell CIS2 on the same SCF (the reference state first); the
// bordered CIS spectrum holds the reference at 0. It stores no energy.
TEST(SpinOrbitalFamily, EffectiveHamiltoniansHoldTheInCoreSinglets) {
  const ChildResult so = run(input("S_CIS2", "STO-3G"));
  const ChildResult in = run(input("R_CIS2", "STO-3G"));
  EXPECT_EQ(so.status, 1) << so.out;
  ASSERT_EQ(in.status, 0) << in.out;
  const std::vector<double> e0 = values_after(so.out, "\nE0:\n", 41);
  const std::vector<double> e = values_after(so.out, "\nE:\n", 41);
  const std::size_t at = in.out.rfind("\nE:\n");
  ASSERT_NE(at, std::string::npos) << in.out;
  const std::vector<double> singlets = values_after(in.out.substr(at), "\nE:\n", 11);
  ASSERT_EQ(e0.size(), 41u) << so.out;
  ASSERT_EQ(e.size(), 41u) << so.out;
  ASSERT_EQ(singlets.size(), 11u) << in.out;
  EXPECT_EQ(e0[0], 0.0);
  EXPECT_NEAR(e[0], singlets[0], 1e-8);
  for (double x : singlets) {
    double nearest = 1e9;
    for (double y : e) nearest = std::min(nearest, std::abs(x - y));
    EXPECT_LT(nearest, 1e-7 * std::max(1.0, std::abs(x))) << x;
  }
  EXPECT_NE(so.out.find("\n theory S_CIS2 stores no energy"), std::string::npos) << so.out;
  EXPECT_EQ(so.out.find("eng>"), std::string::npos) << so.out;
  // CIS3: its second-order spectrum is that of CIS2, its third-order one
  // holds the in-core CIS3 singlets, and both store the lowest state.
  const ChildResult so3 = run(input("S_CIS3", "STO-3G"));
  const ChildResult in3 = run(input("R_CIS3", "STO-3G"));
  ASSERT_EQ(so3.status, 0) << so3.out;
  ASSERT_EQ(in3.status, 0) << in3.out;
  const std::vector<double> e2 = values_after(so3.out, "\nE2:\n", 41);
  ASSERT_EQ(e2.size(), 41u) << so3.out;
  for (std::size_t k = 0; k < 41; ++k) EXPECT_NEAR(e2[k], e[k], 1e-7 * std::max(1.0, e[k]));
  const std::vector<double> e3 = values_after(so3.out, "\nE:\n", 41);
  const std::size_t at3 = in3.out.rfind("\nE:\n");
  ASSERT_NE(at3, std::string::npos) << in3.out;
  const std::vector<double> singlets3 = values_after(in3.out.substr(at3), "\nE:\n", 11);
  ASSERT_EQ(e3.size(), 41u) << so3.out;
  ASSERT_EQ(singlets3.size(), 11u) << in3.out;
  for (double x : singlets3) {
    double nearest = 1e9;
    for (double y : e3) nearest = std::min(nearest, std::abs(x - y));
    EXPECT_LT(nearest, 1e-7 * std::max(1.0, std::abs(x))) << x;
  }
  EXPECT_NEAR(energy(so3.out), energy(in3.out), 1e-8) << so3.out;
  // CIDS: the CID-dressed reference lies at or below the CID energy (the
  // dressed space holds the CID state) and above the full CI (the CISDTQ row
  // water-sto3g-cisdtq, which is full CI here).
  const ChildResult ds = run(input("S_CIDS", "STO-3G", kWater, 1, "", "", "energy", "state=0,2"));
  const ChildResult cid = run(input("S_CID", "STO-3G"));
  EXPECT_EQ(ds.status, 1) << ds.out;
  ASSERT_EQ(cid.status, 0) << cid.out;
  const std::size_t last = ds.out.rfind(" E:\n");
  ASSERT_NE(last, std::string::npos) << ds.out;
  const std::vector<double> dressed = values_after(ds.out.substr(last), " E:\n", 2);
  ASSERT_EQ(dressed.size(), 2u) << ds.out;
  const double scf = number_after(cid.out, "\n SCF Total Energy = +(\\S+)\n");
  EXPECT_LE(dressed[0], energy(cid.out) - scf + 1e-8) << ds.out;
  EXPECT_GT(dressed[0], -75.0125782412133 - scf) << ds.out;
  EXPECT_NE(ds.out.find("stores no energy"), std::string::npos) << ds.out;
}

// Three electrons, unrestricted references in 6-31G: spin-orbital CCSDT is
// the full CI of the determinant engine (theory GSCI with every orbital
// active) for the lithium atom and linear H3.
TEST(SpinOrbitalFamily, CcsdtOfThreeElectronsIsFullCi) {
  const Geometry lithium = {{3, 0.0, 0.0, 0.0}};
  const double d = 1.4 * kBohrAngstrom; // 1.4 bohr between neighbours
  const Geometry h3 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, d}, {1, 0.0, 0.0, 2 * d}};
  struct Case {
    const char* name;
    const Geometry* g;
    const char* active;
  } cases[] = {{"Li", &lithium, "occupied=2 virtual=7"}, {"H3", &h3, "occupied=2 virtual=4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult cc = run(input("S_CCSDT", "6-31G", *c.g, 2, "restrict=0"));
    ASSERT_EQ(cc.status, 0) << cc.out;
    EXPECT_NE(cc.out.find("\n CCSDT:\n"), std::string::npos) << cc.out;
    std::ostringstream s;
    s << "$system memory=128 disk=-128 $end\n"
      << "$control task=energy theory=GSCI basis=6-31G $end\n"
      << "$scf convergence=1e-10 core=0 restrict=0 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf " << c.active << " convergence=1e-10,1e-10 $end\n"
      << molecule_group(*c.g, 2);
    const ChildResult fci = run(write_temp_file(s.str()));
    ASSERT_EQ(fci.status, 0) << fci.out;
    EXPECT_NEAR(energy(cc.out), energy(fci.out), 1e-9) << cc.out;
  }
}

// CCSDT of water in one stage with the stored quadruples array (ten
// occupied and four virtual spin orbitals, so the four-fold part is not
// zero) is the two-stage CCSDT; with a canonical reference its first
// iteration repeats the second-order energy.
TEST(SpinOrbitalFamily, CcsdtWithStoredQuadruplesIsCcsdt) {
  const ChildResult n9 = run(input("S_CCSDT_N9", "STO-3G"));
  const ChildResult cc = run(input("S_CCSDT", "STO-3G"));
  ASSERT_EQ(n9.status, 0) << n9.out;
  ASSERT_EQ(cc.status, 0) << cc.out;
  EXPECT_NEAR(energy(n9.out), energy(cc.out), 1e-9) << n9.out;
  EXPECT_NEAR(number_after(n9.out, "\n E =\\s*(-?[0-9.]+),"),
              number_after(n9.out, "\n E2=\\s*(-?[0-9.]+),"), 1e-8)
      << n9.out;
}

// What the family does not take stops with a message and stores no energy.
TEST(SpinOrbitalFamily, StopsWithAMessage) {
  struct Case {
    const char* theory;
    int np;
    const char* integral;
    const char* task;
    const char* message;
  } cases[] = {
      {"S_NOSUCH", 1, "", "energy",
       "\n theory S_NOSUCH: the spin-orbital family has no method \"NOSUCH\"; its methods are"
       " MP2 CIS CID CISD MP4_N8"},
      {"S_MP2_", 1, "", "energy", "has no method \"MP2_\""},
      {"S_MP2", 2, "", "energy",
       "\n theory S_MP2 runs on one process only: start the job with mpiexec -n 1\n"},
      {"S_CCD", 1, "direct=1", "energy",
       "\n theory S_CCD needs the stored two-electron integrals; use direct=0\n"},
      {"S_MP4", 1, "", "gradient",
       "\n not available in this version: analytic derivatives of the spin-orbital family for"
       " S_MP4: the family computes energies (task=energy); optimisations, paths and Hessians"
       " by differences need gradients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r =
        run(input(c.theory, "STO-3G", kWater, 1, "", c.integral, c.task), c.np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    // Stopped before the family's blocks.
    EXPECT_EQ(r.out.find(" No="), std::string::npos) << r.out;
  }
}

// A quadruples array beyond the memory given stops before the blocks are
// built, saying how much the run needs: (Nv No)^4 doubles for 16 virtual
// and 10 occupied spin orbitals are about 5 GB.
TEST(SpinOrbitalFamily, MemoryCheckStopsWithTheSizes) {
  // The stored quadruples of CCD and of one-stage CCSDT; the packed triples
  // arrays of CCSDT with the blocks of one of them, about 13 MB, beyond a
  // memory stack of 8 MB.
  const struct {
    const char* theory;
    const char* header;
    const char* system;
  } cases[] = {{"S_CCD_N8", "\n CCD:", "memory=128 disk=-128"},
               {"S_CCSDT", "\n CCSDT:", "memory=8 disk=-64"},
               {"S_CCSDT_N9", "\n CCSDT:", "memory=128 disk=-128"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r =
        run(input(c.theory, "6-31G", kWater, 1, "", "", "energy", "", c.system));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n No=10, Nv=16\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n theory " + std::string(c.theory) +
                                                    " needs [0-9]+ MB of work space and [0-9]+"
                                                    " MB of records; the memory stack has"
                                                    " [0-9]+ MB")))
        << r.out;
    EXPECT_EQ(r.out.find(c.header), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace spin_orbital_family_test
} // namespace spin_orbital_family_e2e
