// End-to-end CI singles states of the closed-shell distributed family
// (CIS0, state 0 the reference; CIS01 its ground state) for water cc-pVDZ:
// the five lowest singlet excitation energies against an established
// program (psi4 1.3.2 run as a black box: rows water-ccpvdz-cis-detci and
// water-ccpvdz-tda-hf of reference/values2.tsv) and against the CI singles
// driver over the stored integrals (theory CIS) on one to three processes;
// the gradient of a state against that driver and energy differences;
// the second-order corrected states (CIS2, CIS2X): the uncoupled ground
// state is MP2 (psi4 1.3.2 black box, row water-ccpvdz-mp2 of
// reference/values.tsv), states of another symmetry than the reference do
// not feel its coupling, the transition-moment table obeys the molecule's
// symmetry, gradients equal energy differences; the CCSD excited states
// (CCSDSD) against the full CI of two-electron systems and the EOM-CCSD
// states of an established program, in its order of energy where
// correlation reorders the CIS states, and their left vectors where they
// used to stop short; clear stops for selectors, state counts and
// iteration limits that do not fit.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace closed_shell_states_e2e {
namespace closed_shell_states_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// water-ccpvdz-cis-detci and water-ccpvdz-tda-hf: singlet excitation
// energies 1-5 (hartree).
const double kDetci[5] = {0.33870987819503284, 0.4039515501291362, 0.4348195093758136,
                          0.5005761886757085, 0.553826345550462};
const double kTda[5] = {0.3387098781617578, 0.4039515503299983, 0.4348195092630476,
                        0.5005761885108733, 0.5538263455236528};

std::string input(const std::string& theory, const std::string& state,
                  const std::string& basis = "cc-pVDZ", const std::string& scf = "",
                  int mult = 1, const std::string& ci = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " state=" << state
    << " $end\n$scf convergence=1e-10 core=0 " << scf << " $end\n$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, mult);
  return write_temp_file(s.str());
}

double energy_checked(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

TEST(ClosedShellStates, Cis0SingletsAgainstReferenceProgramAndTheSinglesDriver) {
  // The ground state: CIS01 is the reference.
  const double ref = energy_checked(input("HF", "0"));
  EXPECT_NEAR(energy_checked(input("CIS01", "0,6"), 2), ref, 1e-10);
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const int np = 1 + (k - 1) % 3;
    const double e = energy_checked(input("CIS0", std::to_string(k) + ",6"), np);
    EXPECT_NEAR(e - ref, kDetci[k - 1], 1e-8);
    EXPECT_NEAR(e - ref, kTda[k - 1], 1e-8);
    EXPECT_NEAR(e, energy_checked(input("CIS", std::to_string(k) + ",5")), 1e-10);
  }
}

// The gradient of a CIS0 state (its relaxed density through the orbital
// response) equals the gradient of the same state of the CI singles driver
// and central differences (step 1e-4 bohr) of the state's energy; the
// ground state (CIS01) gives the Hartree-Fock gradient. Distorted water, 6-31G, two processes;
// one and four give the same.
TEST(ClosedShellStates, Cis0GradientAgainstTheSinglesDriverAndDifferences) {
  auto in = [](const Geometry& g, const std::string& task, const std::string& theory,
               const std::string& state) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=" << task << " theory=" << theory
      << " basis=6-31G state=" << state
      << " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n"
      << molecule_group(g, 1);
    return write_temp_file(s.str());
  };
  auto gradient = [&](const std::string& theory, const std::string& state, int np) {
    const ChildResult r = run(in(kWaterDistorted, "gradient", theory, state), np);
    EXPECT_EQ(r.status, 0) << r.out;
    return section_values(r.out, "eng>", "G=");
  };
  const std::vector<double> hf = gradient("HF", "0", 1), g0 = gradient("CIS01", "0,3", 2);
  ASSERT_EQ(hf.size(), 9u);
  ASSERT_EQ(g0.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(g0[k], hf[k], 1e-9) << k;
  const ChildResult two = run(in(kWaterDistorted, "gradient", "CIS0", "2,3"), 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<double> g = section_values(two.out, "eng>", "G="),
                            cis = gradient("CIS", "2,3", 1);
  ASSERT_EQ(g.size(), 9u);
  ASSERT_EQ(cis.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k], cis[k], 1e-8) << k;
  const double h = 1e-4;
  for (const int k : {1, 5, 8}) {
    auto at = [&](double d) {
      Geometry moved = kWaterDistorted;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d * kBohrAngstrom;
      return in(moved, "energy", "CIS0", "2,3");
    };
    // Both displacements side by side on the two reserved cores.
    const std::vector<double> e = energies_together({at(h), at(-h)});
    EXPECT_NEAR(g[k], (e[0] - e[1]) / (2.0 * h), 1e-6) << k;
  }
  for (const int np : {1, 4}) {
    SCOPED_TRACE(np);
    expect_same_energy_and_gradient(two, run(in(kWaterDistorted, "gradient", "CIS0", "2,3"), np),
                                    1e-10, 1e-10);
  }
}

// water-ccpvdz-mp2 of reference/values.tsv: the total energy (hartree).
const double kMp2 = -76.23077561723811;

// The lines " state k: E=... T0=..." of a second-order CI singles run.
struct Cis2State {
  double e, ec, t0;
};
std::vector<Cis2State> cis2_states(const std::string& out) {
  std::vector<Cis2State> v;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int k = 0;
    double e = 0, ec = 0, de = 0, t0 = 0, t1 = 0;
    if (std::sscanf(line.c_str(), " state %d: E=%lf Ec=%lf DE=%lf T0=%lf T1=%lf", &k, &e, &ec,
                    &de, &t0, &t1) == 6 &&
        k == static_cast<int>(v.size()))
      v.push_back({e, ec, t0});
  }
  return v;
}

// The rows " i -> j dE f r rx ry rz" of the transition-moment table.
struct Moment {
  int i, j;
  double dE, f, r, x[3];
};
std::vector<Moment> moments(const std::string& out) {
  std::vector<Moment> v;
  const std::size_t at = out.find(" transition moments:");
  if (at == std::string::npos) return v;
  std::istringstream lines(out.substr(at));
  std::string line;
  while (std::getline(lines, line)) {
    Moment m{};
    if (std::sscanf(line.c_str(), " %d -> %d %lf %lf %lf %lf %lf %lf", &m.i, &m.j, &m.dE, &m.f,
                    &m.r, &m.x[0], &m.x[1], &m.x[2]) == 8)
      v.push_back(m);
  }
  return v;
}

// The pass lines of the second-order subspace solver (" K=" after " CIS2:":
// the subspace size, the states' energies and residual norms of every
// pass). A residual norm below 1e-12 is rounding, which differs with the
// process count in the CIS start the subspace begins from; it reads "~0".
std::string cis2_passes(const std::string& out) {
  const std::size_t from = out.find("\n CIS2:");
  std::istringstream in(from == std::string::npos ? std::string() : out.substr(from));
  std::string line, passes;
  const std::regex rounding("\\de-1[3-9]");
  while (std::getline(in, line))
    if (line.rfind(" K=", 0) == 0) passes += std::regex_replace(line, rounding, "~0") + "\n";
  return passes;
}

// Water cc-pVDZ (C2v, in the yz plane): the uncoupled ground state of CIS2X
// is MP2 with the reference weight 1 and excited states free of it; states
// 1 (B1) and 2 (A2) cannot mix with the A1 reference, so CIS2 and CIS2X
// give them the same energy, while the coupled CIS2 ground state lies below
// MP2; the same energies on one, two and four processes, and on four the
// same subspace in every pass (each process forms its states' candidates
// from its own copy of the subspace, so a copy that drifted would show in
// the passes before it shows in the converged energies).
TEST(ClosedShellStates, Cis2StatesOfWater) {
  const ChildResult x = run(input("CIS2X", "1,4"));
  ASSERT_EQ(x.status, 0) << x.out;
  const std::vector<Cis2State> sx = cis2_states(x.out);
  ASSERT_EQ(sx.size(), 4u) << x.out;
  EXPECT_NEAR(sx[0].e, kMp2, 1e-8);
  EXPECT_DOUBLE_EQ(sx[0].t0, 1.0);
  for (int k = 1; k < 4; ++k) EXPECT_DOUBLE_EQ(sx[k].t0, 0.0) << k;
  EXPECT_NEAR(energy(x.out), sx[1].e, 1e-8);
  for (const char* state : {"1,4", "2,4"}) {
    SCOPED_TRACE(state);
    const double e2 = energy_checked(input("CIS2", state));
    EXPECT_NEAR(e2, energy_checked(input("CIS2X", state)), 1e-10);
    EXPECT_NEAR(energy_checked(input("CIS2", state), 2), e2, 1e-10);
  }
  const ChildResult c = run(input("CIS2", "3,4"), 4);
  ASSERT_EQ(c.status, 0) << c.out;
  const std::vector<Cis2State> sc = cis2_states(c.out);
  ASSERT_EQ(sc.size(), 4u) << c.out;
  EXPECT_LT(sc[0].e, kMp2 - 1e-4);
  EXPECT_GT(sc[0].t0, 0.99);
  EXPECT_GT(sc[3].t0, 1e-3); // an A1 state: mixed with the reference
  const ChildResult c1 = run(input("CIS2", "3,4"));
  ASSERT_EQ(c1.status, 0) << c1.out;
  EXPECT_NEAR(energy(c.out), energy(c1.out), 1e-10);
  EXPECT_FALSE(cis2_passes(c1.out).empty()) << c1.out;
  EXPECT_EQ(cis2_passes(c.out), cis2_passes(c1.out));
}

// A job on any molecule: theory, state selector, basis, frozen core and the
// basis-set line of the molecule group.
std::string job(const std::string& theory, const std::string& state, const Geometry& g,
                const std::string& basis, int core = 0, const std::string& sets = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy theory=" << theory
    << " basis=" << basis << " state=" << state << " $end\n$scf convergence=1e-10 core=" << core
    << " $end\n$integral cutij=1e-14 $end\n"
    << molecule_group(g, 1, sets);
  return write_temp_file(s.str());
}

// Formaldehyde 6-31G, two core orbitals frozen: the third singlet (psi4
// 1.3.2 detci, ex_level 1 with freeze_core, run as a black box: root 3 at
// -113.431838029718) has its leading configuration above the smallest
// diagonal elements of the first states; it is found whether three or four
// states are solved, in its place among them.
TEST(ClosedShellStates, Cis0FindsTheThirdSingletOfFormaldehydeFromFewStates) {
  const Geometry h2co = {{6, 0.0, 0.0, 0.0}, {8, 0.0, 0.0, 1.21}, {1, 0.0, 0.94, -0.58},
                         {1, 0.0, -0.94, -0.58}};
  for (const char* state : {"3,4", "3,5"}) {
    SCOPED_TRACE(state);
    EXPECT_NEAR(energy_checked(job("CIS0", state, h2co, "6-31G", 2)), -113.431838029718, 1e-7);
  }
}

// H2 in a minimal basis: the one single excitation (sigma_u) cannot couple
// to the sigma_g reference and its doubles vanish by symmetry, so state 0
// is MP2 and state 1 the CIS state, with and without the coupling; the
// subspace here is the whole space (two states of one single excitation).
TEST(ClosedShellStates, Cis2OfMinimalH2IsMp2AndCis) {
  const Geometry h2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}};
  const double mp2 = energy_checked(job("MP2", "0", h2, "STO-3G"));
  const double cis = energy_checked(job("CIS0", "1,2", h2, "STO-3G"));
  // CIS2 also on three processes, more than there are states (the states'
  // residuals are shared out one per process).
  for (const auto& [theory, np] : {std::pair{"CIS2", 1}, std::pair{"CIS2X", 1}, std::pair{"CIS2", 3}}) {
    SCOPED_TRACE(std::string(theory) + " np " + std::to_string(np));
    const ChildResult r = run(job(theory, "1,2", h2, "STO-3G"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Cis2State> s = cis2_states(r.out);
    ASSERT_EQ(s.size(), 2u) << r.out;
    EXPECT_NEAR(s[0].e, mp2, 1e-8);
    EXPECT_NEAR(energy(r.out), cis, 1e-10);
  }
}

// The dense second-order CI singles model over the fitted integrals of the
// RI-HF reference (theory RI_R_CIS2, water cc-pVDZ with cc-pVDZ-JKFIT,
// oxygen 1s frozen), a separate implementation that diagonalises the whole
// matrix: its five lowest eigenvalues are those of CIS2 with the same frozen
// core to within the fit error, and so is the reference weight of the
// ground state.
TEST(ClosedShellStates, Cis2AgainstTheDenseModelOverFittedIntegrals) {
  const ChildResult m = run(job("RI_R_CIS2", "0", kWater, "cc-pVDZ", 1, "cc-pVDZ&cc-pVDZ-JKFIT"));
  ASSERT_EQ(m.status, 0) << m.out;
  auto row = [&](const char* label) {
    const std::size_t at = m.out.find(std::string("\n") + label + "\n");
    std::vector<double> v;
    if (at == std::string::npos) return v;
    std::istringstream line(m.out.substr(at + 4, m.out.find('\n', at + 4) - at - 4));
    double x;
    while (line >> x) v.push_back(x);
    return v;
  };
  const std::vector<double> w = row("E:"), c = row("C:");
  ASSERT_GE(w.size(), 5u) << m.out;
  ASSERT_GE(c.size(), 1u) << m.out;
  const ChildResult r = run(job("CIS2", "1,5", kWater, "cc-pVDZ", 1), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Cis2State> s = cis2_states(r.out);
  ASSERT_EQ(s.size(), 5u) << r.out;
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(s[k].ec, w[k], 1.5e-4) << k;
  EXPECT_NEAR(s[0].t0, std::fabs(c[0]), 1e-5);
}

// The table of transition moments of water (C2v, in the yz plane) for
// state=2,4: the pairs (0,1), (0,2), (0,3), (1,2), (1,3), (2,3) in this
// order, each energy difference that of the printed states, the second and
// third columns 2/3 |dE| r^2 and |r| of the printed components, and every
// moment along one symmetry axis (none for the dipole-forbidden pairs).
TEST(ClosedShellStates, Cis2TransitionMomentsFollowTheStatesAndTheSymmetry) {
  for (const char* theory : {"CIS2", "CIS2X"}) {
    SCOPED_TRACE(theory);
    const ChildResult r = run(input(theory, "2,4"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<Cis2State> s = cis2_states(r.out);
    const std::vector<Moment> m = moments(r.out);
    ASSERT_EQ(s.size(), 4u) << r.out;
    ASSERT_EQ(m.size(), 6u) << r.out;
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    int allowed = 0;
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(m[k].i, pairs[k][0]);
      EXPECT_EQ(m[k].j, pairs[k][1]);
      EXPECT_NEAR(m[k].dE, s[m[k].j].e - s[m[k].i].e, 2e-6);
      const double r2 = m[k].x[0] * m[k].x[0] + m[k].x[1] * m[k].x[1] + m[k].x[2] * m[k].x[2];
      EXPECT_NEAR(m[k].r, std::sqrt(r2), 2e-6);
      EXPECT_NEAR(m[k].f, std::fabs(m[k].dE) * 2.0 / 3.0 * m[k].r * m[k].r, 2e-6);
      int axes = 0;
      for (const double c : m[k].x) axes += std::fabs(c) > 1e-5 ? 1 : 0;
      EXPECT_LE(axes, 1);
      allowed += axes;
    }
    EXPECT_GE(allowed, 3);
  }
}

// Gradients of second-order states (their relaxed state densities through
// the orbital response) against central differences (step 1e-4 bohr) of the
// state energies: a state of CIS2 mixed with the reference and one of
// CIS2X. Distorted water, 6-31G, gradients on two processes (the CIS2 one
// also on one and four, the same); a gradient run prints no transition
// moments.
TEST(ClosedShellStates, Cis2GradientsAgainstDifferences) {
  auto in = [](const Geometry& g, const std::string& task, const std::string& theory,
               const std::string& state) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=" << task << " theory=" << theory
      << " basis=6-31G state=" << state
      << " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n"
      << molecule_group(g, 1);
    return write_temp_file(s.str());
  };
  const struct {
    const char* theory;
    const char* state;
  } cases[] = {{"CIS2", "3,4"}, {"CIS2X", "1,3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(in(kWaterDistorted, "gradient", c.theory, c.state), 2);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("transition moments"), std::string::npos);
    if (std::string(c.theory) == "CIS2") {
      const std::vector<Cis2State> s = cis2_states(r.out);
      ASSERT_EQ(s.size(), 4u) << r.out;
      EXPECT_GT(s[3].t0, 1e-3);
    }
    const std::vector<double> g = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(g.size(), 9u);
    const double h = 1e-4;
    for (const int k : {1, 5, 8}) {
      auto at = [&](double d) {
        Geometry moved = kWaterDistorted;
        double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
        *x[k % 3] += d * kBohrAngstrom;
        return in(moved, "energy", c.theory, c.state);
      };
      // Both displacements side by side on the two reserved cores.
      const std::vector<double> e = energies_together({at(h), at(-h)});
      EXPECT_NEAR(g[k], (e[0] - e[1]) / (2.0 * h), 1e-6) << k;
    }
    if (std::string(c.theory) == "CIS2")
      for (const int np : {1, 4}) {
        SCOPED_TRACE(np);
        expect_same_energy_and_gradient(
            r, run(in(kWaterDistorted, "gradient", c.theory, c.state), np), 1e-10, 1e-10);
      }
  }
}

// The singlet states of the " CI State k: E = ... S^2 = ..." lines of a
// determinant CI run, the ground state excluded.
std::vector<double> excited_singlets(const std::string& out) {
  std::vector<double> e;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int k = 0;
    double x = 0.0, s2 = 0.0;
    if (std::sscanf(line.c_str(), " CI State %d: E = %lf S^2 = %lf", &k, &x, &s2) == 3 &&
        k > 0 && std::fabs(s2) < 0.5)
      e.push_back(x);
  }
  return e;
}

// Two electrons (H2 and HeH+, cc-pVDZ): CCSD is the full CI, and so are its
// excited states; every CCSDSD state started from a CIS state is a singlet
// of the full CI of the determinant engine (CI(2)), also the states of the
// reference's symmetry (sigma+), which couple to the reference. The AO and
// the stored four-virtual ladder and two processes give the same states.
TEST(ClosedShellStates, CcsdsdOfTwoElectronsIsTheFullCi) {
  const struct {
    const char* molecule;
    int states;
  } cases[] = {{"charge=0\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n", 3},
               {"charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.molecule);
    auto job_of = [&](const std::string& theory, const std::string& state,
                      const std::string& ci) {
      return write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=" +
                             theory + " basis=cc-pVDZ state=" + state +
                             " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14"
                             " $end\n$ci " + ci + " $end\n$molecule units=b mult=1 " +
                             c.molecule + "$end\n");
    };
    const ChildResult fci = run(job_of("CI(2)", "0,12", "v4=0"));
    ASSERT_EQ(fci.status, 0) << fci.out;
    const std::vector<double> singlets = excited_singlets(fci.out);
    ASSERT_GE(singlets.size(), 4u) << fci.out;
    for (int k = 1; k <= c.states; ++k) {
      SCOPED_TRACE(k);
      const std::string state = std::to_string(k) + ",5";
      const double e = energy_checked(job_of("CCSDSD", state, "v4=0"));
      double nearest = 1e9;
      for (const double x : singlets)
        if (std::fabs(x - e) < std::fabs(nearest - e)) nearest = x;
      EXPECT_NEAR(e, nearest, 1e-9);
      EXPECT_NEAR(energy_checked(job_of("CCSDSD", state, "v4=1"), 2), e, 1e-10);
    }
  }
}

// Water 6-31G (all electrons): the CCSD excited state grown from the third
// CIS singlet (A1, the reference's symmetry) against the EOM-CCSD state of
// an established program (psi4 1.3.2, run by hand as a black box: cceom,
// RHF reference, C2v, e_convergence 1e-10, the same geometry in bohr:
// total energy -75.717785892079, excitation 0.4015680803 above CCSD
// -76.119353972385667); the CCSD ground state of the same run; the same on
// two processes with the stored four-virtual ladder.
TEST(ClosedShellStates, CcsdsdOfWaterAgainstReferenceProgram) {
  const double kPeerState = -75.717785892079, kPeerCcsd = -76.119353972385667;
  const ChildResult r = run(input("CCSDSD", "3,9", "6-31G"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), kPeerState, 1e-8);
  EXPECT_NEAR(number_after(r.out, "E\\(CCSD\\) = +(\\S+)"), kPeerCcsd, 1e-8);
  EXPECT_NEAR(energy_checked(input("CCSDSD", "3,9", "6-31G", "", 1, "v4=1"), 2), kPeerState,
              1e-8);
}

// The states of the table " state k: E = x, ..." that CCSDSD prints after
// its iterations.
std::vector<double> ccsd_state_table(const std::string& out) {
  std::vector<double> e;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    int k = 0;
    double x = 0.0;
    if (std::sscanf(line.c_str(), " state %d: E = %lf", &k, &x) == 2) e.push_back(x);
  }
  return e;
}

// CCSD excited states in order of energy, against the singlet roots of an
// established program (psi4 1.3.2, run by hand as a black box: cceom,
// frozen core, spherical d, e_convergence 1e-10 and EOM residuals to 1e-9
// (CN- 1e-7, H2CS 1e-8), total energies). N2 cc-pVDZ at 1.098 angstrom:
// the lowest CIS singlets come in the order Sigma_u-, Delta_u, Pi_g, the
// EOM-CCSD singlets Pi_g (states 1, 2, RHF reference in C2v), Sigma_u- (3,
// from the UHF-reference run in D2h, whose RHF run in that irrep ended at
// spurious zero roots), Delta_u (4, 5); the triplets 3Delta_u (-108.925695)
// and 3Sigma_u- (-108.891614, UHF run) lie below and between them. CN-
// 6-31G* at 1.177 angstrom (RHF reference, C1): a Pi pair, Sigma+, a Delta
// pair, in another order than their CIS starts. H2CS def2-SVP (C 0 0 0, S 0
// 0 1.611, H 0 +-0.9296 -0.5746 angstrom; RHF reference, C1): states 2 and
// 3 grow from CIS states 3 and 2, and state 5 from a start that lies above
// the fifth until correlation lowers it (followed with the other starts,
// not left out for the sixth singlet, -436.317424719). HCN 6-31G (C-N 1.157,
// C-H 1.065 angstrom, given to the peer in bohr of 0.529177249 angstrom;
// RHF reference, C1, EOM residuals to 1e-8): Sigma-, the Pi pair, the
// Delta pair, whose couplings in the subspace matrix lie at rounding size
// (its eigenvalues stalled on one process and the run stopped). NH4+ 6-31G
// (N-H 1.0207 angstrom, Td, in bohr as for HCN; C1, EOM residuals at the
// peer's default): two triply degenerate sets, whose close values in a
// subspace not yet converged took more QR sweeps than the eigensolver
// allowed (the run stopped on one and two processes). OH- 6-31G* (O-H
// 0.964 angstrom, in bohr as for HCN; C2v, EOM residuals at the peer's
// default): the Pi pair, Sigma+, the Delta pair (A1 and A2), which grows
// from CIS states at 1.07 hartree and was left above the asked states for
// the Sigma+ state above it (-74.695917856). Before, state S was
// the state grown from CIS state S (N2: states 1, 2, 3 were Sigma_u- and
// the Delta_u pair). The selected state is the S-th of the printed table
// and the table is the same on one, two and three processes.
TEST(ClosedShellStates, CcsdsdStatesComeInOrderOfEnergyAsTheReferenceSinglets) {
  struct Run {
    int state, np;
  };
  const struct {
    const char* what;
    const char* molecule;
    const char* basis;
    double peer[5];
    std::vector<Run> runs;
  } cases[] = {
      {"N2", "charge=0\n cartesian\n 7 0 0 0\n 7 0 0 1.098\n", "cc-pVDZ",
       {-108.910184429542, -108.910184429542, -108.881558102089, -108.865543261001,
        -108.865543261001},
       {{1, 1}, {3, 2}, {4, 3}}},
      {"CN-", "charge=-1\n cartesian\n 6 0 0 0\n 7 0 0 1.177\n", "6-31G*",
       {-92.266097277117, -92.266097276928, -92.245203914139, -92.236111055418,
        -92.236111055418},
       {{3, 1}, {4, 2}}},
      {"H2CS", "charge=0\n cartesian\n 6 0 0 0\n 16 0 0 1.611\n 1 0 0.9296 -0.5746\n"
               " 1 0 -0.9296 -0.5746\n",
       "def2-SVP",
       {-436.571789060684, -436.391273832446, -436.390997299159, -436.372224592613,
        -436.325263436749},
       {{5, 2}}},
      {"HCN", "charge=0\n cartesian\n 6 0 0 0\n 7 0 0 1.157\n 1 0 0 -1.065\n", "6-31G",
       {-92.695083335644, -92.687098141608, -92.687098141608, -92.682723477137,
        -92.682723477136},
       {{1, 1}, {3, 2}}},
      {"NH4+",
       "charge=1\n cartesian\n 7 0 0 0\n 1 0.5893 0.5893 0.5893\n 1 -0.5893 -0.5893 0.5893\n"
       " 1 -0.5893 0.5893 -0.5893\n 1 0.5893 -0.5893 -0.5893\n",
       "6-31G",
       {-56.041294405020, -56.041294405018, -56.041294402635, -55.973353960403,
        -55.973353960398},
       {{1, 1}, {4, 2}}},
      {"OH-", "charge=-1\n cartesian\n 8 0 0 0\n 1 0 0 0.964\n", "6-31G*",
       {-75.303438133558, -75.303438133558, -75.099443862979, -74.705127339035,
        -74.705127339035},
       {{4, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> first;
    for (const auto& [state, np] : c.runs) {
      SCOPED_TRACE(state);
      const ChildResult r = run(
          write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=CCSDSD"
                          " basis=" + std::string(c.basis) + " state=" + std::to_string(state) +
                          ",6 $end\n$scf convergence=1e-10 $end\n$molecule\n " + c.molecule +
                          "$end\n"),
          np);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NEAR(energy(r.out), c.peer[state - 1], 1e-7);
      const std::vector<double> table = ccsd_state_table(r.out);
      ASSERT_EQ(table.size(), 5u) << r.out;
      for (int k = 0; k < 5; ++k) EXPECT_NEAR(table[k], c.peer[k], 1e-7) << k;
      EXPECT_NEAR(energy(r.out), table[state - 1], 1e-9);
      if (first.empty()) first = table;
      for (int k = 0; k < 5; ++k) EXPECT_NEAR(table[k], first[k], 1e-9) << k;
    }
  }
}

// The last values of the excited-state iterations (" it.  k: E = x, G = y"
// lines) before and after the summary line " Total Energy =" of the state:
// the right vector's energy and the left iteration's transition value.
std::pair<double, double> state_iteration_ends(const std::string& out) {
  double right = 0.0, left = 0.0;
  bool after = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(" Total Energy =", 0) == 0) after = true;
    int k = 0;
    double e = 0.0, g = 0.0;
    if (std::sscanf(line.c_str(), " it.%d: E = %lf, G = %lf", &k, &e, &g) == 3 &&
        line.find(" T = ") == std::string::npos)
      (after ? left : right) = e;
  }
  return {right, left};
}

// The gradient of a CCSD excited state (its relaxed density: the state
// terms of the left and right vectors and the first-order equations of the
// state, through the orbital response) against central differences (step
// 1e-4 bohr) of the state energies; the relaxed dipole against the
// finite-field derivative of the state energy; the left iteration ends at
// the right vector's energy; the same gradient on two
// processes with either ladder (stored four-virtual block or AO) and, tightly
// converged, on one and four. Distorted
// water (no symmetry: every state couples to the reference), STO-3G, the
// second CIS state; the left iteration of a state
// in a field approaches the tight threshold slowly, so its limit is raised.
TEST(ClosedShellStates, CcsdsdGradientAgainstDifferencesAndTheField) {
  auto in = [](const Geometry& g, const std::string& task, const std::string& field = "",
               const char* v4 = "1", const char* convergence = "1e-10") {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=" << task
      << " theory=CCSDSD basis=STO-3G state=2,4";
    if (!field.empty()) s << " field=" << field;
    s << " $end\n$scf convergence=" << convergence
      << " core=0 $end\n$integral cutij=1e-14 $end\n"
      << "$ci v4=" << v4 << " iterations=150 $end\n" << molecule_group(g, 1);
    return write_temp_file(s.str());
  };
  const ChildResult r = run(in(kWaterDistorted, "gradient"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> g = section_values(r.out, "eng>", "G=");
  const std::vector<double> d = section_values(r.out, "eng>", "D=");
  ASSERT_EQ(g.size(), 9u) << r.out;
  ASSERT_EQ(d.size(), 3u) << r.out;
  // At convergence the left vector's transition value <U | J^T V> is the
  // right vector's energy (<V | U> = 1), to the printed digits.
  const auto [right, left] = state_iteration_ends(r.out);
  EXPECT_GT(right, 0.1);
  EXPECT_NEAR(left, right, 1e-10);
  const double h = 1e-4;
  for (const int k : {1, 5, 8}) {
    Geometry plus = kWaterDistorted, minus = kWaterDistorted;
    double* xp[3] = {&plus[k / 3].x, &plus[k / 3].y, &plus[k / 3].z_};
    double* xm[3] = {&minus[k / 3].x, &minus[k / 3].y, &minus[k / 3].z_};
    *xp[k % 3] += h * kBohrAngstrom;
    *xm[k % 3] -= h * kBohrAngstrom;
    const std::vector<ChildResult> s =
        run_together({in(plus, "energy"), in(minus, "energy")});
    for (const ChildResult& x : s) ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_NEAR(g[k], (energy(s[0].out) - energy(s[1].out)) / (2.0 * h), 1e-6) << k;
  }
  const double F = 1e-4;
  for (int k = 0; k < 3; ++k) {
    const std::vector<ChildResult> s = run_together(
        {in(kWaterDistorted, "energy", field_along(k, F)),
         in(kWaterDistorted, "energy", field_along(k, -F))});
    for (const ChildResult& x : s) ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_NEAR(d[k], (energy(s[0].out) - energy(s[1].out)) / (2.0 * F), 1e-6) << k;
  }
  // Converged to 1e-12, one and four processes give the same gradient to
  // 1e-10 (at 1e-10 they agree to the convergence, a few 1e-10).
  expect_same_energy_and_gradient(run(in(kWaterDistorted, "gradient", "", "1", "1e-12")),
                                  run(in(kWaterDistorted, "gradient", "", "1", "1e-12"), 4),
                                  1e-10, 1e-10);
  for (const char* v4 : {"1", "0"}) {
    const ChildResult two = run(in(kWaterDistorted, "gradient", "", v4), 2);
    ASSERT_EQ(two.status, 0) << two.out;
    const std::vector<double> g2 = section_values(two.out, "eng>", "G=");
    ASSERT_EQ(g2.size(), g.size());
    // To the last printed digit (nine significant figures).
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g2[k], g[k], 2e-9) << v4 << " " << k;
  }
}

// The lines " it.  k: E = x, G = y" of the left iteration (after the
// summary line " Total Energy =" of the state, before the first-order
// equations' lines, which print no E): their count and the last values.
struct LeftPasses {
  int count = 0;
  double e = 0.0, g = 0.0;
};
LeftPasses left_passes(const std::string& out) {
  LeftPasses p;
  const std::size_t at = out.find("\n Total Energy =");
  if (at == std::string::npos) return p;
  std::istringstream lines(out.substr(at + 1));
  std::string line;
  while (std::getline(lines, line)) {
    int k = 0;
    double e = 0.0, g = 0.0;
    if (std::sscanf(line.c_str(), " it.%d: E = %lf, G = %lf", &k, &e, &g) == 3)
      p = {p.count + 1, e, g};
  }
  return p;
}

// States that stopped short of the threshold at the default iteration
// limit, the left vector while the right one converged (water STO-3G
// state 5, HF 6-31G state 4) or already the right one (distorted water
// 6-31G state 4): their excitation energies lie well above the lowest
// ones, where the step of the ground-state amplitudes falls short, and the
// right vector's residual left a floor under the left one's. Now both
// converge within the limit, the left vector to the right vector's
// eigenvalue: its transition value <U | J^T V> at <V | U> = 1 differs from
// it by <(J - E) U | V>, the right residual seen by V (here below twenty
// times the threshold); the gradient that the left vector enters matches
// central differences (step 1e-4 bohr) of the state energy, and two
// processes give the same gradient. An energy needs no left vector: its
// job makes no left pass and reports the same energy.
TEST(ClosedShellStates, CcsdsdLeftVectorConvergesWhereTheRightOneDoes) {
  const Geometry hf = {{9, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.917}};
  const struct {
    const char* what;
    Geometry g;
    const char* basis;
    const char* state;
    double convergence;
    int np;
    int difference; // the coordinate whose central difference is taken, or -1
  } cases[] = {{"water STO-3G", kWater, "STO-3G", "5,8", 1e-10, 2, -1},
               {"distorted water 6-31G", kWaterDistorted, "6-31G", "4,8", 1e-10, 1, 4},
               {"HF 6-31G", hf, "6-31G", "4,8", 1e-8, 1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto in = [&](const char* task, const Geometry& at) {
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n$control task=" << task
        << " theory=CCSDSD basis=" << c.basis << " state=" << c.state
        << " $end\n$scf convergence=" << c.convergence
        << " core=0 $end\n$integral cutij=1e-14 $end\n"
        << molecule_group(at, 1);
      return write_temp_file(s.str());
    };
    const ChildResult g = run(in("gradient", c.g));
    ASSERT_EQ(g.status, 0) << g.out;
    const double right = state_iteration_ends(g.out).first;
    const LeftPasses left = left_passes(g.out);
    EXPECT_GT(left.count, 1) << g.out;
    EXPECT_LE(left.g, c.convergence) << g.out;
    EXPECT_NEAR(left.e, right, 20.0 * c.convergence) << g.out;
    const ChildResult e = run(in("energy", c.g));
    ASSERT_EQ(e.status, 0) << e.out;
    EXPECT_EQ(left_passes(e.out).count, 0) << e.out;
    EXPECT_NE(e.out.find("\n Total Energy ="), std::string::npos) << e.out;
    EXPECT_NEAR(energy(e.out), energy(g.out), 1e-10);
    if (c.np > 1) expect_same_energy_and_gradient(g, run(in("gradient", c.g), c.np), 1e-10, 1e-8);
    if (c.difference < 0) continue;
    const std::vector<double> grad = section_values(g.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 3 * c.g.size()) << g.out;
    const int k = c.difference;
    Geometry plus = c.g, minus = c.g;
    double* xp[3] = {&plus[k / 3].x, &plus[k / 3].y, &plus[k / 3].z_};
    double* xm[3] = {&minus[k / 3].x, &minus[k / 3].y, &minus[k / 3].z_};
    const double h = 1e-4;
    *xp[k % 3] += h * kBohrAngstrom;
    *xm[k % 3] -= h * kBohrAngstrom;
    const std::vector<ChildResult> d = run_together({in("energy", plus), in("energy", minus)});
    for (const ChildResult& x : d) ASSERT_EQ(x.status, 0) << x.out;
    EXPECT_NEAR(grad[k], (energy(d[0].out) - energy(d[1].out)) / (2.0 * h), 1e-6);
  }
}

// State counts, settings and derivatives that CCSDSD does not take stop
// with a message before any result.
TEST(ClosedShellStates, CcsdsdStopsForWhatItDoesNotTake) {
  const struct {
    const char* task;
    const char* state;
    const char* ci;
    const char* message;
  } cases[] = {
      {"energy", "1,12", "",
       "theory CCSDSD: 12 states asked for; 5 occupied and 2 virtual orbitals give the ground"
       " state and at most 10 singly excited states"},
      {"energy", "1,3", "ndiis=5,0",
       "*** error in '$ci' reading variable 'ndiis'\n 'ndiis' (value 2) takes 1 to 64, not 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=" << c.task
      << " theory=CCSDSD basis=STO-3G state=" << c.state
      << " $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n";
    if (*c.ci) s << "$ci " << c.ci << " $end\n";
    s << molecule_group(kWater, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

TEST(ClosedShellStates, StopsForStatesThatDoNotFit) {
  struct Case {
    const char* theory;
    const char* state;
    const char* basis;
    const char* scf;
    const char* message;
    const char* ci = "";
  } cases[] = {
      // Water STO-3G: 5 occupied and 2 virtual orbitals, 10 singles.
      {"CIS0", "1,12", "STO-3G", "",
       "theory CIS0: 12 states asked for; 5 occupied and 2 virtual orbitals give the reference"
       " and at most 10 singly excited states"},
      {"CIS0", "1,4", "STO-3G", "restrict=0",
       "not available in this version: an unrestricted reference of a closed shell for CIS0:"
       " leave out restrict=0 in $scf"},
      {"CIS2", "1,12", "STO-3G", "",
       "theory CIS2: 12 states asked for; 5 occupied and 2 virtual orbitals give the ground"
       " state and at most 10 singly excited states"},
      {"CIS2X", "1,3", "STO-3G", "restrict=0",
       "not available in this version: an unrestricted reference of a closed shell for CIS2X:"
       " leave out restrict=0 in $scf"},
      // One subspace vector per state: the space stays at the starting
      // vectors, short of convergence.
      {"CIS2", "1,3", "STO-3G", "",
       "CIS(2) states not converged within the subspace of 1 vectors per state (key iterations"
       " of the ci group): no result is reported",
       "iterations=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, c.state, c.basis, c.scf, 1, c.ci));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
  // CIS01 computes the ground state alone: state=2,3 asks for a state it
  // has not (before, the pair (0, 2), whose gradient is none of a state's
  // energy, stopped in the gradient).
  const ChildResult r = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=gradient theory=CIS01 basis=STO-3G"
      " state=2,3 $end\n$scf convergence=1e-10 core=0 $end\n" + molecule_group(kWater, 1)));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(" state=2: theory CIS01 computes its ground state (state 0) alone and"
                       " has no state 2; theory=cis0 gives the CIS0 states"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
}

// Formaldehyde STO-3G moved by 0.001 bohr along one coordinate (structures
// of a numeric Hessian), residual threshold 1e-14 (a hundredth of the SCF's
// smallest 1e-12). At these structures the second state's residual comes
// near the threshold within two steps, and a subspace step that went on
// with a correction lying in the subspace to within the rounding of one
// orthogonalisation lost the subspace's orthonormality: on one process
// count or another the residuals grew again and a false root below the
// first state moved the states up by one, the second coming out as the
// first. The second state is that of the CI singles driver over the stored
// integrals on one, two and three processes.
TEST(ClosedShellStates, Cis0OfDisplacedFormaldehydeIsTheSinglesDriversOnOneTwoAndThreeProcesses) {
  struct Case {
    int coordinate; // from 1, atom-major
    double step;    // bohr
  };
  const Case cases[] = {{2, 1e-3}, {8, 1e-3}, {11, 1e-3}, {2, -1e-3}};
  auto text = [](const char* theory, const Case& c) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=energy theory=" << theory
      << " basis=STO-3G state=2,3 $end\n$scf convergence=1e-12 core=0 $end\n"
      << molecule_group_moved(kFormaldehyde, 1, c.coordinate, c.step);
    return write_temp_file(s.str());
  };
  // Bounded runs: a solver that does not end fails the test instead of
  // filling memory with its report.
  auto energy_of = [](const std::string& in, int np) {
    const ChildResult r = run_capped(in, np);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 20000);
    return energy(r.out);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.coordinate) + (c.step > 0 ? " forward" : " backward"));
    const double cis = energy_of(text("CIS", c), 1);
    for (int np : {1, 2, 3}) EXPECT_NEAR(energy_of(text("CIS0", c), np), cis, 1e-10) << np;
  }
}

}  // namespace closed_shell_states_test
} // namespace
