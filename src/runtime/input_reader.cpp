// Input group reader: finds every "$name ... $end" group, matches key words
// by prefix against the caller's table and stores the values in place.
//
// Grammar decisions beyond the basic syntax:
// - A key word is kept to 63 characters; a longer word is consumed whole and
//   reported as an unknown name (printed cut to 63 characters).
// - A numeric token runs up to a blank, ',', '*', '/', '$', '=', '(' or ')'
//   and must read completely: ints as [+-]digits, doubles as a decimal number
//   with optional exponent (no "inf", "nan" or hex forms, so that key words
//   such as "information" after a list are never taken as numbers). A token
//   that starts like a number (digit, sign or '.') but does not read as one
//   ("1.5" or "2e3" for an int, "1.0d0") is a value error (-2), not a key.
// - '/' on an int row and a '*' or '/' with nothing usable after it are value
//   errors. An index below 1 is a value error.
// - A string value longer than its destination is cut to count - 1 bytes
//   plus the terminating zero. A quoted string is accepted also without '='.
#include "runtime/input_reader.hpp"

#include "runtime/input_relations.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr std::size_t kKeyMax = 63;    // longest key word kept
constexpr std::size_t kNameMax = 255;  // longest group word kept

// Names of the groups looked for on standard input (the job's input).
std::set<std::string>& requested_groups() {
  static std::set<std::string> names;
  return names;
}

// Outcome of reading one numeric key.
enum class Numeric {
  Ok,
  Full,       // the destination filled up; what follows is the next key word
  PastEnd,    // the index lies beyond the destination; the values stay unread
  BadValue,   // a value that does not read as a number of the key's type
  NotFinite,  // a double value that is infinite or not a number (1/0, 1e999)
  OutOfRange, // a value outside the key's range
  BadRepeat,  // a repeat count below zero
};

// The values element k of a row takes: its table's (or any value), the
// first interval narrowed by the row's bounds.
InpValues row_values(const InpKey& row, long long k) {
  InpValues v;
  if (row.spec)
    if (const InpValues* e = row.spec->element(k)) v = *e;
  if (std::isfinite(row.lo)) {
    v.main.lo = row.lo;
    v.main.lo_open = false;
  }
  if (std::isfinite(row.hi)) {
    v.main.hi = row.hi;
    v.main.hi_open = false;
  }
  return v;
}

// A row whose values are checked: a destination, or a declared table.
bool row_checked(const InpKey& row) { return row.dest || row.spec; }

bool has_range(const InpKey& row) {
  const InpValues v = row_values(row, 0);
  return v.main.bounded() || v.alt_means;
}

// Whether the elements of the row take different values.
bool by_element(const InpKey& row) { return row.spec && row.spec->nvalues > 1; }

// The accepted values of element k, as the messages give them.
std::string range_text(const InpKey& row, long long k = 0) {
  return inp_values_text(row_values(row, k), row.type);
}

// One character of the stream without taking its lock: once MPI has started
// its threads every locked getc pays an atomic lock and unlock, several times
// the read itself, and scanning a basis library for a group reads hundreds of
// kilobytes this way. Each stream here is read by one thread only.
int next_char(std::FILE* f) { return getc_unlocked(f); }

bool is_blank(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }

void unget(int c, std::FILE* f) {
  if (c != EOF) std::ungetc(c, f);
}

// Consumes blanks; returns the first other character (consumed) or EOF.
int skip_blanks(std::FILE* f) {
  int c;
  do c = next_char(f);
  while (is_blank(c));
  return c;
}

void lower(std::string& s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
}

// Reads the word that follows '$' (up to a blank); false when it exceeds the
// kept length, which then matches no name.
bool read_group_word(std::FILE* f, std::string& word) {
  word.clear();
  bool fits = true;
  int c;
  while ((c = next_char(f)) != EOF && !is_blank(c)) {
    if (word.size() < kNameMax)
      word.push_back(static_cast<char>(c));
    else
      fits = false;
  }
  unget(c, f);
  lower(word);
  return fits;
}

bool number_start(int c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

bool token_end(int c) {
  return c == EOF || c == '\0' || is_blank(c) || std::strchr(",*/$=()", c) != nullptr;
}

// Reads a numeric token whose first character c has already been consumed.
std::string read_token(std::FILE* f, int c) {
  std::string t;
  while (!token_end(c)) {
    t.push_back(static_cast<char>(c));
    c = next_char(f);
  }
  unget(c, f);
  return t;
}

bool parse_int(const std::string& t, long long& v) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  errno = 0;
  v = std::strtoll(t.c_str(), nullptr, 10);
  return errno == 0 && v >= INT_MIN && v <= INT_MAX;
}

bool parse_double(const std::string& t, double& v) {
  std::size_t i = 0, n = t.size();
  auto digits = [&] {
    std::size_t start = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t mantissa = digits();
  if (i < n && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != n) return false;
  v = std::strtod(t.c_str(), nullptr);
  return true;
}

// Reads an int whose token starts after optional blanks.
bool read_int_value(std::FILE* f, long long& v) {
  int c = skip_blanks(f);
  if (!number_start(c)) {
    unget(c, f);
    return false;
  }
  return parse_int(read_token(f, c), v);
}

// One list item: a value (c is its consumed first character), for doubles an
// optional "/ divisor", then an optional "* repeat". The text of the value
// goes to `text` for messages.
Numeric read_item(std::FILE* f, int c, bool is_int, long long& ival, double& dval,
                  long long& repeat, std::string& text) {
  std::string t = read_token(f, c);
  text = t;
  if (is_int) {
    if (!parse_int(t, ival)) return Numeric::BadValue;
  } else if (!parse_double(t, dval)) {
    return Numeric::BadValue;
  }
  repeat = 1;
  c = skip_blanks(f);
  if (!is_int && c == '/') {
    c = skip_blanks(f);
    double b;
    if (!number_start(c)) {
      unget(c, f);
      text += " /";
      return Numeric::BadValue;
    }
    const std::string divisor = read_token(f, c);
    text += "/" + divisor;
    if (!parse_double(divisor, b)) return Numeric::BadValue;
    dval /= b;
    c = skip_blanks(f);
  }
  // No setting takes an infinite value or one that is not a number.
  if (!is_int && !std::isfinite(dval)) return Numeric::NotFinite;
  if (c == '*') {
    if (!read_int_value(f, repeat)) {
      text += " *";
      return Numeric::BadValue;
    }
    // A count below zero is no count of elements (zero stores nothing).
    if (repeat < 0) {
      text += " *" + std::to_string(repeat);
      return Numeric::BadRepeat;
    }
    return Numeric::Ok;
  }
  unget(c, f);
  return Numeric::Ok;
}

// Numeric row: optional index, '=', then the value list. The start element
// goes to *start, the text of a bad value to `text`.
Numeric read_numeric(std::FILE* f, const InpKey& row, long long* start_out, std::string& text,
                     long long* bad_element, long long* top) {
  const bool is_int = row.type == INP_INT;
  long long start = 0;
  text.clear();
  int c = skip_blanks(f);
  if (c == '(') {
    long long i = 0, j = 0;
    if (!read_int_value(f, i) || i < 1) return Numeric::BadValue;
    c = skip_blanks(f);
    if (c == ',') {
      if (!read_int_value(f, j) || j < 1) return Numeric::BadValue;
      long long hi = i > j ? i : j, lo = i > j ? j : i;
      start = hi * (hi - 1) / 2 + lo - 1;
      c = skip_blanks(f);
    } else {
      start = i - 1;
    }
    if (c != ')') return Numeric::BadValue;
    c = skip_blanks(f);
  }
  *start_out = start;
  if (row.dest && start >= row.count) {
    // The key is taken; its values stay unread and end the group.
    unget(c, f);
    return Numeric::PastEnd;
  }
  if (c != '=') {
    unget(c, f);
    return Numeric::BadValue;
  }
  c = skip_blanks(f);
  if (!number_start(c)) {
    // The word that stands where the value belongs, for the message.
    if (c != EOF) text.push_back(static_cast<char>(c));
    while (!token_end(c = next_char(f))) text.push_back(static_cast<char>(c));
    unget(c, f);
    return Numeric::BadValue;
  }
  long long k = start;
  for (;;) {
    long long ival = 0, repeat = 1;
    double dval = 0.0;
    const Numeric item = read_item(f, c, is_int, ival, dval, repeat, text);
    if (item != Numeric::Ok) return item;
    if (row_checked(row)) {
      // Every element the value goes to (the ranges differ for the first
      // few at most).
      const double v = is_int ? static_cast<double>(ival) : dval;
      const long long last = k + std::max(1LL, std::min(repeat, 4LL));
      for (long long e = k; e < last; ++e)
        if (!row_values(row, e).accepts(v)) {
          *bad_element = e;
          return Numeric::OutOfRange;
        }
    }
    if (!row.dest) k += repeat;
    if (row.dest && repeat > 0) {
      long long stop = row.count - k < repeat ? row.count : k + repeat;
      if (is_int) {
        int* d = static_cast<int*>(row.dest);
        for (; k < stop; ++k) d[k] = static_cast<int>(ival);
      } else {
        double* d = static_cast<double*>(row.dest);
        for (; k < stop; ++k) d[k] = dval;
      }
      *top = std::max(*top, k);
      if (k >= row.count) return Numeric::Full;
    }
    do c = next_char(f);
    while (is_blank(c) || c == ',');
    if (c == EOF) return Numeric::Ok;
    if (c == '*' || c == '/') {
      text = static_cast<char>(c);
      return Numeric::BadValue;
    }
    if (!number_start(c)) {
      unget(c, f);  // the next key word or the group end
      return Numeric::Ok;
    }
  }
}

bool looks_numeric(const std::string& w) { return !w.empty() && number_start(w[0]); }

enum class Text { Ok, Missing, ZeroByte, NotAccepted };

// A text value the row's table takes: any text, one of its words (any
// letter case; empty is left out), or a number of its first interval.
bool word_accepted(const InpKey& row, const std::string& v) {
  if (!row.spec || !row.spec->words || v.empty()) return true;
  std::string upper = v;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string words = std::string("|") + row.spec->words + "|";
  if (words.find("|" + upper + "|") != std::string::npos) return true;
  double x = 0.0;
  return row.spec->number_too && parse_double(v, x) && std::isfinite(x) && row_values(row, 0).accepts(x);
}

// String row: '=' (optional), then a quoted string or one word. A zero byte
// in it is refused: the value would end there unseen.
Text read_string(std::FILE* f, const InpKey& row, std::string& v) {
  v.clear();
  int c = skip_blanks(f);
  if (c == '=') c = skip_blanks(f);
  if (c == EOF) return Text::Missing;
  if (c == '"') {
    while ((c = next_char(f)) != EOF && c != '"') v.push_back(static_cast<char>(c));
    if (c == EOF) return Text::Missing;
  } else {
    while (c != EOF && !is_blank(c)) {
      v.push_back(static_cast<char>(c));
      c = next_char(f);
    }
    unget(c, f);
  }
  if (v.find('\0') != std::string::npos) return Text::ZeroByte;
  if (!word_accepted(row, v)) return Text::NotAccepted;
  if (row.dest && row.count > 0) {
    const std::size_t room = static_cast<std::size_t>(row.count - 1);
    const std::size_t n = v.size() < room ? v.size() : room;
    char* d = static_cast<char*>(row.dest);
    std::memcpy(d, v.data(), n);
    d[n] = '\0';
  }
  return Text::Ok;
}

} // namespace

int inp_find_group(std::FILE* file, const char* name, int scan) {
  std::string word;
  if (!scan) {
    int c = skip_blanks(file);
    if (c != '$') {
      unget(c, file);
      return 0;
    }
    return read_group_word(file, word) && word == name ? 1 : 0;
  }
  if (file == stdin) requested_groups().insert(name);
  for (;;) {
    int c;
    while ((c = next_char(file)) != EOF && c != '$') {}
    if (c == EOF) return 0;
    if (read_group_word(file, word) && word == name) return 1;
  }
}

namespace {

// The bytes a key's values hold (a text's whole buffer).
std::string value_bytes(const InpKey& row) {
  const std::size_t width = row.type == INP_STRING ? 1 : row.type == INP_INT ? sizeof(int)
                                                                              : sizeof(double);
  return std::string(static_cast<const char*>(row.dest), width * static_cast<std::size_t>(row.count));
}

// A key given again (in the group or a later group of the same name) with
// other values: the last one holds, which the run says once per key.
void note_repeated_key(const char* group, const InpKey& row, std::vector<std::string>& seen,
                       std::size_t r) {
  if (!row.dest || row.count <= 0) return;
  const std::string now = value_bytes(row);
  if (!seen[r].empty() && seen[r] != now) {
    static std::set<std::string> said;
    if (said.insert(std::string(group) + "\n" + row.key).second)
      std::printf("\n warning: '$%s' gives '%s' more than once with different values: the last"
                  " one holds\n", group, row.key);
  }
  seen[r] = now;
}

// When the "$name" that ends at position at stands behind a '#' on its
// line (a comment outside the groups), prints the line's number and text;
// the file position is left where it was.
void print_group_line(std::FILE* file, long at, const char* group) {
  if (at <= 0) return;
  const long back = std::ftell(file);
  std::rewind(file);
  int line = 1;
  std::string text;
  for (long k = 0; k < at; ++k) {
    const int c = next_char(file);
    if (c == EOF) break;
    if (c == '\n') {
      ++line;
      text.clear();
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  // The "$name" ends where the reading stopped.
  const std::size_t end = text.size(), length = std::strlen(group) + 1;
  for (int c = next_char(file); c != EOF && c != '\n'; c = next_char(file))
    text.push_back(static_cast<char>(c));
  std::fseek(file, back, SEEK_SET);
  const std::size_t dollar = end >= length ? end - length : 0;
  const std::size_t hash = text.find('#');
  if (hash == std::string::npos || hash >= dollar) return;
  std::printf(" the group was opened at input line %d, in a comment: '%s'\n a '$' followed by a"
              " name opens a group wherever it stands: write the name without '$' there\n",
              line, text.c_str());
}

// Reads every occurrence of the group; top[r] is raised to the number of
// leading elements of row r that an assignment reached (the values given).
int read_rows(std::FILE* file, const char* group, const InpKey* rows, int n, long long* top) {
  std::string name = group;
  lower(name);
  std::rewind(file);
  if (!inp_find_group(file, name.c_str(), 1)) return 0;
  long opened_at = std::ftell(file);  // behind the "$name" of this occurrence
  // The values of each key after its last assignment without an index.
  std::vector<std::string> seen(static_cast<std::size_t>(n > 0 ? n : 0));
  std::string word;  // the last key word read
  const InpKey* filled = nullptr;   // the key whose values filled its destination
  const InpKey* past_end = nullptr; // the key last given an index beyond its values
  long long past_index = 0;
  for (;;) {
    for (;;) {
      int c = skip_blanks(file);
      if (c == EOF || c == '$' || c == '(' || c == ')' || c == '=') {
        unget(c, file);
        break;
      }
      word.clear();
      bool fits = true;
      while (c != EOF && !is_blank(c) && c != '(' && c != ')' && c != '=' && c != '$') {
        if (word.size() < kKeyMax)
          word.push_back(static_cast<char>(c));
        else
          fits = false;
        c = next_char(file);
      }
      unget(c, file);
      lower(word);
      const InpKey* row = nullptr;
      for (int r = 0; fits && r < n; ++r) {
        if (std::strncmp(rows[r].key, word.c_str(), word.size()) == 0) {
          row = &rows[r];
          break;
        }
      }
      if (!row) {
        std::printf("*** error in '$%s' : unknown name %s\n", group, word.c_str());
        print_group_line(file, opened_at, name.c_str());
        if (word[0] == '#')
          std::printf(" a '#' starts no comment inside a group: comments stand outside the"
                      " groups\n");
        // A value after a full list, separated by a blank or a comma.
        const std::string extra = word.substr(std::min(word.find_first_not_of(','), word.size()));
        const bool several = extra.find(',') != std::string::npos;
        if (filled && looks_numeric(extra))
          std::printf(" '%s' takes at most %d value%s: '%s' %s\n", filled->key, filled->count,
                      filled->count == 1 ? "" : "s", extra.c_str(),
                      several ? "are too many" : "is one too many");
        else
          std::printf(" the keys of '$%s' are:%s\n", group, [&] {
            std::string keys;
            for (int r = 0; r < n; ++r) keys += std::string(" ") + rows[r].key;
            return keys;
          }().c_str());
        return -1;
      }
      filled = nullptr;
      if (row->type == INP_STRING) {
        std::string value;
        const Text t = read_string(file, *row, value);
        if (t != Text::Ok) {
          if (t == Text::NotAccepted && row->spec->refusal) {
            std::string upper = value;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            std::printf(row->spec->refusal, upper.c_str());
          }
          std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
          if (t == Text::NotAccepted)
            std::printf(" '%s' takes %s, not '%s'\n", row->key,
                        inp_key_values_text(*row->spec).c_str(), value.c_str());
          else
            std::printf(t == Text::ZeroByte ? " '%s' holds a zero byte: give it as plain text\n"
                                            : " '%s' takes a word or a text in double quotes\n",
                        row->key);
          return -2;
        }
        note_repeated_key(group, *row, seen, static_cast<std::size_t>(row - rows));
        continue;
      }
      long long start = 0;
      std::string text;
      const int first = skip_blanks(file);
      unget(first, file);
      const bool indexed = first == '(';
      long long bad_element = 0;
      switch (read_numeric(file, *row, &start, text, &bad_element, &top[row - rows])) {
      case Numeric::Ok:
        if (!indexed) note_repeated_key(group, *row, seen, static_cast<std::size_t>(row - rows));
        break;
      case Numeric::Full:
        filled = row;
        if (!indexed) note_repeated_key(group, *row, seen, static_cast<std::size_t>(row - rows));
        break;
      case Numeric::PastEnd:
        past_end = row;
        past_index = start + 1;
        break;
      case Numeric::BadValue:
        std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
        if (row->type == INP_INT)
          std::printf(" '%s' takes whole numbers (%s)%s%s%s\n", row->key,
                      has_range(*row) ? range_text(*row).c_str() : "-2147483648 to 2147483647",
                      text.empty() ? "" : ", not '", text.c_str(), text.empty() ? "" : "'");
        else
          std::printf(" '%s' takes numbers (such as 2, -0.5, 1e-8 or 1/3)%s%s%s\n", row->key,
                      text.empty() ? "" : ", not '", text.c_str(), text.empty() ? "" : "'");
        return -2;
      case Numeric::NotFinite:
        std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
        std::printf(" '%s' = %s is not a finite number\n", row->key, text.c_str());
        return -2;
      case Numeric::BadRepeat:
        std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
        std::printf(" '%s' = %s?\n a repeat count n (value *n, the value in n elements) is 0 or"
                    " more\n", row->key, text.c_str());
        return -2;
      case Numeric::OutOfRange:
        std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
        if (by_element(*row))
          std::printf(" '%s' (value %lld) takes %s, not %s\n", row->key, bad_element + 1,
                      range_text(*row, bad_element).c_str(), text.c_str());
        else
          std::printf(" '%s' takes %s, not %s\n", row->key, range_text(*row).c_str(), text.c_str());
        return -2;
      }
    }
    if (!inp_find_group(file, "end", 0)) {
      std::printf("*** error in '$%s' : no '$end' found, '%s'\n", group, word.c_str());
      if (past_end)
        std::printf(" '%s(%lld)': the index is past the end; '%s' holds %d value%s\n",
                    past_end->key, past_index, past_end->key, past_end->count,
                    past_end->count == 1 ? "" : "s");
      return -3;
    }
    if (!inp_find_group(file, name.c_str(), 1)) return 0;
    opened_at = std::ftell(file);
  }
}

} // namespace

int inp_read_group(std::FILE* file, const char* group, const InpKey* rows, int n) {
  std::vector<long long> top(static_cast<std::size_t>(n > 0 ? n : 0), 0);
  return read_rows(file, group, rows, n, top.data());
}

std::vector<std::string> inp_unread_groups(std::FILE* file) {
  std::vector<std::string> unread;
  std::rewind(file);
  bool inside = false;
  for (int c = next_char(file); c != EOF; c = next_char(file)) {
    if (inside && c == '"') {  // a quoted value may hold '$'
      while ((c = next_char(file)) != EOF && c != '"') {}
      if (c == EOF) break;
      continue;
    }
    if (c != '$') continue;
    std::string word;
    read_group_word(file, word);
    if (word == "end") {
      inside = false;
      continue;
    }
    inside = true;
    if (word.empty() || requested_groups().count(word)) continue;
    bool seen = false;
    for (const std::string& u : unread) seen = seen || u == word;
    if (!seen) unread.push_back(word);
  }
  std::rewind(file);
  return unread;
}

int inp_lone_dollar_line(std::FILE* file) {
  std::rewind(file);
  int line = 1, found = 0;
  for (int c = next_char(file); c != EOF && !found; c = next_char(file)) {
    if (c == '\n') ++line;
    if (c == '"') {  // a quoted value may hold '$'
      while ((c = next_char(file)) != EOF && c != '"')
        if (c == '\n') ++line;
      if (c == EOF) break;
    } else if (c == '$') {
      const int next = next_char(file);
      if (next == EOF || is_blank(next)) found = line;
      unget(next, file);
    }
  }
  std::rewind(file);
  return found;
}

int inp_text_kind(std::FILE* file) {
  std::rewind(file);
  bool any = false;
  int kind = 0;
  for (int c = next_char(file); c != EOF; c = next_char(file)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u == 0 || (u < 32 && !std::isspace(u)) || u == 127) {
      kind = 2;
      break;
    }
    if (!std::isspace(u)) any = true;
  }
  std::rewind(file);
  return kind == 2 ? 2 : any ? 0 : 1;
}

int inp_read_group(std::FILE* file, const char* group, std::initializer_list<InpKey> rows) {
  return inp_read_group(file, group, rows.begin(), static_cast<int>(rows.size()));
}

int inp_read_group(std::FILE* file, const InpGroupTable& table, const InpBind* binds, int n) {
  std::vector<InpKey> rows;
  rows.reserve(static_cast<std::size_t>(table.nkeys));
  for (int i = 0; i < table.nkeys; ++i) {
    const InpKeySpec& k = table.keys[i];
    rows.push_back(InpKey{k.key, k.type, k.count, nullptr, -kInpInf, kInpInf, &k});
  }
  for (int b = 0; b < n; ++b) {
    const InpBind& bind = binds[b];
    const InpKeySpec* spec = table.find(bind.key);
    InpKey* row = spec ? &rows[static_cast<std::size_t>(spec - table.keys)] : nullptr;
    const int count = bind.count >= 0 ? bind.count : spec ? spec->count : 0;
    if (!row || bind.type != spec->type || count < 0 || (spec->count > 0 && count > spec->count &&
                                                         spec->type != INP_STRING)) {
      std::printf("*** error in '$%s': the reader takes '%s', which the table of '%s' does not"
                  " declare so\n", table.group, bind.key, table.id);
      return -1;
    }
    // No room (a list of the system's size 0): read and dropped.
    row->dest = count > 0 ? bind.dest : nullptr;
    row->count = count;
    row->lo = bind.lo;
    row->hi = bind.hi;
  }
  std::vector<long long> top(rows.size(), 0);
  const int rc = read_rows(file, table.group, rows.data(), static_cast<int>(rows.size()), top.data());
  if (rc != 0 || file != stdin) return rc;
  // The values as the reader now holds them, for the relations of the input.
  std::vector<std::vector<double>> values(rows.size());
  std::vector<std::string> texts(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const InpKey& row = rows[r];
    if (!row.dest) continue;
    if (row.type == INP_STRING) {
      if (row.count > 0)
        texts[r].assign(static_cast<const char*>(row.dest),
                        strnlen(static_cast<const char*>(row.dest), static_cast<std::size_t>(row.count)));
      continue;
    }
    std::vector<double>& v = values[r];
    v.resize(static_cast<std::size_t>(row.count));
    for (int k = 0; k < row.count; ++k)
      v[static_cast<std::size_t>(k)] = row.type == INP_INT ? static_cast<const int*>(row.dest)[k]
                                                          : static_cast<const double*>(row.dest)[k];
  }
  return inp_note_group_values(table, values, top, texts) ? 0 : -2;
}

bool inp_check_value(const InpGroupTable& table, const char* key, long long k, double value) {
  const InpKeySpec* spec = table.find(key);
  if (!spec) return true;
  const InpKey row{spec->key, spec->type, spec->count, nullptr, -kInpInf, kInpInf, spec};
  if (std::isfinite(value) && row_values(row, k).accepts(value)) return true;
  const std::string text = inp_number_text(value);
  std::printf("*** error in '$%s' reading variable '%s'\n", table.group, key);
  if (by_element(row))
    std::printf(" '%s' (value %lld) takes %s, not %s\n", key, k + 1, range_text(row, k).c_str(),
                text.c_str());
  else
    std::printf(" '%s' takes %s, not %s\n", key, range_text(row).c_str(), text.c_str());
  return false;
}

void inp_refuse_value(const char* group, const char* key, const std::string& accepted,
                      const std::string& value) {
  std::printf("*** error in '$%s' reading variable '%s'\n '%s' takes %s, not %s\n", group, key, key,
              accepted.c_str(), value.c_str());
}

void inp_refuse_value(const char* group, const char* key, const std::string& accepted, double value) {
  inp_refuse_value(group, key, accepted, inp_number_text(value));
}

int inp_read_group(std::FILE* file, const InpGroupTable& table, std::initializer_list<InpBind> binds) {
  return inp_read_group(file, table, binds.begin(), static_cast<int>(binds.size()));
}

int inp_has_option(const char* list, const char* word) {
  std::size_t len = std::strlen(word);
  if (len == 0) return 0;
  for (const char* p = std::strstr(list, word); p; p = std::strstr(p + 1, word)) {
    char after = p[len];
    if (after != '+' && after != '-' && after != '\0') continue;
    if (p == list || p[-1] == '+') return 1;
    if (p[-1] == '-') return -1;
  }
  return 0;
}

void inp_to_upper(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

void inp_to_lower(char* s) {
  for (; *s; ++s) *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

int inp_unique_element_sets(int* z_out, char* names_out, int* map, const int* z, const char* names,
                            int width, int n) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  int pairs = 0;
  for (int a = 0; a < n; ++a) {
    const int za = std::abs(z[a]);
    const char* name = names + a * w;
    int m = 0;
    while (m < pairs && !(z_out[m] == za && std::strncmp(names_out + m * w, name, w) == 0)) ++m;
    if (m == pairs) {
      z_out[m] = za;
      std::strncpy(names_out + m * w, name, w);
      ++pairs;
    }
    map[a] = m;
  }
  return pairs;
}

void inp_core_shells(int* out, int z, int level) {
  // Core shells (s, p, d, f) for levels 0 .. 5, by the last Z of each range.
  struct Row {
    int z_last;
    int counts[6][4];
  };
  static constexpr Row table[] = {
      {2, {{0}, {0}, {0}, {0}, {0}, {0}}},
      {4, {{0}, {0}, {0}, {0}, {0}, {0}}},
      {10, {{1, 0}, {0}, {0}, {0}, {0}, {0}}},
      {12, {{1, 0}, {1, 0}, {0}, {0}, {0}, {0}}},
      {18, {{2, 1}, {1, 0}, {0}, {0}, {0}, {0}}},
      {30, {{2, 1, 0}, {2, 1, 0}, {1, 0, 0}, {0}, {0}, {0}}},
      {36, {{3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0}, {0}, {0}}},
      {48, {{3, 2, 1}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0}, {0}}},
      {54, {{4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0}, {0}}},
      {56, {{4, 3, 2}, {4, 3, 2}, {3, 2, 1}, {2, 1, 0}, {1, 0, 0}, {0}}},
      {57, {{4, 3, 2, 0}, {4, 3, 2, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0}}},
      {70, {{3, 2, 1, 0}, {3, 2, 1, 0}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0}}},
      {80, {{4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0}}},
      {86, {{5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}, {0}}},
      {89, {{5, 4, 3, 1}, {5, 4, 3, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
      {102, {{4, 3, 2, 1}, {4, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
      {INT_MAX, {{5, 4, 3, 2}, {5, 4, 3, 2}, {4, 3, 2, 1}, {3, 2, 1, 0}, {2, 1, 0, 0}, {1, 0, 0, 0}}},
  };
  if (level > 5) return;
  if (level < 0) level = 0;
  const int lmax = z <= 2 ? 0 : z <= 18 ? 1 : z <= 56 ? 2 : 3;
  const Row* row = table;
  while (z > row->z_last) ++row;
  for (int l = 0; l <= lmax; ++l) out[l] = row->counts[level][l];
}

int find_fixed_name(const char* table, const char* name, int width, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strncmp(table + static_cast<std::size_t>(i) * width, name, width) == 0) return i;
  return -1;
}

int inp_read_library_setting(std::FILE* f, const char* key, std::string& value) {
  auto next_solid = [f] {
    int c;
    do c = next_char(f);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c)));
    return c;
  };
  int c = next_solid();
  if (c != key[0]) {
    if (c != EOF) std::ungetc(c, f);
    return 0;
  }
  for (const char* k = key + 1; *k; ++k)
    if (next_char(f) != *k) return -1;
  if (next_solid() != '=') return -1;
  c = next_solid();
  value.clear();
  while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
    value.push_back(static_cast<char>(c));
    c = next_char(f);
  }
  if (c != EOF) std::ungetc(c, f);
  return value.empty() ? -1 : 1;
}

} // namespace talvero
