// The jobs side of the method table: every model entry has its run
// function, and the message for an unknown theory word lists the words that
// run apart from those whose methods this version lacks.
#include "jobs/control_words.hpp"
#include "jobs/method_bindings.hpp"
#include "methods/method_table.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace talvero {
namespace method_bindings_test {
namespace {

TEST(MethodBindings, EveryModelEntryIsBound) {
  for (const method_entry& e : method_table())
    EXPECT_EQ(job_model_bound(e.runner), e.route == method_route::model) << e.word;
}

// The words of the message by the heading they stand under.
std::map<std::string, std::string> listed_words(const std::string& out) {
  const std::map<std::string, std::string> headings = {
      {" theory words that run in this version:", "runs"},
      {" theory words of methods not in this version:", "not yet"},
      {" theory words that no method of this version computes:", "refused"}};
  std::map<std::string, std::string> group_of;
  std::string group;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::string rest;
    bool heading = false;
    for (const auto& [text, name] : headings)
      if (line.starts_with(text)) {
        group = name;
        rest = line.substr(text.size());
        heading = true;
      }
    if (!heading) {
      if (group.empty() || !line.starts_with("  ")) continue;
      rest = line;
    }
    std::istringstream words(rest);
    std::string w;
    while (words >> w) {
      if (w.ends_with(",")) w.pop_back();
      EXPECT_TRUE(group_of.emplace(w, group).second) << w << " listed twice";
    }
  }
  return group_of;
}

TEST(MethodBindings, UnknownWordListsRunningWordsApartFromTheOthers) {
  test::init_runtime(16, 16);
  const std::string out = test::capture_stdout([] { job_print_unknown_theory("FOO"); });
  ASSERT_TRUE(out.starts_with("\n unknown theory 'FOO'\n")) << out;
  // Each list on one line; the refused families stand in the closing
  // sentence by their prefix, not among the listed words.
  std::string flat;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    flat += line.starts_with("  ") ? line.substr(1) : "\n" + line;
  const std::string lead = " and the words beginning ";
  const std::size_t cut = flat.find(lead);
  ASSERT_NE(cut, std::string::npos) << out;
  const std::string families = flat.substr(cut + lead.size());
  EXPECT_TRUE(families.ends_with(" other than those listed above")) << families;
  const std::map<std::string, std::string> group_of = listed_words(flat.substr(0, cut) + "\n");
  const char* status_name[] = {"runs", "not yet", "refused"};
  std::size_t prefixes = 0;
  for (const method_entry& e : method_table()) {
    const std::string w = method_display_word(e);
    if (e.status == method_status::refused && e.match == method_match::prefix) {
      // Named as the other words of the prefix: the family's words that
      // run are listed as running.
      EXPECT_NE((" " + families).find(" " + std::string(e.word)), std::string::npos) << w;
      EXPECT_EQ(group_of.count(w), 0u) << w;
      ++prefixes;
      continue;
    }
    const auto it = group_of.find(w);
    ASSERT_NE(it, group_of.end()) << w << " not listed:\n" << out;
    EXPECT_EQ(it->second, status_name[static_cast<int>(e.status)]) << w;
  }
  EXPECT_GT(prefixes, 0u);
  EXPECT_EQ(group_of.size() + prefixes, method_table().size());
  // Methods that run are not called missing.
  for (const char* w : {"HF", "MP2", "CASSCF", "MCSCF", "DFT", "RIMP2", "CI(n)", "H0", "CCSD",
                        "MP3", "QM", "QM_N2", "QM_N3", "CISDI", "CCSDI", "PT4SDTQ",
                        "RIMP4SDTQ", "RICIS"})
    EXPECT_EQ(group_of.at(w), "runs") << w;
  // The in-core family's other method words are taken and refused; its
  // words that run are not.
  EXPECT_NE(families.find(" or R_ other"), std::string::npos) << families;
  EXPECT_EQ(group_of.at("R_CCSD"), "runs");
}

TEST(MethodBindings, KnownWordsAreTheTableWords) {
  for (const char* w : {"HF", "CCSD", "CI(4)", "R_CCSD", "UCI(2)", "PS_HF", "TEST_VMNN"})
    EXPECT_EQ(job_theory_word_known(w), 1) << w;
  for (const char* w : {"R_", "CI(", "RHF", "SCF", "RIFOO", "hf", ""})
    EXPECT_EQ(job_theory_word_known(w), 0) << w;
}

} // namespace
}  // namespace method_bindings_test
} // namespace talvero
