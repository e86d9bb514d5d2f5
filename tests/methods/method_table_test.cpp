// The method table: how words find their entries, the rules that tie the
// entries' fields together, and the README table generated from it.
#include "methods/method_table.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace talvero {
namespace method_table_test {
namespace {

std::string found(std::string_view word) {
  const method_entry* e = method_find(word);
  return e ? method_display_word(*e) : "-";
}

TEST(MethodTable, WordsFindTheirEntries) {
  struct Case {
    const char* word;
    const char* entry;
  } cases[] = {
      {"HF", "HF"},           {"CCSD", "CCSD"},         {"SN_CCD&MP2", "SN_CCD&MP2"},
      {"SN_CCSD", "SN_..."},  {"S_NOSUCH", "S_..."},    {"S_CCSD", "S_CCSD"},
      {"LE2HF_N3", "LE2HF_N3"},
      {"LE2HF", "LE2..."},    {"PS_HF", "PS_..."},      {"RI_R_CIS", "RI_R_..."},
      {"R_CCSD", "R_CCSD"},   {"R_CCSDX", "R_..."},    {"RN_CCSD", "RN_..."},    {"CI(4)", "CI(n)"},
      {"CI(12)", "CI(n)"},    {"UCI(3)", "UCI(n)"},     {"XUCI(3)", "UCI(n)"},
      // A prefix alone, a level without digits and other spellings are no
      // theory words.
      {"S_", "-"},            {"LE2", "-"},             {"CI(", "-"},
      {"CI(X)", "-"},         {"UCI(", "-"},            {"hf", "-"},
      {"RHF", "-"},           {"", "-"},                {"CCSD(T)", "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.word), c.entry) << c.word;
  // The family of a bare prefix is the prefix's entry.
  ASSERT_NE(method_family("R_"), nullptr);
  EXPECT_EQ(method_family("R_")->word, "R_");
  EXPECT_EQ(method_family("RI"), nullptr);
  // Every word beginning "RI" needs a fit basis, whatever fit= says.
  EXPECT_EQ(method_needs("RI"), method_need::fit_set | method_need::always_fitted);
}

// Fields that only mean something together: a fault here would route a word
// to the wrong dispatcher or print a stop without a way forward.
TEST(MethodTable, EntriesAreConsistent) {
  std::set<std::string> words;
  for (const method_entry& e : method_table()) {
    const std::string w = method_display_word(e);
    SCOPED_TRACE(w);
    EXPECT_TRUE(words.insert(w).second) << "listed twice";
    // The first entry that takes the word is this one.
    EXPECT_TRUE(e.match != method_match::word || method_find(e.word) == &e);
    EXPECT_FALSE(e.owner.empty());
    EXPECT_FALSE(e.summary.empty());
    EXPECT_NE(e.derivatives & method_derivative::energy, 0u);
    EXPECT_TRUE(e.route == method_route::model || e.model_data == model_input::none);
    EXPECT_TRUE(e.route != method_route::density_functional || e.functional != 0);
    EXPECT_TRUE((!e.fit_hint && e.local_exchange == 0) || e.route == method_route::fitted);
    EXPECT_TRUE(e.route != method_route::small_system || e.small != small_system_method::none);
    // A stop by reference belongs to a dispatcher that reads it.
    const bool stops = !e.closed.empty() || !e.open.empty() || !e.unrestricted.empty();
    EXPECT_TRUE(!stops || e.route == method_route::conventional ||
                e.route == method_route::fitted);
    // Every stop, and every word this version does not compute, says what
    // runs instead: a theory word or a setting to give.
    for (const method_stop* s : {&e.closed, &e.open, &e.unrestricted}) {
      EXPECT_EQ(s->what.empty(), s->instead.empty());
      EXPECT_TRUE(s->empty() || s->instead.find('=') != std::string_view::npos) << s->instead;
    }
    EXPECT_EQ(e.status == method_status::runs, e.instead.empty());
    EXPECT_TRUE(e.instead.empty() || e.instead.find('=') != std::string_view::npos) << e.instead;
    // A family this version lacks stops for some reference, naming its
    // owner; one that runs does so on the small-system path.
    const bool family = e.runner == method_runner::family_not_available;
    EXPECT_TRUE(!family || e.status != method_status::not_available || stops ||
                !e.alias_word.empty());
    EXPECT_TRUE(!family || e.status != method_status::runs ||
                e.small != small_system_method::none);
    // Rewritten words have entries of their own.
    for (std::string_view other : {e.ground_state_word, e.alias_word})
      EXPECT_TRUE(other.empty() || method_find(other) != nullptr) << other;
  }
}

// How each entry reads `state`: the excited-state words of the default
// (state 1 of 6) select excited states; a word that computes states says
// which (for docs/methods.md); one that refuses a selected state names the
// words that compute it.
TEST(MethodTable, EveryEntrySaysHowItReadsTheStateKey) {
  for (const method_entry& e : method_table()) {
    SCOPED_TRACE(method_display_word(e));
    if (e.excited_states) {
      EXPECT_EQ(e.state_key, state_use::excited);
    }
    const bool computes = e.state_key == state_use::excited || e.state_key == state_use::roots;
    EXPECT_EQ(!e.states.empty(), computes || e.state_key == state_use::listed);
    if (e.status == method_status::runs && !computes) {
      EXPECT_NE(method_state_instead(e).find("theory="), std::string_view::npos)
          << method_state_instead(e);
    }
  }
}

// The tables of the documentation are the generated ones; regenerate them
// with build/tools/method_table_markdown [theories | tasks | missing] when
// the table changes.
std::string generated_part(const std::string& file, const std::string& name) {
  std::ifstream f(test::source_dir() + "/" + file);
  EXPECT_TRUE(f) << file << " not found";
  std::stringstream all;
  all << f.rdbuf();
  const std::string text = all.str();
  const std::string begin = "<!-- " + name + ": begin -->\n";
  const std::string end = "<!-- " + name + ": end -->\n";
  const std::size_t a = text.find(begin);
  const std::size_t b = text.find(end);
  EXPECT_NE(a, std::string::npos) << file << ": no " << begin;
  EXPECT_NE(b, std::string::npos) << file << ": no " << end;
  if (a == std::string::npos || b == std::string::npos || b < a) return "";
  return text.substr(a + begin.size(), b - a - begin.size());
}

TEST(MethodTable, DocumentedTablesAreTheGeneratedOnes) {
  EXPECT_EQ(generated_part("docs/methods.md", "method table"),
            method_table_markdown(method_rows::running));
  EXPECT_EQ(generated_part("docs/methods.md", "task table"), method_task_markdown());
  EXPECT_EQ(generated_part("docs/methods.md", "state table"), method_state_markdown());
  EXPECT_EQ(generated_part("docs/not-yet.md", "method table"),
            method_table_markdown(method_rows::missing));
}

// The rows of the two parts are the rows of the whole table; the task
// table names every word that runs, and those with gradients again.
TEST(MethodTable, TableParts) {
  auto rows = [](const std::string& md) {
    std::multiset<std::string> r;
    std::istringstream s(md);
    for (std::string line; std::getline(s, line);) r.insert(line);
    return r;
  };
  const std::string running = method_table_markdown(method_rows::running);
  const std::string missing = method_table_markdown(method_rows::missing);
  std::multiset<std::string> parts = rows(running);
  for (const std::string& r : rows(missing)) parts.insert(r);
  std::multiset<std::string> all = rows(method_table_markdown());
  for (const std::string& head : {std::string("| theory | route | in this version | analytic"
                                              " derivatives | needs | method |"),
                                  std::string("|---|---|---|---|---|---|")})
    all.insert(head);
  EXPECT_EQ(parts, all);
  EXPECT_EQ(running.find("not yet"), std::string::npos);
  EXPECT_EQ(missing.find(" | runs | "), std::string::npos);
  const std::string tasks = method_task_markdown();
  for (const char* w : {"`hf`", "`mp2`", "`casscf`", "`dft`", "`6-12`"})
    EXPECT_GE(test::count_of(tasks, w), 2) << w;
  EXPECT_EQ(test::count_of(tasks, "`ccd_old`"), 1);
}

} // namespace
}  // namespace method_table_test
} // namespace talvero
