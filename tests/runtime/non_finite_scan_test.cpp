#include "runtime/non_finite_scan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {
namespace non_finite_scan_test {
namespace {

long count_in(const std::string& text) {
  NonFiniteScan scan;
  scan.feed(text.data(), text.size());
  return scan.count();
}

// What the C library prints for the numbers that are not finite, in the
// report's formats, is found where a number stands; words of the text, the
// input echoed in quotes and names are not.
TEST(NonFiniteScan, FindsTheTokensWhereNumbersStand) {
  char printed[160];
  std::snprintf(printed, sizeof printed, " E = %14.8lf dx=%11.8lf (%g,%e)\n%.3f\n", std::nan(""),
                HUGE_VAL, -HUGE_VAL, -std::nan(""), HUGE_VAL);
  const struct {
    std::string text;
    long count;
  } cases[] = {
      {printed, 5},
      {"   1   -74.36266919   0.00000000          inf   0.00000000\n", 1},
      {"nan\n-inf\n+inf\n", 3},
      {" h=inf g=-nan,nan\n", 3},
      {" information, infinity, nano, banana, Inf0 inf_1 nan2\n", 0},
      {" 'spring' takes 0 to 10, not 'nan'\n unknown word 'inf'\n", 0},
      {" path /tmp/nan/x and a.nan b-inf x=1e5\n", 0},
      {" print options that no step reads: NAN, INF\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_in(c.text), c.count) << c.text;
}

// Text split anywhere reads as the whole; the first token's line is named
// by its number and its first bytes.
TEST(NonFiniteScan, NamesTheFirstLineWhateverTheSplits) {
  const std::string text = " first line\n E = 1.0\n  3  wavelength          inf\n last -nan\n";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    NonFiniteScan scan;
    scan.feed(text.data(), cut);
    scan.feed(text.data() + cut, text.size() - cut);
    EXPECT_EQ(scan.count(), 2) << cut;
    EXPECT_EQ(scan.first_line(), 3) << cut;
    EXPECT_STREQ(scan.first_text(), "  3  wavelength          inf") << cut;
  }
  // A line longer than what is kept keeps its beginning.
  NonFiniteScan scan;
  const std::string tail(300, 'x');
  const std::string line = " nan " + tail + "\n";
  scan.feed(line.data(), line.size());
  EXPECT_EQ(std::string(scan.first_text()), line.substr(0, NonFiniteScan::kLineKept));
}

}  // namespace
}  // namespace non_finite_scan_test
}  // namespace talvero
