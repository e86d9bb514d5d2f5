// Readers of the parametrisation input groups. The groups `file`,
// `parameter` and `function` are taken whole into memory and parsed with a
// cursor, so that no user text ever reaches a format string or a fixed
// buffer unchecked.
#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_jobs.hpp"

#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/text_files.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace {

// Text of the first occurrence of group `name` up to its "$end": 1 when
// found, 0 when absent, -1 when "$end" is missing.
int fitin_group_text(std::FILE* file, const char* name, std::string& text) {
  // Rewinding makes the search independent of what was read before, so the groups may stand in any
  // order in the input and be read more than once.
  std::rewind(file);
  text.clear();
  if (!inp_find_group(file, name, 1)) return 0;
  int c;
  while ((c = std::fgetc(file)) != EOF) {
    if (c == '$') {
      char w[4] = {};
      // At most three letters are read after "$" and compared in lower case, so "$END" closes the
      // group too. A "$" inside the text that does not start "$end" is kept as ordinary text.
      int k = 0;
      while (k < 3 && (c = std::fgetc(file)) != EOF && std::isalpha(c)) w[k++] = char(std::tolower(c));
      if (k == 3 && std::strcmp(w, "end") == 0) return 1;
      text += '$';
      text.append(w, std::size_t(k));
      // With fewer than three letters read, c is the character that stopped the scan and is still
      // unprocessed. Pushing it back lets "$e$end" work: "$e" is stored and the second "$" starts
      // a fresh test.
      if (c != EOF && k < 3) std::ungetc(c, file);
      continue;
    }
    text += char(c);
  }
  std::printf("*** error in '$%s' : no '$end' found\n", name);
  return -1;
}

// A cursor over group text.
struct fitin_cursor {
  // The cursor borrows the text, so the string must outlive it and stay unchanged while pos is in
  // use.
  const std::string& s;
  std::size_t pos = 0;

  void skip_blanks() {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  bool at_end() {
    // Skipping blanks first matters to the parsing loops: trailing white space counts as the end,
    // so word() is not asked for a word that does not exist.
    skip_blanks();
    return pos >= s.size();
  }
  char peek() {
    skip_blanks();
    // The '\0' at the end lets callers compare the result with a character without testing the
    // bounds. The blanks before the character are consumed even when the caller then takes
    // nothing.
    return pos < s.size() ? s[pos] : '\0';
  }
  // Consumes ch after blanks when it is next.
  bool take(char ch) {
    if (peek() != ch) return false;
    ++pos;
    return true;
  }
  // Consumes the keyword and its "=" (blanks free) when both follow.
  bool take_key(const char* key) {
    // The position before the blanks is restored on failure, so a caller can try one key after
    // another from the same place.
    std::size_t save = pos;
    skip_blanks();
    std::size_t n = std::strlen(key);
    // A prefix match alone decides nothing: for "bx = 3" the key "b" matches, but take('=') meets
    // 'x' and the cursor goes back. The order in which keys are tried therefore does not matter.
    if (s.compare(pos, n, key) == 0) {
      pos += n;
      if (take('=')) return true;
    }
    pos = save;
    return false;
  }
  std::string word() {
    skip_blanks();
    std::size_t b = pos;
    while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
    return s.substr(b, pos - b);
  }
  bool number(double& v) {
    skip_blanks();
    // strtod stops by itself at the first character that is no part of a number, so "0.5*e" gives
    // 0.5 and leaves pos at '*'. On failure neither v nor pos moves, apart from the skipped
    // blanks.
    const char* b = s.c_str() + pos;
    char* e = nullptr;
    errno = 0;
    double x = std::strtod(b, &e);
    // ERANGE catches values too large or too small for a double, and isfinite refuses the words
    // "inf" and "nan", which strtod accepts.
    if (e == b || errno == ERANGE || !std::isfinite(x)) return false;
    v = x;
    pos += std::size_t(e - b);
    return true;
  }
  bool integer(int& v) {
    skip_blanks();
    const char* b = s.c_str() + pos;
    char* e = nullptr;
    errno = 0;
    long x = std::strtol(b, &e, 10);
    // The lower bound leaves out the smallest int, so the result can always be negated. Where long
    // is no wider than int, ERANGE takes over the range test.
    if (e == b || errno == ERANGE || x < -2147483647L || x > 2147483647L) return false;
    v = int(x);
    pos += std::size_t(e - b);
    return true;
  }
  void skip_line() {
    while (pos < s.size() && s[pos] != '\n') ++pos;
  }
};

// A whole word that is a finite number.
bool fitin_word_number(const std::string& w, double& v) {
  // Without this test an empty word would pass as 0, because strtod then leaves e on the
  // terminator.
  if (w.empty()) return false;
  char* e = nullptr;
  errno = 0;
  double x = std::strtod(w.c_str(), &e);
  // Unlike fitin_cursor::number the whole word must be used up, so "2x" is refused instead of
  // being read as 2.
  if (*e != '\0' || errno == ERANGE || !std::isfinite(x)) return false;
  v = x;
  return true;
}

// One weight item "<number> * <name>": sets the weight of the name's
// category and, for names "f:<n>", "ff:<n>" and "d:<n>", the order.
bool fitin_weight_item(fitin_cursor& in, fit_weight_rec& r) {
  double v;
  // For "0.5 * f:2" v becomes 0.5 here, the name scan yields "f:2", w[13] is set to 0.5 and
  // f_order to 2.
  if (!in.number(v) || !in.take('*')) return false;
  in.skip_blanks();
  std::string name;
  // The name is gathered by character class and not with word(), since in "1*e,2*g" the comma
  // belongs to the list and must stay for fitin_weight_list.
  while (in.pos < in.s.size()) {
    char c = in.s[in.pos];
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
          c == ':'))
      break;
    name += c;
    ++in.pos;
  }
  // Seven characters, order included, is also as far as qm_fit_weight_index looks, so no name can
  // match by its beginning alone.
  if (name.empty() || name.size() > 7) {
    std::printf(" weight name '%s' not valid (a category, at most 7 characters)\n", name.c_str());
    return false;
  }
  int k = qm_fit_weight_index(name.c_str());
  if (k < 0) {
    std::printf(" weight name '%s' not valid (a category, at most 7 characters)\n", name.c_str());
    return false;
  }
  if (v < 0.0) {
    std::printf(" weight '%g * %s' not valid (a weight is 0 or more)\n", v, name.c_str());
    return false;
  }
  // The weight is stored before the order is checked. A failure further down refuses the whole
  // group, so a half-changed record is not used.
  r.w[k] = v;
  std::size_t colon = name.find(':');
  if (colon != std::string::npos) {
    std::string head = name.substr(0, colon), tail = name.substr(colon + 1);
    // Only these three categories carry an order. For any other head the pointer stays null and
    // the text after the colon has no effect.
    int* order = head == "f" ? &r.f_order : head == "ff" ? &r.ff_order : head == "d" ? &r.d_order
                                                                                      : nullptr;
    if (order) {
      char* e = nullptr;
      long n = std::strtol(tail.c_str(), &e, 10);
      // An empty tail needs its own test because strtol then also stops on the terminator. The
      // name scan admits no sign, so n cannot be negative, and the limit of 1000 makes the
      // conversion to int exact.
      if (tail.empty() || *e != '\0' || n > 1000) {
        std::printf(" weight order '%s' not valid\n", name.c_str());
        return false;
      }
      *order = int(n);
    }
  }
  return true;
}

// The first item and up to 16 more separated by ",".
bool fitin_weight_list(fitin_cursor& in, fit_weight_rec& r) {
  // One item is compulsory. Items change only the categories they name: after "& w = 1*e, 2*g" a
  // later "& w = 3*g" leaves e at 1 and sets g to 3.
  if (!fitin_weight_item(in, r)) return false;
  for (int k = 1; k < fit_weight_count && in.peek() == ','; ++k) {
    in.take(',');
    if (!fitin_weight_item(in, r)) return false;
  }
  return true;
}

// A settings line after its "&".
bool fitin_settings(fitin_cursor& in, fit_weight_rec& cur, std::string& pattern) {
  // Each "&" introduces one setting. It changes the running record or the pattern, and so reaches
  // only the entries that follow it; an unknown key returns false and the caller prints the item.
  if (in.take_key("scf")) {
    if (!in.integer(cur.scf_mode)) return false;
    // The second number may be left out, in which case the value set earlier stays in force.
    if (in.take(',') && !in.number(cur.scf_value)) return false;
    return true;
  }
  if (in.take_key("path")) {
    // The pattern serves the later entries, both molecules and list files, until another path line
    // replaces it.
    pattern = in.word();
    if (pattern.empty() || pattern.size() > 127) {
      std::printf(" path pattern empty or longer than 127 characters\n");
      return false;
    }
    return true;
  }
  if (in.take_key("b")) return in.integer(cur.b);
  if (in.take_key("hg")) {
    // The second and third numbers are optional from the right. Starting from the defaults, "& hg
    // = 0.5, 3" gives h0 = 0.5 and hg = {3, 2}.
    if (!in.number(cur.h0)) return false;
    if (in.take(',')) {
      if (!in.integer(cur.hg[0])) return false;
      if (in.take(',') && !in.integer(cur.hg[1])) return false;
    }
    return true;
  }
  if (in.take_key("ew")) return in.number(cur.ew);
  if (in.take_key("w")) return fitin_weight_list(in, cur);
  return false;
}

// The optional modifier after an entry name: "w * <n>" or "w = <items>";
// the keyword counts only when "*" or "=" follows it. 1 read, 0 none,
// -1 bad.
int fitin_entry_modifier(fitin_cursor& in, fit_weight_rec& r, bool list_form) {
  // A molecule name may itself begin with 'w'. In "benzene water" the 'w' is taken, 'a' follows
  // instead of '*' or '=', and the cursor returns so that "water" is read as the next entry.
  std::size_t save = in.pos;
  if (!in.take('w')) return 0;
  char c = in.peek();
  if (c != '*' && c != '=') {
    in.pos = save;
    return 0;
  }
  in.take(c);
  // The "=" form depends on the caller: in a list file "w = 0.5" is a factor like "w * 0.5", while
  // in the group itself "w = 1*e" replaces single weights.
  if (c == '*' || list_form) {
    double f;
    if (!in.number(f)) return -1;
    if (f < 0.0) {
      std::printf(" weight factor 'w * %g' not valid (a factor is 0 or more)\n", f);
      return -1;
    }
    // The factor scales every category of the entry's own copy, so weights e = 2 and g = 1 become
    // 1 and 0.5 under "w * 0.5", while the running settings keep their values.
    for (double& w : r.w) w *= f;
    return 1;
  }
  return fitin_weight_list(in, r) ? 1 : -1;
}

// Output of the `file` reader and its checks.
struct fitin_entries {
  char* names;
  char* paths;
  fit_weight_rec* weights;
  int limit;
  int count = 0;
};

// Adds one molecule to the output. The length checks come before the test for arrays, so a
// counting pass reports over-long names and paths just as the filling pass does, and both passes
// arrive at the same count.
bool fitin_store(fitin_entries& out, const std::string& name, const std::string& pattern,
                 const fit_weight_rec& r) {
  if (name.size() >= std::size_t(fit_name_bytes)) {
    std::printf(" molecule name longer than %d characters: '%.40s...'\n", fit_name_bytes - 1,
                name.c_str());
    return false;
  }
  std::vector<char> buf(pattern.size() + name.size() + 4096);
  run_expand_path(buf.data(), buf.size(), pattern.c_str(), name.c_str());
  std::size_t len = std::strlen(buf.data());
  if (len >= std::size_t(fit_path_bytes)) {
    std::printf(" path of molecule '%.40s' longer than %d characters\n", name.c_str(),
                fit_path_bytes - 1);
    return false;
  }
  // Null names mean counting only: nothing is stored and the limit is not looked at.
  if (out.names) {
    if (out.count >= out.limit) {
      std::printf(" more than %d molecules in '$file'\n", out.limit);
      return false;
    }
    // Slots have a fixed width, so entry k starts at k times the slot size. The extra byte is the
    // terminator, for which the length tests above have left room.
    std::memcpy(out.names + std::size_t(out.count) * fit_name_bytes, name.c_str(), name.size() + 1);
    std::memcpy(out.paths + std::size_t(out.count) * fit_path_bytes, buf.data(), len + 1);
    out.weights[out.count] = r;
  }
  ++out.count;
  return true;
}

// A list file: "& e = <x>" lines, then names with optional "w * <n>".
bool fitin_list_file(fitin_entries& out, const std::string& at_name, const std::string& pattern,
                     fit_weight_rec list) {
  // The leading '@' is dropped, and the rest goes through the same path pattern that the molecules
  // of the list use afterwards.
  std::string rest = at_name.substr(1);
  std::vector<char> buf(pattern.size() + rest.size() + 4096);
  run_expand_path(buf.data(), buf.size(), pattern.c_str(), rest.c_str());
  std::FILE* f = run_open_text_file_or_stop(buf.data(), "list file");
  if (!f) {
    std::printf(" list file '%s' cannot be read\n", buf.data());
    return false;
  }
  std::string text;
  int c;
  while ((c = std::fgetc(f)) != EOF) text += char(c);
  // The file is closed before parsing starts, so the early returns below have nothing to release.
  std::fclose(f);
  fitin_cursor in{text};
  // The record was passed by value, so the energy read here applies to this list alone and does
  // not reach entries after it. With several "& e" lines the last one holds.
  list.eo = 0.0;
  while (in.peek() == '&') {
    in.take('&');
    if (!in.take_key("e") || !in.number(list.eo)) {
      std::printf(" list file '%s': only '& e = <energy>' lines may precede the names\n", buf.data());
      return false;
    }
  }
  while (!in.at_end()) {
    std::string name = in.word();
    // A word starting with '#' turns the rest of its line into a comment. The word itself may end
    // right at the line break, where skip_line stops at once.
    if (name[0] == '#') {
      in.skip_line();
      continue;
    }
    fit_weight_rec r = list;
    if (fitin_entry_modifier(in, r, true) < 0) {
      std::printf(" list file '%s': bad weight after '%.40s'\n", buf.data(), name.c_str());
      return false;
    }
    // Names in a list are stored as they stand; a leading '@' does not open a further list here.
    if (!fitin_store(out, name, pattern, r)) return false;
  }
  return true;
}

// Names the item of group `file` that does not parse (its line from the
// item on); -1.
int fitin_refuse_item(const std::string& text, std::size_t item) {
  while (item < text.size() && std::isspace(static_cast<unsigned char>(text[item]))) ++item;
  // The message ends at the line break and prints at most 60 characters, enough to find the place
  // without copying a long line.
  std::size_t end = text.find('\n', item);
  std::string line = text.substr(item, end == std::string::npos ? std::string::npos : end - item);
  const char* more = line.size() > 60 ? "..." : "";
  std::printf(" '$file': item not valid: '%.60s%s'\n", line.c_str(), more);
  return -1;
}

} // namespace

fit_weight_rec fit_weight_defaults() {
  // Value initialisation sets every weight to zero, and it stays zero until a weight list names
  // the category. Only fields whose default is not zero need a line below.
  fit_weight_rec r{};
  r.h0 = -1.0;
  r.hg[0] = 1;
  r.hg[1] = 2;
  r.f_order = 2;
  r.ff_order = 4;
  r.d_order = 1;
  // Driver mode 0: the fit evaluates every model as an energy run does
  // (model 1 reaches the DIIS mode only through a nonzero "& scf").
  r.scf_mode = 0;
  return r;
}

// Key descriptions for the group reader. The limits "above 0" of max and d1 are stricter than the
// range given here, so qm_fit_read_optimize tests them again after reading.
constexpr InpKeySpec kOptimizeFitKeys[] = {
    inp_int("qq").def("the model's").means(
        "0: the parameters concern every molecule (their atomic-number ranges cleared)"),
    inp_int("nd").def("0").means("nonzero: the Hessian of the fit by differences"),
    inp_real("tol").in(inp_from(0)).def("the model's").means("convergence of the fit"),
    inp_real("max").in(inp_from(0)).limits("above 0").def("the model's").means(
        "the trust radius of a step"),
    inp_real("d1").in(inp_from(0)).limits("above 0").def("the model's").means(
        "the step of the parameter differences"),
    inp_int("iter", 2).in(inp_from(0)).def("the model's").means(
        "iterations, line-search trials"),
    inp_int("diag").def("the model's").means("nonzero: the parallel diagonaliser of the fit"),
    inp_int("timer").def("0").means("nonzero: the work is dealt by measured times"),
    inp_int("print").def("the model's").means("print level"),
    inp_int("plot").def("0").means(
        "2: the distance table of the fit; any other nonzero value: the model tabulations; 0:"
        " neither"),
    inp_real("raa").in(inp_from(0)).def("the model's").unit("bohr").means(
        "the distance table cut-off"),
    inp_text("fesp", 4096).def("-").means("file-name pattern of the potentials"),
    inp_text("ffrag", 4096).def("-").means("file-name pattern of the fragments (the same as `fmol`)"),
    inp_text("fmol", 4096).def("-").means("file-name pattern of the molecules"),
    inp_text("sq", 4096).def("-").means("the squared-residual selection"),
};

void qm_fit_read_optimize(std::FILE* file, fit_optimize_rec* opt) {
  // Texts are read into wide buffers first, so that an over-long one is
  // refused instead of cut short.
  std::vector<char> fesp(4096), fmol(4096), sq(4096);
  // The present values are copied in first, so a key missing from the group keeps what opt already
  // holds.
  std::memcpy(fesp.data(), opt->fesp, sizeof opt->fesp);
  std::memcpy(fmol.data(), opt->fmol, sizeof opt->fmol);
  std::memcpy(sq.data(), opt->sq, sizeof opt->sq);
  // A d1 the group sets must be a step; an unset one keeps the default.
  const double unset = -1.0;
  // A separate variable with a value outside the key's range shows whether the group set d1. The
  // default of 0 in opt would fail the test below although the user gave nothing.
  double d1 = unset;
  std::rewind(file);
  // ffrag and fmol write into the same buffer, so either key sets the one molecule pattern.
  int rc = inp_read_group(file, inp_table_optimize_fit,
                          {{"qq", &opt->qq},
                           {"nd", &opt->nd},
                           {"tol", &opt->tol},
                           {"max", &opt->max},
                           {"d1", &d1},
                           {"iter", opt->iter},
                           {"diag", &opt->diag},
                           {"timer", &opt->timer},
                           {"print", &opt->print},
                           {"plot", &opt->plot},
                           {"raa", &opt->raa},
                           {"fesp", fesp.data(), int(fesp.size())},
                           {"ffrag", fmol.data(), int(fmol.size())},
                           {"fmol", fmol.data(), int(fmol.size())},
                           {"sq", sq.data(), int(sq.size())}});
  if (rc != 0) run_abort();
  if (d1 != unset) {
    // The negated comparison also refuses a NaN, which "d1 <= 0.0" would let pass.
    if (!(d1 > 0.0)) {
      std::printf("*** error in '$optimize' reading variable 'd1'\n"
                  " 'd1' takes a step of the parameter differences above 0, not %g\n", d1);
      run_abort();
    }
    opt->d1 = d1;
  }
  // This tests the final value, set by the group or not, so the default handed in through opt must
  // be positive as well.
  if (!(opt->max > 0.0)) {
    std::printf("*** error in '$optimize' reading variable 'max'\n"
                " 'max' takes a trust radius above 0, not %g\n", opt->max);
    run_abort();
  }
  const struct {
    const char* key;
    const std::vector<char>& text;
    char* dest;
    std::size_t bytes;
  } texts[] = {{"fesp", fesp, opt->fesp, sizeof opt->fesp},
               {"fmol", fmol, opt->fmol, sizeof opt->fmol},
               {"sq", sq, opt->sq, sizeof opt->sq}};
  for (const auto& t : texts) {
    std::size_t len = std::strlen(t.text.data());
    // A length equal to the field size is already too long because the terminator needs a byte: sq
    // with 32 bytes takes at most 31 characters.
    if (len >= t.bytes) {
      std::printf("*** error in '$optimize' : '%s' longer than %d characters\n", t.key,
                  int(t.bytes) - 1);
      run_abort();
    }
    // The file-name patterns: a name, not a number or an option.
    if (t.text[0] == '-' && std::strcmp(t.key, "sq") != 0) {
      std::printf("*** error in '$optimize' reading variable '%s'\n"
                  " '%s' takes a file-name pattern, not '%s' (a file name does not start with '-')\n",
                  t.key, t.key, t.text.data());
      run_abort();
    }
    std::memcpy(t.dest, t.text.data(), len + 1);
  }
}

int qm_fit_weight_index(const char* text) {
  // The order must match fit_weight_rec::w, since the index found here is used directly on that
  // array.
  static const char* const names[fit_weight_count] = {"e", "g", "r", "h", "q",  "a", "c6", "v", "u",
                                                      "p", "c", "cc", "b", "f", "d", "ff", "zz"};
  // The zero fill keeps head terminated after seven characters. Heads are compared whole, so
  // "ff:4" gives 15 while "c", "c6" and "cc" stay distinct.
  char head[8] = {};
  for (int k = 0; k < 7 && text[k] && text[k] != ':'; ++k) head[k] = text[k];
  for (int k = 0; k < fit_weight_count; ++k)
    if (std::strcmp(head, names[k]) == 0) return k;
  return -1;
}

int qm_fit_read_file_group(std::FILE* file, char* names, char* paths, fit_weight_rec* weights,
                           int limit) {
  std::string text;
  // A missing group counts as an error here, unlike in the readers of `parameter` and `function`,
  // which accept its absence.
  if (fitin_group_text(file, "file", text) <= 0) return -1;
  fitin_entries out{names, paths, weights, limit};
  if (names && (!paths || !weights || limit < 0)) return -1;
  fitin_cursor in{text};
  fit_weight_rec cur = fit_weight_defaults();
  std::string pattern;
  while (!in.at_end()) {
    // The start of the item is remembered so that a failure deep inside it can still be reported
    // from its first character.
    std::size_t item = in.pos;
    if (in.take('&')) {
      if (!fitin_settings(in, cur, pattern)) return fitin_refuse_item(text, item);
      continue;
    }
    std::string name = in.word();
    // The entry gets a snapshot of the settings so far; its own modifier and later "&" lines do
    // not affect each other.
    fit_weight_rec r = cur;
    if (fitin_entry_modifier(in, r, false) < 0) return fitin_refuse_item(text, item);
    bool ok = name[0] == '@' ? fitin_list_file(out, name, pattern, r) : fitin_store(out, name, pattern, r);
    if (!ok) return -1;
  }
  return out.count;
}

namespace {

// Parses the `parameter` words; false (message printed) on bad input.
bool fitin_parse_parameters(const std::string& text, std::vector<std::string>& names,
                            std::vector<int>& numbers, int& nf) {
  fitin_cursor in{text};
  // c is the number the next name will get and p that of the last one. "a = b c =- d" gives a 1, b
  // 1, c 2, d -2 and nf = 2.
  int c = 1, p = 0;
  nf = 0;
  bool tie_pending = false;
  while (!in.at_end()) {
    std::string w = in.word();
    if (w == "=" || w == "=-") {
      if (p == 0) {
        std::printf(" '$parameter': tie mark '%s' before the first name (a tie mark ties the name after it to"
                    " the one before: the list must start with a name)\n",
                    w.c_str());
        return false;
      }
      // The sign is relative to the name just before: after a name numbered -2, "=" yields -2
      // again and "=-" yields 2.
      c = w == "=" ? p : -p;
      tie_pending = true;
      continue;
    }
    // qm_fit_read_parameters copies names at their full length without a further test, so the
    // limit has to be enforced here.
    if (w.size() > 31) {
      std::printf(" '$parameter': name longer than 31 characters: '%.40s...'\n", w.c_str());
      return false;
    }
    // A name with the same absolute number as its predecessor is tied to it and opens no new free
    // parameter.
    if (std::abs(c) != std::abs(p)) ++nf;
    names.push_back(w);
    numbers.push_back(c);
    p = c;
    c = std::abs(c) + 1;
    tie_pending = false;
  }
  if (tie_pending) {
    std::printf(" '$parameter': tie mark without a following name (a tie mark must stand between two names)\n");
    return false;
  }
  return true;
}

} // namespace

// Every process must call this with the same arguments null or not null, because each early return
// skips the broadcasts that follow it, and a process left waiting in one would hang.
void qm_fit_read_parameters(std::FILE* file, fit_param_rec* descriptors, int* numbers, int** lists,
                            int* name_count, int* free_count) {
  int counts[2] = {0, 0};
  std::vector<int> num;
  run_master_only([&] {
    std::string text;
    std::vector<std::string> names;
    int found = fitin_group_text(file, "parameter", text);
    // An absent group is accepted and leaves both counts at zero; a missing "$end" or bad words
    // stop the run.
    if (found < 0 || (found > 0 && !fitin_parse_parameters(text, names, num, counts[1])))
      run_abort();
    counts[0] = int(names.size());
    if (descriptors) {
      for (int i = 0; i < counts[0]; ++i) {
        fit_param_rec& d = descriptors[i];
        d.value = nullptr;
        for (int& q : d.q) q = -1;
        std::memset(d.name, 0, sizeof d.name);
        std::memcpy(d.name, names[std::size_t(i)].c_str(), names[std::size_t(i)].size());
      }
    }
  });
  message(counts, 2, MSG_INT, 0, 'b');
  *name_count = counts[0];
  *free_count = counts[1];
  if (!descriptors) return;
  message(descriptors, counts[0] * int(sizeof(fit_param_rec)), MSG_CHAR, 0, 'b');
  // The records travel as raw bytes, and an address from the master means nothing in another
  // process, so the pointers are cleared after the broadcast.
  for (int i = 0; i < counts[0]; ++i) descriptors[i].value = nullptr;
  if (!numbers) return;
  // num is filled on the master only; the broadcast below gives the others the same numbers.
  if (run_state.master) std::copy(num.begin(), num.end(), numbers);
  message(numbers, counts[0], MSG_INT, 0, 'b');
  if (!lists) return;
  // Positions of the names of each free parameter, in input order.
  int* at = lists[0];
  // The absolute value puts negatively tied names with their free parameter. For numbers 1, 1, 2,
  // -2 the positions are 0 1 2 3, and lists[1] and lists[2] point 2 and 4 entries past lists[0].
  for (int k = 1; k <= counts[1]; ++k) {
    for (int i = 0; i < counts[0]; ++i)
      if (std::abs(numbers[i]) == k) *at++ = i;
    lists[k] = at;
  }
}

int qm_fit_read_functions(std::FILE* file, double* coefficients, double* targets,
                          const fit_param_rec* descriptors, const int* numbers, int nf,
                          int name_count) {
  std::string text;
  int found = fitin_group_text(file, "function", text);
  if (found <= 0) return found;
  const bool fill = coefficients && targets;
  std::vector<double> coef(std::size_t(nf > 0 ? nf : 0));
  // The state records the kind of the last word. For "2 a - 0.5 b @" with a and b numbered 1 and
  // 2, the factor is 2 at a, -1 at the sign and -0.5 at b, giving coefficients 2 and -0.5.
  enum { START, AFTER_NAME, AFTER_SIGN, AFTER_NUMBER } state = START;
  double factor = 1.0;
  int count = 0;
  fitin_cursor in{text};
  // Returns -1 so that a caller can print the word and leave in one statement.
  auto refuse = [](const std::string& w) {
    std::fputs("'", stdout);
    std::fputs(w.c_str(), stdout);
    std::fputs("'!\n", stdout);
    return -1;
  };
  while (!in.at_end()) {
    std::string w = in.word();
    if (w == "@") {
      // Four numbers must follow "@". They close the function, after which coefficients, factor
      // and state start afresh for the next one.
      double t[4];
      for (double& x : t)
        if (!in.number(x)) return refuse(w);
      if (fill) {
        std::copy(coef.begin(), coef.end(), coefficients + std::size_t(count) * std::size_t(nf));
        std::copy(t, t + 4, targets + 4 * std::size_t(count));
      }
      ++count;
      std::fill(coef.begin(), coef.end(), 0.0);
      state = START;
      factor = 1.0;
      continue;
    }
    int name = -1;
    // Names are tried before signs and numbers, so a word that equals a parameter name is always
    // read as that name.
    for (int i = 0; i < name_count && name < 0; ++i)
      if (w == descriptors[i].name) name = i;
    if (name >= 0) {
      if (state == AFTER_NAME) return refuse(w);
      // A name tied as the negative of its free parameter contributes with
      // the opposite sign.
      int k = numbers[name];
      // This keeps the index into coef inside 0 to nf-1 even if numbers and nf do not belong
      // together.
      if (k == 0 || std::abs(k) > nf) return refuse(w);
      // Terms add up, so two names tied to the same free parameter contribute together: "a + b"
      // with both numbered 1 gives a coefficient of 2.
      coef[std::size_t(std::abs(k) - 1)] += k > 0 ? factor : -factor;
      state = AFTER_NAME;
      continue;
    }
    if ((w == "+" || w == "-") && (state == START || state == AFTER_NAME)) {
      factor = w == "+" ? 1.0 : -1.0;
      state = AFTER_SIGN;
      continue;
    }
    double v;
    if (state == AFTER_NUMBER || !fitin_word_number(w, v)) return refuse(w);
    factor *= v;
    state = AFTER_NUMBER;
  }
  // Words after the last "@" form a function without its four numbers, which is refused at the end
  // of the group.
  if (state != START) return refuse("$end");
  return count;
}

// Ties the key list above to the group name. qm_fit_read_optimize passes this table together with
// the destinations, and both go by the same key names.
const InpGroupTable inp_table_optimize_fit = inp_group_table(
    "optimize", "optimize-fit", "the parametrisation tasks MM0, MM, IM, BM, DM, QM, NQ, ABT",
    kOptimizeFitKeys);

} // namespace talvero
