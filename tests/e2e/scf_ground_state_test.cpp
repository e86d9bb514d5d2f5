// Hartree-Fock ground states of small molecules, closed and open shell,
// neutral and charged, first and second row, in STO-3G, 6-31G* and
// cc-pVDZ: every run converges, its orbitals obey aufbau (the highest
// occupied level of each spin below the lowest virtual one, read from the
// printed orbital energies) and its energy is the peer program's. One
// case, hydrogen fluoride in cc-pVDZ, once converged to a state 1.09
// hartree above the ground state with a virtual level below an occupied
// one. The cc-pVDZ cases run a second time from the minimal-basis guess
// and must reach the same state.
//
// Reference energies: psi4 1.3.2 run as a black box by the lead developer
// (RHF or UHF as the multiplicity gives, PK integrals, spherical d
// functions (6-31G* as well), SAD guess, e_convergence = d_convergence =
// 1e-10, symmetry c1, no reorientation, geometries in angstrom as
// tabulated here). The peer converted angstrom with 0.52917721067, as the
// inputs below do.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace scf_ground_state_e2e {
namespace scf_ground_state_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

struct Molecule {
  const char* name;
  int charge, mult;
  Geometry atoms;      // angstrom
  double energy[3];    // STO-3G, 6-31G*, cc-pVDZ
};

const char* const kBases[3] = {"STO-3G", "6-31G*", "cc-pVDZ"};

const Molecule kMolecules[] = {
    {"hf", 0, 1,
     {{9, 0, 0, 0}, {1, 0, 0, 0.9168}},
     {-98.5707575917, -100.0007493770, -100.0194187031}},
    {"hcl", 0, 1,
     {{17, 0, 0, 0}, {1, 0, 0, 1.2746}},
     {-455.1348097022, -460.0582728075, -460.0894451917}},
    {"f2", 0, 1,
     {{9, 0, 0, 0}, {9, 0, 0, 1.412}},
     {-195.9674342915, -198.6698464381, -198.6856636760}},
    {"lif", 0, 1,
     {{3, 0, 0, 0}, {9, 0, 0, 1.564}},
     {-105.3624597746, -106.9331926517, -106.9455336526}},
    {"co", 0, 1,
     {{6, 0, 0, 0}, {8, 0, 0, 1.128}},
     {-111.2245586957, -112.7367880364, -112.7493113297}},
    {"n2", 0, 1,
     {{7, 0, 0, 0}, {7, 0, 0, 1.098}},
     {-107.4959750307, -108.9418288716, -108.9540866058}},
    {"h2o", 0, 1,
     {{8, 0, 0, 0.1173},
      {1, 0, 0.7572, -0.4692},
      {1, 0, -0.7572, -0.4692}},
     {-74.9630231385, -76.0091080324, -76.0267720534}},
    {"nh3", 0, 1,
     {{7, 0, 0, 0.1173},
      {1, 0, 0.9377, -0.2737},
      {1, 0.8121, -0.4689, -0.2737},
      {1, -0.8121, -0.4689, -0.2737}},
     {-55.4545407138, -56.1832420485, -56.1955414101}},
    {"ch4", 0, 1,
     {{6, 0, 0, 0},
      {1, 0.629, 0.629, 0.629},
      {1, -0.629, -0.629, 0.629},
      {1, -0.629, 0.629, -0.629},
      {1, 0.629, -0.629, -0.629}},
     {-39.7267242409, -40.1947500330, -40.1987071738}},
    {"h2s", 0, 1,
     {{16, 0, 0, 0.1},
      {1, 0, 0.96, -0.8},
      {1, 0, -0.96, -0.8}},
     {-394.3113387390, -398.6656155317, -398.6940472350}},
    {"ph3", 0, 1,
     {{15, 0, 0, 0.12},
      {1, 0, 1.19, -0.6},
      {1, 1.03, -0.595, -0.6},
      {1, -1.03, -0.595, -0.6}},
     {-338.6356988131, -342.4463487178, -342.4696408044}},
    {"sih4", 0, 1,
     {{14, 0, 0, 0},
      {1, 0.854, 0.854, 0.854},
      {1, -0.854, -0.854, 0.854},
      {1, -0.854, 0.854, -0.854},
      {1, 0.854, -0.854, -0.854}},
     {-287.9103740655, -291.2240057527, -291.2428360418}},
    {"oh anion", -1, 1,
     {{8, 0, 0, 0}, {1, 0, 0, 0.97}},
     {-74.0573991893, -75.3242602012, -75.3308164838}},
    {"h3o cation", 1, 1,
     {{8, 0, 0, 0.1},
      {1, 0, 0.95, -0.25},
      {1, 0.8227, -0.475, -0.25},
      {1, -0.8227, -0.475, -0.25}},
     {-75.3279931341, -76.2819588052, -76.3060272224}},
    {"nh4 cation", 1, 1,
     {{7, 0, 0, 0},
      {1, 0.593, 0.593, 0.593},
      {1, -0.593, -0.593, 0.593},
      {1, -0.593, 0.593, -0.593},
      {1, 0.593, -0.593, -0.593}},
     {-55.8677740404, -56.5290331387, -56.5447846802}},
    {"hf cation", 1, 2,
     {{9, 0, 0, 0}, {1, 0, 0, 0.9168}},
     {-98.1771260154, -99.4803072274, -99.4989665938}},
    {"oh", 0, 2,
     {{8, 0, 0, 0}, {1, 0, 0, 0.97}},
     {-74.3626691948, -75.3809309907, -75.3938389265}},
    {"nh2", 0, 2,
     {{7, 0, 0, 0.14},
      {1, 0, 0.8, -0.42},
      {1, 0, -0.8, -0.42}},
     {-54.8237617837, -55.5541410529, -55.5631801371}},
    {"ch3", 0, 2,
     {{6, 0, 0, 0},
      {1, 0, 1.08, 0},
      {1, 0.935, -0.54, 0},
      {1, -0.935, -0.54, 0}},
     {-39.0767034120, -39.5586323063, -39.5638130894}},
    {"o2 triplet", 0, 3,
     {{8, 0, 0, 0}, {8, 0, 0, 1.208}},
     {-147.6339696085, -149.6122408662, -149.6276689906}},
};

std::string input(const Molecule& m, const char* basis, const std::string& guess) {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=" << basis << " $end\n"
    << "$scf convergence=1e-8 $end\n" << guess
    << "$molecule units=b charge=" << m.charge << " mult=" << m.mult << "\n cartesian\n";
  for (const Atom& a : m.atoms)
    s << " " << a.z << " " << a.x / kBohrAngstrom << " " << a.y / kBohrAngstrom << " "
      << a.z_ / kBohrAngstrom << "\n";
  s << "$end\n";
  return write_temp_file(s.str());
}

// The printed orbital energies of one spin section ("(alpha)", "(beta)"):
// the highest occupied and the lowest virtual level; NaN when absent.
struct Levels {
  double homo = std::numeric_limits<double>::quiet_NaN();
  double lumo = std::numeric_limits<double>::quiet_NaN();
};

Levels levels(const std::string& out, const std::string& spin) {
  Levels l;
  const std::size_t at = out.find(" One-Electron Energies (" + spin + ")\n");
  if (at == std::string::npos) return l;
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  int section = 0; // 1 occupied, 2 virtual
  while (std::getline(in, line) && !line.empty()) {
    if (line == " occupied:") { section = 1; continue; }
    if (line == " virtual:") { section = 2; continue; }
    std::istringstream f(line);
    int index = 0;
    double e = 0.0;
    while (f >> index >> e) {
      if (section == 1) l.homo = std::isnan(l.homo) ? e : std::max(l.homo, e);
      if (section == 2) l.lumo = std::isnan(l.lumo) ? e : std::min(l.lumo, e);
    }
  }
  return l;
}

void check_run(const Molecule& m, int b, const std::string& guess) {
  const ChildResult r = run(input(m, kBases[b], guess));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), m.energy[b], 2e-8) << r.out;
  for (const char* spin : {"alpha", "beta"}) {
    if (m.mult == 1 && std::string(spin) == "beta") continue;
    const Levels l = levels(r.out, spin);
    ASSERT_FALSE(std::isnan(l.homo) || std::isnan(l.lumo)) << spin << "\n" << r.out;
    EXPECT_LT(l.homo, l.lumo) << spin << "\n" << r.out;
  }
}

TEST(ScfGroundState, SmallMoleculesMatchThePeerInThreeBases) {
  for (const Molecule& m : kMolecules)
    for (int b = 0; b < 3; ++b) {
      SCOPED_TRACE(std::string(m.name) + " " + kBases[b]);
      check_run(m, b, "");
    }
}

TEST(ScfGroundState, MinimalBasisGuessReachesTheSameStates) {
  for (const Molecule& m : kMolecules) {
    SCOPED_TRACE(std::string(m.name) + " cc-pVDZ");
    check_run(m, 2, "$guess type=old $end\n");
  }
}

}  // namespace scf_ground_state_test
} // namespace
