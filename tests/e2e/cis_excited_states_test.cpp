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
#include "printed_values.hpp"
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

// The hydroxyl radical's unpaired electron sits in one of two pi orbitals
// of the same energy: the excitation into the other one has an energy of
// zero (by symmetry), and no wavelength. Its row prints a dash there, and
// the report holds no number that is not finite (it printed inf at status
// 0).
TEST(CisJob, ExcitationOfZeroEnergyHasNoWavelength) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=cis basis=STO-3G $end\n"
      "$molecule mult=2\n cartesian\n 8 0 0 0\n 1 0 0 0.97\n$end\n");
  const ChildResult r = run(in);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::regex row(" +1 +-\\d+\\.\\d+ +(-?\\d+\\.\\d+) +(\\S+) +\\d+\\.\\d+ +\\S+\n");
  const std::size_t table = r.out.find(" No.      Energy");
  ASSERT_NE(table, std::string::npos) << r.out;
  const std::string rows = r.out.substr(table);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(rows, m, row)) << r.out;
  EXPECT_NEAR(std::stod(m[1]), 0.0, 1e-8);
  EXPECT_EQ(m[2], "-") << r.out;
  EXPECT_FALSE(talvero::test::prints_non_finite(r.out)) << r.out;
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

// Flipping one spin of a closed shell gives the triplet states, which the
// unrestricted CI singles of the same molecule holds too; from the triplet
// reference the lowest spin-flipped state is the closed-shell singlet,
// below the triplet and near the closed-shell Hartree-Fock energy.
TEST(CisJob, SpinFlipStatesOfSingletAndTripletReferences) {
  const ChildResult flip = run(input("cism", "1,3", 1));
  const ChildResult both = run(input("cis", "1,10", 1, "restrict=0"));
  ASSERT_EQ(flip.status, 0) << flip.out;
  ASSERT_EQ(both.status, 0) << both.out;
  const std::vector<double> e = last_pass_energies(flip.out);
  const std::vector<Row> rows = states(both.out);
  ASSERT_EQ(e.size(), 3u) << flip.out;
  for (double w : e) {
    double best = 1.0;
    for (const Row& row : rows) best = std::min(best, std::fabs(row.omega - w));
    EXPECT_LT(best, 1e-6) << w;
  }
  const ChildResult triplet = run(input("cism", "1,3", 3, "restrict=0"));
  ASSERT_EQ(triplet.status, 0) << triplet.out;
  const std::vector<double> t = last_pass_energies(triplet.out);
  ASSERT_EQ(t.size(), 3u) << triplet.out;
  const double closed_shell = rows[0].total - rows[0].omega;
  EXPECT_LT(t[0], -0.1);
  // The energy of the job is that of the selected spin-flipped state.
  EXPECT_NEAR(energy(triplet.out), closed_shell, 0.05);
  EXPECT_NEAR(energy(flip.out), closed_shell + e[0], 1e-8);
}

}  // namespace cis_excited_states_test
} // namespace

namespace cis_excited_states_e2e {
namespace cis_excited_states_test {

// CI singles excites from every occupied orbital: `$scf core=0` and
// `core=1` give the same states, energy and gradient (ammonia 6-31G closed
// shell, the NH2 radical unrestricted), the singles count is Na (N - Na)
// (+ Nb (N - Nb)) of all N orbitals, and the report names the core
// orbital it keeps. The closed-shell energy is that of the CIS0 word of the
// distributed family without a frozen core, which with core=1 freezes it and
// lies higher.
TEST(CisJob, EveryOccupiedOrbitalTakesPartWhateverTheFrozenCore) {
  struct Case {
    const char* name;
    Geometry g;
    int mult, na, nb, N;  // N orbitals: 6-31G gives nitrogen 9, hydrogen 2
  };
  const Case cases[] = {
      {"ammonia",
       {{7, 0.0, 0.0, 0.11}, {1, 0.0, 0.94, -0.26}, {1, 0.81, -0.47, -0.27}, {1, -0.81, -0.47, -0.27}},
       1, 5, 5, 15},
      {"NH2 radical", {{7, 0.0, 0.0, 0.1}, {1, 0.0, 0.8, -0.45}, {1, 0.05, -0.79, -0.5}}, 2, 5, 4,
       13},
  };
  auto text = [](const Case& c, const char* theory, int core) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=gradient theory=" << theory
      << " basis=6-31G state=2,3 $end\n$scf convergence=1e-10 core=" << core << " $end\n"
      << molecule_group(c.g, c.mult);
    return write_temp_file(s.str());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult all = run(text(c, "cis", 0)), frozen = run(text(c, "cis", 1));
    ASSERT_NO_FATAL_FAILURE(expect_same_energy_and_gradient(all, frozen, 1e-10, 1e-9,
                                                            3 * c.g.size()));
    const long singles =
        long{c.na} * (c.N - c.na) + (c.mult == 1 ? 0 : long{c.nb} * (c.N - c.nb));
    for (const ChildResult* r : {&all, &frozen}) {
      EXPECT_NEAR(number_after(r->out, "Nvo = +(\\d+)\n"), singles, 0.0) << r->out;
      EXPECT_EQ(states(r->out).size(), 3u) << r->out;
    }
    EXPECT_NE(frozen.out.find(" | Number of core  electrons            2"), std::string::npos);
    EXPECT_NE(frozen.out.find("CIS excites from the 1 core orbital of $scf core too"),
              std::string::npos)
        << frozen.out;
    EXPECT_EQ(all.out.find("CIS excites from"), std::string::npos) << all.out;
    const std::vector<Row> a = states(all.out), f = states(frozen.out);
    for (std::size_t k = 0; k < a.size() && k < f.size(); ++k)
      EXPECT_NEAR(f[k].omega, a[k].omega, 1e-8) << k;
    if (c.mult != 1) continue;
    std::string e_text = talvero::test::read_file(text(c, "cis0", 0));
    e_text.replace(e_text.find("task=gradient"), 13, "task=energy");
    const ChildResult cis0 = run(write_temp_file(e_text));
    e_text.replace(e_text.find("core=0"), 6, "core=1");
    const ChildResult cis0_frozen = run(write_temp_file(e_text));
    ASSERT_EQ(cis0.status, 0) << cis0.out;
    ASSERT_EQ(cis0_frozen.status, 0) << cis0_frozen.out;
    EXPECT_NEAR(energy(cis0.out), energy(all.out), 1e-9);
    EXPECT_GT(energy(cis0_frozen.out), energy(all.out) + 1e-7);
  }
}

// The excitation energies of the " st. k : E = ..." heads of the dominant
// configurations of every state table in the report, state by state.
std::vector<std::vector<double>> listed_states(const std::string& out, int count) {
  std::vector<std::vector<double>> e(static_cast<std::size_t>(count));
  const std::regex head("\n st\\. +(\\d+) : E = +(\\S+)\n");
  for (std::sregex_iterator i(out.begin(), out.end(), head), end; i != end; ++i) {
    const int k = std::stoi((*i)[1]);
    if (k >= 1 && k <= count) e[static_cast<std::size_t>(k - 1)].push_back(std::stod((*i)[2]));
  }
  return e;
}

// Formaldehyde STO-3G, two states, residual threshold 1e-10, numeric Hessian
// (central differences of the gradients, 0.001 bohr). At some displaced
// structures the second state's largest residual element lands next to the
// threshold after two steps (1.2e-10 on one process, 1.9e-11 on two), and
// the solver goes on from there. Going on changes nothing: before, the
// correction of such a residual, lying in the subspace to within rounding,
// spoilt its orthonormality, the residuals grew again, a false root near
// zero took the first state's place and the listing of its configurations
// (whose squares never summed to 0.99) did not end. The Hessian is the same
// on one, two and three processes, obeys the translational sum rule, and
// every step keeps both states near those of the reference geometry.
TEST(CisJob, NumericHessianOfFormaldehydeIsTheSameOnOneTwoAndThreeProcesses) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=hessian theory=cis basis=STO-3G"
    << " state=1,2 $end\n$scf convergence=1e-10 $end\n"
    << molecule_group(kFormaldehyde, 1);
  const std::string in = write_temp_file(s.str());
  const int n3 = 12;
  std::vector<double> H1;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_capped(in, np);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 20000);
    const std::vector<double> H = section_values(r.out, "eng>", "H=");
    ASSERT_EQ(H.size(), static_cast<std::size_t>(n3 * (n3 + 1) / 2)) << r.out;
    if (np == 1) H1 = H;
    for (std::size_t k = 0; k < H.size(); ++k) EXPECT_NEAR(H[k], H1[k], 1e-9) << k;
    const auto h = [&H](int i, int j) {
      return i >= j ? H[static_cast<std::size_t>(i * (i + 1) / 2 + j)]
                    : H[static_cast<std::size_t>(j * (j + 1) / 2 + i)];
    };
    for (int i = 0; i < n3; ++i)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (int a = 0; a < 4; ++a) sum += h(i, 3 * a + c);
        EXPECT_NEAR(sum, 0.0, 1e-5) << i << " " << c;
      }
    // The reference geometry and 24 steps.
    const std::vector<std::vector<double>> e = listed_states(r.out, 2);
    ASSERT_EQ(e[0].size(), 25u) << r.out.substr(0, 20000);
    ASSERT_EQ(e[1].size(), 25u);
    for (int k = 0; k < 2; ++k)
      for (double w : e[static_cast<std::size_t>(k)]) EXPECT_NEAR(w, e[k][0], 1e-3) << k;
  }
}

}  // namespace cis_excited_states_test
} // namespace
