/*
 * Reads the NDDO parameter file group by group into one nddo_data_rec, and answers two questions
 * from the raw text of such a file. nddo_read_data_file sets the order: $nddo comes first because
 * its element entries assign the type numbers through which the later groups find their slots.
 * Entries of elements outside the mask are parsed and checked all the same, but not kept. Scanner
 * holds the file position and prints the refusals. The group readers return 0 at $end and 1 after
 * a refusal, and those that search for their group return -1 when it is missing; the $ecp reader
 * aborts instead.
 */
#include "models/nddo/nddo_data_file.hpp"

#include "models/nddo/nddo_fields.hpp"

#include "integrals/one_electron/radial_integrals.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "molecule/elements.hpp"
#include "runtime/data_tables.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace talvero {

const DataFormatTable data_table_nddo = data_format_table(
    "nddo, basis, ecp, nddo1, nddo2, nddo3", "nddo", "theories NDDO1, NDDO and NDDO_N1, task NDDO_INTEGRAL",
    kNddoRecords, kNddoFields);

namespace {

// Resolved while compiling, so no search is made at run time. Where the record or field name is
// known only at run time, the readers ask data_table_nddo.field instead.
consteval const DataFieldSpec& nddo_field(const char* record, const char* name) {
  return data_field(kNddoFields, record, name);
}

constexpr int kMaxContracted = NDDO_MAX_CORE_SHELLS + 2;  // core, o and v functions of one l

// Free-format reading of one group: fscanf patterns, a look at the next key
// word, the end of the group, and the message of a refused line.
class Scanner {
public:
  // Borrows both pointers: the scanner neither closes the file nor copies the group name, so both
  // must outlive it.
  Scanner(std::FILE* f, const char* group) : f_(f), group_(group) {}
  std::FILE* file() const { return f_; }

  // fscanf(fmt, ...) matched all want conversions; the values are checked
  // by the fields they go to (field).
  template <class... A>
  bool get(int want, const char* fmt, A... a) {
    // A partial match counts as a failure, but the conversions made before it have already
    // consumed their text and stored their values.
    return std::fscanf(f_, fmt, a...) == want;
  }
  // The value of a field against its row of the table; false with the
  // refusal printed (group, line, record and field).
  bool field(double v, const std::string& record, const DataFieldSpec& f) {
    if (f.accepts(v)) return true;
    data_check_field(v, {group_, record, "", line()}, f);
    std::fflush(stdout);
    return false;
  }
  // A whole number of a field: v in the int range and taken by the row.
  bool whole(long long v, int& out, const std::string& record, const DataFieldSpec& f) {
    // The value is tested before the cast, which could otherwise turn a number too large for an
    // int into one that looks acceptable.
    if (!field(static_cast<double>(v), record, f)) return false;
    out = static_cast<int>(v);
    return true;
  }
  // The number of a field after the literal prefix ("" for none), read as
  // one word that ends at a blank, a comma or '$', so that a word that is
  // no number of the field's kind is named with the field: 1 when read and
  // taken, 0 when the prefix is not there, -1 when refused (message
  // printed).
  int number(const char* prefix, double& v, const std::string& record, const DataFieldSpec& f) {
    std::string w;
    if (!token(prefix, w)) return 0;
    char* end = nullptr;
    // The conversion has to use up the whole word: for 1.5x it stops at the x and the word is
    // refused, where a plain %lf would take 1.5 and leave the x for the next read. v is written
    // only once the value is accepted.
    const double x = std::strtod(w.c_str(), &end);
    if (w.empty() || *end != '\0') return refuse_word(w, record, f);
    if (!field(x, record, f)) return -1;
    v = x;
    return 1;
  }
  int number(const char* prefix, int& v, const std::string& record, const DataFieldSpec& f) {
    std::string w;
    if (!token(prefix, w)) return 0;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. In this overload 2.0 is refused as well, because the conversion stops
    // at the point.
    errno = 0;
    const long long x = std::strtoll(w.c_str(), &end, 10);
    if (w.empty() || *end != '\0' || errno == ERANGE) return refuse_word(w, record, f);
    return whole(x, v, record, f) ? 1 : -1;
  }
  // The next word of letters and digits, not consumed ("" before '$' or a
  // number).
  std::string peek_word() {
    const long pos = std::ftell(f_);
    char w[40] = "";
    // The pattern takes the leading letters and the loop adds the letters and digits that follow,
    // so E0 comes back whole while 12 gives an empty word.
    if (std::fscanf(f_, " %39[A-Za-z]", w) == 1) {
      int c;
      std::size_t n = std::strlen(w);
      while (n < 39 && (c = std::getc(f_)) != EOF && std::isalnum(c)) w[n++] = static_cast<char>(c);
      w[n] = '\0';
    }
    // Puts back the blanks, the word and the one character read past it; callers can therefore
    // peek as often as they like before they decide what to read.
    std::fseek(f_, pos, SEEK_SET);
    return w;
  }
  // The next word as written, quoted, or "the end of the file": what a
  // refusal names where a key belongs.
  std::string next_text() {
    const long pos = std::ftell(f_);
    char w[33] = "";
    const bool got = std::fscanf(f_, " %32[^ \t\r\n=,:]", w) == 1;
    std::fseek(f_, pos, SEEK_SET);
    return got ? "'" + std::string(w) + "'" : std::string("the end of the file");
  }
  // 1 at "$end" (consumed), 0 before anything else, -1 at the end of the
  // file or another group (message printed).
  int at_end() {
    int c;
    while ((c = std::getc(f_)) != EOF && std::isspace(c)) {}
    // A '$' begins either the end mark, accepted in any letter case, or another group. The second
    // case falls through to the same refusal as the end of the file.
    if (c == '$') {
      char w[16] = "";
      if (std::fscanf(f_, "%15[A-Za-z]", w) == 1) {
        std::string s = w;
        for (char& x : s) x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
        if (s == "end") return 1;
      }
    } else if (c != EOF) {
      // The character belongs to the next entry, whose reader must see it.
      std::ungetc(c, f_);
      return 0;
    }
    fail("no $end");
    return -1;
  }
  // The line of the next text.
  int line() {
    int c;
    // Blanks are skipped first so that the line named is that of the text being refused, not that
    // of the line break before it. The position stays behind the blanks, which the reading
    // patterns skip anyway.
    while ((c = std::getc(f_)) != EOF && std::isspace(c)) {}
    if (c != EOF) std::ungetc(c, f_);
    return line_at(std::ftell(f_));
  }
  // The line of the file position (the scanner stays where it is).
  int line_at(long pos) {
    const long here = std::ftell(f_);
    int n = 1;
    // Counts line breaks from the start of the file. The work grows with the position, so this is
    // called for refusals only.
    std::rewind(f_);
    for (long k = 0; k < pos; ++k) {
      const int ch = std::getc(f_);
      if (ch == EOF) break;
      n += ch == '\n';
    }
    std::fseek(f_, here, SEEK_SET);
    return n;
  }
  // Prints the refusal with the group and the line of the next text;
  // returns 1.
  int fail(const char* fmt, ...) {
    const int line = this->line();
    const std::string file = data_file_shown();
    std::printf("\n NDDO %s, group $%s, line %d: ",
                file == "the input" ? "data in the input" : file.c_str(), group_, line);
    va_list args;
    va_start(args, fmt);
    std::vprintf(fmt, args);
    va_end(args);
    std::printf("\n");
    std::fflush(stdout);
    return 1;
  }
private:
  // The literal prefix, then the word of a number.
  bool token(const char* prefix, std::string& w) {
    if (prefix[0]) {
      // A prefix that is not there leaves the text where it was, so that a
      // refusal can name the word that stands in its place.
      const long pos = std::ftell(f_);
      // fscanf stores %n only when everything before it matched, and does not count it in its
      // result, so used staying at -1 is the sign of a missing prefix. A blank in a prefix matches
      // any run of blanks, also none: " nr =" takes both nr= and nr =.
      int used = -1;
      std::fscanf(f_, (std::string(prefix) + "%n").c_str(), &used);
      if (used < 0) {
        std::fseek(f_, pos, SEEK_SET);
        return false;
      }
    }
    int c;
    while ((c = std::getc(f_)) != EOF && std::isspace(c)) {}
    // The character that ends the word is pushed back. A comma is thus there for the " ," prefix
    // of the next value, and in 3$end the number is 3 while at_end still finds its mark. A word
    // that ends at once stays empty and is refused as nothing.
    while (c != EOF && !std::isspace(c) && c != ',' && c != '$' && w.size() < 64) {
      w += static_cast<char>(c);
      c = std::getc(f_);
    }
    if (c != EOF) std::ungetc(c, f_);
    return true;
  }
  int refuse_word(const std::string& w, const std::string& record, const DataFieldSpec& f) {
    data_refuse_print({group_, record, f.field, line()},
                      "read " + (w.empty() ? std::string("nothing") : "'" + w + "'") + ", expected " +
                          data_field_expected(f));
    std::fflush(stdout);
    return -1;
  }

  std::FILE* f_;
  const char* group_;
};

bool selected(const nddo_data_rec* data, int Z) { return nddo_atom_type_of(data, Z) != nullptr; }
// Null for an element without a type number; the readers take that as parse and check, but do not
// store.
nddo_atom_type_rec* element_of(nddo_data_rec* data, int Z) {
  return selected(data, Z) ? &data->atom_type[data->type_of_Z[Z]] : nullptr;
}
bool valid_Z(int Z) { return Z >= 1 && Z <= NDDO_MAX_Z; }

// Finds the group from the start of the file.
bool find_group(std::FILE* f, const char* name) {
  // Each search begins at the top, so the groups may stand in any order in the file.
  std::rewind(f);
  return inp_find_group(f, name, 1) != 0;
}

// ---- $nddo -------------------------------------------------------------

struct Switches {
  // ecp keeps -1 when the settings line has no ecp=; read_element_entry then counts the core
  // electrons itself. The other switches must all be given.
  int eq, df, vo, bf, nr[2], s, ecp = -1;
};

int read_settings(Scanner& in, Switches& w) {
  // The four arrays run in step, one slot for each number, in the order the file must have. Slot 5
  // is the second value of nr: its prefix is a comma and it has no name of its own, hence the
  // special case in the message.
  const char* prefixes[7] = {" eq =", " df =", " vo =", " bf =", " nr =", " ,", " s ="};
  const char* names[7] = {"eq=", "df=", "vo=", "bf=", "nr=", "", "s="};
  const DataFieldSpec* rows[7] = {&nddo_field("settings", "eq"), &nddo_field("settings", "df"),
                                  &nddo_field("settings", "vo"), &nddo_field("settings", "bf"),
                                  &nddo_field("settings", "nr"), &nddo_field("settings", "nr2"),
                                  &nddo_field("settings", "s")};
  int* out[7] = {&w.eq, &w.df, &w.vo, &w.bf, &w.nr[0], &w.nr[1], &w.s};
  for (int k = 0; k < 7; ++k) {
    const int got = in.number(prefixes[k], *out[k], "settings", *rows[k]);
    if (got < 0) return 1;
    if (got == 0)
      return in.fail("%s stands where %s belongs: the settings line is eq= df= vo= bf= nr=a,b s= in this order"
                     " (then ecp= when given)", in.next_text().c_str(), k == 5 ? "the second value of nr=a,b" :
                     names[k]);
  }
  std::printf(" eq=%d df=%d vo=%d bf=%d nr=%d,%d s=%d\n", w.eq, w.df, w.vo, w.bf, w.nr[0], w.nr[1],
              w.s);
  // Looked at before it is read, because ecp= may be absent and the first element entry may follow
  // at once.
  if (in.peek_word() == "ecp") {
    const int got = in.number(" ecp =", w.ecp, "settings", nddo_field("settings", "ecp"));
    if (got < 0) return 1;
    if (got == 0) return in.fail("ecp= needs a number");
  }
  return 0;
}

// Core shells from the leading run of positive nc entries.
int set_core_shells(Scanner& in, nddo_atom_type_rec& e) {
  e.lcore = -1;
  e.ncore = 0;
  // The run ends at the first nc below 1. For nc=2,1 the shells give ncore = 2 + 3 = 5 and lcore =
  // 1; without core shells ncore stays 0 and lcore stays -1.
  for (int l = 0; l < 4 && e.nc[l] >= 1; ++l) {
    if (l > 0 && e.nc[l] >= e.nc[l - 1])
      return in.fail("atom=%d: nc=%d for l=%d is not smaller than %d for l=%d", e.Z, e.nc[l], l,
                     e.nc[l - 1], l - 1);
    e.ncore += (2 * l + 1) * e.nc[l];
    e.lcore = l;
  }
  return 0;
}

int read_element_entry(Scanner& in, nddo_atom_type_rec& e, const Switches& w) {
  // Every number starts at zero, so an entry without nc= has no core shells.
  e = nddo_atom_type_rec{};
  const char* const keys = "atom= L= ne= nc= E0= r0=, nc= and r0= when given";
  if (in.peek_word() != "atom")
    return in.fail("%s stands where the next entry's atom= or a key of the entry before belongs: an element entry"
                   " is %s", in.next_text().c_str(), keys);
  int got = in.number(" atom =", e.Z, "atom", nddo_field("atom", "atom"));
  if (got < 0) return 1;
  if (got == 0) return in.fail("an element entry starts with atom=");
  const std::string record = "atom=" + std::to_string(e.Z);
  // -1 stands for no v functions. The second value after L= is optional: when the comma is
  // missing, number returns 0, Lv keeps this value and nv becomes 0.
  e.Lv = -1;
  auto missing = [&](const char* key) {
    return in.fail("atom=%d: %s stands where %s belongs (an element entry is %s)", e.Z, in.next_text().c_str(), key,
                   keys);
  };
  if (in.peek_word() != "L") return missing("L=");
  // number prints its own message when it returns -1 but is silent for 0, so the two results need
  // different ways out. The readers below follow the same pattern.
  if ((got = in.number(" L =", e.L, record, nddo_field("atom", "L"))) <= 0)
    return got < 0 ? 1 : missing("L=");
  if (in.number(" ,", e.Lv, record, nddo_field("atom", "Lv")) < 0) return 1;
  // One ne value is needed for each l up to L: L=1 needs two, as in ne=2,4. Up to four are
  // accepted, but only those up to L enter nval.
  const int need = std::max(e.L, 0) + 1;
  int count = 0;
  if (in.peek_word() == "ne") {
    // The first value follows the key and the later ones a comma, so the prefix changes after the
    // first pass; a missing comma ends the list.
    for (const char* prefix = " ne ="; count < 4; prefix = " ,") {
      if ((got = in.number(prefix, e.ne[count], record, nddo_field("atom", "ne"))) < 0) return 1;
      if (got == 0) break;
      ++count;
    }
  }
  if (count == 0) return missing("ne=");
  if (count < need) return in.fail("atom=%d: ne= needs %d values", e.Z, need);
  if (in.peek_word() == "nc") {
    for (int n = 0; n < 4; ++n) {
      if ((got = in.number(n == 0 ? " nc =" : " ,", e.nc[n], record, nddo_field("atom", "nc"))) < 0) return 1;
      if (got == 0) break;
    }
  }
  if (set_core_shells(in, e)) return 1;
  if (in.peek_word() != "E0") return missing("E0=");
  if ((got = in.number(" E0 =", e.E0, record, nddo_field("atom", "E0"))) <= 0)
    return got < 0 ? 1 : missing("E0=");
  e.r0 = 1.0;
  if (in.peek_word() == "r0" && (got = in.number(" r0 =", e.r0, record, nddo_field("atom", "r0"))) <= 0)
    return got < 0 ? 1 : in.fail("atom=%d: r0= needs a number", e.Z);
  // The shells 0 to L hold (L + 1)^2 functions in all: L=1 and Lv=2 give no = 4 and nv = 9.
  e.no = (e.L + 1) * (e.L + 1);
  e.nv = (e.Lv + 1) * (e.Lv + 1);
  for (int l = 0; l <= std::min(e.L, 3); ++l) e.nval += e.ne[l];
  e.ecp = w.ecp;
  // Two electrons for each core function, counted only while the ecp switch is negative.
  e.ncore_el = w.ecp < 0 ? 2 * e.ncore : 0;
  // The switches of the settings line are copied into each element block, so whoever holds a block
  // can read them there.
  e.eq = w.eq;
  e.df = w.df;
  e.vo = w.vo;
  e.bf = w.bf;
  e.nr[0] = w.nr[0];
  e.nr[1] = w.nr[1];
  e.s = w.s;
  return 0;
}

// Element entries until $end; selected elements take the next type.
int read_element_entries(Scanner& in, nddo_data_rec* data, const int* mask, const Switches& w) {
  for (;;) {
    const int end = in.at_end();
    // at_end gives 1 or -1 here, which becomes 0 at $end and 1 when the mark is missing.
    if (end) return end < 0;
    nddo_atom_type_rec e;
    if (read_element_entry(in, e, w)) return 1;
    // The mask is asked after the entry has been read, because Z is known only then and the text
    // has to be consumed in either case.
    const bool take = mask[e.Z] != 0;
    if (take) {
      if (data->type_of_Z[e.Z] >= 0) return in.fail("atom=%d is listed twice", e.Z);
      if (data->ntypes == NDDO_MAX_TYPES)
        return in.fail("atom=%d: the data hold at most %d elements", e.Z, NDDO_MAX_TYPES);
      // Type numbers follow the order of the file, not that of Z, and skip what the mask leaves
      // out: entries for H, C and O with only H and O selected give H type 0 and O type 1.
      data->type_of_Z[e.Z] = data->ntypes;
      data->atom_type[data->ntypes++] = e;
    }
    std::printf("%s%s", take ? " *" : " ", mol_element_symbol(e.Z));
  }
}

// ---- $basis ------------------------------------------------------------

// One l of a basis entry: np primitives, k functions; stored when e is set.
int read_basis_shell(Scanner& in, nddo_atom_type_rec* e, int Z, int l) {
  int np = 0, k = 0;
  const std::string record = std::to_string(Z) + " l=" + std::to_string(l);
  const int got = in.number("", np, record, nddo_field("basis", "np"));
  if (got < 0) return 1;
  const int got_k = got ? in.number("", k, record, nddo_field("basis", "k")) : 0;
  if (got_k < 0) return 1;
  if (got == 0 || got_k == 0) return in.fail("Z=%d l=%d: no primitive and function counts", Z, l);
  if (e) {
    // The functions of a shell are its core functions, one o function if l <= L and one v function
    // if l <= Lv. With nc[0]=1, L=1 and Lv=2, l=0 needs three and l=2 needs one. For an element
    // that is not stored, k is taken as given, just to consume the right number of values.
    const int want = e->nc[l] + (l <= e->L) + (l <= e->Lv);
    if (k != want) return in.fail("Z=%d l=%d: %d functions where the element entry gives %d", Z, l, k, want);
    e->np[l] = np;
  }
  const int nc = e ? e->nc[l] : 0;
  // Function f of the shell: core functions, then o, then v.
  auto coefficient = [&](int f, int j) -> double* {
    if (!e) return nullptr;
    if (f < nc) return &e->cc[l][f][j];
    // The slot after the core functions is the o function only up to L; above L it is already the
    // v function.
    return f == nc && l <= e->L ? &e->co[l][j] : &e->cv[l][j];
  };
  for (int f = 0; f < k; ++f) {
    double v = 0;
    const int got_v = in.number("", v, record, nddo_field("basis", "energy"));
    if (got_v <= 0) return got_v < 0 ? 1 : in.fail("Z=%d l=%d: missing energy value", Z, l);
    if (!e) continue;
    if (f < nc) e->ec[l][f] = v;
    else if (f == nc && l <= e->L) e->eo[l] = v;
    else e->ev[l] = v;
  }
  // The file has one row for each primitive: the exponent, then one coefficient for each of the k
  // functions.
  for (int j = 0; j < np; ++j) {
    double alpha = 0;
    const int got_a = in.number("", alpha, record, nddo_field("basis", "exponent"));
    if (got_a <= 0) return got_a < 0 ? 1 : in.fail("Z=%d l=%d: missing exponent", Z, l);
    // The integral is the squared norm of a single primitive. The file's coefficients refer to
    // normalised primitives; this factor turns them into coefficients of the bare ones, which are
    // the ones stored.
    const double norm = e ? 1.0 / std::sqrt(int1e_radial_gauss_integral(2 * l + 2, 2 * alpha)) : 0.0;
    if (e) e->alpha[l][j] = alpha;
    for (int f = 0; f < k; ++f) {
      double c = 0;
      const int got_c = in.number("", c, record, nddo_field("basis", "coefficient"));
      if (got_c <= 0) return got_c < 0 ? 1 : in.fail("Z=%d l=%d: missing coefficient", Z, l);
      if (double* to = coefficient(f, j)) *to = c * norm;
    }
  }
  if (!e) return 0;
  // Each function carries its electrons as one orbital of the model: one of
  // norm N would hold N of their charge (a neutral molecule charged, far
  // molecules attracting as 1/r). Every function is made of norm 1; one of
  // norm 0 (no coefficient) holds no electron and is refused.
  for (int f = 0; f < k; ++f) {
    double n2 = 0;
    // Squared norm of the contracted function, summed over all pairs of primitives. The product of
    // two Gaussians has the sum of their exponents, hence alpha_i + alpha_j.
    for (int i = 0; i < np; ++i)
      for (int j = 0; j < np; ++j)
        n2 += *coefficient(f, i) * *coefficient(f, j) *
              int1e_radial_gauss_integral(2 * l + 2, e->alpha[l][i] + e->alpha[l][j]);
    // The negated test refuses NaN as well as zero, and keeps both away from the square root
    // below.
    if (!(n2 > 0)) {
      char what[240];
      std::snprintf(what, sizeof what,
                    "function %d of l=%d (the %s) has norm %g: its coefficients hold no function to carry"
                    " electrons", f + 1, l, f < nc ? "core function" : f == nc && l <= e->L ? "o function" :
                    "v function", n2);
      data_refuse_print({"basis", record, "coefficient", in.line()}, what);
      std::fflush(stdout);
      return 1;
    }
    // A function with n2 = 4 has its coefficients halved, which brings its norm to 1.
    const double scale = 1.0 / std::sqrt(n2);
    for (int j = 0; j < np; ++j) *coefficient(f, j) *= scale;
  }
  return 0;
}

// ---- $nddo2 and $nddo3 ---------------------------------------------------

// One fitted term of a pair, its record in the table "eij", "sf" or "g";
// the refusals name the key and the pair.
int read_fit_line(Scanner& in, nddo_fit_term_rec& t, const char* key, bool mq, const char* symbols) {
  // The first letter of the key chooses the table: e for eij, g for g, and sf for the rest.
  const char* table = key[0] == 'e' ? "eij" : key[0] == 'g' ? "g" : "sf";
  const std::string record = std::string(key) + " (" + table + " term of " + symbols + ")";
  const DataFormatTable& fields = data_table_nddo;
  // Kept for the exponent check at the end: by then the scanner stands behind the coefficients,
  // and the line of the next text would be the wrong one to name.
  const long start = std::ftell(in.file());
  int n = 0;
  double a = 0;
  int got = in.number(" : n =", n, record, *fields.field(table, "n"));
  if (got > 0) got = in.number(" a =", a, record, *fields.field(table, "a"));
  if (got <= 0) return got < 0 ? 1 : in.fail("%s: needs : n= a=", key);
  t.n = n;
  t.a = a;
  if (mq) {
    got = in.number(" m =", t.m, record, nddo_field("g", "m"));
    if (got > 0) got = in.number(" q =", t.q, record, nddo_field("g", "q"));
    if (got <= 0) return got < 0 ? 1 : in.fail("%s: needs m= q=", key);
  }
  // With n = 0 no c= is read at all, which allows a term made of its long-range part alone.
  for (int k = 0; k < n; ++k) {
    got = in.number(k == 0 ? " c =" : " ,", t.c[k], record, *fields.field(table, "c"));
    if (got <= 0) return got < 0 ? 1 : in.fail("%s: needs %d coefficients c=", key, n);
  }
  // A term of exponent 0 would keep its coefficients (or its long-range
  // weight) at any distance; the core term eij is checked for the pairs of
  // the molecule.
  const bool acts = n > 0 || (mq && t.m > 0 && t.q != 0);
  if (table[0] != 'e' && acts && !(a > 0)) {
    char what[200];
    std::snprintf(what, sizeof what, "read %g, expected a finite number above 0 with %s: the term exp(-a r) P(r)"
                  " would not fall off with the distance", a, n > 0 ? "coefficients" : "a long-range term");
    data_refuse_print({"nddo2", record, "a", in.line_at(start)}, what);
    return 1;
  }
  return 0;
}

int read_pair_entry(Scanner& in, nddo_pair_rec& p, const char* symbols) {
  std::string previous = in.peek_word() == "eij" ? "eij" : "";  // the key of the term before
  // The comma expression first consumes the key and drops that result; the condition is what
  // read_fit_line returns. eij is optional, can come only first, and is not counted in nterm.
  if (in.peek_word() == "eij" && (std::fscanf(in.file(), " eij"), read_fit_line(in, p.eij, "eij", false, symbols)))
    return 1;
  for (;;) {
    const std::string key = in.peek_word();
    // An empty word means '$', a number or the end of the file, and atom opens the next entry.
    // Either way this entry is over, and the caller judges what follows.
    if (key.empty() || key == "atom") return 0;
    const int k = nddo_pair_key_find(key.c_str());
    if (k < 0 && key == "c" && !previous.empty())
      return in.fail("%s: unknown key c: the term %s before it (record %s) holds more coefficients than its field 'n'"
                     " gives", symbols, previous.c_str(), previous[0] == 'e' ? "eij" : previous[0] == 'g' ? "g" : "sf");
    if (k < 0) return in.fail("%s: unknown key %s", symbols, key.c_str());
    previous = key;
    // Tested before the slot is addressed, so one term too many is refused instead of being
    // written past the array of its key.
    if (p.nterm[k] >= nddo_pair_keys[k].capacity)
      return in.fail("%s: more than %d records of %s", symbols, nddo_pair_keys[k].capacity, key.c_str());
    std::fscanf(in.file(), " %*[A-Za-z]");
    nddo_fit_term_rec& t = nddo_pair_terms(p, k)[p.nterm[k]];
    const bool g = key[0] == 'g';
    // The start of the group resets only the counts, so a slot may hold m and q from an earlier
    // reading, and a g key without a tail reads neither.
    if (g) t.m = 0, t.q = 0.0;
    if (read_fit_line(in, t, key.c_str(), g && nddo_pair_keys[k].tail, symbols)) return 1;
    // Raised only after the whole term was read, so a refused term is never counted.
    ++p.nterm[k];
  }
}

// The three-centre key: f, two of o/v, then a run of i/j/k starting "ij".
int triple_key(const std::string& key) {
  if (key.size() < 5 || key[0] != 'f') return -1;
  for (int c = 1; c <= 2; ++c)
    if (key[c] != 'o' && key[c] != 'v') return -1;
  if (key.compare(3, 2, "ij") != 0) return -1;
  for (std::size_t c = 5; c < key.size(); ++c)
    if (key[c] != 'i' && key[c] != 'j' && key[c] != 'k') return -1;
  // fvoij gives 1 and fovijk gives 2, matching the order of the arrays in read_triple_entry. The
  // letters after ij do not affect the result, so fooij and fooijk fill the same list.
  return (key[1] == 'v' ? 1 : 0) + (key[2] == 'v' ? 2 : 0);  // oo, vo, ov, vv
}

int read_triple_entry(Scanner& in, nddo_triple_rec& t, const char* symbols) {
  nddo_triple_term_rec* arrays[4] = {t.fooij, t.fvoij, t.fovij, t.fvvij};
  // Counted here and copied to the record only at the end, so the entry does not depend on what
  // the record held before, and a refused entry leaves its counts alone.
  int count[4] = {0, 0, 0, 0};
  for (;;) {
    const std::string key = in.peek_word();
    if (key.empty() || key == "atom") break;
    const int k = triple_key(key);
    if (k < 0 && key == "c" && count[0] + count[1] + count[2] + count[3] > 0)
      return in.fail("%s: unknown three-centre key c: the term before it (record fijk) holds more coefficients"
                     " than the product of its field 'n' gives", symbols);
    if (k < 0) return in.fail("%s: unknown three-centre key %s", symbols, key.c_str());
    if (count[k] >= NDDO_MAX_TRIPLE_TERMS)
      return in.fail("%s: more than %d records of %s", symbols, NDDO_MAX_TRIPLE_TERMS, key.c_str());
    std::fscanf(in.file(), " %*[A-Za-z]");
    nddo_triple_term_rec& r = arrays[k][count[k]];
    const std::string record = key + " (fijk term of " + symbols + ")";
    const long start = std::ftell(in.file());
    const char* prefixes[5] = {" : n =", " ,", " ,", " a =", " ,"};
    // The number of coefficients is the product of the three n: n=2,2,3 is followed by 12 values.
    // If one n is 0 there are none, and the exponents may then be 0 too.
    long product = 1;
    for (int d = 0; d < 5; ++d) {
      const int got = d < 3 ? in.number(prefixes[d], r.n[d], record, nddo_field("fijk", "n"))
                            : in.number(prefixes[d], r.a[d - 3], record, nddo_field("fijk", "a"));
      if (got <= 0) return got < 0 ? 1 : in.fail("%s: %s needs : n=a,b,c a=x,y", symbols, key.c_str());
      if (d < 3) product *= r.n[d];
    }
    // Must come before the loop below, which fills c without a test of its own.
    if (product > NDDO_MAX_TRIPLE_COEFFICIENTS)
      return in.fail("%s: %ld coefficients (at most %d)", symbols, product, NDDO_MAX_TRIPLE_COEFFICIENTS);
    for (long c = 0; c < product; ++c) {
      const int got = in.number(c == 0 ? " c =" : " ,", r.c[c], record, nddo_field("fijk", "c"));
      if (got <= 0) return got < 0 ? 1 : in.fail("%s: %s needs %ld coefficients c=", symbols, key.c_str(), product);
    }
    if (product > 0 && !(r.a[0] > 0 && r.a[1] > 0)) {
      data_refuse_print({"nddo3", record, "a", in.line_at(start)},
                        "expected both exponents above 0 with coefficients: the term would not fall off with the"
                        " distances");
      return 1;
    }
    ++count[k];
  }
  t.nfoo = count[0];
  t.nfvo = count[1];
  t.nfov = count[2];
  t.nfvv = count[3];
  return 0;
}

// Releases a memory-stack block of the scratch records on scope exit.
struct StackBlock {
  void* p;
  explicit StackBlock(std::int64_t bytes) : p(mem(nullptr, bytes, 1)) {}
  ~StackBlock() { mem(p, 0, -1); }
  // A copy would release the same block a second time.
  StackBlock(const StackBlock&) = delete;
  StackBlock& operator=(const StackBlock&) = delete;
};

} // namespace

int nddo_read_basis_group(std::FILE* file, nddo_data_rec* data) {
  if (!find_group(file, "basis")) return -1;
  Scanner in(file, "basis");
  for (;;) {
    const int end = in.at_end();
    if (end) {
      std::printf("\n");
      return end < 0;
    }
    int Z, lmax;
    if (!in.get(2, "%d%d", &Z, &lmax)) return in.fail("an entry starts with Z and lmax");
    if (!valid_Z(Z)) return in.fail("Z=%d: atomic numbers run from 1 to %d", Z, NDDO_MAX_Z);
    nddo_atom_type_rec* e = element_of(data, Z);
    // The highest l of the basis entry must equal the highest among the o, v and core shells: L=1,
    // Lv=2 and lcore=0 require lmax=2. This needs lcore as set from nc, so $basis has to be read
    // before $ecp.
    if (e && lmax != std::max({e->L, e->Lv, e->lcore}))
      return in.fail("Z=%d: lmax=%d where the element entry gives %d", Z, lmax,
                     std::max({e->L, e->Lv, e->lcore}));
    if (lmax > NDDO_MAX_L) return in.fail("Z=%d: lmax=%d above %d", Z, lmax, NDDO_MAX_L);
    for (int l = 0; l <= lmax; ++l)
      if (read_basis_shell(in, e, Z, l)) return 1;
    std::printf(" %s", mol_element_symbol(Z));
  }
}

int nddo_read_ecp_group(std::FILE* file, nddo_data_rec* data) {
  Scanner in(file, "ecp");
  // Prints and aborts, so the code after a call to refuse relies on not being reached with bad
  // values.
  auto refuse = [&](const char* what, int Z) {
    in.fail("Z=%d: %s", Z, what);
    run_abort();
  };
  if (!find_group(file, "ecp")) {
    std::printf("\n NDDO data file: the ecp switch is positive but there is no group $ecp\n");
    run_abort();
  }
  for (;;) {
    const int end = in.at_end();
    if (end < 0) run_abort();
    if (end) break;
    int Z = 0, replaced = 0, nl = 0, local = 0;
    if (!in.get(1, "%d", &Z)) refuse("an entry gives Z, the replaced electrons, the channel count and 0", Z);
    if (!valid_Z(Z)) refuse("atomic numbers run from 1 to 54", Z);
    const std::string record = std::to_string(Z);
    // A braced list is evaluated from left to right, which keeps the three reads in the order of
    // the file; the list of c, n and a below depends on the same rule.
    const int counts[3] = {in.number("", replaced, record, nddo_field("ecp", "replaced")),
                           in.number("", nl, record, nddo_field("ecp", "nl")),
                           in.number("", local, record, nddo_field("ecp", "local"))};
    for (int got : counts) {
      if (got < 0) run_abort();
      if (got == 0) refuse("an entry gives Z, the replaced electrons, the channel count and 0", Z);
    }
    nddo_atom_type_rec* e = element_of(data, Z);
    // What the potential does not replace must be the valence electrons of $nddo: for Z=17 with 10
    // replaced, the ne values up to L must add up to 7.
    if (e && Z - replaced != e->nval)
      refuse("the replaced electrons disagree with the valence electrons of the element entry", Z);
    // From here on lcore holds the highest channel of the potential instead of the highest core
    // shell.
    if (e) e->lcore = nl - 1;
    for (int l = 0; l < nl; ++l) {
      int nt = 0;
      const int got = in.number("", nt, record, nddo_field("ecp", "terms"));
      if (got < 0) run_abort();
      if (got == 0) refuse("a channel's term count is missing", Z);
      if (e) e->necp[l] = nt;
      for (int t = 0; t < nt; ++t) {
        double c = 0, a = 0;
        int n = 0;
        const int terms[3] = {in.number("", c, record, nddo_field("ecp", "c")),
                              in.number("", n, record, nddo_field("ecp", "n")),
                              in.number("", a, record, nddo_field("ecp", "a"))};
        for (int got_t : terms) {
          if (got_t < 0) run_abort();
          if (got_t == 0) refuse("a term needs coefficient, power and exponent", Z);
        }
        if (!e) continue;
        e->ecp_c[l][t] = c;
        e->ecp_n[l][t] = n;
        e->ecp_a[l][t] = a;
      }
    }
    std::printf(" %s", mol_element_symbol(Z));
  }
  std::printf("\n");
  return 0;
}

int nddo_read_onecentre_group(std::FILE* file, nddo_data_rec* data) {
  Scanner in(file, "nddo1");
  struct Key {
    const char* pattern;
    int most;
  };
  // The order of the table is the order in which an entry must give its keys, and the number is
  // the most values the loop below stores for a key.
  const Key keys[9] = {{" foo =%lf", 4},    {" fvo =%lf", 4},    {" fvv =%lf", 4},
                       {" goooo =%lf", 17}, {" gvooo =%lf", 32}, {" gvvoo =%lf", 24},
                       {" gvovo =%lf", 30}, {" gvvvo =%lf", 32}, {" gvvvv =%lf", 17}};
  for (;;) {
    const int end = in.at_end();
    if (end) {
      std::printf("\n");
      return end < 0;
    }
    int Z;
    if (in.peek_word() != "atom" || !in.get(1, " atom =%d", &Z))
      return in.fail("%s stands where atom= or a key of the entry before belongs: an entry is atom=Z, then the keys"
                     " foo fvo fvv goooo gvooo gvvoo gvovo gvvvo gvvvv (each when given, in this order)",
                     in.next_text().c_str());
    if (!valid_Z(Z)) return in.fail("atom=%d: atomic numbers run from 1 to %d", Z, NDDO_MAX_Z);
    nddo_onecentre_rec scratch{};
    // Values of an element that is not in use go to the scratch record, which is new for each
    // entry, so they are checked and then dropped.
    nddo_onecentre_rec& o = selected(data, Z) ? data->onecentre[data->type_of_Z[Z]] : scratch;
    int* counts[9] = {&o.nfoo, &o.nfvo, &o.nfvv, &o.ngoooo, &o.ngvooo, &o.ngvvoo, &o.ngvovo, &o.ngvvvo, &o.ngvvvv};
    double* values[9] = {o.foo, o.fvo, o.fvv, o.goooo, o.gvooo, o.gvvoo, o.gvovo, o.gvvvo, o.gvvvv};
    for (int k = 0; k < 9; ++k) {
      // Cuts the bare key out of the pattern, dropping the leading blank and the five characters
      // of " =%lf": " foo =%lf" has 9 characters, and 9 - 6 leaves the 3 of foo.
      const std::string name = std::string(keys[k].pattern + 1, std::strlen(keys[k].pattern) - 6);
      // A key that is absent keeps its count, so the counts must have been zeroed before. A key
      // out of order is passed over here and then refused at the top of the outer loop, where
      // atom= is expected.
      if (in.peek_word() != name) continue;
      const DataFieldSpec& row = *data_table_nddo.field("nddo1", name.c_str());
      const std::string record = "atom=" + std::to_string(Z);
      const std::string first = " " + name + " =";
      int got = 0, n = 0;
      for (; n < keys[k].most; ++n) {
        if ((got = in.number(n == 0 ? first.c_str() : " ,", values[k][n], record, row)) < 0) return 1;
        if (got == 0) break;
      }
      *counts[k] = n;
      if (*counts[k] == 0) return in.fail("atom=%d: %s= needs a value", Z, name.c_str());
      double extra;
      // If the list ended for want of a comma, this finds none either and returns 0. Another
      // result means that a further value follows a full list.
      if (in.number(" ,", extra, record, row) != 0)
        return in.fail("atom=%d: more than %d values of %s", Z, keys[k].most, name.c_str());
    }
    std::printf(" %s", mol_element_symbol(Z));
  }
}

int nddo_read_onecentre_only(std::FILE* file, nddo_data_rec* data) {
  // Cleared before the search, so that a file without $nddo1 leaves every element with no values,
  // not with those of an earlier reading.
  for (int t = 0; t < data->ntypes; ++t) {
    nddo_onecentre_rec& o = data->onecentre[t];
    o.nfoo = o.nfvo = o.nfvv = o.ngoooo = o.ngvooo = o.ngvvoo = o.ngvovo = o.ngvvvo = o.ngvvvv = 0;
  }
  if (!find_group(file, "nddo1")) return -1;
  return nddo_read_onecentre_group(file, data);
}

int nddo_read_twocentre_group(std::FILE* file, nddo_data_rec* data) {
  // n types form n (n + 1) / 2 pairs, 6 for three types. They are cleared before the search for
  // the same reason as the one-centre counts.
  for (int p = 0; p < data->ntypes * (data->ntypes + 1) / 2; ++p) {
    std::fill(data->pair[p].nterm, data->pair[p].nterm + NDDO_PAIR_KEYS, 0);
    data->pair[p].eij.a = 0.0;
  }
  if (!find_group(file, "nddo2")) return -1;
  Scanner in(file, "nddo2");
  const StackBlock scratch_block(sizeof(nddo_pair_rec));
  auto* scratch = static_cast<nddo_pair_rec*>(scratch_block.p);
  for (;;) {
    const int end = in.at_end();
    if (end) {
      std::printf("\n");
      return end < 0;
    }
    int Zi, Zj;
    if (in.peek_word() != "atom" || !in.get(2, " atom =%d ,%d", &Zi, &Zj))
      return in.fail("%s stands where an entry atom=Zi,Zj starts", in.next_text().c_str());
    if (!valid_Z(Zi) || !valid_Z(Zj))
      return in.fail("atom=%d,%d: atomic numbers run from 1 to %d", Zi, Zj, NDDO_MAX_Z);
    if (Zi > Zj) return in.fail("atom=%d,%d: atom i is the one of smaller atomic number", Zi, Zj);
    const std::string symbols = std::string(mol_element_symbol(Zi)) + mol_element_symbol(Zj);
    nddo_pair_rec* p = scratch;
    if (selected(data, Zi) && selected(data, Zj)) {
      p = &data->pair[nddo_pair_index(data->type_of_Z[Zi], data->type_of_Z[Zj])];
      // The charge product of the core term is not read from the file but formed from the valence
      // electrons, for H and O 1 * 6 = 6. read_pair_entry reads eij without m and q, so the value
      // stays.
      p->eij.q = static_cast<double>(element_of(data, Zi)->nval) * element_of(data, Zj)->nval;
    } else {
      // read_pair_entry appends behind nterm, so counts left from the entry before would soon fill
      // the scratch record and refuse a good file.
      std::memset(static_cast<void*>(scratch), 0, sizeof(nddo_pair_rec));
    }
    if (read_pair_entry(in, *p, symbols.c_str())) return 1;
    std::printf(" %s", symbols.c_str());
  }
}

int nddo_read_threecentre_terms(std::FILE* file, nddo_data_rec* data) {
  // Does not search for the group: the file must already stand behind the name $nddo3, as
  // nddo_read_threecentre_group leaves it.
  Scanner in(file, "nddo3");
  const StackBlock scratch_block(sizeof(nddo_triple_rec));
  auto* scratch = static_cast<nddo_triple_rec*>(scratch_block.p);
  for (;;) {
    const int end = in.at_end();
    if (end) {
      std::printf("\n");
      return end < 0;
    }
    int Z[3];
    if (in.peek_word() != "atom" || !in.get(3, " atom =%d ,%d ,%d", &Z[0], &Z[1], &Z[2]))
      return in.fail("%s stands where an entry atom=Zi,Zj,Zk starts", in.next_text().c_str());
    for (int z : Z)
      if (!valid_Z(z)) return in.fail("atomic number %d outside 1..%d", z, NDDO_MAX_Z);
    const std::string symbols = std::string(mol_element_symbol(Z[0])) + mol_element_symbol(Z[1]) +
                                mol_element_symbol(Z[2]);
    // The scratch record needs no clearing between entries, because read_triple_entry counts from
    // zero by itself.
    nddo_triple_rec* t = scratch;
    // The number of types is part of the index, so all element entries must have been read before
    // this group.
    if (selected(data, Z[0]) && selected(data, Z[1]) && selected(data, Z[2]))
      t = &data->triple[nddo_triple_index(data->type_of_Z[Z[0]], data->type_of_Z[Z[1]],
                                          data->type_of_Z[Z[2]], data->ntypes)];
    if (read_triple_entry(in, *t, symbols.c_str())) return 1;
    std::printf(" %s", symbols.c_str());
  }
}

int nddo_read_threecentre_group(std::FILE* file, nddo_data_rec* data) {
  const int n = data->ntypes;
  // Each pair of types is combined with each third type: two types give 3 pairs and 6 records.
  for (int p = 0; p < n * (n + 1) / 2; ++p)
    for (int c = 0; c < n; ++c) {
      nddo_triple_rec& t = data->triple[c + n * p];
      t.nfoo = t.nfvo = t.nfov = t.nfvv = 0;
    }
  if (!find_group(file, "nddo3")) return -1;
  return nddo_read_threecentre_terms(file, data);
}

bool nddo_switches_take_fitted_pairs(int eq, int bf, int s, int vo, int nr0) {
  // With bf=0 there are two ways to pass. eq=0 with s=0 or 1 is enough by itself; otherwise s must
  // be nonzero, nr0 must be 2 and vo one of 0, 1 and 4. So eq=1 s=1 nr0=2 vo=4 passes, and the
  // same with vo=2 does not.
  if (bf != 0) return false;
  if (eq == 0 && (s == 0 || s == 1)) return true;
  return s != 0 && nr0 == 2 && (vo == 0 || vo == 1 || vo == 4);
}

namespace {
// The text of a group of the data file up to its $end (empty when the file
// has no such group).
std::string nddo_group_text(std::FILE* f, const char* name) {
  std::string text;
  if (!find_group(f, name)) return text;
  for (int c; (c = std::getc(f)) != EOF;) {
    text += static_cast<char>(c);
    if (text.size() >= 4 && (text.compare(text.size() - 4, 4, "$end") == 0 ||
                             text.compare(text.size() - 4, 4, "$END") == 0))
      break;
  }
  return text;
}
} // namespace

// Returns the two atomic numbers, smaller first, and a reason: 1 for a pair without an entry, 2
// for one whose entry has no core exponent above 0. Three zeros mean that there is nothing to
// report, which includes a file that cannot be opened and switches that do not use fitted pairs.
std::array<int, 3> nddo_first_unlisted_pair(const char* file_name, const int* z, int n) {
  std::FILE* f = stdin;
  if (file_name[0] != '\0' && !(f = std::fopen(file_name, "r"))) return {0, 0, 0};
  // Each entry starts with "atom=Z" in $nddo, with "atom=Zi,Zj" in $nddo2.
  // listed: 1 for an entry, 2 for one whose core term eij has an exponent
  // above 0.
  std::vector<char> element(NDDO_MAX_Z + 1, 0), listed((NDDO_MAX_Z + 1) * (NDDO_MAX_Z + 1), 0);
  const std::string elements = nddo_group_text(f, "nddo"), pairs = nddo_group_text(f, "nddo2");
  // The fitted two-centre terms of the file stand for the integrals only
  // under the switches of the fitted variants; else the pairs are computed.
  int eq = -1, df = -1, vo = -1, bf = -1, nr0 = -1, nr1 = -1, s = -1;
  // All seven numbers must be read before the switches are judged. A file without $nddo gives an
  // empty text, fails this count and leaves by the same way.
  if (std::sscanf(elements.c_str(), " eq =%d df =%d vo =%d bf =%d nr =%d ,%d s =%d", &eq, &df, &vo, &bf, &nr0,
                  &nr1, &s) != 7 ||
      !nddo_switches_take_fitted_pairs(eq, bf, s, vo, nr0)) {
    if (f != stdin) std::fclose(f);
    return {0, 0, 0};
  }
  for (std::size_t at = elements.find("atom"); at != std::string::npos; at = elements.find("atom", at + 4)) {
    int zi = 0;
    if (std::sscanf(elements.c_str() + at, "atom =%d", &zi) == 1 && valid_Z(zi)) element[zi] = 1;
  }
  for (std::size_t at = pairs.find("atom"); at != std::string::npos; at = pairs.find("atom", at + 4)) {
    int zi = 0, zj = 0;
    if (std::sscanf(pairs.c_str() + at, "atom =%d ,%d", &zi, &zj) != 2 || !valid_Z(zi) || !valid_Z(zj)) continue;
    // Both searches give npos when they find nothing. The last entry thus has no upper limit,
    // while a missing eij is never below next and counts as not decaying.
    const std::size_t next = pairs.find("atom", at + 4), core = pairs.find("eij", at);
    double a = 0.0;
    const bool decays = core < next && std::sscanf(pairs.c_str() + core, "eij : n =%*d a =%lf", &a) == 1 && a > 0.0;
    // The smaller atomic number comes first, so 1,8 and 8,1 share one slot. The maximum keeps a 2
    // from an earlier entry when a later one would give 1.
    char& entry = listed[static_cast<std::size_t>(std::min(zi, zj) * (NDDO_MAX_Z + 1) + std::max(zi, zj))];
    entry = static_cast<char>(std::max<int>(entry, decays ? 2 : 1));
  }
  if (f != stdin) std::fclose(f);
  // Elements the file does not hold are named by the atom checks.
  for (int a = 0; a < n; ++a)
    for (int b = a + 1; b < n; ++b) {
      // Pairs are formed from distinct atoms, so two atoms of one element need the pair of that
      // element with itself and a single atom does not.
      const int zi = std::min(z[a], z[b]), zj = std::max(z[a], z[b]);
      if (!valid_Z(zi) || !valid_Z(zj) || !element[zi] || !element[zj]) continue;
      const char entry = listed[static_cast<std::size_t>(zi * (NDDO_MAX_Z + 1) + zj)];
      if (entry != 2) return {zi, zj, entry == 0 ? 1 : 2};
    }
  return {0, 0, 0};
}

// Returns the atomic number of the first atom whose element is in $nddo but has no goooo in
// $nddo1. 0 means that there is none or that the question does not arise, as when the file cannot
// be opened or its switches do not use fitted pairs.
int nddo_first_element_without_goooo(const char* file_name, const int* z, int n) {
  std::FILE* f = stdin;
  if (file_name[0] != '\0' && !(f = std::fopen(file_name, "r"))) return 0;
  const std::string elements = nddo_group_text(f, "nddo"), onecentre = nddo_group_text(f, "nddo1");
  if (f != stdin) std::fclose(f);
  int eq = -1, df = -1, vo = -1, bf = -1, nr0 = -1, nr1 = -1, s = -1;
  if (std::sscanf(elements.c_str(), " eq =%d df =%d vo =%d bf =%d nr =%d ,%d s =%d", &eq, &df, &vo, &bf, &nr0,
                  &nr1, &s) != 7 ||
      !nddo_switches_take_fitted_pairs(eq, bf, s, vo, nr0))
    return 0;
  std::vector<char> element(NDDO_MAX_Z + 1, 0), given(NDDO_MAX_Z + 1, 0);
  for (std::size_t at = elements.find("atom"); at != std::string::npos; at = elements.find("atom", at + 4)) {
    int zi = 0;
    if (std::sscanf(elements.c_str() + at, "atom =%d", &zi) == 1 && valid_Z(zi)) element[zi] = 1;
  }
  for (std::size_t at = onecentre.find("atom"); at != std::string::npos; at = onecentre.find("atom", at + 4)) {
    int zi = 0;
    if (std::sscanf(onecentre.c_str() + at, "atom =%d", &zi) != 1 || !valid_Z(zi)) continue;
    // The key counts only if it stands before the next atom, so that it is not credited to the
    // element of an earlier entry.
    const std::size_t next = onecentre.find("atom", at + 4), key = onecentre.find("goooo", at);
    if (key < next) given[zi] = 1;
  }
  for (int a = 0; a < n; ++a)
    if (valid_Z(z[a]) && element[z[a]] && !given[z[a]]) return z[a];
  return 0;
}

void nddo_read_data_file(const char* file_name, record_name<nddo_data_rec> record,
                         const int* mask) {
  // Filled in place in a store held in memory, else in a block written to
  // the store at the end. Either way it starts zero whole: pairs and triples
  // the file does not list hold nothing.
  nddo_data_rec* data = rec_place_as(record, 1);
  // Declared outside the branch so that the block lives until the function returns, after
  // rec_write_as has taken its contents.
  std::optional<StackBlock> block;
  if (!data) {
    block.emplace(static_cast<std::int64_t>(sizeof(nddo_data_rec)));
    data = static_cast<nddo_data_rec*>(block->p);
    std::memset(static_cast<void*>(data), 0, sizeof(nddo_data_rec));
  }
  // 0 is a valid type number, so a zeroed table would tie every element to type 0; -1 stands for
  // no type.
  std::fill(data->type_of_Z, data->type_of_Z + NDDO_MAX_Z + 1, -1);
  // Marks every slot as unfilled; nddo_atom_setup refuses an element whose bf is still negative.
  for (nddo_atom_type_rec& e : data->atom_type) e.eq = e.df = e.vo = e.bf = e.nr[0] = e.nr[1] = e.s = -1;
  std::printf("\n nddo data file: '%s'\n", file_name);
  const DataFileScope named(file_name);
  // An empty name means that the groups stand in the standard input, which is not opened here and
  // so is not closed at the end either.
  std::FILE* f = stdin;
  if (file_name[0] != '\0' && !(f = std::fopen(file_name, "r"))) {
    // Saved at once, because the printing that follows may change errno.
    const int error = errno;
    std::printf("\n file '%s'?\n data file '%s' (for the group '$nddo'): %s\n", file_name,
                file_name, std::strerror(error));
    run_abort();
  }
  auto stop = [&] {
    std::fflush(stdout);
    run_abort();
  };
  if (!find_group(f, "nddo")) {
    std::printf("\n NDDO data file: no group $nddo\n");
    stop();
  }
  Scanner in(f, "nddo");
  Switches w{};
  if (read_settings(in, w)) stop();
  // The fitted terms are functions of the distance alone: the expansion of
  // the exchange and correlation belongs to the models over the Gaussian
  // functions.
  if (w.df != 0 && nddo_switches_take_fitted_pairs(w.eq, w.bf, w.s, w.vo, w.nr[0])) {
    data_refuse_print({"nddo", "settings", "df"},
                      "read " + std::to_string(w.df) + ", expected 0 with the fitted terms (bf=0 and eq=" +
                          std::to_string(w.eq) + " s=" + std::to_string(w.s) +
                          "): the exchange-correlation expansion runs over the Gaussian functions");
    stop();
  }
  // Sets the switch in the first slot even when the mask selects no element; a stored first
  // element brings the same value.
  data->atom_type[0].ecp = w.ecp;
  if (read_element_entries(in, data, mask, w)) stop();
  std::printf(" (%d)\n", data->ntypes);
  const int basis = nddo_read_basis_group(f, data);
  if (basis < 0) std::printf("\n NDDO data file: no group $basis\n");
  if (basis) stop();
  if (w.ecp > 0) nddo_read_ecp_group(f, data);
  // Only a positive result stops the run. -1 says that the group is missing, which is allowed here
  // and leaves its counts at zero, whereas a missing $basis above is an error.
  if (nddo_read_onecentre_only(f, data) > 0 || nddo_read_twocentre_group(f, data) > 0 ||
      nddo_read_threecentre_group(f, data) > 0)
    stop();
  std::fflush(stdout);
  if (f != stdin) std::fclose(f);
  if (block) rec_write_as(record, data, 1);
}

} // namespace talvero
