// End-to-end CI singles states of the closed-shell distributed family
// (CIS0, state 0 the reference; CIS01 its ground state) for water cc-pVDZ:
// the five lowest singlet excitation energies against an established
// program (psi4 1.3.2 run as a black box: rows water-ccpvdz-cis-detci and
// water-ccpvdz-tda-hf of reference/values2.tsv) and against the CI singles
// driver over the stored integrals (theory CIS) on one to three processes;
// the gradient of a state against that driver and energy differences;
// clear stops for selectors and state counts that do not fit.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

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
                  int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " state=" << state
    << " $end\n$scf convergence=1e-10 core=0 " << scf << " $end\n$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, mult);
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
// ground state (CIS01) gives the Hartree-Fock gradient. Distorted water, 6-31G, two processes.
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
  const std::vector<double> g = gradient("CIS0", "2,3", 2), cis = gradient("CIS", "2,3", 1);
  ASSERT_EQ(g.size(), 9u);
  ASSERT_EQ(cis.size(), 9u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(g[k], cis[k], 1e-8) << k;
  const double h = 1e-4;
  for (const int k : {1, 5, 8}) {
    auto e = [&](double d) {
      Geometry moved = kWaterDistorted;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d * kBohrAngstrom;
      return energy_checked(in(moved, "energy", "CIS0", "2,3"));
    };
    EXPECT_NEAR(g[k], (e(h) - e(-h)) / (2.0 * h), 1e-6) << k;
  }
}

TEST(ClosedShellStates, StopsForStatesThatDoNotFit) {
  struct Case {
    const char* theory;
    const char* state;
    const char* basis;
    const char* scf;
    const char* message;
  } cases[] = {
      // Water STO-3G: 5 occupied and 2 virtual orbitals, 10 singles.
      {"CIS0", "1,12", "STO-3G", "",
       "theory CIS0: 12 states asked for; 5 occupied and 2 virtual orbitals give the reference"
       " and at most 10 singly excited states"},
      {"CIS0", "1,4", "STO-3G", "restrict=0",
       "not available in this version: spin-blocked coupled-cluster, CI and perturbation"
       " methods for CIS0 (sbcc_run)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, c.state, c.basis, c.scf));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

} // namespace
