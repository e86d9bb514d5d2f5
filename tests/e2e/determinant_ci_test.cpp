// End-to-end determinant CI of "CI(" with an excitation level that spans the
// complete space: full CI of water against the full-CI energies of an
// established program (psi4 1.3.2, run as a black box: the water-sto3g-fci
// row of the reference tables; frozen core and the restricted open-shell
// triplet computed the same way with freeze_core and reference rohf), the
// same energy on two and four processes, S^2 of the states, levels below the
// complete space, and clear stops for a missing state and for a space too
// large for the memory given.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace determinant_ci_e2e {
namespace determinant_ci_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& scf,
                  int mult = 1, int memory = 64, const std::string& control = "") {
  std::ostringstream s;
  s << "$system memory=" << memory << " disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, mult);
  return write_temp_file(s.str());
}

TEST(DeterminantCi, FullCiOfWaterAgainstReferenceProgram) {
  struct Case {
    const char* name;
    const char* scf;
    int mult, np;
    double energy, spin_square;
  } cases[] = {
      {"all electrons", "core=0", 1, 1, -75.01257824121322, 0.0},
      {"all electrons, two processes", "core=0", 1, 2, -75.01257824121322, 0.0},
      {"all electrons, four processes", "core=0", 1, 4, -75.01257824121322, 0.0},
      {"frozen core", "core=1", 1, 1, -75.01250015407925, 0.0},
      {"frozen core, three processes", "core=1", 1, 3, -75.01250015407925, 0.0},
      {"triplet", "core=0 restrict=1", 3, 2, -74.61461064058048, 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(input("CI(10)", "STO-3G", c.scf, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.energy, 1e-8);
    EXPECT_NEAR(number_after(r.out, "CI State  0: E = +\\S+ S\\^2 = +(\\S+)"), c.spin_square,
                1e-8);
  }
}

// Eight roots of the spin projection 0: the four lowest singlets and the four
// lowest triplets of the reference program (singlet roots of its closed-shell
// full CI, triplet roots of its restricted open-shell triplet full CI), in
// one energy order, with their S^2; the selected state is the result.
TEST(DeterminantCi, ExcitedStatesOfBothSpins) {
  const ChildResult r = run(input("CI(10)", "STO-3G", "core=0", 1, 64, "state=5,8"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double expect[8][2] = {{-75.01257824121383, 0}, {-74.61461064058045, 2},
                               {-74.55487895612531, 0}, {-74.51099662098039, 2},
                               {-74.50876029640604, 2}, {-74.47152024537652, 0},
                               {-74.43282619140450, 2}, {-74.41453945359967, 0}};
  for (int k = 0; k < 8; ++k) {
    const std::string state = "CI State  " + std::to_string(k) + ": E = +";
    EXPECT_NEAR(number_after(r.out, state + "(\\S+) S\\^2"), expect[k][0], 1e-8);
    EXPECT_NEAR(number_after(r.out, state + "\\S+ S\\^2 = +(\\S+)"), expect[k][1], 1e-8);
  }
  EXPECT_NEAR(energy(r.out), -74.47152024537652, 1e-8);
}

// Four roots of the spin projection 0: the second triplet lies above two
// singlets in diagonal order, so the start vectors must reach it; the four
// lowest states of the table above, in order.
TEST(DeterminantCi, FourRootsReachTheSecondTriplet) {
  const ChildResult r = run(input("CI(10)", "STO-3G", "core=0", 1, 64, "state=3,4"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double expect[4][2] = {{-75.01257824121383, 0}, {-74.61461064058045, 2},
                               {-74.55487895612531, 0}, {-74.51099662098039, 2}};
  for (int k = 0; k < 4; ++k) {
    const std::string state = "CI State  " + std::to_string(k) + ": E = +";
    EXPECT_NEAR(number_after(r.out, state + "(\\S+) S\\^2"), expect[k][0], 1e-8);
    EXPECT_NEAR(number_after(r.out, state + "\\S+ S\\^2 = +(\\S+)"), expect[k][1], 1e-8);
  }
}

// Below the complete space: CISD (CI(2)) against the determinant CISD of the
// reference program (the water-sto3g-cisd row), and CISDTQ, which spans the
// whole space of water STO-3G, against its full CI.
TEST(DeterminantCi, TruncatedLevels) {
  const ChildResult cisd = run(input("CI(2)", "STO-3G", "core=0"), 2);
  ASSERT_EQ(cisd.status, 0) << cisd.out;
  EXPECT_NEAR(energy(cisd.out), -75.01187316974816, 1e-8);
  const ChildResult cisdtq = run(input("CI(4)", "STO-3G", "core=0"));
  ASSERT_EQ(cisdtq.status, 0) << cisdtq.out;
  EXPECT_NEAR(energy(cisdtq.out), -75.01257824121322, 1e-8);
}

// Truncated levels through the level-blocked kernels against the
// determinant CI of the reference program (psi4 1.3.2 as a black box: the
// water-sto3g-cisdt row of values2.tsv and the water-631g-cisd row of
// values.tsv), the same energy on one, two and four processes.
TEST(DeterminantCi, LevelBlockedSpacesAgainstReferenceProgram) {
  const struct {
    const char* theory;
    const char* basis;
    int np;
    double energy;
  } cases[] = {
      {"CI(3)", "STO-3G", 1, -75.01196347762246},
      {"CI(3)", "STO-3G", 4, -75.01196347762246},
      {"CI(2)", "6-31G", 1, -76.11408649838343},
      {"CI(2)", "6-31G", 2, -76.11408649838343},
  };
  double first = 0.0;
  for (const auto& c : cases) {
    const ChildResult r = run(input(c.theory, c.basis, "core=0"), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const double e = energy(r.out);
    EXPECT_NEAR(e, c.energy, 1e-8) << c.theory << " " << c.basis << " np=" << c.np;
    EXPECT_NEAR(number_after(r.out, "CI State  0: E = +\\S+ S\\^2 = +(\\S+)"), 0.0, 1e-8);
    // Each element is formed on one process: the process count changes
    // nothing beyond the printed digits.
    if (c.np == 1) first = e;
    else EXPECT_NEAR(e, first, 1e-11) << c.theory << " " << c.basis << " np=" << c.np;
  }
}

// The converged vectors are listed as occupation pictures: the complete
// space from 0.02 up under a header of the energies, a truncated space block
// by block (every determinant when it has fewer than 51). CIS of a converged
// closed shell: reference coefficient 1 (Brillouin), 1 + 2 * 5 * 2 lines.
TEST(DeterminantCi, ListsTheVectors) {
  const ChildResult full = run(input("CI(10)", "STO-3G", "core=0"));
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_NEAR(number_after(full.out, "\\n +E +(\\S+)\\n"), energy(full.out), 1e-5);
  EXPECT_GT(number_after(full.out, "\\|\\*\\*\\*\\*\\*\\.\\.\\| +(\\S+)"), 0.9);
  const ChildResult cis = run(input("CI(1)", "STO-3G", "core=0"));
  ASSERT_EQ(cis.status, 0) << cis.out;
  EXPECT_NE(cis.out.find(" |1111100|1111100|   1.0000000\n"), std::string::npos) << cis.out;
  const std::regex line("\\n \\|[01]{7}\\|[01]{7}\\|  ");
  const auto lines = std::distance(std::sregex_iterator(cis.out.begin(), cis.out.end(), line),
                                   std::sregex_iterator());
  EXPECT_EQ(lines, 21);
}

TEST(DeterminantCi, StopsWithClearMessages) {
  const ChildResult state = run(input("CI(0)", "STO-3G", "core=0", 1, 64, "state=1,2"));
  EXPECT_EQ(state.status, 1);
  EXPECT_NE(state.out.find("CI: state 1 asked for, but the space of 1 determinants"),
            std::string::npos)
      << state.out;
  const ChildResult large = run(input("CI(20)", "6-31G", "core=0", 1, 64));
  EXPECT_EQ(large.status, 1);
  EXPECT_NE(large.out.find("CI: the active space of 13 orbitals with 5 alpha and 5 beta"
                           " electrons (1656369 determinants) needs"),
            std::string::npos)
      << large.out;
}

// The density of the selected state over the active orbitals follows the
// states as a packed lower triangle: its trace counts the active electrons,
// occupations lie in [0, 2], and the CIS ground state of a converged closed
// shell is the reference itself (2 in each occupied orbital, nothing else).
std::vector<std::vector<double>> printed_density(const std::string& out, int n) {
  std::vector<std::vector<double>> rows;
  const std::size_t at = out.find(" density matrix:\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at + 18));
  for (int i = 0; i < n; ++i) {
    rows.emplace_back(static_cast<std::size_t>(i + 1));
    for (double& x : rows.back()) in >> x;
  }
  return rows;
}

TEST(DeterminantCi, PrintsTheStateDensity) {
  for (auto [theory, core, n, electrons] :
       {std::tuple{"CI(2)", "core=0", 7, 10}, {"CI(10)", "core=1", 6, 8}}) {
    const ChildResult r = run(input(theory, "STO-3G", core));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto D = printed_density(r.out, n);
    ASSERT_EQ(D.size(), static_cast<std::size_t>(n)) << r.out;
    double trace = 0.0;
    for (int i = 0; i < n; ++i) {
      trace += D[i][i];
      EXPECT_GE(D[i][i], -1e-8);
      EXPECT_LE(D[i][i], 2.0 + 1e-8);
    }
    EXPECT_NEAR(trace, electrons, 1e-6) << theory;
  }
  const ChildResult cis = run(input("CI(1)", "STO-3G", "core=0"));
  ASSERT_EQ(cis.status, 0) << cis.out;
  const auto D = printed_density(cis.out, 7);
  ASSERT_EQ(D.size(), 7u);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(D[i][j], i == j && i < 5 ? 2.0 : 0.0, 1e-6);
}

}  // namespace determinant_ci_test
} // namespace
