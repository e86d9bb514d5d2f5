// The excited states a job reports are the lowest ones, in order, none
// skipped: for the CI-singles words (CIS, closed-shell and unrestricted,
// CIS0, RICIS, spin-flip CISM), the second-order singles (CIS2), the CCSD
// excited states (CCSDSD), TDDFT and CIS-DFT, the N states of a run are the
// lowest N of a run of 2N states, in ascending order, on molecules with
// degenerate sets and dark states whose leading configurations lie above
// the lowest orbital-energy differences (the methyl cation, ethylene,
// nitrogen, formaldehyde, triplet oxygen, the hydroxide anion); and the
// fifth CIS state of the methyl cation, a bright state below a dark one, is
// the peer's.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace excited_roots_e2e {
namespace excited_roots_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Planar CH3+ (D3h, C-H 1.087 A).
const Geometry kMethylCation = {{6, 0.0, 0.0, 0.0},
                                {1, 1.087, 0.0, 0.0},
                                {1, -0.5435, 0.941369, 0.0},
                                {1, -0.5435, -0.941369, 0.0}};
const Geometry kEthylene = {{6, 0.0, 0.0, 0.6695},   {6, 0.0, 0.0, -0.6695},
                            {1, 0.0, 0.9289, 1.2321}, {1, 0.0, -0.9289, 1.2321},
                            {1, 0.0, 0.9289, -1.2321}, {1, 0.0, -0.9289, -1.2321}};
const Geometry kNitrogen = {{7, 0.0, 0.0, 0.55}, {7, 0.0, 0.0, -0.55}};
const Geometry kOxygen = {{8, 0.0, 0.0, 0.6037}, {8, 0.0, 0.0, -0.6037}};
const Geometry kHydroxide = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.964}};
const Geometry kFormaldehydeC2v = {{6, 0.0, 0.0, -0.5296},
                                   {8, 0.0, 0.0, 0.6764},
                                   {1, 0.0, 0.9377, -1.1159},
                                   {1, 0.0, -0.9377, -1.1159}};

// How a word prints its states' excitation energies.
enum class Listing {
  table,        // the CI-singles state table (CIS, RICIS)
  passes,       // the last " K=" pass line (CIS0, CISM)
  second_order, // the " state k: E=... DE=" lines of CIS2
  tddft,        // the " state k: E = ..., DE = ..." lines of TDDFT
  ccsd_states,  // the " state k: E = ..., excitation energy ..." lines of CCSDSD
  cis_dft,      // the closing " state k: E = ..., DE = ..." lines of CIS-DFT
};

struct Row {
  const char* word;
  const char* molecule;
  const Geometry* geometry;
  int charge, mult;
  const char* basis;
  int states; // N of state=1,N
  Listing listing;
  const char* groups = "";
  int first = 1; // the s of state=s,N: 0 for a word that lists its states
  const char* convergence = "1e-9";
  int more = 0; // the states of the second run (0: twice `states`)
};

std::string input(const Row& r, int states) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy theory=" << r.word
    << " basis=" << r.basis << " state=" << r.first << "," << states
    << " $end\n$scf convergence=" << r.convergence << " $end\n"
    << r.groups;
  std::string group = molecule_group(*r.geometry, r.mult);
  group.insert(group.find(" mult="), " charge=" + std::to_string(r.charge));
  s << group;
  return write_temp_file(s.str());
}

std::vector<double> numbers(const std::string& text, const std::regex& pattern) {
  std::vector<double> v;
  for (std::sregex_iterator i(text.begin(), text.end(), pattern), e; i != e; ++i)
    v.push_back(std::stod((*i)[1]));
  return v;
}

// The excitation energies the run lists, lowest first.
std::vector<double> excitations(const std::string& out, Listing listing) {
  switch (listing) {
  case Listing::table: {
    const std::size_t from = out.find(" No.      Energy");
    if (from == std::string::npos) return {};
    const std::string table = out.substr(from, out.find("dominant configurations") - from);
    return numbers(table, std::regex("\n +\\d+ +-\\d+\\.\\d+ +(\\d+\\.\\d+)"));
  }
  case Listing::passes: return last_pass_energies(out);
  case Listing::second_order:
    return numbers(out, std::regex("\n state +\\d+: E=.* DE=\\s*(\\S+)"));
  case Listing::tddft:
    return numbers(out, std::regex("\n state +\\d+: E = +\\S+, DE = +(\\S+),"));
  case Listing::ccsd_states:
    return numbers(out, std::regex("\n state +\\d+: E = +\\S+, excitation energy (\\S+),"));
  case Listing::cis_dft:
    return numbers(out, std::regex("\n state +\\d+: E = +\\S+, DE = +(\\S+)(?=\n)"));
  }
  return {};
}

// The states of N and of 2N (or r.more), on np and np_more processes: the N
// listed of the first are the lowest N of the second, and both lists ascend.
void expect_lowest_of_twice_as_many(const Row& r, int np = 1, int np_more = 1) {
  SCOPED_TRACE(std::string(r.word) + " " + r.molecule + " " + r.basis + " N=" +
               std::to_string(r.states));
  const ChildResult few = run(input(r, r.states), np),
                    more = run(input(r, r.more > 0 ? r.more : 2 * r.states), np_more);
  ASSERT_EQ(few.status, 0) << few.out;
  ASSERT_EQ(more.status, 0) << more.out;
  const std::vector<double> a = excitations(few.out, r.listing),
                            b = excitations(more.out, r.listing);
  ASSERT_GE(a.size(), 3u) << few.out;
  ASSERT_GT(b.size(), a.size()) << more.out;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-6) << k;
  for (const std::vector<double>* v : {&a, &b})
    for (std::size_t k = 1; k < v->size(); ++k) EXPECT_LE((*v)[k - 1], (*v)[k] + 1e-8) << k;
}

// CIS, CIS0 (N - 1 excited states) and RICIS skipped the bright 2a1' ->
// a2'' state of CH3+ (and CIS0 the fourth state of ethylene), whose first
// Ritz value lay above the asked ones; CIS2, which started from N - 1 CIS
// states, left out the degenerate pair of nitrogen and a state of
// formaldehyde whose CIS parents lay above them. CCSDSD of OH- left out
// the pair grown from CIS states 8 and 9 (0.8107 hartree), which its first
// passes put above the asked states, below two of which it ends. The
// spin-flip states of CH3+ and the unrestricted states of triplet oxygen
// hold degenerate sets.
TEST(ExcitedRoots, LowestStatesOfTheWaveFunctionWordsAreThoseOfTwiceAsMany) {
  const Row rows[] = {
      {"cis", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 5, Listing::table},
      {"cis", "O2 triplet (unrestricted)", &kOxygen, 0, 3, "6-31G", 3, Listing::table},
      {"cis0", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 6, Listing::passes},
      {"cis0", "ethylene", &kEthylene, 0, 1, "6-31G", 5, Listing::passes},
      {"ricis", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 5, Listing::table},
      {"cism", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 5, Listing::passes},
      {"cis2", "nitrogen", &kNitrogen, 0, 1, "6-31G", 3, Listing::second_order},
      {"cis2", "formaldehyde", &kFormaldehydeC2v, 0, 1, "6-31G", 3, Listing::second_order},
      {"ccsdsd", "OH-", &kHydroxide, -1, 1, "6-31G*", 6, Listing::ccsd_states},
  };
  for (const Row& r : rows) expect_lowest_of_twice_as_many(r);
}

// TDDFT (PBE) of CH3+ with three states reported the state at 0.5396
// hartree as the third, in place of the one at 0.5291 below it.
TEST(ExcitedRoots, LowestTddftStatesAreThoseOfTwiceAsManyOnOneAndTwoProcesses) {
  expect_lowest_of_twice_as_many({"tddft", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 3,
                                  Listing::tddft, "$dft functional=pbe $end\n"},
                                 2);
}

// CIS-DFT (PBE) listed its states in the order of their orbital-energy
// differences: water STO-3G its third state (0.52856 hartree) after the
// fourth (0.57460), and with two states the fourth in its place; CH3+
// 6-31G the e' -> a2'' pair, which the functional splits, upper member
// first. Nitrogen's states started from its pi orbitals in the orientation
// the eigensolver left them, which changes with the process count: the
// first pair came out at 0.31186 on one process and 0.31190 on two, and
// eight states stopped unconverged on one. The N states on one process
// against the 2N on two, on the grid of accuracy 1e-6. On the default grid
// six states of CH3+ 6-31G stopped unconverged: the sixth lies in a set of
// four near-degenerate starts (e' -> e'), where the DIIS combination of a
// state led it up towards a saddle point of its energy while its steps led
// it down, and the two held it at a residual of 1e-3. The sixth state it
// reaches now, 0.62334 hartree, lies below the 0.63585 reported before,
// the second of the set (0.62337 and 0.63586 on the grid of 1e-6).
TEST(ExcitedRoots, CisDftStatesAreTheLowestOfTwiceAsManyInOrderOnOneAndTwoProcesses) {
  const char* fine = "$dft functional=pbe $end\n$integral invert=0 $end\n$grid accuracy=1e-6 $end\n";
  const Row rows[] = {
      {"dfcis", "water", &kWater, 0, 1, "STO-3G", 3, Listing::cis_dft, fine, 0},
      {"dfcis", "nitrogen", &kNitrogen, 0, 1, "STO-3G", 4, Listing::cis_dft, fine, 0,
       "1e-8"},
      {"dfcis", "CH3+", &kMethylCation, 1, 1, "6-31G", 3, Listing::cis_dft, fine, 0,
       "1e-8"},
      {"dfcis", "CH3+ (default grid)", &kMethylCation, 1, 1, "6-31G", 6, Listing::cis_dft,
       "$dft functional=pbe $end\n$integral invert=0 $end\n", 0, "1e-7", 7},
  };
  // The default-grid row (six states against seven) runs both on two
  // processes, where it takes half the time.
  for (const Row& r : rows) expect_lowest_of_twice_as_many(r, r.more > 0 ? 2 : 1, 2);
}

// NWChem 7.0.2 (run as a black box): TDDFT module with `cis`, `nroots 10`,
// `notriplet`, xc hfexch, spherical cc-pVDZ, C1, this geometry; SCF energy
// -39.235748603517, the five lowest singlets in hartree (the fifth, z
// polarised with transition moment 1.00277 au, lies below a dark state at
// 0.653500114, which a run of five states reported in its place).
TEST(ExcitedRoots, FifthSingletOfTheMethylCationAgainstNWChemOnOneAndTwoProcesses) {
  const double kReference = -39.235748603517;
  const double kRoots[5] = {0.240805513, 0.240805516, 0.599601146, 0.599601195, 0.649388305};
  const Row r{"cis", "CH3+", &kMethylCation, 1, 1, "cc-pVDZ", 5, Listing::table};
  const std::string in = input(r, 5);
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult c = run(in, np);
    ASSERT_EQ(c.status, 0) << c.out;
    const std::vector<double> w = excitations(c.out, Listing::table);
    ASSERT_EQ(w.size(), 5u) << c.out;
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(w[k], kRoots[k], 1e-6) << k;
    EXPECT_NEAR(energy(c.out), kReference + kRoots[0], 2e-6);
  }
}

} // namespace excited_roots_test
} // namespace excited_roots_e2e
