// The declared field tables of the model data formats ($bmdata, $dmdata,
// $mmdata, $mm0data, $qmdata and the groups of the NDDO data file): for
// every record its fields with their kind, count, the values they take,
// unit and meaning. Each reader takes its numbers through the rows of its
// format's table (data_read_field, data_check_field), so that a value the
// table does not take is refused where it is read, and docs/models.md
// prints the tables (data_format_markdown).
#pragma once

#include "runtime/data_fields.hpp"
#include "runtime/input_keys.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace talvero {

// One field of a record: a number or a run of numbers on the record's
// line. Built with the helpers below:
//   data_real("ob", "decay", 3).in(inp_from(0)).sized("3 or 1").unit("1").means("...")
// Reals are finite, of magnitude at most DATA_MAGNITUDE and 0 or normal
// (a subnormal number, below 2.2e-308, carries no parameter: a steepness
// of 1e-320 would pass for one above 0 and switch nothing off) besides
// what their values say; whole numbers fit a 32-bit int.
struct DataFieldSpec {
  const char* record = "";
  const char* field = "";
  int type = INP_DOUBLE;
  int count = 1;                    // numbers; 0: the line's labels or flags decide
  const char* count_text = nullptr; // what the count is when they decide ("3 or 1")
  InpValues values{};
  bool bounded = false;             // values set: else any value of the kind
  const char* range_text = nullptr; // the accepted values where the reader sets them
  const char* unit_text = "";
  const char* meaning = "";

  constexpr DataFieldSpec in(InpInterval v) const {
    DataFieldSpec s = *this;
    s.values.main = v;
    s.bounded = true;
    return s;
  }
  // A second interval and what it means (-2 "the model Hessian").
  constexpr DataFieldSpec or_(InpInterval v, const char* what) const {
    DataFieldSpec s = *this;
    s.values.alt = v;
    s.values.alt_means = what;
    s.bounded = true;
    return s;
  }
  constexpr DataFieldSpec sized(const char* what) const {
    DataFieldSpec s = *this;
    s.count = 0;
    s.count_text = what;
    return s;
  }
  // The accepted values as the documentation says them where the reader
  // narrows them from the record ("0 to LA").
  constexpr DataFieldSpec limits(const char* text) const {
    DataFieldSpec s = *this;
    s.range_text = text;
    return s;
  }
  constexpr DataFieldSpec unit(const char* text) const {
    DataFieldSpec s = *this;
    s.unit_text = text;
    return s;
  }
  constexpr DataFieldSpec means(const char* text) const {
    DataFieldSpec s = *this;
    s.meaning = text;
    return s;
  }
  // Whether the field takes v (finite, bounded, whole for an int field).
  bool accepts(double v) const;
};

constexpr DataFieldSpec data_real(const char* record, const char* field, int count = 1) {
  DataFieldSpec s;
  s.record = record;
  s.field = field;
  s.type = INP_DOUBLE;
  s.count = count;
  return s;
}
constexpr DataFieldSpec data_int(const char* record, const char* field, int count = 1) {
  DataFieldSpec s;
  s.record = record;
  s.field = field;
  s.type = INP_INT;
  s.count = count;
  return s;
}

// A record of a format: its key word, the labels that follow it (types,
// atomic numbers, index tuples; documentation), and what it holds.
struct DataRecordSpec {
  const char* key;
  const char* labels;
  const char* meaning;
};

// The table of one format: its records and, in record order, their fields.
struct DataFormatTable {
  const char* group;   // the group (or groups) of the format, without '$'
  const char* id;      // unique among the tables (the docs/models.md marker)
  const char* read_by; // the theories and tasks that read it
  const DataRecordSpec* records;
  int nrecords;
  const DataFieldSpec* fields;
  int nfields;
  const DataRecordSpec* record(const char* key) const;
  const DataFieldSpec* field(const char* record, const char* name) const;
};

template <std::size_t R, std::size_t F>
constexpr DataFormatTable data_format_table(const char* group, const char* id, const char* read_by,
                                            const DataRecordSpec (&records)[R], const DataFieldSpec (&fields)[F]) {
  return DataFormatTable{group, id, read_by, records, static_cast<int>(R), fields, static_cast<int>(F)};
}

namespace data_tables_detail {
constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
} // namespace data_tables_detail

// The row of a record's field, found when the reader is compiled: a name
// the table lacks does not compile.
template <std::size_t N>
consteval const DataFieldSpec& data_field(const DataFieldSpec (&table)[N], const char* record, const char* field) {
  for (const DataFieldSpec& f : table)
    if (data_tables_detail::same_text(f.record, record) && data_tables_detail::same_text(f.field, field)) return f;
  throw "no such field in the table";
}

// Whether v is a subnormal number (not 0, of magnitude below DBL_MIN).
bool data_subnormal(double v);

// What the field takes, as the refusals say it: "a finite number of 0 or
// more (at most 1e+15)", "a whole number from 0 to 3".
std::string data_field_expected(const DataFieldSpec& f);
// The accepted values as the documentation gives them ("0 or more").
std::string data_field_values_text(const DataFieldSpec& f);

// Checks of a value the caller's own scanner has read against the field's
// row; false with the refusal printed (the place's field is the row's
// when the place names none).
bool data_check_field(double v, const DataPlace& at, const DataFieldSpec& f);
bool data_check_field_int(long long v, const DataPlace& at, const DataFieldSpec& f);

// The next number (numbers) of the file for the field; false with the
// refusal printed when it is missing, no number of the kind or not taken.
// A whole number is read as a word, so that one beyond any int is named
// as written.
bool data_read_field(std::FILE* file, double& v, const DataPlace& at, const DataFieldSpec& f);
bool data_read_fields(std::FILE* file, double* v, int count, const DataPlace& at, const DataFieldSpec& f);
bool data_read_field(std::FILE* file, int& v, const DataPlace& at, const DataFieldSpec& f);

// Whether the word reads as a number (digits, a sign, a point, nan or inf):
// where a record's key word belongs it is the rest of the record before.
bool data_word_is_number(const char* word);
// The refusal's text for such a word: "'1.2' stands where a record's key
// word belongs: the 'eb' record before it holds more numbers than it takes
// (<why>)".
std::string data_number_after_record(const char* word, const std::string& previous, const char* why);

// The markdown table of a format's records and fields (docs/models.md).
std::string data_format_markdown(const DataFormatTable& table);

} // namespace talvero
