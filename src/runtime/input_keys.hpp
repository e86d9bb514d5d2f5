// The declared key tables of the input groups: for every key its kind,
// count, the values it takes, its default, unit and meaning. A group's
// reader binds its variables to the table by key name (inp_read_group of
// input_reader.hpp); the reader refuses what the table does not accept, and
// docs/input.md prints the tables (inp_group_markdown).
#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace talvero {

// Key kinds of a table row.
enum : int { INP_STRING = 0, INP_INT = 1, INP_DOUBLE = 2 };

inline constexpr double kInpInf = std::numeric_limits<double>::infinity();

// An interval of accepted values; an open end leaves its bound out.
struct InpInterval {
  double lo = -kInpInf;
  double hi = kInpInf;
  bool lo_open = false;
  bool hi_open = false;
  constexpr bool contains(double v) const {
    return (lo_open ? v > lo : v >= lo) && (hi_open ? v < hi : v <= hi);
  }
  constexpr bool bounded() const { return lo > -kInpInf || hi < kInpInf; }
};

// [lo, inf), (lo, inf), [lo, hi], (lo, hi], (-inf, hi), (-inf, hi], the one value v.
constexpr InpInterval inp_from(double lo) { return {lo, kInpInf, false, false}; }
constexpr InpInterval inp_above(double lo) { return {lo, kInpInf, true, false}; }
constexpr InpInterval inp_span(double lo, double hi) { return {lo, hi, false, false}; }
constexpr InpInterval inp_above_to(double lo, double hi) { return {lo, hi, true, false}; }
constexpr InpInterval inp_below(double hi) { return {-kInpInf, hi, false, true}; }
constexpr InpInterval inp_at_most(double hi) { return {-kInpInf, hi, false, false}; }
constexpr InpInterval inp_only(double v) { return {v, v, false, false}; }

// What one element of a key takes: an interval and, when alt_means is
// set, a second one with what it stands for (-1 "all", the negative values
// that ask for the default), and a third one the same way (the values
// above a switch's range that act as its top setting).
struct InpValues {
  InpInterval main{};
  InpInterval alt{};
  const char* alt_means = nullptr;
  InpInterval alt2{};
  const char* alt2_means = nullptr;
  constexpr bool accepts(double v) const {
    return main.contains(v) || (alt_means != nullptr && alt.contains(v)) ||
           (alt2_means != nullptr && alt2.contains(v));
  }
};

// One key of a group's table. Built with the helpers below:
//   inp_real("tolerance", 2).in(inp_above_to(0, 1)).in(...).def("1e-4").means("...")
struct InpKeySpec {
  const char* key = "";
  int type = INP_STRING;
  int count = 1;                     // elements, or bytes of a text; 0: the reader gives it
  const char* count_text = nullptr;  // what the count is when the reader gives it ("N", "3N")
  InpValues values[3] = {};          // element i takes values[min(i, nvalues - 1)]
  int nvalues = 0;                   // 0: any value of the kind (finite for doubles)
  const char* words = nullptr;       // a text key's words (upper case, '|' between); null any text
  bool number_too = false;           // a text key that also takes a number of values[0]
  const char* range_text = nullptr;  // the accepted values where the system sets them ("1 to 3N")
  const char* refusal = nullptr;     // the program's own first line for a word it does not take
                                     // (a format of the value, upper-cased)
  const char* fallback = "";         // the default
  const char* unit_text = "";
  const char* meaning = "";

  // The next element's values (the last one given holds for the rest).
  constexpr InpKeySpec in(InpInterval v) const {
    InpKeySpec s = *this;
    if (s.nvalues < 3) s.values[s.nvalues++] = InpValues{v, {}, nullptr};
    return s;
  }
  // A further interval of the last element given, and what it means (at
  // most two).
  constexpr InpKeySpec or_(InpInterval v, const char* what) const {
    InpKeySpec s = *this;
    if (s.nvalues > 0) {
      InpValues& e = s.values[s.nvalues - 1];
      if (e.alt_means == nullptr) {
        e.alt = v;
        e.alt_means = what;
      } else {
        e.alt2 = v;
        e.alt2_means = what;
      }
    }
    return s;
  }
  // A switch whose every nonzero value is on: 0 and 1, and the values below
  // and above them, which act as 1 (what they mean: "on, as 1").
  constexpr InpKeySpec nonzero_on(const char* what = "on, as 1") const {
    return in(inp_span(0, 1)).or_(inp_below(0), what).or_(inp_above(1), what);
  }
  constexpr InpKeySpec word_list(const char* list) const {
    InpKeySpec s = *this;
    s.words = list;
    return s;
  }
  // The line that a word the key does not take prints first (" %s?\n").
  constexpr InpKeySpec refusal_line(const char* format) const {
    InpKeySpec s = *this;
    s.refusal = format;
    return s;
  }
  // A text key that takes a number of the interval besides its words.
  constexpr InpKeySpec or_number(InpInterval v) const {
    InpKeySpec s = in(v);
    s.number_too = true;
    return s;
  }
  // The count follows from the system: what it is, for the documentation.
  constexpr InpKeySpec sized(const char* what) const {
    InpKeySpec s = *this;
    s.count = 0;
    s.count_text = what;
    return s;
  }
  // The accepted values as the documentation says them, where the reader
  // sets the bounds from the system.
  constexpr InpKeySpec limits(const char* text) const {
    InpKeySpec s = *this;
    s.range_text = text;
    return s;
  }
  constexpr InpKeySpec def(const char* text) const {
    InpKeySpec s = *this;
    s.fallback = text;
    return s;
  }
  constexpr InpKeySpec unit(const char* text) const {
    InpKeySpec s = *this;
    s.unit_text = text;
    return s;
  }
  constexpr InpKeySpec means(const char* text) const {
    InpKeySpec s = *this;
    s.meaning = text;
    return s;
  }
  // The values element k (0-based) takes; null when any value of the kind.
  constexpr const InpValues* element(long long k) const {
    if (nvalues == 0) return nullptr;
    return &values[k < nvalues - 1 ? k : nvalues - 1];
  }
};

constexpr InpKeySpec inp_int(const char* key, int count = 1) {
  InpKeySpec s;
  s.key = key;
  s.type = INP_INT;
  s.count = count;
  return s;
}
constexpr InpKeySpec inp_real(const char* key, int count = 1) {
  InpKeySpec s;
  s.key = key;
  s.type = INP_DOUBLE;
  s.count = count;
  return s;
}
constexpr InpKeySpec inp_text(const char* key, int bytes) {
  InpKeySpec s;
  s.key = key;
  s.type = INP_STRING;
  s.count = bytes;
  return s;
}

// The table of one group as one reader reads it. The key order decides
// abbreviations: a shorter prefix selects the key listed first.
struct InpGroupTable {
  const char* group;    // lower case, without '$'
  const char* id;       // unique among the tables (the docs/input.md marker)
  const char* read_by;  // the tasks or steps that read it
  const InpKeySpec* keys;
  int nkeys;
  const InpKeySpec* find(const char* key) const;
};

template <std::size_t N>
constexpr InpGroupTable inp_group_table(const char* group, const char* id, const char* read_by,
                                        const InpKeySpec (&keys)[N]) {
  return InpGroupTable{group, id, read_by, keys, static_cast<int>(N)};
}

// The shortest text that reads back as v: whole numbers of up to six
// digits in full, others as 1e12 or 2.5e-8.
std::string inp_number_text(double v);
// "1 to 100", "above 0", "0 or more, or -1 (all)": the values one element
// takes, as messages and the documentation give them.
std::string inp_values_text(const InpValues& v, int type);
// The accepted values of a key (all its elements, or its words).
std::string inp_key_values_text(const InpKeySpec& key);
// The markdown of a group: who reads it and the table of its keys
// (docs/input.md).
std::string inp_group_markdown(const InpGroupTable& table);

} // namespace talvero
