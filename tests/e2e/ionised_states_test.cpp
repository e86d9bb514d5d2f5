// End-to-end ionised states of the closed-shell distributed family (CISDI,
// CCSDI): for the two electrons of H2 and HeH+ (cc-pVDZ) the state is the
// exact one-electron cation, whose energy the unrestricted Hartree-Fock run
// of the cation reproduces (one electron: no correlation); the CCSDI states
// of water are those of the in-core and the unrestricted spin-orbital
// families on the same reference (also with the core orbital frozen); one
// and two processes agree; selectors and settings that do not fit stop with
// a message and no energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace ionised_states_e2e {
namespace ionised_states_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string job(const std::string& theory, const std::string& state, const char* molecule,
                int charge, int mult, const std::string& scf = "", const std::string& ci = "") {
  std::string s = "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
                  " basis=cc-pVDZ state=" + state +
                  " $end\n$scf convergence=1e-10 core=0 " + scf +
                  " $end\n$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s += "$ci " + ci + " $end\n";
  s += "$molecule units=b mult=" + std::to_string(mult) + " charge=" + std::to_string(charge) +
       "\n cartesian\n" + molecule + "$end\n";
  return write_temp_file(s);
}

double energy_checked(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

TEST(IonisedStates, CisdiOfTwoElectronsIsTheExactCation) {
  const struct {
    const char* atoms;
    int charge;
  } cases[] = {{" 1 0 0 0\n 1 0 0 1.4\n", 0}, {" 2 0 0 0\n 1 0 0 1.46\n", 1}};
  // state=1,2: the lowest ionised state (state 0 the reference).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atoms);
    const double cation =
        energy_checked(job("HF", "0", c.atoms, c.charge + 1, 2, "restrict=0"));
    const double e = energy_checked(job("CISDI", "1,2", c.atoms, c.charge, 1));
    EXPECT_NEAR(e, cation, 1e-10);
    EXPECT_NEAR(energy_checked(job("CISDI", "1,2", c.atoms, c.charge, 1), 2), e, 1e-10);
  }
}

TEST(IonisedStates, CcsdiOfTwoElectronsIsTheExactCation) {
  const struct {
    const char* atoms;
    int charge;
  } cases[] = {{" 1 0 0 0\n 1 0 0 1.4\n", 0}, {" 2 0 0 0\n 1 0 0 1.46\n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.atoms);
    const double cation =
        energy_checked(job("HF", "0", c.atoms, c.charge + 1, 2, "restrict=0"));
    const double e = energy_checked(job("CCSDI", "1", c.atoms, c.charge, 1));
    EXPECT_NEAR(e, cation, 1e-10);
    EXPECT_NEAR(energy_checked(job("CCSDI", "1", c.atoms, c.charge, 1), 2), e, 1e-10);
  }
}

// Water STO-3G (angstrom), the same reference for every family.
std::string water_job(const std::string& theory, const std::string& state, int core = 0,
                      const std::string& basis = "STO-3G") {
  return write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
      " basis=" + basis + " state=" + state + " $end\n$scf convergence=1e-10 core=" +
      std::to_string(core) + " $end\n$integral cutij=1e-14 $end\n" + molecule_group(kWater, 1));
}

// The root printed on the " St.  k: E=" line of the unrestricted family.
double root_printed(const std::string& out, int k) {
  std::smatch m;
  const std::regex re(" St\\. +" + std::to_string(k) + ": E= *(-?[0-9.]+)");
  EXPECT_TRUE(std::regex_search(out, m, re)) << out;
  return m.empty() ? 0.0 : std::stod(m[1].str());
}

// The one-hole weight T1 of state k of the " St." lines.
double one_hole_weight(const std::string& out, int k) {
  std::smatch m;
  const std::regex re(" St\\. +" + std::to_string(k) + ": E= *-?[0-9.]+, T1= *([0-9.]+)");
  EXPECT_TRUE(std::regex_search(out, m, re)) << out;
  return m.empty() ? 1.0 : std::stod(m[1].str());
}

TEST(IonisedStates, CcsdiOfWaterIsTheIonisedStateOfTheOtherFamilies) {
  // The unrestricted roots are measured from its CCSD energy; its roots 1
  // and 2 are the two spin components of the lowest cation state.
  const ChildResult u = run(water_job("U_CCSDSDI", "0,4"));
  ASSERT_EQ(u.status, 0) << u.out;
  const double ccsd = energy(u.out);
  for (const auto& [state, root] : {std::pair{1, 1}, std::pair{2, 3}}) {
    SCOPED_TRACE(state);
    const std::string s = std::to_string(state);
    const double e = energy_checked(water_job("CCSDI", s));
    EXPECT_NEAR(e, energy_checked(water_job("R_CCSDSDI", s + ",3")), 1e-8);
    EXPECT_NEAR(e, ccsd + root_printed(u.out, root), 1e-8);
    if (state == 2) {
      EXPECT_NEAR(energy_checked(water_job("CCSDI", s), 2), e, 1e-10);
    }
  }
  // The oxygen 1s orbital frozen: four correlated occupied orbitals, dealt
  // over two processes.
  const double fc = energy_checked(water_job("CCSDI", "1", 1), 2);
  EXPECT_NEAR(fc, energy_checked(water_job("R_CCSDSDI", "1,3", 1)), 1e-8);
}

// The roots e and residual norms g of the last " st. k: e=..., g=..." block
// of the CISDI iteration, in order.
std::vector<std::pair<double, double>> last_cisdi_roots(const std::string& out) {
  std::vector<std::pair<double, double>> roots;
  const std::size_t at = out.rfind(" Iteration ");
  if (at == std::string::npos) return roots;
  const std::string tail = out.substr(at);
  const std::regex re(" st\\. +[0-9]+: e= *(-?[0-9.]+), g=([0-9.e+-]+)\n");
  for (std::sregex_iterator m(tail.begin(), tail.end(), re), end; m != end; ++m)
    roots.emplace_back(std::stod((*m)[1].str()), std::stod((*m)[2].str()));
  return roots;
}

// At a tight threshold ($scf convergence=1e-10) every CISDI root of water
// ends with its residual at most the threshold, on one and two processes,
// and the roots are the ionisation energies of the unrestricted
// spin-orbital family on the same reference (its roots 0, 2 and 4: each
// doublet has two spin components). One orthogonalisation sweep per new
// vector left the residuals at 1e-5 with the run reported as converged.
TEST(IonisedStates, CisdiOfWaterConvergesToTheThresholdAsTheUnrestrictedFamily) {
  const ChildResult u = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=U_CISDI basis=STO-3G"
      " state=1,5 $end\n$scf convergence=1e-10 core=0 restrict=0 $end\n"
      "$integral cutij=1e-14 $end\n" + molecule_group(kWater, 1)));
  ASSERT_EQ(u.status, 0) << u.out;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(water_job("CISDI", "2,4"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto roots = last_cisdi_roots(r.out);
    ASSERT_EQ(roots.size(), 3u) << r.out;
    for (std::size_t k = 0; k < roots.size(); ++k) {
      EXPECT_LE(roots[k].second, 1e-10) << k << "\n" << r.out;
      EXPECT_NEAR(roots[k].first, root_printed(u.out, 2 * static_cast<int>(k)), 1e-8) << k;
    }
    // state=2,4 stores the second root over the reference energy.
    EXPECT_NEAR(energy(r.out) - roots[1].first, energy(u.out) - roots[0].first, 1e-9);
  }
}

// The in-core and the unrestricted CISD(I) solvers converge where their
// subspaces once ran out of iterations: four ionised states of water (the
// fourth, 2a1, mixes with the two-hole-one-particle satellites) and eight
// unrestricted roots (after the first six converged, their rounding in the
// pair-symmetric part of the same-spin blocks gave roots below the lowest
// state). Each doublet is a CISDI root of the distributed family (on two
// processes) to 1e-8, the three lowest in order, and the unrestricted roots
// come in equal alpha/beta pairs. The unrestricted states hold every spin:
// below the 2a1 doublet lie quartets, which have no one-hole part (T1 = 0;
// the 1b1^-1 3a1^-1 4a1 state of STO-3G at 0.95207 hartree), and which the
// distributed family's doublets do not have.
TEST(IonisedStates, IncoreAndUnrestrictedCisdiConvergeToRootsOfTheDistributedFamily) {
  auto in_basis = [](const std::string& theory, const std::string& state,
                     const std::string& basis) { return water_job(theory, state, 0, basis); };
  const struct {
    const char* theory;
    const char* state;
    const char* basis;
    int roots, copies;
  } cases[] = {{"R_CISDI", "1,4", "STO-3G", 4, 1},
               {"U_CISDI", "0,8", "STO-3G", 8, 2},
               {"R_CISDI", "1,4", "cc-pVDZ", 4, 1},
               {"U_CISDI", "0,8", "cc-pVDZ", 8, 2}};
  std::map<std::string, std::vector<std::pair<double, double>>> reference;
  for (const char* basis : {"STO-3G", "cc-pVDZ"}) {
    const ChildResult c = run(in_basis("CISDI", "1,6", basis), 2);
    ASSERT_EQ(c.status, 0) << c.out;
    reference[basis] = last_cisdi_roots(c.out);
    ASSERT_EQ(reference[basis].size(), 5u) << c.out;
  }
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.theory) + " " + k.basis);
    const ChildResult r = run(in_basis(k.theory, k.state, k.basis));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
    if (r.status != 0) continue;
    const auto& roots = reference[k.basis];
    for (int q = 0; q < k.roots; ++q) {
      SCOPED_TRACE(q);
      const double e = root_printed(r.out, q);
      const int state = q / k.copies;
      if (state < 3) {
        EXPECT_NEAR(e, roots[std::size_t(state)].first, 1e-8);
      }
      if (q % k.copies == 1) {
        EXPECT_NEAR(e, root_printed(r.out, q - 1), 1e-9);
      }
      if (state >= 3 && one_hole_weight(r.out, q) < 1e-6) continue; // a quartet
      double nearest = 1.0;
      for (const auto& [root, g] : roots) nearest = std::min(nearest, std::fabs(e - root));
      EXPECT_LT(nearest, 1e-8) << r.out;
    }
  }
}

TEST(IonisedStates, CisdiStopsForSelectorsAndSettingsThatDoNotFit) {
  const struct {
    const char* theory;
    const char* state;
    const char* ci;
    const char* message;
  } cases[] = {
      // States 1 .. K-1 of state=s,K: two ionised states of one occupied orbital.
      {"CISDI", "1,3", "",
       "theory CISDI: 2 ionised states asked for (state=1,3 takes the K - 1 lowest; K is 6"
       " when not given); 1 occupied orbitals give at most 1 (one started from each):"
       " state=1,2 runs"},
      {"CISDI", "2,3", "",
       "theory CISDI: ionised state 2 of 2 selected; 1 occupied orbitals give at most 1"
       " ionised states (one started from each): state=s,K takes state s, 1 <= s <= K - 1 <= 1"},
      {"CISDI", "1,2", "iterations=1",
       "theory CISDI: the iteration limit (key iterations of the ci group) is 1; the subspace"
       " iteration needs at least 2"},
      // One CCSDI state per occupied orbital.
      {"CCSDI", "2", "",
       "theory CCSDI: key state selects ionised state 2; it must lie in 1..1 (one state started"
       " from each occupied orbital, 1 the highest)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(job(c.theory, c.state, " 1 0 0 0\n 1 0 0 1.4\n", 0, 1, "", c.ci));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace ionised_states_test
} // namespace ionised_states_e2e
