// The closest word of a list: case and punctuation dropped first, then one
// edit, the list's order deciding between equally close words.
#include "runtime/word_match.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace word_match_test {

TEST(WordMatch, ClosestWord) {
  const std::vector<std::string> words = {"HF", "MP2", "CCSD", "CCSD4T", "CCSDSD", "R_QCISD",
                                          "CI(n)", "B3LYP"};
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"ccsd", "CCSD"},        // letter case
      {"R-QCISD", "R_QCISD"},  // punctuation
      {"b3-lyp", "B3LYP"},     {"ccsd-4t", "CCSD4T"},
      {"CSDSD", "CCSDSD"},     // one character dropped
      {"CCSD4TT", "CCSD4T"},   // one inserted
      {"CCSF4T", "CCSD4T"},    // one replaced
      {"CCDS4T", "CCSD4T"},    // neighbours swapped
      {"CCSDS", "CCSD"},       // CCSDSD is as close: the earlier word wins
      {"QCISD", "R_QCISD"},    {"CSSD", "CCSD"},
      {"MP3", ""},             // short words match only without an edit
      {"mp-2", "MP2"},         {"CCSDTQ", ""},  // two edits
      {"", ""},                {"()", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(talvero::closest_word(c.typed, words), c.expected) << c.typed;
}

} // namespace word_match_test
