// The declared field tables of the model data formats: what a field
// takes in words, the checks and readers of its values, and the markdown
// of a format.
#include "runtime/data_tables.hpp"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvero {

namespace {

// The shortest form that reads back as v ("1e+15", "0.5").
std::string shown_number_tables(double v) {
  char b[40];
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    if (!std::isfinite(v) || std::strtod(b, nullptr) == v) break;
  }
  return b;
}

// An int field's interval, clipped to the int range and its ends made
// whole numbers inside it.
InpInterval whole_interval_tables(InpInterval r) {
  // An open or fractional lower end moves up to the next whole number: above 0 gives 1, and 2.5
  // gives floor 2 plus 1, which is 3. The upper end mirrors this, 2.5 giving 2. Infinite ends are
  // left for the clipping below.
  if (r.lo_open || r.lo != std::floor(r.lo)) r.lo = std::isfinite(r.lo) ? std::floor(r.lo) + 1 : r.lo;
  if (r.hi_open || r.hi != std::ceil(r.hi)) r.hi = std::isfinite(r.hi) ? std::ceil(r.hi) - 1 : r.hi;
  r.lo_open = r.hi_open = false;
  // Infinite ends become the ends of the int range here, so the text names real numbers and not
  // "inf".
  if (!(r.lo >= INT_MIN)) r.lo = INT_MIN;
  if (!(r.hi <= INT_MAX)) r.hi = INT_MAX;
  return r;
}

std::string whole_text_tables(InpInterval r) {
  r = whole_interval_tables(r);
  // Compared after the rounding, so an interval such as above 0 to 1 holds one whole number and
  // reads simply "1".
  if (r.lo == r.hi) return shown_number_tables(r.lo);
  return "a whole number from " + shown_number_tables(r.lo) + " to " + shown_number_tables(r.hi);
}

// "a finite number of 0 or more (at most 1e+15)" and the like.
std::string real_text_tables(InpInterval r) {
  const std::string cap = shown_number_tables(DATA_MAGNITUDE);
  // An end counts as a bound only when it is tighter than the general magnitude limit. An infinite
  // end, or one at the limit itself, is worded through the cap instead: from 0 upwards gives "of 0
  // or more (at most 1e+15)".
  const bool lo = r.lo > -DATA_MAGNITUDE, hi = r.hi < DATA_MAGNITUDE;
  const std::string a = shown_number_tables(r.lo), b = shown_number_tables(r.hi);
  if (!lo && !hi) return "a finite number (magnitude at most " + cap + ")";
  if (lo && hi && r.lo == r.hi) return a;
  if (!hi)
    return std::string("a finite number ") + (r.lo_open ? "above " + a : "of " + a + " or more") + " (at most " + cap +
           ")";
  if (!lo)
    return std::string("a finite number ") + (r.hi_open ? "below " + b : "of at most " + b) + " (at least -" + cap +
           ")";
  return std::string("a finite number ") + (r.lo_open ? "above " + a : "from " + a) +
         (r.hi_open ? ", below " + b : (r.lo_open ? " and at most " : " to ") + b);
}

// What a double holds as a whole number of the int range, or no value.
bool whole_value_tables(double v, long long& out) {
  // The range is tested before the cast because converting a double outside the target's range is
  // undefined. The negated form also turns NaN away, as its comparisons are false; 2.5 fails the
  // trunc test.
  if (!(v >= INT_MIN && v <= INT_MAX) || v != std::trunc(v)) return false;
  out = static_cast<long long>(v);
  return true;
}

std::string next_word_tables(std::FILE* f) {
  char w[65] = {};
  if (std::fscanf(f, "%64s", w) != 1) return "the end of the file";
  return "'" + std::string(w) + "'";
}

// '|' would end a markdown table cell.
std::string cell_tables(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string kind_text_tables(const DataFieldSpec& f) {
  const bool one = f.count == 1;
  const std::string noun = f.type == INP_INT ? (one ? "whole number" : "whole numbers") : (one ? "number" : "numbers");
  // A count of 0 means the number is not fixed, so its text stands in: "3 or 1 numbers", or "n
  // numbers" when no text was given.
  if (one) return noun;
  return (f.count == 0 ? std::string(f.count_text ? f.count_text : "n") : std::to_string(f.count)) + " " + noun;
}

} // namespace

// The kind is tested first and the declared intervals second, so a field without bounds still
// refuses what its kind cannot hold. An int field refuses 2.5 whatever its interval, and a real
// field above 0 refuses 1e-320 although the interval contains it. The documentation text in
// range_text plays no part here.
bool DataFieldSpec::accepts(double v) const {
  if (type == INP_INT) {
    long long whole = 0;
    if (!whole_value_tables(v, whole)) return false;
  } else if (!data_real_fits(v, DataReal::any) || data_subnormal(v)) {
    return false;
  }
  return !bounded || values.accepts(v);
}

// Zero is excluded explicitly because its magnitude is below DBL_MIN too. NaN gives false, so
// callers need data_real_fits to catch it.
bool data_subnormal(double v) { return v != 0 && std::fabs(v) < DBL_MIN; }

// An exact, case-sensitive search; the first row wins if a key stands twice, and null means there
// is none.
const DataRecordSpec* DataFormatTable::record(const char* key) const {
  for (int i = 0; i < nrecords; ++i)
    if (std::strcmp(records[i].key, key) == 0) return &records[i];
  return nullptr;
}

// Both names must match, since different records may use the same field name.
const DataFieldSpec* DataFormatTable::field(const char* rec, const char* name) const {
  for (int i = 0; i < nfields; ++i)
    if (std::strcmp(fields[i].record, rec) == 0 && std::strcmp(fields[i].field, name) == 0) return &fields[i];
  return nullptr;
}

std::string data_field_expected(const DataFieldSpec& f) {
  // A field without bounds is worded through the default interval, infinite at both ends, which
  // the helpers turn into the int range or the magnitude limit.
  const InpValues all{};
  const InpValues& v = f.bounded ? f.values : all;
  std::string text = f.type == INP_INT ? whole_text_tables(v.main) : real_text_tables(v.main);
  // For example, an int field from 0 with the alternative -2 reads "a whole number from 0 to
  // 2147483647, or -2 (the model Hessian)".
  if (v.alt_means) {
    const std::string alt = f.type == INP_INT ? whole_text_tables(v.alt) : real_text_tables(v.alt);
    text += ", or " + alt + " (" + v.alt_means + ")";
  }
  return text;
}

std::string data_field_values_text(const DataFieldSpec& f) {
  // The documentation's own wording goes before the interval, also when the field has bounds.
  if (f.range_text) return f.range_text;
  if (!f.bounded) return f.type == INP_INT ? "any whole number" : "any finite number";
  return inp_values_text(f.values, f.type);
}

bool data_check_field(double v, const DataPlace& at, const DataFieldSpec& f) {
  if (f.accepts(v)) return true;
  // The place is copied so that the row's field name can be filled in; a name the caller gave is
  // kept.
  DataPlace place = at;
  if (place.field.empty()) place.field = f.field;
  long long whole = 0;
  const std::string shown =
      f.type == INP_INT && whole_value_tables(v, whole) ? std::to_string(whole) : shown_number_tables(v);
  // A subnormal number keeps too few digits to carry a parameter.
  const std::string what =
      f.type == INP_DOUBLE && data_subnormal(v) ? ", a subnormal number, expected 0 or" : ", expected";
  data_refuse_print(place, "read " + shown + what + " " + data_field_expected(f));
  return false;
}

bool data_check_field_int(long long v, const DataPlace& at, const DataFieldSpec& f) {
  // The int range is tested on the integer itself, before the conversion: a large long long could
  // be rounded as a double, while every 32-bit int converts exactly.
  if (v >= INT_MIN && v <= INT_MAX && f.accepts(static_cast<double>(v))) return true;
  DataPlace place = at;
  if (place.field.empty()) place.field = f.field;
  data_refuse_print(place, "read " + std::to_string(v) + ", expected " + data_field_expected(f));
  return false;
}

bool data_read_field(std::FILE* file, double& v, const DataPlace& at, const DataFieldSpec& f) {
  // As with the readers of data_fields.cpp, v is written only after the check has passed.
  double x = 0;
  if (std::fscanf(file, "%lf", &x) != 1) {
    DataPlace place = at;
    if (place.field.empty()) place.field = f.field;
    data_refuse_print(place, "read " + next_word_tables(file) + ", expected " + data_field_expected(f));
    return false;
  }
  if (!data_check_field(x, at, f)) return false;
  v = x;
  return true;
}

bool data_read_fields(std::FILE* file, double* v, int count, const DataPlace& at, const DataFieldSpec& f) {
  // Every number of the run is checked against the same row, and the first refusal ends it with
  // the earlier elements already stored.
  for (int k = 0; k < count; ++k)
    if (!data_read_field(file, v[k], at, f)) return false;
  return true;
}

bool data_read_field(std::FILE* file, int& v, const DataPlace& at, const DataFieldSpec& f) {
  DataPlace place = at;
  if (place.field.empty()) place.field = f.field;
  char w[65] = {};
  if (std::fscanf(file, "%64s", w) != 1) {
    data_refuse_print(place, "read the end of the file, expected " + data_field_expected(f));
    return false;
  }
  char* end = nullptr;
  // strtoll reports overflow through errno but never clears it, so an old ERANGE would otherwise
  // refuse a good number.
  errno = 0;
  const long long x = std::strtoll(w, &end, 10);
  // The whole word must be used up: "1.5" stops at the point and "12a" at the letter, and both are
  // refused instead of being read as 1 and 12. The word is quoted here because it is no whole
  // number.
  if (end == w || *end != '\0') {
    data_refuse_print(place, "read '" + std::string(w) + "', expected " + data_field_expected(f));
    return false;
  }
  // A number beyond long long comes back clamped with ERANGE set. The refusal therefore prints the
  // word w and not x, so 99999999999999999999 appears as the file has it.
  if (errno == ERANGE || x < INT_MIN || x > INT_MAX || !f.accepts(static_cast<double>(x))) {
    data_refuse_print(place, "read " + std::string(w) + ", expected " + data_field_expected(f));
    return false;
  }
  v = static_cast<int>(x);
  return true;
}

bool data_word_is_number(const char* word) {
  const char c = word[0];
  // The first character alone decides, so "-x" counts as a number too. An empty word does not.
  if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') return true;
  std::string low;
  for (const char* p = word; *p && low.size() < 4; ++p)
    low += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  // Only the beginning is compared, which covers "Infinity" and "nan(...)" in any case. A record
  // key that starts with nan or inf would be taken for a number as well.
  return low.rfind("nan", 0) == 0 || low.rfind("inf", 0) == 0;
}

std::string data_number_after_record(const char* word, const std::string& previous, const char* why) {
  std::string text = "'" + std::string(word) + "' stands where a record's key word belongs";
  // With no record before it, the word cannot be left over from one, so the explanation is
  // dropped.
  if (previous.empty()) return text;
  text += ": the '" + previous + "' record before it holds more numbers than it takes";
  if (why && why[0]) text += std::string(" (") + why + ")";
  return text;
}

std::string data_format_markdown(const DataFormatTable& table) {
  std::string md = "| record | field | value | accepted | unit | meaning |\n|---|---|---|---|---|---|\n";
  for (int r = 0; r < table.nrecords; ++r) {
    const DataRecordSpec& rec = table.records[r];
    // Labels must be a string, empty when the record has none; a null pointer would be read here.
    const std::string labels = rec.labels[0] ? " " + std::string(rec.labels) : "";
    md += "| `" + std::string(rec.key) + "`" + cell_tables(labels) + " | | | | | " + cell_tables(rec.meaning) + " |\n";
    for (int i = 0; i < table.nfields; ++i) {
      const DataFieldSpec& f = table.fields[i];
      // Fields are printed under their record in the order of the field table. A field whose
      // record name matches no record key does not appear at all.
      if (std::strcmp(f.record, rec.key) != 0) continue;
      md += "| | `" + std::string(f.field) + "` | " + kind_text_tables(f) + " | " +
            cell_tables(data_field_values_text(f)) + " | " + cell_tables(f.unit_text) + " | " + cell_tables(f.meaning) +
            " |\n";
    }
  }
  return md;
}

} // namespace talvero
