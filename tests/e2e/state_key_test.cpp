// The control key `state` against the method table: every theory word that
// runs either computes the state that state=1,2 selects, its energy above
// the ground state, or refuses the key before its SCF with one line that
// names the words that compute such a state (the ground-state words, and
// those that list states and report their ground state's energy). The
// words that report a selected state give that state's energy; CISD points
// to CI(2), whose states are a peer's.
#include "energy_job_support.hpp"
#include "methods/method_table.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace state_key_e2e {
namespace state_key_test {

using talvero::method_entry;
using talvero::method_match;
using talvero::method_route;
using talvero::method_status;
using talvero::state_use;
using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The word that runs an entry: the entry's word, a level for the CI words,
// a method word after the running prefixes.
std::string word_of(const method_entry& e) {
  const std::string w(e.word);
  switch (e.match) {
  case method_match::word: return w;
  case method_match::level:
  case method_match::inside: return w + "2)";
  case method_match::prefix:
    return w == "PS_" ? "PS_HF" : w == "LE2" ? "LE2HF" : w == "RI_R_" ? "RI_R_HF" : w + "CCD";
  }
  return w;
}

// What a word needs beyond water in STO-3G (the refused words stop before
// any of it is read).
std::string groups_of(const std::string& word) {
  static const std::map<std::string, std::string> groups = {
      {"CASSCF", "$mcscf core=1 occupied=4 virtual=2 convergence=1e-9 iterations=200 $end\n"},
      {"MCSCF", "$mcscf core=1 occupied=4 virtual=2 convergence=1e-9 iterations=200 $end\n"},
      {"UCI(2)", "$integral direct=-2047 $end\n"},
  };
  std::string upper = word;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto at = groups.find(upper);
  return at == groups.end() ? "" : at->second;
}

std::string input(const std::string& word, const std::string& state,
                  const std::string& basis = "STO-3G") {
  std::ostringstream s;
  s << "$system memory=300 disk=-300 $end\n$control task=energy theory=" << word
    << " basis=" << basis << (state.empty() ? "" : " state=" + state)
    << " $end\n$scf convergence=1e-10 $end\n"
    << groups_of(word) << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

// Hartree-Fock of water in STO-3G: every excited state of these words lies
// more than 0.3 hartree above it, every ground state (correlated, Kohn-Sham)
// below or within a few hundredths above.
double hartree_fock() {
  static const double e = energy(run(input("hf", "")).out);
  return e;
}

// The runs of state=1,2 for the running entries that the filter takes.
void expect_state_or_refusal(bool (*take)(const method_entry&)) {
  int checked = 0;
  for (const method_entry& e : talvero::method_table()) {
    if (e.status != method_status::runs || !take(e)) continue;
    const std::string word = word_of(e);
    SCOPED_TRACE(word);
    ++checked;
    const ChildResult r = run(input(word, "1,2"));
    if (e.state_key == state_use::excited || e.state_key == state_use::roots) {
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_GT(energy(r.out), hartree_fock() + 0.1) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string line = " state=1: theory " + word +
                             (e.state_key == state_use::listed
                                  ? " reports the energy of its ground state"
                                  : " computes its ground state (state 0) alone");
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    const std::string instead(talvero::method_state_instead(e));
    EXPECT_NE(r.out.find(instead), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Atomic Coordinates"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
  EXPECT_GT(checked, 0);
}

bool family_word(const method_entry& e) {
  for (const char* p : {"S_", "SN_", "U_", "UN_", "R_", "RN_", "RM_"})
    if (e.word.starts_with(p)) return true;
  return false;
}

TEST(StateKey, ConventionalWordsComputeTheStateOrRefuseIt) {
  expect_state_or_refusal([](const method_entry& e) {
    return e.route == method_route::conventional && !family_word(e);
  });
}

TEST(StateKey, FamilyWordsComputeTheStateOrRefuseIt) {
  expect_state_or_refusal([](const method_entry& e) {
    return e.route == method_route::conventional && family_word(e);
  });
}

TEST(StateKey, OtherRoutesComputeTheStateOrRefuseIt) {
  expect_state_or_refusal([](const method_entry& e) {
    return e.route != method_route::conventional && e.route != method_route::model;
  });
}

TEST(StateKey, ModelsRefuseIt) {
  expect_state_or_refusal([](const method_entry& e) { return e.route == method_route::model; });
}

// psi4 1.3.2 (run as a black box): detci, ex_level 2, frozen core, 6-31G,
// this geometry in C1; the ground state, and with ms0 false and s 1 the
// lowest triplet (the lowest excited state of the determinant CI).
TEST(StateKey, CisdPointsToCiTwoWhoseStatesAreThePeersOnOneAndTwoProcesses) {
  const double kGround = -76.11320279721991, kTriplet = -75.75993813454092;
  const std::string refused = input("cisd", "1,2", "6-31G");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(refused, np);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(talvero::test::count_of(
                  r.out, " state=1: theory CISD computes its ground state (state 0) alone and"
                         " has no state 1; theory=ci(2) gives the CISD states"),
              1)
        << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
  EXPECT_NEAR(energy_of(input("cisd", "", "6-31G")), kGround, 1e-7);
  EXPECT_NEAR(energy_of(input("ci(2)", "", "6-31G")), kGround, 1e-7);
  EXPECT_NEAR(energy_of(input("ci(2)", "1,2", "6-31G"), 2), kTriplet, 1e-7);
}

// The words that printed their states but reported the reference (CISM,
// RICIS) or the ground state (S_CC2; UCI(n) and CI(n) on the small-system
// path) report the selected state: its printed energy, the same state of
// another code.
TEST(StateKey, SelectedStateIsTheResultOfTheWordsThatPrintTheirStates) {
  const double e_hf = hartree_fock();
  {
    const ChildResult r = run(input("cism", "2,3"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> w = last_pass_energies(r.out);
    ASSERT_EQ(w.size(), 3u) << r.out;
    EXPECT_NEAR(energy(r.out), e_hf + w[1], 1e-8);
  }
  {
    const ChildResult r = run(input("ricis", "2,3"));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::regex row("\n +2 +(-\\d+\\.\\d+) +\\d+\\.\\d+");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, row)) << r.out;
    EXPECT_NEAR(energy(r.out), std::stod(m[1]), 1e-7);
  }
  {
    // The CC2 excitation energy of CIS root 1 on the CC2 ground state.
    const ChildResult g = run(input("s_cc2", "")), x = run(input("s_cc2", "1,2"));
    ASSERT_EQ(g.status, 0) << g.out;
    ASSERT_EQ(x.status, 0) << x.out;
    const std::regex pass("\n E= *(-?\\d+\\.\\d+) g=");
    double omega = NAN;
    for (std::sregex_iterator i(x.out.begin(), x.out.end(), pass), end; i != end; ++i)
      omega = std::stod((*i)[1]);
    EXPECT_NEAR(energy(x.out), energy(g.out) + omega, 1e-9);
  }
  // The string CI of the small-system path and the determinant CI of the
  // conventional path give the same state.
  EXPECT_NEAR(energy_of(input("uci(2)", "1,2")), energy_of(input("ci(2)", "1,2")), 1e-7);
}

} // namespace state_key_test
} // namespace state_key_e2e
