// The rows of the model data field tables: what a field takes and the
// refusal line of a value it does not take, for reals (subnormal numbers
// included) and for whole numbers written beyond any int.
#include "runtime/data_tables.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {
namespace data_tables_test {
namespace {

// The rows cover the shapes a range can have: closed or open at its lower end, absent, a span
// closed at both ends, and a range with one further value beside it. The tests look a row up by
// its record and field names, so a name changed here has to change in those lookups too.
constexpr DataFieldSpec kFields[] = {
    data_real("ob", "decay").in(inp_from(0)).means("decay"),
    data_real("sa", "a").in(inp_above(0)).means("steepness"),
    data_real("ea", "e").means("energy"),
    data_real("ac", "x").in(inp_span(0, 1)).means("fraction"),
    data_int("n", "kmax").in(inp_span(0, 3)).means("rank"),
    data_int("model", "eq").in(inp_from(0)).or_(inp_only(-2), "the model Hessian").means("model"),
};

// A row without an upper bound still states one: 1e+15 for a real, 2147483647 for a whole number.
// The span 0 to 1 of 'ac' lies inside that limit, so its text says nothing of it.
TEST(DataTables, FieldsSayWhatTheyTake) {
  const struct {
    const DataFieldSpec& field;
    const char* expected;
  } cases[] = {
      {data_field(kFields, "ob", "decay"), "a finite number of 0 or more (at most 1e+15)"},
      {data_field(kFields, "sa", "a"), "a finite number above 0 (at most 1e+15)"},
      {data_field(kFields, "ea", "e"), "a finite number (magnitude at most 1e+15)"},
      {data_field(kFields, "ac", "x"), "a finite number from 0 to 1"},
      {data_field(kFields, "n", "kmax"), "a whole number from 0 to 3"},
      {data_field(kFields, "model", "eq"), "a whole number from 0 to 2147483647, or -2 (the model Hessian)"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_field_expected(c.field), c.expected) << c.field.field;
}

TEST(DataTables, ValuesOfNoMeaningAreRefusedWithTheirField) {
  const DataFieldSpec& decay = data_field(kFields, "ob", "decay");
  const DataFieldSpec& kmax = data_field(kFields, "n", "kmax");
  // The values are doubles for both rows, so the whole-number field can be offered 2.5 and has to
  // refuse it although it lies between 0 and 3. For 'decay', 1e-320 is above 0 but refused as
  // subnormal, and 1e308 is finite but beyond the 1e+15 limit.
  const struct {
    const DataFieldSpec& field;
    double v;
    const char* line;  // "" when taken
  } cases[] = {
      {decay, 0.0, ""},
      {decay, 2.5, ""},
      {decay, -1.0, "record 'ob 1 8', field 'decay': read -1, expected a finite number of 0 or more"},
      {decay, 1e-320, "field 'decay': read 1e-320, a subnormal number, expected 0 or a finite number of 0 or more"},
      {decay, std::nan(""), "field 'decay': read nan, expected"},
      {decay, 1e308, "field 'decay': read 1e+308, expected"},
      {kmax, 3.0, ""},
      {kmax, 2.5, "field 'kmax': read 2.5, expected a whole number from 0 to 3"},
      {kmax, 4.0, "field 'kmax': read 4, expected a whole number from 0 to 3"},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const std::string out =
        test::capture_stdout([&] { ok = data_check_field(c.v, {"bmdata", c.field.record + std::string(" 1 8")}, c.field); });
    EXPECT_EQ(ok, c.line[0] == '\0') << c.v;
    // The check that prints and the plain predicate have to give the same answer for each value,
    // so a rule cannot change in one of them alone.
    EXPECT_EQ(ok, c.field.accepts(c.v)) << c.v;
    if (!ok) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
}

// Whole numbers are read as words: one beyond any int is named as written,
// a real where a whole number belongs is refused whole.
TEST(DataTables, WholeNumbersAreReadAsWords) {
  const DataFieldSpec& kmax = data_field(kFields, "n", "kmax");
  // Quotes tell two refusals apart: digits too large for an int stand bare, while a word that is
  // no whole number, such as 1e308, stands in quotes. A fragment that ends in a newline also
  // requires that nothing follows the range.
  const struct {
    const char* text;
    const char* line;  // "" when taken
  } cases[] = {
      {"2", ""},
      {"99999999999999999999", "field 'kmax': read 99999999999999999999, expected a whole number from 0 to 3\n"},
      {"2147483648", "field 'kmax': read 2147483648, expected"},
      {"1e308", "field 'kmax': read '1e308', expected a whole number from 0 to 3\n"},
      {"", "field 'kmax': read the end of the file, expected"},
  };
  for (const auto& c : cases) {
    std::FILE* f = test::text_file(c.text);
    int v = -1;
    bool ok = false;
    const std::string out = test::capture_stdout([&] { ok = data_read_field(f, v, {"dmdata", "n 8"}, kmax); });
    std::fclose(f);
    EXPECT_EQ(ok, c.line[0] == '\0') << c.text;
    if (ok) {
      EXPECT_EQ(v, 2);
    } else {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
  }
}

} // namespace
} // namespace data_tables_test
} // namespace talvero
