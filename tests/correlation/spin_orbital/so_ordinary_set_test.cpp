// The spin-orbital family's iterative CI and CC words on an ordinary set of
// molecules (STO-3G, all electrons: formaldehyde, water with both O-H bonds
// at 1.5 times, F2 at 1.5 times its bond length, C2 and the CN radical),
// each whole job in a child process against the sibling family of this
// program (the distributed or spin-blocked CISD, CID, CCD and CCSD, the
// determinant CI, the unrestricted spin-orbital family) or a stored peer
// value. Every row stopped at a pass limit before the solvers took their
// steps over the history of the passes (DIIS, a growing subspace). Where
// the equations themselves fail (N2 at three times its bond length, where
// the sibling stops too) the shared not-converged stop stays, with no
// energy.
#include "jobs/task_dispatch.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace so_ordinary_set_test {
namespace {

// Coordinates in angstrom, converted with the peer's bohr (0.52917721067).
struct Atom {
  int z;
  double x, y, z_;
};
using Molecule = std::vector<Atom>;

constexpr double kBohr = 0.52917721067;

// O at (0, 0, 0.1173) with both hydrogens of the reference water moved out
// along their bonds to 1.5 times.
Molecule stretched_water() {
  const double o[3] = {0.0, 0.0, 0.1173};
  Molecule m{{8, o[0], o[1], o[2]}};
  for (double y : {0.7572, -0.7572})
    m.push_back({1, 0.0, o[1] + 1.5 * (y - o[1]), o[2] + 1.5 * (-0.4692 - o[2])});
  return m;
}

const std::map<std::string, Molecule>& molecules() {
  static const std::map<std::string, Molecule> m = {
      {"h2co",
       {{6, 0, 0, 0}, {8, 0, 0, 1.2047}, {1, 0, 0.93419183, -0.58170944},
        {1, 0, -0.93419183, -0.58170944}}},
      {"water", stretched_water()},
      {"f2", {{9, 0, 0, 0}, {9, 0, 0, 1.5 * 1.4119}}},
      {"c2", {{6, 0, 0, 0}, {6, 0, 0, 1.2425}}},
      {"cn", {{6, 0, 0, 0}, {7, 0, 0, 1.1718}}},
      {"n2", {{7, 0, 0, 0}, {7, 0, 0, 3.0 * 1.0977}}},
      // Bonds stretched to two and three times (F2), two and two and a half
      // times (N2): the CCSD equations have several roots there.
      {"f2_2", {{9, 0, 0, 0}, {9, 0, 0, 2.0 * 1.4119}}},
      {"f2_3", {{9, 0, 0, 0}, {9, 0, 0, 3.0 * 1.4119}}},
      {"n2_2", {{7, 0, 0, 0}, {7, 0, 0, 2.0 * 1.0977}}},
      {"n2_25", {{7, 0, 0, 0}, {7, 0, 0, 2.5 * 1.0977}}},
  };
  return m;
}

std::string input(const std::string& theory, const std::string& mol,
                  const std::string& control = "") {
  std::ostringstream s;
  s.precision(14);
  s << "$control task=energy theory=" << theory << " basis=STO-3G " << control << " $end\n"
    << "$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14 $end\n"
    << "$molecule units=b mult=" << (mol == "cn" ? 2 : 1) << "\n cartesian\n";
  for (const Atom& a : molecules().at(mol))
    s << " " << a.z << " " << a.x / kBohr << " " << a.y / kBohr << " " << a.z_ / kBohr << "\n";
  s << "$end\n";
  return s.str();
}

// The whole job in a child process.
test::ChildResult job(const std::string& text) {
  return test::run_in_child([&] {
    test::init_runtime(256, 256);
    setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
    test::set_input(text);
    job_run_task();
  });
}

// The value after the label on its last line, NaN when there is none.
double last_number(const std::string& out, const std::string& label) {
  const std::regex re(label + " *(-?[0-9.]+(e[-+][0-9]+)?)");
  double v = std::nan("");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    v = std::stod((*it)[1].str());
  return v;
}

double energy(const std::string& out) { return last_number(out, "\neng> E="); }

// The energies of the " St. k: E=" lines, in order.
std::vector<double> states(const std::string& out) {
  const std::regex re(R"(\n St\. +\d+: E= *(-?[0-9.]+))");
  std::vector<double> e;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[1].str()));
  return e;
}

TEST(SpinOrbitalOrdinarySet, EnergiesOfTheSiblingFamiliesAndThePeer) {
  struct Row {
    const char* theory;
    const char* mol;
    const char* sibling; // a theory of this program, or null for the peer value
    double peer;
  } rows[] = {
      // CISD in 32 passes (it stopped on all five).
      {"S_CISD", "h2co", "CISD", 0},
      {"S_CISD", "water", "CISD", 0},
      {"S_CISD", "f2", "CISD", 0},
      {"S_CISD", "c2", "CISD", 0},
      {"S_CISD", "cn", "U_CISD", 0},
      // CID, the doubles CI with its squared-doubles quadruples (F2 with
      // one virtual orbital has no quadruples: CIDD is CID, as CCD) and
      // CCD in their 128 passes.
      {"S_CID", "f2", "CID", 0},
      {"S_CIDD", "f2", "CCD", 0},
      {"S_CCD", "f2", "CCD", 0},
      {"S_CCD_N8", "f2", "CCD", 0},
      // CCSD: the left vector (for the printed densities) in its 256
      // passes; the second arrangement in 128; the CCSDSD ground state.
      {"S_CCSD", "f2", "CCSD", 0},
      {"S_CCSD_2", "f2", "CCSD", 0},
      {"S_CCSD_2", "cn", "CCSD", 0},
      // CISDT (subspace) and its single-state form (Jacobi steps), and
      // CCSDT (without triples in F2's two virtual spin orbitals: CCSD).
      {"S_CISDT", "f2", "ci(3)", 0},
      {"S_CISDT", "c2", "ci(3)", 0},
      {"S_CISDT1", "water", "ci(3)", 0},
      {"S_CISDT1", "c2", "ci(3)", 0},
      {"S_CCSDT", "f2", "CCSD", 0},
      // NWChem 7.0.2 TCE CCSDT (psi4 1.3.2 has none), C2 STO-3G at 1.2425
      // angstrom, RHF, all electrons, C1, thresh 1e-10.
      {"S_CCSDT", "c2", nullptr, -74.686697765738955},
      // Stretched bonds, the root of the closed-shell CCSD, the lowest of
      // the equations (on F2, with one virtual orbital, the lowest CISD
      // root). psi4 1.3.2 CCSD, all electrons, r_convergence 1e-10, finds
      // higher roots on F2 (-195.972613469625 and -195.972952656767, which
      // the closed-shell and family iterations reached before they chose
      // their root from the Ritz vectors of their passes); on N2 at 2.5
      // times the same, -107.643011215895; at twice it does not converge
      // in 300 passes.
      // The line-search steps stopped on all four (F2 at 1e-4 and 4e-5,
      // N2 running away); DIIS over the passes with the energy of the
      // amplitudes in the steps reached another root on F2 at three times
      // (-195.97300992, a doubles norm of 2.24 against 1.41) and none on
      // N2 at twice.
      {"S_CCSD", "f2_2", "CCSD", 0},
      {"S_CCSD", "f2_3", "CCSD", 0},
      {"S_CCSD", "n2_2", "CCSD", 0},
      {"S_CCSD", "n2_25", "CCSD", 0},
      {"S_CCSD_2", "n2_2", "CCSD", 0},
      {"S_CCSDT", "f2_3", "CCSD", 0},
  };
  std::map<std::string, double> siblings;
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.theory) + " " + r.mol);
    const test::ChildResult so = job(input(r.theory, r.mol));
    ASSERT_EQ(so.status, 0) << so.out;
    EXPECT_EQ(so.out.find("not converged"), std::string::npos) << so.out;
    double want = r.peer;
    if (r.sibling) {
      const std::string key = std::string(r.sibling) + " " + r.mol;
      if (!siblings.count(key)) {
        const test::ChildResult sib = job(input(r.sibling, r.mol));
        ASSERT_EQ(sib.status, 0) << sib.out;
        siblings[key] = energy(sib.out);
      }
      want = siblings[key];
    }
    EXPECT_NEAR(energy(so.out), want, 1e-8) << so.out;
  }
}

// The states of the subspace solver are the lowest ones of their space,
// however the start vectors order them: in stretched water the lowest CISD
// excited state (a triplet, three spin components) grows from a CIS state
// beyond the fourth, and the lowest three of twelve ionised states of F2
// (a degenerate set of four) from starts beyond the first two.
TEST(SpinOrbitalOrdinarySet, SubspaceStatesAreTheLowest) {
  // psi4 1.3.2 detci, ex_level 2, num_roots 6, ms0 false, this geometry:
  // roots 1 and 2 less the SCF energy -74.7467018147881 (the root 3 of
  // 0.0745929673 is what three CIS starts gave).
  const double triplet = -74.722014132097343 + 74.746701814788139;
  const double second = -74.697965703521277 + 74.746701814788139;
  const test::ChildResult ci = job(input("S_CISD", "water", "state=0,5"));
  ASSERT_EQ(ci.status, 0) << ci.out;
  const std::vector<double> e = states(ci.out);
  ASSERT_EQ(e.size(), 5u) << ci.out;
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(e[std::size_t(k)], triplet, 2e-8) << k;
  EXPECT_NEAR(e[4], second, 2e-8) << ci.out;

  const test::ChildResult one = job(input("S_CISDTI", "f2", "state=0,1"));
  const test::ChildResult three = job(input("S_CISDTI", "f2", "state=0,3"));
  const std::vector<double> a = states(one.out), b = states(three.out);
  ASSERT_EQ(a.size(), 1u) << one.out;
  ASSERT_EQ(b.size(), 3u) << three.out;
  for (double x : b) EXPECT_NEAR(x, a[0], 2e-8) << three.out;
  EXPECT_EQ(three.out.find("not converged"), std::string::npos) << three.out;
}

// CIS+SD one state at a time on formaldehyde and C2, three states: each
// built on one spin component of the lowest triplet, and converged (on a
// mixture of the components the subspace filled first).
TEST(SpinOrbitalOrdinarySet, CisPlusSdOneStateConverges) {
  for (const char* mol : {"h2co", "c2"}) {
    SCOPED_TRACE(mol);
    const test::ChildResult r = job(input("S_CISSD1", mol, "state=0,3"));
    EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" state  2: E="), std::string::npos) << r.out;
  }
}

// N2 at three times its bond length: the CCD and CISD iterations fail (so do
// the sibling family's), and the run stops through the shared stop with the
// residual reached, printing no energy.
TEST(SpinOrbitalOrdinarySet, FailingEquationsStopWithTheSharedLine) {
  const struct {
    const char* theory;
    const char* line;
  } cases[] = {
      {"S_CCD", "\n CCD amplitude equations not converged in 128 passes, residual "},
      {"S_CISD", "\n CISD equations not converged in 32 passes, residual "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theory);
    const test::ChildResult r = job(input(c.theory, "n2"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(a fixed limit of the S_ family): no result is reported\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

} // namespace
} // namespace so_ordinary_set_test
} // namespace talvero
