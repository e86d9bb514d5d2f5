// Checked numbers of the model data groups: a table of values each field
// takes or refuses, with the refusal line naming the file, group, record
// and field; the reader of the next number names the word that stands
// where a number belongs.
#include "runtime/data_fields.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace talvero {
namespace data_fields_test {

TEST(DataFields, RealsOutsideTheirFieldAreRefusedWithTheirPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    DataReal kind;
    bool ok;
  } cases[] = {
      {0.0, DataReal::any, true},         {-1e15, DataReal::any, true},
      {1e15, DataReal::positive, true},   {0.0, DataReal::non_negative, true},
      {std::nan(""), DataReal::any, false}, {inf, DataReal::any, false},
      {-inf, DataReal::non_negative, false}, {1.5e15, DataReal::any, false},
      {0.0, DataReal::positive, false},   {-1e-300, DataReal::non_negative, false},
  };
  const DataFileScope named("params.dat");
  for (const auto& c : cases) {
    bool ok = !c.ok;
    const std::string out =
        test::capture_stdout([&] { ok = data_check_real(c.v, {"pardata", "eb 1 8", "a"}, c.kind); });
    EXPECT_EQ(ok, c.ok) << c.v;
    if (c.ok) {
      EXPECT_EQ(out, "") << c.v;
      continue;
    }
    EXPECT_EQ(out.rfind("\n data file 'params.dat', group '$pardata', record 'eb 1 8', field 'a': read ", 0), 0u)
        << out;
    EXPECT_NE(out.find(", expected a finite number"), std::string::npos) << out;
  }
}

TEST(DataFields, ReadersNameTheWordOrTheValueAndTheRange) {
  const struct {
    const char* text;
    const char* line; // "" when the value is taken
  } cases[] = {
      {"7", ""},
      {"2147483648", "\n the input, group '$typedata', record 'ta': read 2147483648, expected a whole number from 0 to"
                     " 2147483647\n"},
      {"-1", "\n the input, group '$typedata', record 'ta': read -1, expected a whole number from 0 to 2147483647\n"},
      {"O", "\n the input, group '$typedata', record 'ta': read 'O', expected a whole number from 0 to 2147483647\n"},
      {"", "\n the input, group '$typedata', record 'ta': read the end of the file, expected a whole number"
           " from 0 to 2147483647\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = test::text_file(c.text);
    int v = -5;
    bool ok = false;
    const std::string out = test::capture_stdout([&] { ok = data_read_int(f, v, {"typedata", "ta"}, 0, 2147483647); });
    std::fclose(f);
    EXPECT_EQ(out, c.line) << c.text;
    EXPECT_EQ(ok, c.line[0] == '\0') << c.text;
    if (ok) {
      EXPECT_EQ(v, 7);
    }
  }
  std::FILE* f = test::text_file("1.5 nan");
  double r[2] = {0, 0};
  const std::string out = test::capture_stdout([&] { EXPECT_FALSE(data_read_reals(f, r, 2, {"pardata", "sa 8"})); });
  std::fclose(f);
  EXPECT_EQ(r[0], 1.5);
  EXPECT_EQ(out, "\n the input, group '$pardata', record 'sa 8': read nan, expected a finite number (magnitude at"
                 " most 1e+15)\n");
}

// A word of a damaged file with control bytes (a NUL, a carriage return)
// is shown with them as \xHH, so that the line keeps what is expected.
TEST(DataFields, ControlBytesOfTheWordAreShownEscaped) {
  const std::string word("1.1\0" "7\r", 6);
  const std::string out = test::capture_stdout(
      [&] { data_refuse_print({"pardata", "avb"}, "read '" + word + "', expected a finite number"); });
  EXPECT_EQ(out, "\n the input, group '$pardata', record 'avb': read '1.1\\x007\\x0d', expected a finite number\n");
}

} // namespace data_fields_test
} // namespace talvero
