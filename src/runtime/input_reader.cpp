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

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace talvero {

namespace {

constexpr std::size_t kKeyMax = 63;    // longest key word kept
constexpr std::size_t kNameMax = 255;  // longest group word kept

bool is_blank(int c) { return c != EOF && std::isspace(static_cast<unsigned char>(c)); }

void unget(int c, std::FILE* f) {
  if (c != EOF) std::ungetc(c, f);
}

// Consumes blanks; returns the first other character (consumed) or EOF.
int skip_blanks(std::FILE* f) {
  int c;
  do c = std::getc(f);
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
  while ((c = std::getc(f)) != EOF && !is_blank(c)) {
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
    c = std::getc(f);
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
// optional "/ divisor", then an optional "* repeat".
bool read_item(std::FILE* f, int c, bool is_int, long long& ival, double& dval,
               long long& repeat) {
  std::string t = read_token(f, c);
  if (is_int) {
    if (!parse_int(t, ival)) return false;
  } else if (!parse_double(t, dval)) {
    return false;
  }
  repeat = 1;
  c = skip_blanks(f);
  if (!is_int && c == '/') {
    c = skip_blanks(f);
    double b;
    if (!number_start(c) || !parse_double(read_token(f, c), b)) return false;
    dval /= b;
    c = skip_blanks(f);
  }
  if (c == '*') return read_int_value(f, repeat);
  unget(c, f);
  return true;
}

// Numeric row: optional index, '=', then the value list. false on a value error.
bool read_numeric(std::FILE* f, const InpKey& row) {
  const bool is_int = row.type == INP_INT;
  long long start = 0;
  int c = skip_blanks(f);
  if (c == '(') {
    long long i = 0, j = 0;
    if (!read_int_value(f, i) || i < 1) return false;
    c = skip_blanks(f);
    if (c == ',') {
      if (!read_int_value(f, j) || j < 1) return false;
      long long hi = i > j ? i : j, lo = i > j ? j : i;
      start = hi * (hi - 1) / 2 + lo - 1;
      c = skip_blanks(f);
    } else {
      start = i - 1;
    }
    if (c != ')') return false;
    c = skip_blanks(f);
  }
  if (row.dest && start >= row.count) {
    // The key is taken; its values stay unread and end the group.
    unget(c, f);
    return true;
  }
  if (c != '=') {
    unget(c, f);
    return false;
  }
  c = skip_blanks(f);
  if (!number_start(c)) {
    unget(c, f);
    return false;
  }
  long long k = start;
  for (;;) {
    long long ival = 0, repeat = 1;
    double dval = 0.0;
    if (!read_item(f, c, is_int, ival, dval, repeat)) return false;
    if (row.dest && repeat > 0) {
      long long stop = row.count - k < repeat ? row.count : k + repeat;
      if (is_int) {
        int* d = static_cast<int*>(row.dest);
        for (; k < stop; ++k) d[k] = static_cast<int>(ival);
      } else {
        double* d = static_cast<double*>(row.dest);
        for (; k < stop; ++k) d[k] = dval;
      }
      if (k >= row.count) return true;
    }
    do c = std::getc(f);
    while (is_blank(c) || c == ',');
    if (c == EOF) return true;
    if (c == '*' || c == '/') return false;
    if (!number_start(c)) {
      unget(c, f);  // the next key word or the group end
      return true;
    }
  }
}

// String row: '=' (optional), then a quoted string or one word.
bool read_string(std::FILE* f, const InpKey& row) {
  int c = skip_blanks(f);
  if (c == '=') c = skip_blanks(f);
  if (c == EOF) return false;
  std::string v;
  if (c == '"') {
    while ((c = std::getc(f)) != EOF && c != '"') v.push_back(static_cast<char>(c));
    if (c == EOF) return false;
  } else {
    while (c != EOF && !is_blank(c)) {
      v.push_back(static_cast<char>(c));
      c = std::getc(f);
    }
    unget(c, f);
  }
  if (row.dest && row.count > 0) {
    const std::size_t room = static_cast<std::size_t>(row.count - 1);
    const std::size_t n = v.size() < room ? v.size() : room;
    char* d = static_cast<char*>(row.dest);
    std::memcpy(d, v.data(), n);
    d[n] = '\0';
  }
  return true;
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
  for (;;) {
    int c;
    while ((c = std::getc(file)) != EOF && c != '$') {}
    if (c == EOF) return 0;
    if (read_group_word(file, word) && word == name) return 1;
  }
}

int inp_read_group(std::FILE* file, const char* group, const InpKey* rows, int n) {
  std::string name = group;
  lower(name);
  std::rewind(file);
  if (!inp_find_group(file, name.c_str(), 1)) return 0;
  std::string word;  // the last key word read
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
        c = std::getc(file);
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
        return -1;
      }
      bool ok = row->type == INP_STRING ? read_string(file, *row) : read_numeric(file, *row);
      if (!ok) {
        std::printf("*** error in '$%s' reading variable '%s'\n", group, word.c_str());
        return -2;
      }
    }
    if (!inp_find_group(file, "end", 0)) {
      std::printf("*** error in '$%s' : no '$end' found, '%s'\n", group, word.c_str());
      return -3;
    }
    if (!inp_find_group(file, name.c_str(), 1)) return 0;
  }
}

int inp_read_group(std::FILE* file, const char* group, std::initializer_list<InpKey> rows) {
  return inp_read_group(file, group, rows.begin(), static_cast<int>(rows.size()));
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
  auto next_char = [f] {
    int c;
    do c = std::getc(f);
    while (c != EOF && std::isspace(static_cast<unsigned char>(c)));
    return c;
  };
  int c = next_char();
  if (c != key[0]) {
    if (c != EOF) std::ungetc(c, f);
    return 0;
  }
  for (const char* k = key + 1; *k; ++k)
    if (std::getc(f) != *k) return -1;
  if (next_char() != '=') return -1;
  c = next_char();
  value.clear();
  while (c != EOF && !std::isspace(static_cast<unsigned char>(c))) {
    value.push_back(static_cast<char>(c));
    c = std::getc(f);
  }
  if (c != EOF) std::ungetc(c, f);
  return value.empty() ? -1 : 1;
}

} // namespace talvero
