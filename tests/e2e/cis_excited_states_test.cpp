// End-to-end CI singles of water (cc-pVDZ) over stored integrals: the
// singlet excitation energies and oscillator strengths of the closed-shell
// reference against an established program (psi4 1.3.2 SCF and integrals
// with a dense diagonalisation of the singles matrix, run as a black box:
// the water-ccpvdz-tda-hf rows of reference/values2.tsv), the same singlets
// among the states of the unrestricted reference of the same molecule, the
// same states on two processes, the relaxed dipole change of every state
// against the field derivative of its excitation energy, and spin-flip CI
// singles.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cis_excited_states_e2e {
namespace cis_excited_states_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// water-ccpvdz-tda-hf: singlet excitation energies (hartree) and
// oscillator strengths f = 2/3 w |<0|mu|n>|^2.
const double kOmega[5] = {0.3387098781617578, 0.4039515503299983, 0.4348195092630476,
                          0.5005761885108733, 0.5538263455236528};
const double kStrength[5] = {0.028466733402789938, 1.143345551592548e-28, 0.10781332704437332,
                             0.09473199193053264, 0.31403006387116233};

std::string input(const std::string& theory, const std::string& state, int mult,
                  const std::string& scf = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=cc-pVDZ state=" << state << " $end\n"
    << "$scf convergence=1e-10 " << scf << " $end\n$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, mult);
  return write_temp_file(s.str());
}

struct Row {
  double total, omega, moment, dipole_change;
};

// The rows of the state table.
std::vector<Row> states(const std::string& out) {
  std::vector<Row> rows;
  const std::regex row(
      " +\\d+ +(-\\d+\\.\\d+) +(\\d+\\.\\d+) +\\S+ +(\\d+\\.\\d+) +(\\S+)\n");
  const std::size_t start = out.find(" No.      Energy");
  if (start == std::string::npos) return rows;
  const std::string table = out.substr(start, out.find("dominant configurations") - start);
  for (std::sregex_iterator i(table.begin(), table.end(), row), e; i != e; ++i)
    rows.push_back({std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3]),
                    std::stod((*i)[4])});
  return rows;
}

TEST(CisJob, ClosedShellSingletsAgainstReferenceProgramOnOneAndTwoProcesses) {
  const std::string in = input("cis", "2,5", 1);
  const ChildResult one = run(in, 1), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<Row> r1 = states(one.out), r2 = states(two.out);
  ASSERT_EQ(r1.size(), 5u) << one.out;
  ASSERT_EQ(r2.size(), 5u) << two.out;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k + 1);
    EXPECT_NEAR(r1[k].omega, kOmega[k], 1e-6);
    EXPECT_NEAR(r2[k].omega, r1[k].omega, 1e-8);
    const double f = 2.0 / 3.0 * r1[k].omega * r1[k].moment * r1[k].moment;
    EXPECT_NEAR(f, kStrength[k], 2e-7 + 1e-6 * kStrength[k]);
  }
  // The selected (second) state is the energy of the job.
  EXPECT_NEAR(energy(one.out), r1[1].total, 1e-8);
}

TEST(CisJob, UnrestrictedReferenceHoldsTheSingletsAmongItsStates) {
  const ChildResult r = run(input("cis", "1,10", 1, "restrict=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Row> rows = states(r.out);
  ASSERT_EQ(rows.size(), 10u) << r.out;
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k + 1);
    double best = 1.0;
    for (const Row& row : rows) best = std::min(best, std::fabs(row.omega - kOmega[k]));
    EXPECT_LT(best, 1e-6);
  }
  // The lowest state is a triplet, below the lowest singlet.
  EXPECT_LT(rows[0].omega, kOmega[0] - 0.01);
}

// The dipole change of each state from its relaxed difference density (the
// orbital response included) is the derivative of its excitation energy
// with respect to a homogeneous field along the molecule's axis (central
// differences), for the closed-shell and the unrestricted reference.
TEST(CisJob, RelaxedDipoleChangeIsTheFieldDerivativeOfTheExcitationEnergy) {
  for (const char* scf : {"", "restrict=0"}) {
    SCOPED_TRACE(scf);
    const double h = 5e-4;
    const ChildResult r0 = run(input("cis", "1,4", 1, scf));
    const ChildResult rp = run(input("cis", "1,4 field=0,0,5e-4", 1, scf));
    const ChildResult rm = run(input("cis", "1,4 field=0,0,-5e-4", 1, scf));
    ASSERT_EQ(r0.status, 0) << r0.out;
    const std::vector<Row> s0 = states(r0.out), sp = states(rp.out), sm = states(rm.out);
    ASSERT_EQ(s0.size(), 4u) << r0.out;
    ASSERT_EQ(sp.size(), 4u) << rp.out;
    ASSERT_EQ(sm.size(), 4u) << rm.out;
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(s0[k].dipole_change, std::fabs(sp[k].omega - sm[k].omega) / (2 * h), 5e-5) << k;
  }
}

// The excitation energies of the last iteration line " K=...: E=a,b,..., g=".
std::vector<double> spin_flip_energies(const std::string& out) {
  std::vector<double> e;
  const std::size_t line = out.rfind(" K=");
  if (line == std::string::npos) return e;
  const std::size_t from = out.find("E=", line) + 2, to = out.find(" g=", line);
  std::stringstream list(out.substr(from, to - from));
  for (std::string item; std::getline(list, item, ',');)
    if (!item.empty()) e.push_back(std::stod(item));
  return e;
}

// Flipping one spin of a closed shell gives the triplet states, which the
// unrestricted CI singles of the same molecule holds too; from the triplet
// reference the lowest spin-flipped state is the closed-shell singlet,
// below the triplet and near the closed-shell Hartree-Fock energy.
TEST(CisJob, SpinFlipStatesOfSingletAndTripletReferences) {
  const ChildResult flip = run(input("cism", "1,3", 1));
  const ChildResult both = run(input("cis", "1,10", 1, "restrict=0"));
  ASSERT_EQ(flip.status, 0) << flip.out;
  ASSERT_EQ(both.status, 0) << both.out;
  const std::vector<double> e = spin_flip_energies(flip.out);
  const std::vector<Row> rows = states(both.out);
  ASSERT_EQ(e.size(), 3u) << flip.out;
  for (double w : e) {
    double best = 1.0;
    for (const Row& row : rows) best = std::min(best, std::fabs(row.omega - w));
    EXPECT_LT(best, 1e-6) << w;
  }
  const ChildResult triplet = run(input("cism", "1,3", 3, "restrict=0"));
  ASSERT_EQ(triplet.status, 0) << triplet.out;
  const std::vector<double> t = spin_flip_energies(triplet.out);
  ASSERT_EQ(t.size(), 3u) << triplet.out;
  const double closed_shell = rows[0].total - rows[0].omega;
  EXPECT_LT(t[0], -0.1);
  EXPECT_NEAR(energy(triplet.out) + t[0], closed_shell, 0.05);
}

}  // namespace cis_excited_states_test
} // namespace
