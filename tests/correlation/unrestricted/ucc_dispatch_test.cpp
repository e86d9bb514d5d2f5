// The method words of the unrestricted spin-orbital family: a word of no
// method (a lower-case one included) stops listing the words, a method this
// version lacks stops naming its handler, a perturbative word stops for a
// restricted open-shell reference, and the others pass.
#include "correlation/unrestricted/ucc_dispatch.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero::ucc_dispatch_tests {
namespace ucc_dispatch_test {
namespace {

TEST(UccDispatch, MethodWordsAreCheckedBeforeTheRun) {
  struct Case {
    const char* word;
    bool restricted_open_shell;
    int status;
    const char* line; // the stop's line, null when the word passes
  } cases[] = {
      {"CISM", false, 0, nullptr},
      {"CISM", true, 0, nullptr},
      {"MP2_DIAG", false, 0, nullptr},
      {"cism", false, 1,
       "\n theory U_cism: the unrestricted spin-orbital family has no method \"cism\"; its"
       " methods are CISM CIS2 CID CIDAB CCD CCDAB CCDAA CISD CISDT MP4 CCSD CCSDSD CIS2DT"
       " CISDI CCSDSDI MP2_DIAG (upper case, after \"U_\")\n"},
      {"CCSDS", false, 1, "has no method \"CCSDS\""},
      {"CISDT", false, 0, nullptr},
      {"CCSDSDI", false, 0, nullptr},
      {"CIS2DT", false, 0, nullptr},
      {"CIS2DT", true, 1,
       "\n theory U_CIS2DT: the perturbation energies of the U_ family take the diagonal Fock"
       " elements only"},
      {"MP4", false, 0, nullptr},
      {"CISD", false, 0, nullptr},
      {"CISDI", true, 0, nullptr},
      {"CCSD", true, 0, nullptr},
      {"MP4", true, 1,
       "\n theory U_MP4: the perturbation energies of the U_ family take the diagonal Fock"
       " elements only"},
      {"MP2_DIAG", true, 1,
       "\n theory U_MP2_DIAG: the perturbation energies of the U_ family take the diagonal Fock"
       " elements only"},
  };
  test::init_runtime(16, 16);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const test::ChildResult r =
        test::run_in_child([&] { ucc_check_method_word(c.word, c.restricted_open_shell); });
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.line) {
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
  }
  // Whole, case-sensitive words: each of the family's words finds its own
  // entry.
  for (const ucc_method_word& w : ucc_method_words()) EXPECT_EQ(ucc_find_method(w.word), &w);
  EXPECT_EQ(ucc_find_method("CCSDSDIX"), nullptr);
  EXPECT_EQ(ucc_find_method("mp2_diag"), nullptr);
}

} // namespace
}  // namespace ucc_dispatch_test
} // namespace talvero::ucc_dispatch_tests
