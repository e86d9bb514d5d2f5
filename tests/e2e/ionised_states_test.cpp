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

#include <regex>
#include <string>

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
std::string water_job(const std::string& theory, const std::string& state, int core = 0) {
  return write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
      " basis=STO-3G state=" + state + " $end\n$scf convergence=1e-10 core=" +
      std::to_string(core) + " $end\n$integral cutij=1e-14 $end\n" + molecule_group(kWater, 1));
}

// The root printed on the " St.  k: E=" line of the unrestricted family.
double root_printed(const std::string& out, int k) {
  std::smatch m;
  const std::regex re(" St\\. +" + std::to_string(k) + ": E= *(-?[0-9.]+)");
  EXPECT_TRUE(std::regex_search(out, m, re)) << out;
  return m.empty() ? 0.0 : std::stod(m[1].str());
}

TEST(IonisedStates, CcsdiOfWaterIsTheIonisedStateOfTheOtherFamilies) {
  // The unrestricted roots are measured from its CCSD energy; its roots 1
  // and 2 are the two spin components of the lowest cation state.
  const ChildResult u = run(water_job("U_CCSDSDI", "1,4"));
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
