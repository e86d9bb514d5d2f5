// End-to-end CAS-SCF, MCSCF, two-configuration SCF and CISPT2: water
// cc-pVDZ with two and with six active orbitals against the CASSCF energies
// of an established program (psi4 1.3.2, run as a black box: rows
// water-ccpvdz-casscf22 and water-ccpvdz-casscf66 of the reference tables,
// saddle points of the orbital rotations, and its minima from start
// orbitals of lower symmetry) on one and two processes; ammonia and the
// hydronium ion leave the saddle point of symmetric orbitals for the
// minimum in both drivers, the average of two singlets (also by MCSCF) and
// the Davidson-CI CASSCF(10,8) of N2 (computed the same way), the average
// of three singlets of N2, which leaves the symmetric saddle point that the
// peer reports for the minimum the peer reaches from rotated orbitals, MCSCF's
// report of the average it computes (LiH); every orbital
// active equals the full CI (row water-sto3g-fci); the converged energy lies
// below the CAS-CI of the Hartree-Fock orbitals with a gradient below the
// threshold; the two-configuration SCF of stretched H2 in a minimal basis
// equals its CASSCF(2,2) and its full CI, that of ozone the CAS-CI of its
// Hartree-Fock orbitals; MCSCF of the complete space equals
// CAS-SCF; CISPT2 states; CAS-SCF and MCSCF gradients against energy
// differences; the densities of the states of an average against field
// derivatives of their energies; clear stops for bad active spaces and states, for a full
// diagonalisation too large, and for the gradient of a state average
// without the full diagonalisation.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace casscf_e2e {
namespace casscf_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& basis, const std::string& mcscf,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=casscf basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf " << mcscf << " $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

// CI steps (" Iteration" lines) of a run.
int ci_steps(const std::string& out) {
  const std::regex line("\n Iteration +[0-9]+:");
  return static_cast<int>(std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                                        std::sregex_iterator()));
}

// The steps from the symmetric Hartree-Fock orbitals first reach the
// stationary point of symmetric orbitals that the reference program reports
// (its rows keep the symmetry of the molecule), which is a saddle point of
// the orbital rotations: a rotation that lowers the symmetry lowers the
// energy. The run leaves it along that rotation for the minimum, which the
// same program reaches from start orbitals of lower symmetry (psi4 1.3.2 as
// a black box, the options of the rows, C1, with the Hartree-Fock orbitals
// 5 and 4 and the orbitals 6 and 7 mixed at 45 degrees for CASSCF(2,2),
// and 5 with 2 and 8 with 11 for CASSCF(6,6)). The second-order steps start
// far from the CASSCF(6,6) orbitals, where the quadratic model holds well:
// a trust radius that grows with it reached the saddle point in 10 CI steps
// (9 orbital steps; the reference program needs 10), and grown again once
// the saddle point is left, the minimum 7 steps later; a radius kept at its
// start value took 19 to the saddle point alone. The bound leaves room for
// round-off on other machines.
TEST(CasScf, WaterAgainstReferenceProgram) {
  struct Case {
    const char* name;
    const char* basis;
    const char* mcscf;
    int np;
    double saddle; // NaN: none on the way
    double energy;
    int max_steps;
  } cases[] = {
      {"CASSCF(2,2)", "cc-pVDZ", "convergence=1e-8", 1, -76.03213963191179, -76.047629518340, 32},
      {"CASSCF(2,2), two processes", "cc-pVDZ", "convergence=1e-8", 2, -76.03213963191179,
       -76.047629518340, 32},
      {"CASSCF(6,6)", "cc-pVDZ", "occupied=3 virtual=3 convergence=1e-8", 1, -76.08329781014548,
       -76.113447797952, 19},
      {"every orbital active: full CI", "STO-3G", "occupied=5 virtual=2", 1, std::nan(""),
       -75.01257824121322, 32},
  };
  // The single-process runs two at a time on the two reserved cores, then
  // the others one after the other.
  std::vector<std::string> singles;
  for (const Case& c : cases)
    if (c.np == 1) singles.push_back(input(c.basis, c.mcscf));
  const std::vector<ChildResult> ones = run_in_pairs(singles);
  ASSERT_EQ(ones.size(), singles.size());
  std::size_t next_one = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = c.np == 1 ? ones[next_one++] : run(input(c.basis, c.mcscf), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.energy, 1e-7);
    const double saddle = number_after(r.out, "saddle point of the orbital rotations: E = (\\S+),");
    if (std::isnan(c.saddle))
      EXPECT_TRUE(std::isnan(saddle)) << r.out;
    else
      EXPECT_NEAR(saddle, c.saddle, 1e-7) << r.out;
    EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
    EXPECT_LE(ci_steps(r.out), c.max_steps) << r.out;
  }
}

// The Davidson CI (diagonalize=0: the orbital Hessian without the CI
// response): full-valence CASSCF(10,8) of N2 cc-pVDZ with two closed
// orbitals, against the same program (psi4 1.3.2 as a black box, C1,
// restricted_docc [2], active [8], mcscf_type conv: -109.1026200499).
TEST(CasScf, DavidsonCiOfNitrogenAgainstReferenceProgram) {
  std::ostringstream s;
  s << "$system memory=256 disk=-256 $end\n"
    << "$control task=energy theory=casscf basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf core=2 occupied=5 virtual=3 convergence=1e-7 diagonalize=0 $end\n"
    << molecule_group({{7, 0.0, 0.0, 0.0}, {7, 0.0, 0.0, 1.0977}}, 1);
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -109.1026200499, 1e-8);
  EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
}

// The average of the two lowest singlets with equal weights, against the
// state-averaged CASSCF(2,2) of the same program (psi4 1.3.2 as a black box,
// the options of row water-ccpvdz-casscf22 with num_roots 2, avg_states
// [0, 1], avg_weights [0.5, 0.5]): both root energies.
TEST(CasScf, StateAveragedWaterAgainstReferenceProgram) {
  // The Davidson CI (diagonalize=0) takes more roots until two singlets are
  // among them; MCSCF reports the weighted average.
  struct Case {
    const char* theory;
    const char* mcscf;
  } cases[] = {{"casscf", "convergence=1e-8"},
               {"casscf", "convergence=1e-8 diagonalize=0 iterations=100"},
               {"mcscf", "convergence=1e-7 iterations=200"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.mcscf);
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << c.theory
      << " basis=cc-pVDZ state=0,2 weight=0.5,0.5 $end\n"
      << "$scf convergence=1e-10 core=0 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf " << c.mcscf << " $end\n"
      << molecule_group(kWater, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    ASSERT_EQ(r.status, 0) << r.out;
    if (std::string(c.theory) == "mcscf") {
      EXPECT_NEAR(energy(r.out), 0.5 * (-76.0125617483 - 75.7278800333), 1e-8);
      continue;
    }
    EXPECT_NEAR(number_after(r.out, "CI State  0: E = +(\\S+)"), -76.0125617483, 1e-8);
    EXPECT_NEAR(number_after(r.out, "CI State  1: E = +(\\S+)"), -75.7278800333, 1e-8);
    EXPECT_NEAR(energy(r.out), -76.0125617483, 1e-8);
  }
}

// MCSCF's energy is the weighted average of its states, and its report says
// so: LiH STO-3G, two electrons in two active orbitals, states 0 and 1 with
// equal weights. Its state lines and average equal those of the CAS-SCF of
// the same average (the same stationary orbitals) and the state-averaged
// CASSCF of a peer (psi4 1.3.2 as a black box: C1, pk integrals,
// restricted_docc [1], active [2], avg_states [0,1], avg_weights
// [0.5,0.5]: -7.790374016727521, roots -7.854755453469818 and
// -7.725992579985209).
TEST(CasScf, McscfReportsTheAverageItComputes) {
  auto in = [](const std::string& theory, const std::string& states) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G " << states << " $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$mcscf occupied=1 virtual=1 convergence=1e-7 iterations=100 $end\n"
      << molecule_group({{3, 0.0, 0.0, 0.0}, {1, 0.0, 0.05, 1.6}}, 1);
    return write_temp_file(s.str());
  };
  const std::string average = "state=1,2 weight=1,1";
  const std::vector<ChildResult> r =
      run_together({in("mcscf", average), in("casscf", "state=0,2 weight=1,1")});
  for (const ChildResult& x : r) ASSERT_EQ(x.status, 0) << x.out;
  const std::string& mc = r[0].out;
  const double peer[2] = {-7.854755453469818, -7.725992579985209};
  for (int k = 0; k < 2; ++k) {
    const std::string line = "CI State  " + std::to_string(k) + ": E = +(\\S+)";
    EXPECT_NEAR(number_after(mc, line), number_after(r[1].out, line), 5e-8);
    EXPECT_NEAR(number_after(mc, line), peer[k], 5e-8);
  }
  const double mean = 0.5 * (number_after(r[1].out, "CI State  0: E = +(\\S+)") +
                             number_after(r[1].out, "CI State  1: E = +(\\S+)"));
  EXPECT_NEAR(energy(mc), mean, 1e-8);
  EXPECT_NEAR(energy(mc), -7.790374016727521, 1e-8);
  EXPECT_NEAR(number_after(mc, "Total energy \\(MCSCF, weighted average of states 0 to 1\\) ="
                               " +(\\S+) hartree"),
              energy(mc), 1e-9)
      << mc;
}

// The weights of state=m,M are the first M of the list; those after them
// are not used (a note names them): LiH STO-3G CAS-SCF(2,2), the average of
// states 0 and 1 with weights 1,1 and a third weight gives the states of
// the peer's state-averaged CASSCF (the case above), and one state with two
// weights equals the one state without weights. States past the weights
// given take weight 0 (a note names them): three states with two weights
// are the three with a third weight of 0.
TEST(CasScf, WeightsPastTheStatesAreNotUsed) {
  auto in = [](const std::string& states) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=casscf basis=STO-3G " << states << " $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$mcscf occupied=1 virtual=1 convergence=1e-7 iterations=100 $end\n"
      << molecule_group({{3, 0.0, 0.0, 0.0}, {1, 0.0, 0.05, 1.6}}, 1);
    return write_temp_file(s.str());
  };
  const std::vector<ChildResult> r =
      run_together({in("state=0,2 weight=1,1,5"), in("state=0,1 weight=1,1"), in("state=0,1"),
                    in("state=0,3 weight=1,1"), in("state=0,3 weight=1,1,0")});
  for (const ChildResult& x : r) ASSERT_EQ(x.status, 0) << x.out;
  // The states of the average and their mean against the peer's.
  const double peer[2] = {-7.854755453469818, -7.725992579985209};
  double mean = 0.0;
  for (int k = 0; k < 2; ++k) {
    const double e = number_after(r[0].out, "CI State  " + std::to_string(k) + ": E = +(\\S+)");
    EXPECT_NEAR(e, peer[k], 5e-8) << k;
    mean += 0.5 * e;
  }
  EXPECT_NEAR(mean, -7.790374016727521, 5e-8);
  EXPECT_NE(r[0].out.find("\n note: $control weight: 3 weights given for 2 states (state=0,2):"
                          " the weights past the first 2 are not used\n"),
            std::string::npos)
      << r[0].out;
  EXPECT_NEAR(energy(r[1].out), energy(r[2].out), 1e-10);
  EXPECT_NE(r[1].out.find("note: $control weight: 2 weights given for 1 state (state=0,1)"),
            std::string::npos)
      << r[1].out;
  EXPECT_EQ(r[2].out.find("note: $control weight"), std::string::npos) << r[2].out;
  EXPECT_NE(r[3].out.find("\n note: $control weight: 2 weights given for 3 states (state=0,3):"
                          " state 2 takes weight 0 and stays out of the average\n"),
            std::string::npos)
      << r[3].out;
  EXPECT_EQ(r[4].out.find("note: $control weight"), std::string::npos) << r[4].out;
  EXPECT_NEAR(energy(r[3].out), energy(r[4].out), 1e-10);
}

// The first macro-iteration is the CAS-CI of the Hartree-Fock orbitals; the
// last one reports the converged energy and a gradient below the threshold.
TEST(CasScf, StationaryAndBelowCasCiOfHartreeFockOrbitals) {
  const ChildResult r = run(input("cc-pVDZ", "occupied=3 virtual=3 convergence=1e-7"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double first = number_after(r.out, " Iteration  0: .*\\n E = +(\\S+)");
  const std::size_t at = r.out.rfind("\n E = ");
  ASSERT_NE(at, std::string::npos);
  const std::string tail = r.out.substr(at);
  const double last = number_after(tail, " E = +(\\S+)");
  const double g = number_after(tail, "G = +(\\S+)");
  EXPECT_LT(last, first - 1e-3);
  EXPECT_LT(g, 1e-7);
  EXPECT_NEAR(last, energy(r.out), 1e-8);
}

std::string h2_input(const std::string& theory, double r, const std::string& basis = "STO-3G",
                     const std::string& mcscf = "convergence=1e-9") {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf " << mcscf << " $end\n"
    << "$molecule units=b mult=1\n cartesian\n 1 0 0 0\n 1 0 0 " << r << "\n$end\n";
  return write_temp_file(s.str());
}

// Two orbitals, two electrons: the two-configuration SCF, the CAS-SCF and
// the full CI are one and the same; the E= lines (three singlets ascending,
// then the triplet) do not change when the active pair turns into natural
// orbitals.
TEST(CasScf, TwoConfigurationScfOfStretchedHydrogen) {
  const ChildResult fci = run(h2_input("CI(2)", 3.0));
  ASSERT_EQ(fci.status, 0) << fci.out;
  const ChildResult tc = run(h2_input("TCSCF", 3.0));
  ASSERT_EQ(tc.status, 0) << tc.out;
  const ChildResult cas = run(h2_input("CASSCF", 3.0), 2);
  ASSERT_EQ(cas.status, 0) << cas.out;
  EXPECT_NEAR(energy(tc.out), energy(fci.out), 1e-9);
  EXPECT_NEAR(energy(cas.out), energy(fci.out), 1e-9);
  const std::regex line("\\nE= *(\\S+), *(\\S+), *(\\S+), *(\\S+)\\n");
  std::vector<std::vector<double>> rows;
  for (auto it = std::sregex_iterator(tc.out.begin(), tc.out.end(), line);
       it != std::sregex_iterator(); ++it) {
    std::vector<double> v;
    for (int k = 1; k <= 4; ++k) v.push_back(std::stod((*it)[k].str()));
    rows.push_back(v);
  }
  ASSERT_EQ(rows.size(), 2u) << tc.out;
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(rows[0][k], rows[1][k], 2e-8);
  EXPECT_LT(rows[0][0], rows[0][1]);
  EXPECT_LT(rows[0][1], rows[0][2]);
  EXPECT_NEAR(rows[0][0], energy(fci.out), 1e-8);
}

// Ozone, the classic two-configuration molecule, with eleven doubly
// occupied orbitals under the active pair: the two-configuration energy is
// the CAS-CI of the Hartree-Fock orbitals, which the CAS-SCF of the same
// pair reports as its first macro-iteration, on one and two processes; the
// optimised CASSCF(2,2) lies below it.
TEST(CasScf, TwoConfigurationScfOfOzoneIsTheCasCiOfItsOrbitals) {
  const Geometry ozone = {{8, 0.0, 0.0, 0.0}, {8, 1.0834, 0.0, -0.6665}, {8, -1.0834, 0.0, -0.6665}};
  auto in = [&](const char* theory) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G $end\n"
      << "$scf convergence=1e-10 core=0 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf occupied=1 virtual=1 convergence=1e-8 $end\n"
      << molecule_group(ozone, 1);
    return write_temp_file(s.str());
  };
  const ChildResult cas = run(in("casscf"));
  ASSERT_EQ(cas.status, 0) << cas.out;
  const double cas_ci = number_after(cas.out, " Iteration  0: .*\\n E = +(\\S+)");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult tc = run(in("tcscf"), np);
    ASSERT_EQ(tc.status, 0) << tc.out;
    EXPECT_NEAR(energy(tc.out), cas_ci, 1e-8);
    EXPECT_GT(energy(tc.out), energy(cas.out) + 1e-3);
  }
}

// The quasi-Newton MCSCF of the complete active space reaches the CAS-SCF
// energy of stretched H2 in a basis with virtual orbitals to rotate in.
TEST(CasScf, McscfOfTheCompleteSpaceEqualsCasScf) {
  const ChildResult cas = run(h2_input("CASSCF", 3.0, "cc-pVDZ"));
  ASSERT_EQ(cas.status, 0) << cas.out;
  const ChildResult mc = run(h2_input("MCSCF", 3.0, "cc-pVDZ", "convergence=1e-7 iterations=100"), 2);
  ASSERT_EQ(mc.status, 0) << mc.out;
  EXPECT_NEAR(energy(mc.out), energy(cas.out), 1e-9);
  EXPECT_NE(mc.out.find("\no:\n"), std::string::npos) << mc.out;
}

// Ammonia and the hydronium ion (C3v, minimal basis, two active orbitals):
// the stationary point of symmetric orbitals is a saddle point of the
// orbital rotations (the rotations that lower the symmetry lower the
// energy), where the quasi-Newton MCSCF stopped and reported it. Both
// drivers leave it for the minimum, the same on one and two processes (the
// minima are equivalent under the symmetry); an established program (psi4
// 1.3.2 as a black box, C1, pk integrals, restricted_docc [4], active [2])
// reports the saddle point from the symmetric Hartree-Fock orbitals and
// reaches the minimum from orbitals of lower symmetry (orbitals 5 and 4, and
// 6 and 7, mixed at 45 degrees): ammonia -55.460951024324 and
// -55.470933290041, the ion -75.333940218533 and -75.345433889690. Water
// with six electrons in five orbitals has a symmetric minimum, which both
// keep. An MCSCF whose iteration limit leaves no room to go on from the
// saddle point reports nothing.
TEST(CasScf, McscfAndCasScfLeaveSaddlePointsOfSymmetricOrbitals) {
  const double r = 0.95 * std::sqrt(3.0) / 2.0;
  const Geometry ammonia = {{7, 0.0, 0.0, 0.0},
                            {1, 0.93771742, 0.0, -0.38162783},
                            {1, -0.46885871, 0.81208711, -0.38162783},
                            {1, -0.46885871, -0.81208711, -0.38162783}};
  const Geometry hydronium = {
      {8, 0.0, 0.0, 0.1}, {1, 0.0, 0.95, -0.25}, {1, r, -0.475, -0.25}, {1, -r, -0.475, -0.25}};
  struct Case {
    const char* name;
    const Geometry* molecule;
    int charge;
    const char* mcscf;
    double saddle; // NaN: a minimum of symmetric orbitals
    double minimum;
  } cases[] = {
      {"ammonia", &ammonia, 0, "", -55.460951024324, -55.470933290041},
      {"hydronium", &hydronium, 1, "", -75.333940218533, -75.345433889690},
      {"water", &kWater, 0, "occupied=3 virtual=2", std::nan(""), std::nan("")},
  };
  auto in = [](const Case& c, const char* theory, const std::string& more) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf " << c.mcscf << " " << more << " $end\n"
      << std::regex_replace(molecule_group(*c.molecule, 1), std::regex("units=b"),
                            "units=b charge=" + std::to_string(c.charge));
    return write_temp_file(s.str());
  };
  const std::string saddle_line = "saddle point of the orbital rotations: E = (\\S+),";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult cas = run(in(c, "casscf", ""));
    ASSERT_EQ(cas.status, 0) << cas.out;
    if (!std::isnan(c.minimum)) {
      EXPECT_NEAR(energy(cas.out), c.minimum, 1e-8);
    }
    // The quasi-Newton steps need more than the 32 iterations of the
    // settings to reach the saddle point and leave it.
    int saddle_iteration = -1;
    for (int np : {1, 2}) {
      SCOPED_TRACE(np);
      const ChildResult mc = run(in(c, "mcscf", "iterations=64"), np);
      ASSERT_EQ(mc.status, 0) << mc.out;
      EXPECT_NEAR(energy(mc.out), energy(cas.out), 1e-8);
      const double saddle = number_after(mc.out, saddle_line);
      if (std::isnan(c.saddle)) {
        EXPECT_TRUE(std::isnan(saddle)) << mc.out;
        EXPECT_EQ(cas.out.find("saddle point"), std::string::npos) << cas.out;
        continue;
      }
      EXPECT_NEAR(saddle, c.saddle, 1e-8) << mc.out;
      const std::string before = mc.out.substr(0, mc.out.find("saddle point of the orbital"));
      saddle_iteration = std::stoi(before.substr(before.rfind(" ITERATION") + 10));
    }
    if (saddle_iteration < 0) continue;
    // The limit two iterations later: the natural-orbital pass follows the
    // saddle point at once.
    const ChildResult cut =
        run(in(c, "mcscf", "iterations=" + std::to_string(saddle_iteration + 2)));
    EXPECT_EQ(cut.status, 1) << cut.out;
    EXPECT_NE(cut.out.find("\n MCSCF stopped at a saddle point of the orbital rotations (lowest"
                           " curvature -"),
              std::string::npos)
        << cut.out;
    EXPECT_EQ(cut.out.find("eng> E="), std::string::npos) << cut.out;
  }
}

// CISPT2 of water with a frozen core: the selected state's total energy is
// the result, the same on two processes; a minimal basis has too few
// virtual orbitals for same-spin triples.
TEST(CasScf, Cispt2ExcitedStatesOfWater) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=cispt2 basis=STO-3G state=2,3 $end\n"
    << "$scf convergence=1e-10 core=1 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, 1);
  const std::string in = write_temp_file(s.str());
  const ChildResult one = run(in), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const double e2 = number_after(one.out, " STATE  2:\n(?:.*\n){12} E    = +(\\S+)");
  EXPECT_NEAR(energy(one.out), e2, 1e-7);
  EXPECT_NEAR(energy(two.out), energy(one.out), 1e-10);
  EXPECT_NEAR(number_after(one.out, " STATE  3:\n ra   = +(\\S+)"), 0.0, 1e-8);
  EXPECT_EQ(number_after(one.out, " STATE  1:\n(?:.*\n){3}.*\n.*\n Eaaa = +(\\S+)"), 0.0);
}

// The gradient of one state from the final densities (the energy is
// stationary in the orbitals and the CI; a state of an average is relaxed by
// the orbital response): central differences of our own CAS-SCF energies,
// for stretched H2 (two active orbitals only) and for a distorted water with
// closed, active and virtual orbitals.
TEST(CasScf, GradientAgainstEnergyDifferences) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  struct Case {
    const char* name;
    Geometry g;
    const char* basis;
    const char* control;
    const char* mcscf;
    int np, k;
    const char* theory = "casscf";
  } cases[] = {
      {"stretched H2", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 3.0 * kBohrAngstrom}}, "cc-pVDZ", "",
       "convergence=1e-9", 2, 5},
      {"distorted water", water, "6-31G", "", "convergence=1e-9 iterations=100", 1, 4},
      // The second of two averaged singlets: relaxed by the orbital response.
      {"distorted water, state 1 of an average", water, "6-31G", "state=1,2 weight=0.5,0.5",
       "convergence=1e-9 iterations=100", 2, 4},
      // MCSCF: the averaged energy itself is stationary.
      {"distorted water, MCSCF average", water, "6-31G", "state=0,2 weight=0.5,0.5",
       "convergence=1e-8 iterations=300", 1, 4, "mcscf"},
      // A level-truncated MCSCF is stationary in the rotations between the
      // occupation classes of its active orbitals too.
      {"distorted water, MCSCF singles of a (4,4) space", water, "STO-3G", "",
       "occupied=2 virtual=2 excitation=1 convergence=1e-8 iterations=200", 2, 8, "mcscf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = [&](const Geometry& g, const char* task) {
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n"
        << "$control task=" << task << " theory=" << c.theory << " basis=" << c.basis << " "
        << c.control
        << " $end\n"
        << "$scf convergence=1e-10 core=0 $end\n"
        << "$integral cutij=1e-14 $end\n"
        << "$mcscf " << c.mcscf << " $end\n"
        << molecule_group(g, 1);
      return write_temp_file(s.str());
    };
    const ChildResult r = run(in(c.g, "gradient"), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> grad = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 3 * c.g.size()) << r.out;
    const double h = 0.001 * kBohrAngstrom;
    auto at = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[c.k / 3].x, &moved[c.k / 3].y, &moved[c.k / 3].z_};
      *x[c.k % 3] += d;
      return in(moved, "energy");
    };
    // Each pair of displacements side by side on the two reserved cores.
    const std::vector<double> e1 = energies_together({at(h), at(-h)}),
                              e2 = energies_together({at(2 * h), at(-2 * h)});
    const double fd = (8.0 * (e1[0] - e1[1]) - (e2[0] - e2[1])) / (12.0 * 0.001);
    EXPECT_NEAR(grad[c.k], fd, 1e-7);
  }
}

// The quasi-Newton MCSCF of water in a minimal basis with two occupied and
// two virtual active orbitals (no virtual orbitals left) from its default
// settings: a CI converged only to a hundredth of the orbital gradient let
// its steps leave the stationary point at g ~ 1e-5 and end, at the
// iteration limit, 0.03 hartree lower and 9e-4 apart on one and two
// processes, reported as a result. It reaches the second-order CAS-SCF of
// the same space on both process counts; cut off at its iteration limit it
// reports nothing, as the CAS-SCF does.
TEST(CasScf, McscfReachesCasScfOnOneAndTwoProcessesOrStopsAtItsLimit) {
  auto in = [](const char* theory, const char* mcscf) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G $end\n"
      << "$scf convergence=1e-10 core=0 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf occupied=2 virtual=2 " << mcscf << " $end\n"
      << molecule_group(kWater, 1);
    return write_temp_file(s.str());
  };
  const ChildResult cas = run(in("casscf", ""));
  ASSERT_EQ(cas.status, 0) << cas.out;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult mc = run(in("mcscf", ""), np);
    ASSERT_EQ(mc.status, 0) << mc.out;
    EXPECT_NEAR(energy(mc.out), energy(cas.out), 1e-9);
    for (const char* theory : {"mcscf", "casscf"}) {
      SCOPED_TRACE(theory);
      const ChildResult cut = run(in(theory, "iterations=4"), np);
      EXPECT_EQ(cut.status, 1) << cut.out;
      EXPECT_NE(cut.out.find(std::string(theory == std::string("mcscf") ? "MCSCF" : "CASSCF") +
                             " not converged in 4 macro-iterations (key iterations of the mcscf"
                             " group): no result is reported"),
                std::string::npos)
          << cut.out;
      EXPECT_EQ(cut.out.find("eng> E="), std::string::npos) << cut.out;
    }
  }
}

// CASSCF(2,2) of water 6-31G from the symmetric Hartree-Fock orbitals
// reaches a saddle point of the orbital rotations, whose downhill direction
// breaks the symmetry: along it the slope is round-off, of a sign that the
// rounding of each process count decides. The side of the escape does not
// depend on it, so that one, two and three processes take the same steps to
// the same minimum.
TEST(CasScf, SaddlePointEscapeSameOnOneTwoAndThreeProcesses) {
  const std::string in = input("6-31G", "");
  const ChildResult one = run(in);
  ASSERT_EQ(one.status, 0) << one.out;
  const std::string saddle = "saddle point of the orbital rotations: E = (\\S+),";
  EXPECT_FALSE(std::isnan(number_after(one.out, saddle))) << one.out;
  for (int np : {2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
    EXPECT_NEAR(number_after(r.out, saddle), number_after(one.out, saddle), 1e-9) << r.out;
    EXPECT_NEAR(energy(r.out), energy(one.out), 1e-9) << r.out;
    EXPECT_EQ(ci_steps(r.out), ci_steps(one.out)) << r.out;
  }
}

// N2 6-31G, six electrons in six active orbitals, the three lowest singlets
// averaged with equal weights. The steps from the Hartree-Fock orbitals
// reach the stationary point of orbitals of the molecule's symmetry, which a
// peer reports as its solution (psi4 1.3.2 as a black box: C1, pk
// integrals, restricted_docc [4], active [6], avg_states [0,1,2]:
// -108.729164403774); it is a saddle point: rotations that mix gerade and
// ungerade orbitals (the closed 2 sigma_u with the active 3 sigma_g, an
// active sigma_u with a virtual sigma_g) lower the average, as differences
// of the averaged energy along them confirm (curvature -1.12e-3 both ways).
// The run leaves it, and the grown steps that follow climbed back 0.065
// hartree and cycled until the limit; the steps that raise the energy after
// an escape are now rejected and shortened. The minimum below is the peer's
// solution from its orbitals rotated along that direction by 0.15
// (-108.729215804627; roots -108.994626784203, -108.602731091264,
// -108.590289538417), the same on one and two processes.
TEST(CasScf, StateAveragedNitrogenLeavesItsSaddlePointOnOneAndTwoProcesses) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=casscf basis=6-31G state=0,3 weight=1,1,1 $end\n"
      "$scf convergence=1e-10 $end\n"
      "$integral cutij=1e-14 $end\n"
      "$mcscf occupied=3 virtual=3 convergence=1e-8 iterations=40 $end\n"
      "$molecule units=b\n cartesian\n 7 0.0 0.0 -1.037\n 7 0.0 0.0 1.037\n$end\n");
  const double roots[3] = {-108.994626784203, -108.602731091264, -108.590289538417};
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" converged.\n"), std::string::npos) << r.out;
    EXPECT_NEAR(number_after(r.out, "saddle point of the orbital rotations: E = (\\S+),"),
                -108.729164403774, 1e-8)
        << r.out;
    double average = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double e = number_after(r.out, "CI State  " + std::to_string(k) + ": E = +(\\S+)");
      EXPECT_NEAR(e, roots[k], 1e-7) << k;
      average += e / 3.0;
    }
    EXPECT_NEAR(average, (roots[0] + roots[1] + roots[2]) / 3.0, 1e-8);
    EXPECT_NEAR(average, -108.729215804627, 1e-8);
    EXPECT_NEAR(energy(r.out), roots[0], 1e-7);
  }
}

// Water 6-31G with four electrons in four active orbitals: the CAS-SCF that
// starts from the Hartree-Fock orbitals of the symmetric molecule keeps
// their symmetry, and the stationary point it reaches is a saddle point of
// the orbital rotations that lower the symmetry (another solution lies 0.036
// hartree lower). An optimisation followed by a Hessian by differences of
// gradients carries the orbitals of each evaluation into the next, and every
// evaluation stays with that solution although the displacements of the
// Hessian break the symmetry (evaluated from the Hartree-Fock orbitals of
// their own geometry they fell to the other one): the optimisation energies
// fall step by step, and the second differences of the displaced energies
// equal the diagonal of the Hessian from the differences of the gradients.
// All energies agree on one and two processes.
TEST(CasScf, OptimisationAndHessianStayOnOneSolutionOnOneAndTwoProcesses) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=optimize+hessian theory=casscf basis=6-31G $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << "$mcscf occupied=2 virtual=2 convergence=1e-8 $end\n"
    << molecule_group(kWater, 1);
  const std::string in = write_temp_file(s.str());
  std::vector<std::vector<double>> runs;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    std::vector<double> e;
    const std::regex line("\n CI State  0: E = +(\\S+)");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
         it != std::sregex_iterator(); ++it)
      e.push_back(std::stod((*it)[1].str()));
    // The optimisation, then 2 x 9 displacements (forward, then backward).
    ASSERT_GT(e.size(), 18u) << r.out;
    const std::size_t n_opt = e.size() - 18;
    for (std::size_t i = 1; i < n_opt; ++i) EXPECT_LT(e[i], e[i - 1] + 1e-9) << "step " << i;
    const double e0 = e[n_opt - 1];
    const std::vector<double> H = section_values(r.out, "eng>", "H=");
    ASSERT_EQ(H.size(), 45u) << r.out;
    const double h = 0.001;
    for (int i = 0; i < 9; ++i) {
      const double d2 = (e[n_opt + i] + e[n_opt + 9 + i] - 2.0 * e0) / (h * h);
      EXPECT_NEAR(d2, H[i * (i + 1) / 2 + i], 2e-3) << "coordinate " << i;
    }
    runs.push_back(e);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) EXPECT_NEAR(runs[0][i], runs[1][i], 1e-8) << i;
}

// The gradient of a state of an average from the Davidson CI
// (diagonalize=0): its relaxed densities take the orbital response of the
// averaged functional with the response of the held CI vectors, solved for
// each of them, so that each state's gradient matches the differences of
// its energy (without the CI response it was a few 1e-6 off), and the
// weighted sum of the state gradients is the gradient of the averaged
// energy, on one and two processes.
TEST(CasScf, StateAveragedGradientOfTheDavidsonCiOnOneAndTwoProcesses) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  auto in = [&](const Geometry& g, const char* task, int state) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=" << task << " theory=casscf basis=6-31G state=" << state
      << ",2 weight=0.5,0.5 $end\n"
      << "$scf convergence=1e-10 core=0 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf convergence=1e-9 iterations=100 diagonalize=0 $end\n"
      << molecule_group(g, 1);
    return write_temp_file(s.str());
  };
  const int k = 4;
  const double h = 0.001 * kBohrAngstrom;
  auto at = [&](double d) {
    Geometry moved = water;
    moved[k / 3].y += d;
    return in(moved, "energy", 0);
  };
  // Both state energies of the displaced geometries (two at a time).
  const std::vector<ChildResult> e =
      run_together({at(h), at(-h)}), e2 = run_together({at(2 * h), at(-2 * h)});
  double fd[2];
  for (int m = 0; m < 2; ++m) {
    const std::string line = "CI State  " + std::to_string(m) + ": E = +(\\S+)";
    auto E = [&](const ChildResult& r) { return number_after(r.out, line); };
    fd[m] = (8.0 * (E(e[0]) - E(e[1])) - (E(e2[0]) - E(e2[1]))) / (12.0 * 0.001);
  }
  std::vector<std::vector<double>> g(2);
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    for (int m = 0; m < 2; ++m) {
      const ChildResult r = run(in(water, "gradient", m), np);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::vector<double> gm = section_values(r.out, "eng>", "G=");
      ASSERT_EQ(gm.size(), 9u) << r.out;
      if (np == 1) g[m] = gm;
      EXPECT_NEAR(gm[k], g[m][k], 1e-9);
      EXPECT_NEAR(gm[k], fd[m], 2e-7);
    }
  }
  EXPECT_NEAR(0.5 * (g[0][k] + g[1][k]), 0.5 * (fd[0] + fd[1]), 1e-7);
}

// The state-averaged CASSCF(4,4) of water STO-3G (two singlets, equal
// weights) and the densities of its states. From the symmetric orbitals the
// steps reach the stationary point of symmetric orbitals, which a peer
// reports (psi4 1.3.2, run by hand: C1, pk integrals, restricted_docc [3],
// active [4], avg_states [0, 1], avg_weights [0.5, 0.5]: -74.741393423791);
// it is a saddle point, and the run leaves it for the minimum of lower
// symmetry that the peer reaches from start orbitals of lower symmetry (its
// Hartree-Fock orbitals 3 with 6 and 5 with 7 mixed by 0.2 rad: average
// -74.754565413265, states -74.979871462284 and -74.529259364246). Its states
// have dipoles along y, which the symmetric orbitals cannot give: the
// relaxed density of each state is the derivative of that state's energy
// with respect to the field, central differences of fields +-2e-4 along
// each axis (task DIPOLE1, whose evaluations start from the orbitals of the
// one before and so stay on one of the two mirror-image minima).
TEST(CasScf, StateAveragedDensitiesAreFieldDerivativesOfTheStateEnergies) {
  const double states[2] = {-74.979871462284, -74.529259364246};
  for (int m : {0, 1}) {
    SCOPED_TRACE(m);
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n"
      << "$control task=dipole1 field=0.0002,0,0 theory=casscf basis=STO-3G state=" << m
      << ",2 weight=0.5,0.5 $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$integral cutij=1e-14 $end\n"
      << "$mcscf occupied=2 virtual=2 convergence=1e-9 iterations=200 $end\n"
      << molecule_group(kWater, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(number_after(r.out, "saddle point of the orbital rotations: E = (\\S+),"),
                -74.741393423791, 1e-8);
    const std::string first = r.out.substr(0, r.out.find("\n field="));
    EXPECT_NEAR(number_after(first, "CI State  0: E = +(\\S+)"), states[0], 3e-8);
    EXPECT_NEAR(number_after(first, "CI State  1: E = +(\\S+)"), states[1], 3e-8);
    // The energies of the evaluations: no field, then +x, -x, +y, -y, +z, -z.
    std::vector<double> E;
    const std::regex total("\n Total energy \\(CASSCF[^)]*\\) = +(\\S+) hartree");
    for (std::sregex_iterator i(r.out.begin(), r.out.end(), total), e; i != e; ++i)
      E.push_back(std::stod((*i)[1]));
    ASSERT_EQ(E.size(), 7u) << r.out;
    EXPECT_NEAR(E[0], states[m], 3e-8);
    const std::vector<double> mu = dipole(first);
    ASSERT_EQ(mu.size(), 3u) << first;
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(mu[k], (E[1 + 2 * k] - E[2 + 2 * k]) / 4e-4, 1e-5) << k;
    EXPECT_GT(std::fabs(mu[1]), 0.05);
  }
}

// The Davidson CI (diagonalize=0) of the same average stays at the
// stationary point of symmetric orbitals; the dipole of each state there
// (its relaxed density, with the response of the held CI vectors) is the
// derivative of the state's energy in a field along z, central differences
// of +-2e-4 (state 0: -0.66358 au; without the CI response the density gave
// -0.6448).
TEST(CasScf, DavidsonStateDensitiesAreFieldDerivativesOfTheStateEnergies) {
  for (int m : {0, 1}) {
    SCOPED_TRACE(m);
    auto in = [&](double f) {
      std::ostringstream s;
      s.precision(17);
      s << "$system memory=64 disk=-64 $end\n"
        << "$control task=energy field=0,0," << f << " theory=casscf basis=STO-3G state=" << m
        << ",2 weight=0.5,0.5 $end\n"
        << "$scf convergence=1e-10 $end\n"
        << "$integral cutij=1e-14 $end\n"
        << "$mcscf occupied=2 virtual=2 convergence=1e-9 iterations=200 diagonalize=0 $end\n"
        << molecule_group(kWater, 1);
      return write_temp_file(s.str());
    };
    const std::string state = "CI State  " + std::to_string(m) + ": E = +(\\S+)";
    double E[2];
    for (int side = 0; side < 2; ++side) {
      const ChildResult r = run(in(side == 0 ? 2e-4 : -2e-4));
      ASSERT_EQ(r.status, 0) << r.out;
      E[side] = number_after(r.out, state);
    }
    const ChildResult r = run(in(0.0));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> mu = dipole(r.out);
    ASSERT_EQ(mu.size(), 3u) << r.out;
    EXPECT_NEAR(mu[2], (E[0] - E[1]) / 4e-4, 2e-5);
    EXPECT_NEAR(mu[1], 0.0, 1e-6);
  }
}

TEST(CasScf, StopsWithClearMessages) {
  const ChildResult big = run(input("STO-3G", "occupied=5 virtual=4"));
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.out.find("*** error in '$mcscf': virtual = 4 with the 5 alpha electrons (the"
                         " closed and active occupied orbitals): 9 orbitals, and the basis has 7"),
            std::string::npos)
      << big.out;
  {
    std::ostringstream t;
    t << "$system memory=64 disk=-64 $end\n"
      << "$control task=energy theory=casscf basis=STO-3G state=1 $end\n"
      << "$scf convergence=1e-10 core=0 $end\n"
      << molecule_group(kWater, 1);
    const ChildResult state = run(write_temp_file(t.str()));
    EXPECT_EQ(state.status, 1);
    EXPECT_NE(state.out.find("state 1 asked for, but the functional averages states 0 to 0"),
              std::string::npos)
        << state.out;
  }
  // An orbital optimisation cut off at its iteration limit gives no energy.
  const ChildResult cut = run(input("STO-3G", "occupied=3 virtual=2 iterations=2"), 2);
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out.find(" converged.\n"), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find("CASSCF not converged in 2 macro-iterations (key iterations of the"
                         " mcscf group): no result is reported"),
            std::string::npos)
      << cut.out;
  EXPECT_EQ(cut.out.find("Total energy"), std::string::npos) << cut.out;
  const ChildResult large = run(input("cc-pVDZ", "occupied=5 virtual=5"));
  EXPECT_EQ(large.status, 1);
  EXPECT_NE(large.out.find("full diagonalisation of the 63504 determinants"), std::string::npos)
      << large.out;
  // Second derivatives asked for analytically name the route that runs.
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=hessian derivative=analytic theory=casscf basis=STO-3G $end\n"
    << "$scf convergence=1e-10 core=0 $end\n"
    << molecule_group(kWater, 1);
  const ChildResult hessian = run(write_temp_file(s.str()));
  EXPECT_EQ(hessian.status, 1);
  EXPECT_NE(hessian.out.find("theory CASSCF: this version has no analytic second derivatives of"
                             " it; use derivative=numeric"),
            std::string::npos)
      << hessian.out;
}

// SO2 cc-pVDZ, 4 electrons in 4 active orbitals (C2v: the molecular plane
// yz, the two-fold axis z). CAS-SCF converges to the stationary point of
// the symmetric orbitals that a peer reports as its solution (psi4 1.3.2 as
// a black box: C1, pk integrals, restricted_docc [14], active [4], this
// geometry in angstrom: -547.216190537658), a saddle point of the orbital
// rotations; by default it leaves it for a minimum 0.031 hartree lower
// whose dipole has a y component that the symmetry makes zero, and the
// report names the operations that reverse it. With escape=0 CAS-SCF and
// MCSCF keep the symmetric state, and no line says the group is broken.
TEST(CasScf, SolutionThatBreaksTheMoleculesSymmetrySaysSo) {
  const double psi4_symmetric = -547.216190537658;
  auto so2 = [](const char* theory, const char* mcscf) {
    return write_temp_file(std::string("$system memory=256 disk=-256 $end\n$control task=energy"
                                       " theory=") +
                           theory + " basis=cc-pVDZ $end\n$scf convergence=1e-10 $end\n"
                           "$integral cutij=1e-14 $end\n$mcscf occupied=2 virtual=2"
                           " convergence=1e-9 iterations=100 " + mcscf + " $end\n"
                           "$molecule\n cartesian\n 16 0.0 0.0 0.0\n"
                           " 8 0.0 1.2349051531 0.7226326196\n 8 0.0 -1.2349051531 0.7226326196\n"
                           "$end\n");
  };
  const std::string breaks = "breaks the point group C2v of the molecule's geometry:";
  const std::string dipole = "Dipole  Moment = \\{ *(\\S+), *(\\S+), *(\\S+)\\}";
  const ChildResult left = run(so2("casscf", ""));
  ASSERT_EQ(left.status, 0) << left.out;
  const double saddle = number_after(left.out, "saddle point of the orbital rotations: E = (\\S+),");
  EXPECT_NEAR(saddle, psi4_symmetric, 1e-8);
  EXPECT_NEAR(energy(left.out) - saddle, -0.0310, 5e-4);
  ASSERT_NE(left.out.find("\n CASSCF " + breaks + "\n"), std::string::npos) << left.out;
  // The y dipole of the solution, reversed by the two-fold axis and by the
  // mirror plane normal to y, not by the molecular plane.
  std::smatch m;
  std::string tail = left.out.substr(left.out.rfind("Moments of the correlated density"));
  ASSERT_TRUE(std::regex_search(tail, m, std::regex(dipole))) << tail;
  const double y = std::stod(m[2]);
  EXPECT_GT(std::fabs(y), 0.2);
  for (const char* element : {"C2 axis along \\( 0.0000,  0.0000,  1.0000\\)",
                              "mirror plane normal to \\( 0.0000,  1.0000,  0.0000\\)"})
    EXPECT_NEAR(number_after(left.out, std::string("\n   ") + element +
                                           ": it reverses the dipole component (\\S+) au along"
                                           " \\( 0.0000,  1.0000,  0.0000\\)"),
                y, 1e-5)
        << element;
  EXPECT_EQ(left.out.find("mirror plane normal to ( 1.0000"), std::string::npos) << left.out;
  for (const char* theory : {"casscf", "mcscf"}) {
    SCOPED_TRACE(theory);
    const ChildResult kept = run(so2(theory, "escape=0"));
    ASSERT_EQ(kept.status, 0) << kept.out;
    EXPECT_NE(kept.out.find(" saddle point of the orbital rotations kept as the solution"
                            " (escape=0): E = "),
              std::string::npos)
        << kept.out;
    EXPECT_NEAR(energy(kept.out), saddle, 1e-8);
    EXPECT_EQ(kept.out.find(breaks), std::string::npos) << kept.out;
    tail = kept.out.substr(kept.out.rfind("Moments of the correlated density"));
    ASSERT_TRUE(std::regex_search(tail, m, std::regex(dipole))) << tail;
    EXPECT_LT(std::fabs(std::stod(m[2])), 1e-5);
  }
}

// MCSCF of water STO-3G, two occupied and two virtual active orbitals, to
// 1e-8: the quasi-Newton steps keep the symmetry of the orbitals until they
// reach their stationary point, a saddle point, so that one, two and three
// processes take the same macro-iterations to the same minimum. Before, the
// noise of the CI and of the sums grew along its negative curvature before
// the threshold was met: the macro-iteration energies drifted 4e-7 apart.
TEST(CasScf, McscfMacroIterationsSameOnOneTwoAndThreeProcesses) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=gradient theory=mcscf basis=STO-3G $end\n"
      "$scf convergence=1e-10 $end\n$mcscf occupied=2 virtual=2 convergence=1e-8"
      " iterations=200 $end\n" +
      molecule_group(kWater, 1));
  const std::regex line("\n ITERATION +[0-9]+: E = +(\\S+) ");
  auto energies = [&](const std::string& out) {
    std::vector<double> e;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
      e.push_back(std::stod((*it)[1]));
    return e;
  };
  const ChildResult one = run(in);
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find(" saddle point of the orbital rotations: E = "), std::string::npos)
      << one.out;
  const std::vector<double> first = energies(one.out), g1 = gradient_of(one.out);
  ASSERT_EQ(g1.size(), 9u) << one.out;
  for (int np : {2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> e = energies(r.out), g = gradient_of(r.out);
    ASSERT_EQ(e.size(), first.size()) << r.out;
    for (std::size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(e[k], first[k], 1e-10) << k;
    ASSERT_EQ(g.size(), g1.size()) << r.out;
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], g1[k], 1e-9) << k;
  }
}

}  // namespace casscf_test
} // namespace
