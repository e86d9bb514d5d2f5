// The `molecule` group parser, the molecule records and the `atoms` group.
#include "input/molecule_group.hpp"

#include "geometry/coordinates/zmatrix.hpp"
#include "input/molecule_input.hpp"
#include "input/record_names.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_reader.hpp"
#include "molecule/molecule_record.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_defaults.hpp"
#include "scf/record_names.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

// Turns the text of a `molecule` group into atom records and a header, and the `atoms` group into
// one orbital-space record per atom. inp_parse_molecule_group finds the group and gives the rest
// of the file to a GroupParser, whose Cursor walks the text and goes back when a reader does not
// match. The parser reads the header, then Cartesian or z-matrix atoms, then makes the checks and
// the conversion to bohr that need the whole list. Parser errors print a message and return -1;
// the `atoms` reader stops the run instead and needs the molecule record stored beforehand.
constexpr double kBohrPerAngstromMoleculeGroup = 1.8897259885789233;
constexpr double kRadiansPerDegreeMoleculeGroup = 0.017453292519943295;
// Applies to atom coordinates and cell lengths. Coordinates are compared in the unit of the input,
// so with angstrom input the bound becomes 1e6 / 1.8897 = about 529177.
constexpr double kMaxCoordinate = 1e6;  // bohr
// Size of the basis-name table, indexed directly by |Z|, so `set(Z)` accepts 0 to 127. new_atom
// indexes the table without a check of its own and therefore depends on MOL_MAX_ELEMENT staying
// below this value.
constexpr int kSetNames = 128;

// The header keywords of the group, read by the parser of its own syntax
// and checked against this table.
constexpr InpKeySpec kMoleculeKeys[] = {
    inp_int("charge").def("0").means(
        "total charge (the electrons it leaves are checked, with the ECP cores of the basis)"),
    inp_int("multiplicity").limits("1 or more, as the electrons allow").def("1").means(
        "spin multiplicity 2S+1 (`mult`); open shells run unrestricted unless `$scf restrict=1`"),
    inp_text("units", 3).word_list("A|B|AB|BA").def("`a`").means(
        "`a` angstrom, `b` bohr; `ab` and `ba` name the input unit and then the unit of the molecule"
        " groups the program writes"),
    inp_real("symmetry", 2)
        .in(inp_span(0, 10))
        .in(inp_above_to(0, 0.1))
        .or_(inp_at_most(0), "the default 0.01")
        .def("0; 0.01")
        .unit("-, bohr")
        .means("`level` or `level, tolerance`. Level 0 takes the geometry as given. Any other level"
               " finds the point group within the tolerance, turns the molecule into its symmetry"
               " frame and symmetrises the coordinates; the report prints ` symmetry: C2v    4,"
               " unique:    2, d = ...` (the group, its order, the number of symmetry-unique atoms"
               " and the largest displacement) and the symmetrised structure as a molecule group"
               " behind `<`; level 2 and above also print the unique atoms (bohr). The tolerance"
               " keeps within the 0.1 bohr that atoms keep apart; atoms that the symmetrisation"
               " brings closer than that are refused, naming the tolerance. Symmetry elements"
               " found within the tolerance that fit no point group (mirror planes without their"
               " rotation) give the group of the largest of half, a quarter, ... of it that finds"
               " one, which a line names; atoms that do not map onto each other under the group"
               " leave the molecule C1 (` symmetry: ?`, turned into the group's frame with its"
               " centroid at the origin). `$optimize symmetry=1` (totally symmetric steps) uses the group; the SCF does not"
               " (water HF/6-31G: the same energy with and without). The thermochemistry finds its"
               " point group for sigma by itself"),
    inp_real("radius").def("-").unit("input unit").means(
        "read and checked (a finite number); no step of this version uses it"),
    inp_int("connect", 2).def("-").means(
        "`connect` alone: bond lists from covalent radii; `connect = a, b` stored for the geometry"
        " tasks"),
    inp_real("periodic", 9)
        .limits("lengths above 0, angles above 0 and below 180, repeat counts 0 or more")
        .def("-")
        .unit("input unit, degrees")
        .means("`a, b, c, alpha, beta, gamma, na, nb, nc`: cell lengths, angles and repeat counts of a"
               " periodic molecule (Cartesian atoms only); a repeat count of 0 counts as 1 (the cell"
               " alone)"),
};
// Bytes per element in the flat name table, closing zero included: the name of element 8 starts at
// byte 8 * 64 = 512.
constexpr int kSetNameBytes = 64;

// Reading position in the text of a group, with scanf-like readers that put
// the position back when they do not match.
class Cursor {
public:
  explicit Cursor(std::string text) : s_(std::move(text)) {}

  std::size_t pos() const { return at_; }
  // Lets a caller undo a chain of readers. A reader that fails restores just its own start, so
  // after `,` matched and the number behind it did not, the caller must go back to the position
  // saved before the comma.
  void set_pos(std::size_t p) { at_ = p; }
  bool at_end() {
    skip_blanks();
    return at_ >= s_.size();
  }

  // The character c at the position itself (no blanks skipped).
  bool take(char c) {
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  // Blanks; in line mode not past the end of the line.
  void skip_blanks() {
    // In line mode the position stops on the newline itself. The number readers then find no digit
    // there and fail, which is how a coordinate missing from an atom's line is noticed instead of
    // being taken from the next line. The cast is needed because isspace is undefined for negative
    // char values.
    while (at_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[at_])) &&
           !(line_mode_ && s_[at_] == '\n'))
      ++at_;
  }

  // While set, the readers stay on the current line (the numbers of one
  // atom stand on its line).
  void set_line_mode(bool on) { line_mode_ = on; }

  // The line that holds position p, without its leading and trailing blanks.
  std::string line_at(std::size_t p) const {
    if (p > s_.size()) p = s_.size();
    // Searching from p - 1 keeps a position that stands on a newline with the line which that
    // newline ends. Position 0 is handled apart because p - 1 would wrap around.
    const std::size_t nl = p == 0 ? std::string::npos : s_.rfind('\n', p - 1);
    const std::size_t b = nl == std::string::npos ? 0 : nl + 1;
    const std::size_t e = s_.find('\n', p);
    std::string line = s_.substr(b, e == std::string::npos ? std::string::npos : e - b);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t lead = 0;
    while (lead < line.size() && std::isspace(static_cast<unsigned char>(line[lead]))) ++lead;
    return line.substr(lead);
  }

  // True when the next text (after blanks) starts like a number.
  bool number_follows() {
    // Looks at a single character and leaves the position alone, so `-`, `.` or `8.0` all count.
    // Callers use it after read_int has failed, to tell a badly written number from a word.
    const std::size_t save = at_;
    skip_blanks();
    const bool yes = at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) ||
                                         s_[at_] == '+' || s_[at_] == '-' || s_[at_] == '.');
    at_ = save;
    return yes;
  }

  // Blanks, then the character c.
  bool literal(char c) {
    const std::size_t save = at_;
    skip_blanks();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    at_ = save;
    return false;
  }

  // Blanks, then the text t exactly.
  bool literal(std::string_view t) {
    const std::size_t save = at_;
    skip_blanks();
    // Compares exact case and does not look at what follows the match. Close to the end of the
    // text the compared piece is shorter than t and so differs from it.
    if (s_.compare(at_, t.size(), t) == 0) {
      at_ += t.size();
      return true;
    }
    at_ = save;
    return false;
  }

  // A whole number that ends where its token ends ("8.0" is no int).
  bool read_int(int& v) {
    const std::size_t save = at_;
    skip_blanks();
    const char* start = s_.c_str() + at_;
    // A digit, or a sign with a digit behind it, is demanded before strtol runs. strtol skips
    // blanks of its own accord, newlines included, and would otherwise step over the line end at
    // which line mode has just stopped.
    if (*start == '+' || *start == '-' ? !std::isdigit(static_cast<unsigned char>(start[1]))
                                       : !std::isdigit(static_cast<unsigned char>(*start))) {
      at_ = save;
      return false;
    }
    char* end = nullptr;
    errno = 0;
    long x = std::strtol(start, &end, 10);
    if (!token_ends(*end)) {
      at_ = save;
      return false;
    }
    // Numbers beyond the int range are clamped rather than refused, which leaves them to the range
    // checks of the callers: 99999999999 as an atomic number becomes 2147483647 and
    // check_atomic_number turns it down.
    if (x > INT_MAX) x = INT_MAX;
    if (x < INT_MIN) x = INT_MIN;
    v = static_cast<int>(x);
    at_ += static_cast<std::size_t>(end - start);
    return true;
  }

  // A finite decimal number ([+-]digits[.digits][e[+-]digits]) that ends
  // where its token ends; no "nan", "inf" or hexadecimal forms.
  bool read_double(double& v) {
    const std::size_t save = at_;
    skip_blanks();
    std::size_t i = at_;
    auto digits = [&] {
      const std::size_t from = i;
      while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]))) ++i;
      return i - from;
    };
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    // Digits on both sides of the point are counted together, so `5.` and `.5` are numbers while
    // `.` or a lone sign is not.
    std::size_t mantissa = digits();
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      mantissa += digits();
    }
    bool ok = mantissa > 0;
    if (ok && i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
      ok = digits() > 0;
    }
    // The scan has to end at a token end, which refuses `0x10` (stops at x) and `1.0d0` (stops at
    // d) before strtod can accept a part of them.
    ok = ok && token_ends(i < s_.size() ? s_[i] : '\0');
    const double x = ok ? std::strtod(s_.c_str() + at_, nullptr) : 0.0;
    if (!ok || !std::isfinite(x)) {
      // A well-formed number gets here only when strtod overflowed, as with 1e999, so `ok` is
      // exactly the fact to remember. A malformed word sets the flag back to false.
      not_finite_ = ok;
      at_ = save;
      return false;
    }
    v = x;
    at_ = i;
    return true;
  }

  // Whether the last number refused was one too large for a double (1e999).
  bool refused_not_finite() {
    // Asking clears the flag, so one overflow is reported once and does not colour the message of
    // a later error.
    const bool r = not_finite_;
    not_finite_ = false;
    return r;
  }

  // A word: the text up to a blank, '=', '(', ')' or ','; a single such
  // character when it stands first. Empty only at the end of the text.
  std::string word() {
    skip_blanks();
    const std::size_t start = at_;
    while (at_ < s_.size() && !is_stop(s_[at_])) ++at_;
    // Taking at least one character guarantees progress: on `= 3` the word is `=`, and an empty
    // word can safely be read as the end of the text.
    if (at_ == start && at_ < s_.size()) ++at_;
    std::string w = s_.substr(start, at_ - start);
    // Words are lowered here, so keywords and element symbols match in any case. token() leaves
    // the case as written, which basis-set and atom type names go through.
    for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return w;
  }

  // Like scanf "%s": blanks, then the text up to the next blank; at most
  // width characters.
  bool token(std::string& out, std::size_t width) {
    const std::size_t save = at_;
    skip_blanks();
    const std::size_t start = at_;
    // When the width is reached, the rest of the word stays in the text for the next reader. With
    // npos as width the limit has no effect.
    while (at_ < s_.size() && at_ - start < width &&
           !std::isspace(static_cast<unsigned char>(s_[at_])))
      ++at_;
    if (at_ == start) {
      at_ = save;
      return false;
    }
    out = s_.substr(start, at_ - start);
    return true;
  }

private:
  static bool token_ends(char c) {
    // `$` and `/` end a number too, so `0.0$end` and `0.0/` still give 0.0 and leave the mark for
    // word(). The zero character stands for the end of the text.
    return c == '\0' || std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '=' ||
           c == '(' || c == ')' || c == '$' || c == '/';
  }

  static bool is_stop(char c) {
    // Narrower than token_ends: `$` and `/` are ordinary characters of a word, which lets `$end`
    // come out whole. The fragment mark must therefore have a blank or another stop character
    // behind it; `/8` is one word and no mark.
    return std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == '(' || c == ')' ||
           c == ',';
  }

  std::string s_;
  std::size_t at_ = 0;
  bool line_mode_ = false;
  bool not_finite_ = false;
};

bool is_prefix_of(const std::string& word, std::string_view keyword) {
  // Keywords may be shortened to any leading part, and the order of the tests in the caller
  // settles ties: in the header `c` means charge, since that is tested before connect, while `ca`
  // fits neither and is taken as cartesian. An empty word matches nothing.
  return !word.empty() && keyword.starts_with(word);
}

void copy_name(char* dst, std::size_t size, const char* src) {
  // strncpy writes no closing zero when the source fills the given length, so the last byte is set
  // separately. It also fills the remainder with zeros, leaving no old characters behind a shorter
  // name.
  std::strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
}

// Atomic number of an element symbol (any case), or 0 when the word is none.
int element_of_symbol(const std::string& word) {
  // Expects the word already lowered, as word() returns it. Elements for which the table has no
  // symbol are skipped, and words longer than two characters are dropped before the search.
  if (word.empty() || word.size() > 2) return 0;
  for (int z = 1; z <= MOL_MAX_ELEMENT; ++z) {
    const char* sym = mol_element_symbol(z);
    if (!sym) continue;
    std::string lower_sym = sym;
    for (char& ch : lower_sym) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower_sym == word) return z;
  }
  return 0;
}

// The line under a stop on an element symbol where an atom line belongs.
void print_symbol_hint(const std::string& word) {
  const int z = element_of_symbol(word);
  if (z > 0)
    std::printf(" atoms are given by atomic number, not element symbol: %d for %s\n", z,
                mol_element_symbol(z));
}

constexpr const char* kCartesianForm =
    " a Cartesian atom line holds the atomic number (a whole number) and x, y, z, all on one line";
constexpr const char* kZmatrixForm =
    " a z-matrix line holds the atomic number, then pairs of reference atom and value on one line"
    " (Z  i r  j angle  k dihedral), all numbers: variables are not read";
constexpr const char* kSetForm =
    " basis-set lines read `set = name` or `set(Z) = name` and stand after `cartesian` or"
    " `z-matrix`, before the atoms they apply to";

// State of one group being parsed.
class GroupParser {
public:
  GroupParser(std::string text, mol_group_header& header) : cur_(std::move(text)), h_(header) {
    // The names start empty, so an atom read before any `set` line that covers its element gets an
    // empty basis name.
    set_names_.assign(static_cast<std::size_t>(kSetNames) * kSetNameBytes, '\0');
  }

  ~GroupParser() {
    // Gives the block back on each error path. After release() the pointer is null and nothing is
    // freed here.
    if (records_) mem(records_, 0, -1);
  }

  // Number of atoms, or -1 after a message.
  int run();

  std::size_t consumed() const { return cur_.pos(); }

  // Hands the records block over to the caller.
  atom_input_rec* release() {
    atom_input_rec* r = records_;
    // Without this the destructor would free the block that the caller now owns.
    records_ = nullptr;
    return r;
  }

private:
  int read_header(std::string& form);
  int read_cartesian();
  int read_zmatrix();
  int read_set_line();
  int read_atom_options(atom_input_rec& a);
  int read_connectivity(atom_input_rec& a);
  atom_input_rec& new_atom(int z);
  int zmatrix_atom(int z);
  int zmatrix_values_fit(int self, const int* ref, const double* value);
  int read_reference(int& ref, double& value, int self);
  void close_fragment();
  int bad_atom_line(const char* why = nullptr);
  int unknown_word(const std::string& w);
  bool symbol_atom_line(const std::string& w);
  int finish();

  Cursor cur_;
  mol_group_header& h_;
  std::vector<char> set_names_;
  // natom_ of capacity_ records are in use. new_atom may replace the block by a larger one, so a
  // reference or coordinate pointer into it holds only until the next atom is added.
  atom_input_rec* records_ = nullptr;
  int capacity_ = 0;
  int natom_ = 0;
  int set_block_ = 0;
  int fragment_ = 0;
  int fragment_start_ = 0;
  // Values for the fragment being read. The first fragment inherits the header's charge and
  // multiplicity; after a `/` they restart at 0 and 1 until the list sets its own.
  int fragment_charge_ = 0;
  int fragment_mult_ = 1;
  bool periodic_ = false;
  // Set by the form word `z-matrix0`. Its one effect is that the coordinate entry of the second
  // atom gets kind 0 instead of 1.
  bool zmatrix0_ = false;
  bool in_zmatrix_ = false;
  bool input_bohr_ = false;
  // Kept so that bad_atom_line can quote the line even though the readers have moved on since.
  std::size_t atom_at_ = 0;  // where the line of the atom being read starts
  std::string form_;
};

int GroupParser::run() {
  std::string form;
  if (read_header(form) < 0) return -1;
  form_ = form;
  fragment_charge_ = h_.charge;
  fragment_mult_ = h_.multiplicity;
  int rc;
  if (is_prefix_of(form, "cartesian")) {
    rc = read_cartesian();
  } else if (form == "z-matrix0" || is_prefix_of(form, "z-matrix")) {
    if (periodic_) {
      std::puts("p + z ?");
      std::puts(" a periodic molecule is given in Cartesian coordinates");
      return -1;
    }
    zmatrix0_ = form == "z-matrix0";
    rc = read_zmatrix();
  } else {
    // The end of the text arrives here as well: the empty word is a prefix of nothing and falls
    // through to the last hint.
    std::printf("'%s' ?\n", form.c_str());
    if (form == "set")
      std::puts(kSetForm);
    else if (element_of_symbol(form) > 0)
      print_symbol_hint(form);
    else
      std::puts(" after the header keywords (charge, multiplicity, units, symmetry, radius,"
                " connect, periodic) comes `cartesian` or `z-matrix`, then the atoms");
    return -1;
  }
  if (rc < 0) return -1;
  return finish();
}

// Reads keywords in any order and returns through `form` the first word that is none of them.
// After five keywords the next word is taken as the form without being compared, and run() then
// judges it. Values go straight into the header, so after a failure it may be partly filled.
int GroupParser::read_header(std::string& form) {
  for (int count = 0; count <= 5; ++count) {
    std::string w = cur_.word();
    if (count == 0 && (w.find('>') != std::string::npos || w.starts_with("<"))) {
      std::printf("'%s' ?\n", w.c_str());
      return -1;
    }
    if (count == 5) {
      form = w;
      return 0;
    }
    // An atom line that starts with a symbol (C 0 0 0) where `cartesian` belongs.
    if (symbol_atom_line(w)) {
      std::printf("'%s' ?\n", w.c_str());
      print_symbol_hint(w);
      return -1;
    }
    const char* bad = nullptr;
    const char* form_line = nullptr;
    if (is_prefix_of(w, "charge")) {
      if (!(cur_.literal('=') && cur_.read_int(h_.charge))) bad = "charge";
      form_line = " `charge = n` takes a whole number";
    } else if (is_prefix_of(w, "multiplicity")) {
      if (!(cur_.literal('=') && cur_.read_int(h_.multiplicity))) bad = "multiplicity";
      form_line = " `multiplicity = n` takes a whole number, 1 (singlet) or more";
    } else if (is_prefix_of(w, "units")) {
      std::string unit;
      // Two characters are enough for the valid units and make longer words fail: `bohr` is read
      // as `bo` and `angstrom` as `an`, both refused below.
      if (!(cur_.literal('=') && cur_.token(unit, 2))) {
        bad = "units";
        form_line = " `units = a`, `b`, `ab` or `ba`";
      } else {
        for (char& ch : unit) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (unit == "a" || unit == "ab" || unit == "b" || unit == "ba") {
          // The first letter gives the unit of the input and the last one that of the report: `ab`
          // reads angstrom and reports bohr, `ba` the reverse, and a single letter serves for
          // both.
          input_bohr_ = unit[0] == 'b';
          h_.report_bohr = unit == "ab" || unit == "b" ? 1 : 0;
        } else {
          std::printf("'%s' ?\n", unit.c_str());
          std::puts(" units: a, b, ab or ba (a angstrom, b bohr: the unit of the input, then"
                    " that of the report when it differs), not words such as bohr or angstrom");
          return -1;
        }
      }
    } else if (is_prefix_of(w, "symmetry")) {
      if (!(cur_.literal('=') && cur_.read_int(h_.sym_level))) {
        bad = "symmetry";
      } else {
        // The tolerance is optional, so the position is kept from before the comma. In `symmetry =
        // 1, cartesian` the comma matches but no number follows; going back leaves `,` as the next
        // word, which run() refuses as a form.
        const std::size_t save = cur_.pos();
        if (!(cur_.literal(',') && cur_.read_double(h_.sym_tolerance))) cur_.set_pos(save);
        if (!inp_check_value(inp_table_molecule, "symmetry", 0, h_.sym_level) ||
            !inp_check_value(inp_table_molecule, "symmetry", 1, h_.sym_tolerance))
          return -1;
      }
      form_line = " `symmetry = level` or `symmetry = level, tolerance` (bohr)";
    } else if (is_prefix_of(w, "radius")) {
      if (!(cur_.literal('=') && cur_.read_double(h_.radius))) bad = "radius";
      form_line = " `radius = r` takes a finite number";
    } else if (is_prefix_of(w, "connect")) {
      // -5 marks `connect` given alone and is replaced when a number follows. If `=` is followed
      // by something else, the position returns to before the `=`, which then turns up as an
      // unknown form.
      h_.connect[0] = -5;
      const std::size_t save = cur_.pos();
      int a = 0;
      if (cur_.literal('=') && cur_.read_int(a)) {
        h_.connect[0] = a;
        const std::size_t second = cur_.pos();
        if (!(cur_.literal(',') && cur_.read_int(h_.connect[1]))) cur_.set_pos(second);
      } else {
        cur_.set_pos(save);
      }
    } else if (is_prefix_of(w, "periodic")) {
      // The results of these literal() calls are ignored on purpose: `=` and the commas may be
      // left out, and nine numbers separated by blanks read the same.
      cur_.literal('=');
      bool ok = true;
      for (int k = 0; k < 6 && ok; ++k) {
        if (k > 0) cur_.literal(',');
        ok = cur_.read_double(h_.cell[k]);
      }
      for (int k = 0; k < 3 && ok; ++k) {
        cur_.literal(',');
        ok = cur_.read_int(h_.cell_repeat[k]);
      }
      // Positive lengths and angles strictly between 0 and 180 degrees give
      // a cell; the repeat counts its copies along each axis (0 counts as 1,
      // the cell alone; a negative count has no meaning).
      for (int k = 0; k < 6 && ok; ++k)
        ok = h_.cell[k] > 0.0 && (k < 3 || h_.cell[k] < 180.0);
      for (int k = 0; k < 3 && ok; ++k) ok = h_.cell_repeat[k] >= 0;
      if (!ok) {
        bad = "periodic";
        form_line = " `periodic = a, b, c, alpha, beta, gamma, na, nb, nc`: cell lengths above 0,"
                    " angles between 0 and 180 degrees, repeat counts of 0 or more (0 and 1: the cell"
                    " alone)";
      } else {
        // The angles turn into radians only after the test against 180, which is in degrees. The
        // three lengths stay in the input unit until finish() converts them.
        for (int k = 3; k < 6; ++k) h_.cell[k] *= kRadiansPerDegreeMoleculeGroup;
        periodic_ = true;
      }
    } else {
      form = w;
      return 0;
    }
    if (bad) {
      std::printf("\n %s?\n", bad);
      if (cur_.refused_not_finite()) std::puts(" the value is not a finite number");
      if (form_line) std::puts(form_line);
      return -1;
    }
  }
  return 0;
}

// Adds a zeroed record with the defaults an atom line may later override. The caller must have
// passed z through check_atomic_number, because |z| indexes the name table. The block grows 16,
// 32, 64 and so on.
atom_input_rec& GroupParser::new_atom(int z) {
  if (natom_ == capacity_) {
    capacity_ = capacity_ ? 2 * capacity_ : 16;
    records_ = static_cast<atom_input_rec*>(
        mem(records_, static_cast<std::int64_t>(capacity_) * sizeof(atom_input_rec), 1));
  }
  atom_input_rec& a = records_[natom_++];
  // The zeros matter beyond tidiness: the first atom of a z-matrix has no references and keeps the
  // origin as its position.
  std::memset(static_cast<void*>(&a), 0, sizeof a);
  a.z = z;
  a.mass = mol_atomic_mass(z);
  a.set_block = set_block_;
  a.fragment = fragment_;
  // -1 ends a bond list. finish() and inp_symmetrize_connectivity stop at the first negative
  // entry, so unused slots must hold it rather than 0, which would name the first atom.
  for (int k = 0; k < MOL_LIST_WIDTH; ++k) a.bond_list[k] = -1;
  copy_name(a.basis_name, sizeof a.basis_name,
            &set_names_[static_cast<std::size_t>(std::abs(z)) * kSetNameBytes]);
  return a;
}

// The stop on a malformed atom line: the message, the line as written, and
// what such a line holds.
int GroupParser::bad_atom_line(const char* why) {
  // natom_ + 1 is the right number because the atom has not been added yet; a caller that has
  // already added it must first lower natom_.
  std::printf("\n atom %d: bad coordinate line\n", natom_ + 1);
  std::printf("  '%s'\n", cur_.line_at(atom_at_).c_str());
  if (why)
    std::printf(" %s\n", why);
  else if (cur_.refused_not_finite())
    std::puts(" a value is not a finite number");
  std::puts(in_zmatrix_ ? kZmatrixForm : kCartesianForm);
  return -1;
}

// Atomic numbers index the element tables; anything outside them is refused.
int check_atomic_number(int z, int atom) {
  // Negative numbers pass down to -MOL_MAX_ELEMENT; code that looks up an element from them uses
  // |z|.
  if (z < -MOL_MAX_ELEMENT || z > MOL_MAX_ELEMENT) {
    std::printf("\n atom %d: atomic number %d out of range (-%d to %d)\n", atom, z,
                MOL_MAX_ELEMENT, MOL_MAX_ELEMENT);
    return -1;
  }
  return 0;
}

// Reads `k = i, j(m), ...` if it is there. With no such text the position goes back and the result
// is 0, as the list is optional. Example: `k = 2(2), 3` stores atoms 1 and 2 (counted from 0) with
// multiplicities 2 and 1.
int GroupParser::read_connectivity(atom_input_rec& a) {
  const std::size_t save = cur_.pos();
  cur_.skip_blanks();
  bool any_k = false;
  while (cur_.take('k') || cur_.take('K')) any_k = true;
  int b = 0;
  if (!any_k || !cur_.literal('=') || !cur_.read_int(b)) {
    cur_.set_pos(save);
    return 0;
  }
  for (int slot = 0;; ++slot) {
    if (b < 1) {
      std::printf("\n atom %d: connectivity entry %d?\n", natom_, b);
      std::puts(" connectivity entries (`k = i, j, ...`) are atom numbers, from 1");
      return -1;
    }
    // Only the lower bound can be tested here, since the list may name atoms that come later;
    // finish() tests the upper one.
    a.bond_list[slot] = b - 1;
    a.bond_mult[slot] = 1;
    const std::size_t before = cur_.pos();
    int multiplicity = 0;
    if (cur_.literal('(') && cur_.read_int(multiplicity) && cur_.literal(')'))
      a.bond_mult[slot] = multiplicity;
    else
      cur_.set_pos(before);
    // A full list ends the reading. A further `, n` stays in the text and is refused as an unknown
    // word by the atom loop, so surplus entries are not dropped silently.
    if (slot + 1 == MOL_LIST_WIDTH) break;
    const std::size_t next = cur_.pos();
    if (!(cur_.literal(',') && cur_.read_int(b))) {
      cur_.set_pos(next);
      break;
    }
  }
  return 0;
}

// The options are optional but have a fixed order: a, mass, type, k. One written out of order, as
// in `mass = 2 a = 1`, is left in the text and refused as an unknown word. The atom has been added
// already, so natom_ is its number in the messages.
int GroupParser::read_atom_options(atom_input_rec& a) {
  std::size_t save = cur_.pos();
  if (!(cur_.literal('a') && cur_.literal('=') && cur_.read_double(a.nuc_exponent))) {
    cur_.set_pos(save);
  } else if (a.nuc_exponent < 0.0) {
    // The exponent of a Gaussian nuclear charge; 0 is a point nucleus.
    std::printf("\n atom %d: a = %g?\n", natom_, a.nuc_exponent);
    std::puts(" `a =` is the exponent of the Gaussian nuclear charge (bohr^-2): 0 for a point"
              " nucleus, or positive");
    return -1;
  }
  save = cur_.pos();
  if (!(cur_.literal("mass") && cur_.literal('=') && cur_.read_double(a.mass))) {
    cur_.set_pos(save);
  } else if (a.mass < 0.0) {
    std::printf("\n atom %d: mass = %g?\n", natom_, a.mass);
    std::puts(" `mass =` takes the atomic mass (u), 0 or positive");
    return -1;
  }
  save = cur_.pos();
  std::string type;
  if (cur_.literal("type") && cur_.literal('=') && cur_.token(type, std::string::npos)) {
    // Refused instead of cut, since a shortened name could coincide with that of a different type.
    if (type.size() >= sizeof a.type_name) {
      std::printf("\n atom %d: type = %s?\n", natom_, type.c_str());
      std::printf(" atom type names hold at most %zu characters\n", sizeof a.type_name - 1);
      return -1;
    }
    copy_name(a.type_name, sizeof a.type_name, type.c_str());
  } else {
    cur_.set_pos(save);
  }
  return read_connectivity(a);
}

// Changes the names that new_atom copies into later atoms; atoms already read keep theirs.
int GroupParser::read_set_line() {
  int element = -1;
  const std::size_t save = cur_.pos();
  if (cur_.literal('(')) {
    if (!(cur_.read_int(element) && cur_.literal(')'))) {
      cur_.set_pos(save);
      std::printf("\n'%s' ?\n", "set");
      std::puts(kSetForm);
      return -1;
    }
    if (element < 0 || element >= kSetNames) {
      std::printf("\n set(%d): element number out of range\n", element);
      std::printf(" `set(Z) = name` takes an atomic number Z from 0 to %d\n", kSetNames - 1);
      return -1;
    }
  }
  std::string name;
  if (!(cur_.literal('=') && cur_.token(name, std::string::npos))) {
    std::printf("\n'%s' ?\n", "set");
    std::puts(kSetForm);
    return -1;
  }
  // A zero byte would end the name there, unseen, at another set's name.
  if (name.find('\0') != std::string::npos) {
    std::printf("\n set = %s?\n", name.c_str());
    std::printf(" basis-set names are plain text: this one holds a zero byte\n");
    return -1;
  }
  // The atom records keep MOL_NAME_WIDTH - 1 characters: a longer name would
  // be cut to another set's name.
  if (name.size() > static_cast<std::size_t>(MOL_NAME_WIDTH - 1)) {
    std::printf("\n set = %s?\n", name.c_str());
    std::printf(" basis-set names hold at most %d characters\n", MOL_NAME_WIDTH - 1);
    return -1;
  }
  if (element >= 0) {
    copy_name(&set_names_[static_cast<std::size_t>(element) * kSetNameBytes], kSetNameBytes,
              name.c_str());
  } else {
    // The plain form overwrites the whole table, earlier `set(Z)` entries included. A general set
    // therefore has to come first: `set = A` then `set(8) = B` gives oxygen B, while the other
    // order gives it A.
    for (int z = 0; z < kSetNames; ++z)
      copy_name(&set_names_[static_cast<std::size_t>(z) * kSetNameBytes], kSetNameBytes,
                name.c_str());
  }
  // Lines before the first atom all belong to block 0. Afterwards each line opens a new block, so
  // two `set(Z)` lines in a row between atoms raise the number by 2.
  if (natom_ > 0) ++set_block_;
  return 0;
}

void GroupParser::close_fragment() {
  // Done when the fragment ends rather than as atoms are added, because its `charge` and
  // `multiplicity` may stand after some of its atoms. The range runs from fragment_start_ up to,
  // not including, natom_.
  for (int i = fragment_start_; i < natom_; ++i) {
    records_[i].frag_charge = fragment_charge_;
    records_[i].frag_mult = fragment_mult_;
  }
}

// An element symbol followed by a number on its line: an atom written with
// its symbol.
bool GroupParser::symbol_atom_line(const std::string& w) {
  if (element_of_symbol(w) == 0) return false;
  // Line mode keeps a number on the following line from counting. `C 0 0 0` is thus recognised as
  // an atom, whereas `c = 1` is not, because `=` follows, and stays open as a keyword.
  cur_.set_line_mode(true);
  const bool number = cur_.number_follows();
  cur_.set_line_mode(false);
  return number;
}

// A word where an atom line or a keyword of the atom list belongs.
int GroupParser::unknown_word(const std::string& w) {
  std::printf("\n'%s' ?\n", w.empty() ? "(end of input)" : w.c_str());
  if (w.empty())
    std::puts(" the atom list ends with $end");
  else if (element_of_symbol(w) > 0)
    print_symbol_hint(w);
  else
    std::puts(in_zmatrix_ ? kZmatrixForm : kCartesianForm);
  return -1;
}

// Tries, in this order, a whole number (an atom), anything else that looks like a number (an
// error) and a word. The number tests must come first because word() would swallow a malformed
// number as a plain word.
int GroupParser::read_cartesian() {
  in_zmatrix_ = false;
  for (;;) {
    int z = 0;
    cur_.skip_blanks();
    atom_at_ = cur_.pos();
    if (cur_.read_int(z)) {
      double x[3];
      // The three coordinates stand on the line of the atomic number.
      cur_.set_line_mode(true);
      const bool ok = cur_.read_double(x[0]) && cur_.read_double(x[1]) && cur_.read_double(x[2]);
      cur_.set_line_mode(false);
      if (!ok) return bad_atom_line();
      if (check_atomic_number(z, natom_ + 1) < 0) return -1;
      atom_input_rec& a = new_atom(z);
      // The record is created only after the coordinates and the atomic number have been accepted,
      // so a bad line adds no atom.
      std::memcpy(a.coords, x, sizeof x);
      if (read_atom_options(a) < 0) return -1;
      continue;
    }
    // A number that is no whole number where the atomic number belongs (8.0).
    if (cur_.number_follows())
      return bad_atom_line("the atomic number is a whole number (8 for oxygen)");
    const std::string w = cur_.word();
    // C or S followed by coordinates is an atom, not the keyword.
    if (symbol_atom_line(w)) return unknown_word(w);
    if (is_prefix_of(w, "set")) {
      if (read_set_line() < 0) return -1;
    } else if (w == "/") {
      // A `/` without atoms since the last one changes nothing, so leading or doubled marks create
      // no empty fragments.
      if (natom_ > fragment_start_) {
        close_fragment();
        ++fragment_;
        fragment_start_ = natom_;
        fragment_charge_ = 0;
        fragment_mult_ = 1;
      }
    } else if (is_prefix_of(w, "charge")) {
      // Here the keyword belongs to the current fragment: for the first one it replaces the
      // inherited value in the atom records, while the charge in the header stays as it was.
      if (!(cur_.literal('=') && cur_.read_int(fragment_charge_))) {
        std::printf("\n %s?\n", "charge");
        std::puts(" `charge = n` takes a whole number");
        return -1;
      }
    } else if (is_prefix_of(w, "multiplicity")) {
      if (!(cur_.literal('=') && cur_.read_int(fragment_mult_))) {
        std::printf("\n %s?\n", "multiplicity");
        std::puts(" `multiplicity = n` takes a whole number, 1 (singlet) or more");
        return -1;
      }
    } else if (is_prefix_of(w, "z-matrix")) {
      if (periodic_ && natom_ == 0) {
        std::puts("p + z ?");
        std::puts(" a periodic molecule is given in Cartesian coordinates");
        return -1;
      }
      // The rest of the group is read as z-matrix lines, up to `$end`. Numbering continues, so
      // these lines can refer to the Cartesian atoms before them. `/`, `charge` and `multiplicity`
      // are not accepted from here on.
      return read_zmatrix();
    } else if (w == "$end") {
      return 0;
    } else {
      return unknown_word(w);
    }
  }
}

// One reference atom and the value that follows it. "^ n" counts n atoms
// back from the atom being read (self, 1-based); a negative count keeps its
// sign.
int GroupParser::read_reference(int& ref, double& value, int self) {
  if (cur_.literal('^')) {
    int back = 0;
    if (!cur_.read_int(back)) return -1;
    // For atom 5, `^2` gives 5 - 2 = 3 and `^-2` gives -(5 - 2) = -3, the sign again marking a
    // distance or second angle. `^0` gives the atom itself, which zmatrix_atom refuses.
    ref = back >= 0 ? self - back : -(self + back);
  } else if (!cur_.read_int(ref)) {
    return -1;
  }
  return cur_.read_double(value) ? 0 : -1;
}

// The distances of a z-matrix line must place the atom: positive, and with
// a distance given instead of an angle, the three distances must form a
// triangle. 0, or -1 after a message.
int GroupParser::zmatrix_values_fit(int self, const int* ref, const double* value) {
  // The first atom has no references, the second one, the third two and later ones three.
  const int nref = self == 1 ? 0 : (self == 2 ? 1 : (self == 3 ? 2 : 3));
  // Positions and typed distances are both still in the unit of the input here, so they can be
  // compared directly.
  auto dist = [this](int a, int b) {
    const double* p = records_[a - 1].coords;
    const double* q = records_[b - 1].coords;
    double d2 = 0.0;
    for (int x = 0; x < 3; ++x) d2 += (p[x] - q[x]) * (p[x] - q[x]);
    return std::sqrt(d2);
  };
  for (int r = 0; r < nref; ++r) {
    // Value 1 is a distance when its reference is negative, value 2 when
    // both are (with a positive reference 1 it is the second angle).
    const bool distance = r == 0 || (ref[1] < 0 && (r == 1 || ref[2] < 0));
    // What remains are angles and dihedrals; they are not tested here, and impossible combinations
    // show up as non-finite coordinates after the placement.
    if (!distance) continue;
    if (!(value[r] > 0.0)) {
      std::printf("\n atom %d: distance %g to atom %d?\n", self, value[r], std::abs(ref[r]));
      std::puts(" z-matrix distances are positive (in the unit of the input)");
      return -1;
    }
    if (r == 0) continue;
    // Sides: the distance to i, the one to |ref|, and i to |ref| (input unit).
    const double a = value[0], b = value[r], c = dist(ref[0], std::abs(ref[r]));
    // The slack admits atoms on one line despite rounding: sides 1, 1 and 2 pass, 1, 1 and 2.1 do
    // not.
    const double slack = 1e-10 * (a + b + c);
    if (a + b < c - slack || a + c < b - slack || b + c < a - slack) {
      std::printf("\n atom %d: distances %g (to atom %d) and %g (to atom %d) with %g between those"
                  " atoms break the triangle inequality\n", self, a, ref[0], b, std::abs(ref[r]), c);
      return -1;
    }
  }
  return 0;
}

// The order of the steps matters: references are checked before zmatrix_values_fit looks up their
// positions, and the record is added after the checks of the line's numbers and before `pos` is
// used, because adding it may move the block.
int GroupParser::zmatrix_atom(int z) {
  const int self = natom_ + 1;  // 1-based number of this atom
  int ref[3] = {0, 0, 0};
  double value[3] = {0.0, 0.0, 0.0};
  const int nref = self == 1 ? 0 : (self == 2 ? 1 : (self == 3 ? 2 : 3));
  cur_.set_line_mode(true);
  for (int r = 0; r < nref; ++r) {
    if (read_reference(ref[r], value[r], self) < 0) {
      cur_.set_line_mode(false);
      return bad_atom_line();
    }
  }
  cur_.set_line_mode(false);
  // Every reference names an earlier atom; the first one by a positive number,
  // and no atom twice.
  for (int r = 0; r < nref; ++r) {
    // The sign is set aside for the range test. It has a meaning for the second and third
    // reference, but the first value is a distance in any case, so a negative first reference is
    // refused.
    const int a = std::abs(ref[r]);
    if (a < 1 || a >= self || (r == 0 && ref[0] < 0))
      return bad_atom_line("reference atoms are earlier atoms, by number from 1 (or ^n: n back)");
    for (int q = 0; q < r; ++q)
      if (std::abs(ref[q]) == a) return bad_atom_line("a reference atom stands twice");
  }
  if (check_atomic_number(z, self) < 0) return -1;
  if (zmatrix_values_fit(self, ref, value) < 0) return -1;

  atom_input_rec& at = new_atom(z);
  const int me = self - 1;
  auto pos = [this](int one_based) { return records_[one_based - 1].coords; };
  int* e = at.zmatrix;
  // Five ints per coordinate: its kind, this atom, then its references counted from 0, with -1 for
  // unused places. Kind 1 joins two atoms (distance), 2 three (angle) and 3 four (dihedral).
  auto entry = [](int* out, int kind, int a0, int a1, int a2, int a3) {
    out[0] = kind;
    out[1] = a0;
    out[2] = a1;
    out[3] = a2;
    out[4] = a3;
  };
  // The signs of j and k pick the construction below. A negative j makes the second value a
  // distance to |j|. A negative k makes the third value an angle at i towards |k| when j is
  // positive, or a distance to |k| when j is negative too.
  const int i = ref[0], j = ref[1], k = ref[2];
  if (self == 2) {
    at.coords[2] = value[0];
    entry(e, zmatrix0_ ? 0 : 1, me, 0, -1, -1);
  } else if (self == 3) {
    const double r = value[0];
    if (j > 0)
      path_place_zmatrix(at.coords, pos(i), pos(j), nullptr, r, value[1] * kRadiansPerDegreeMoleculeGroup, 0.0);
    else
      path_place_two_distances(at.coords, pos(i), pos(-j), nullptr, r, value[1], 0.0);
    entry(e, 1, me, i - 1, -1, -1);
    if (j > 0)
      entry(e + 5, 2, me, i - 1, j - 1, -1);
    else
      entry(e + 5, 1, me, -j - 1, -1, -1);
  } else if (self > 3) {
    const double r = value[0];
    const double* A = pos(i);
    const double* B = pos(std::abs(j));
    const double* D = pos(std::abs(k));
    if (j > 0 && k > 0)
      path_place_zmatrix(at.coords, A, B, D, r, value[1] * kRadiansPerDegreeMoleculeGroup,
                         value[2] * kRadiansPerDegreeMoleculeGroup);
    else if (j > 0)
      path_place_two_angles(at.coords, A, B, D, r, value[1] * kRadiansPerDegreeMoleculeGroup,
                            value[2] * kRadiansPerDegreeMoleculeGroup);
    else if (k > 0)
      path_place_two_distances(at.coords, A, B, D, r, value[1], value[2] * kRadiansPerDegreeMoleculeGroup);
    else
      path_place_three_distances(at.coords, A, B, D, r, value[1], value[2]);
    // Example, atom 4 with `1 1.0 2 109.5 -3 109.5`: the entries are {1, 3, 0, -1, -1}, {2, 3, 0,
    // 1, -1} and {2, 3, 0, 2, -1}, a distance and two angles at atom 1.
    entry(e, 1, me, i - 1, -1, -1);
    if (j > 0)
      entry(e + 5, 2, me, i - 1, j - 1, -1);
    else
      entry(e + 5, 1, me, -j - 1, -1, -1);
    if (j > 0 && k > 0)
      entry(e + 10, 3, me, i - 1, j - 1, k - 1);
    else if (k < 0 && j > 0)
      entry(e + 10, 2, me, i - 1, -k - 1, -1);
    else if (k > 0)
      entry(e + 10, 3, me, i - 1, -j - 1, k - 1);
    else
      entry(e + 10, 1, me, -k - 1, -1, -1);
  }
  // Reference atoms on one line, or angles that no position meets, leave no
  // position.
  for (double x : at.coords) {
    if (!std::isfinite(x)) {
      // Takes the atom back so that the message, which counts natom_ + 1, gives its number
      // correctly.
      --natom_;
      return bad_atom_line("these values give no position (reference atoms on one line, or"
                           " angles and distances that do not fit together)");
    }
  }
  return read_atom_options(records_[natom_ - 1]);
}

int GroupParser::read_zmatrix() {
  in_zmatrix_ = true;
  for (;;) {
    int z = 0;
    cur_.skip_blanks();
    atom_at_ = cur_.pos();
    if (cur_.read_int(z)) {
      if (zmatrix_atom(z) < 0) return -1;
      continue;
    }
    if (cur_.number_follows())
      return bad_atom_line("the atomic number is a whole number (8 for oxygen)");
    const std::string w = cur_.word();
    if (symbol_atom_line(w)) return unknown_word(w);
    if (is_prefix_of(w, "set")) {
      if (read_set_line() < 0) return -1;
    } else if (w == "$end") {
      return 0;
    } else {
      return unknown_word(w);
    }
  }
}

int GroupParser::finish() {
  if (natom_ == 0) {
    std::printf("'%s' ?\n", form_.c_str());
    std::puts(" the group holds no atoms");
    return -1;
  }
  close_fragment();
  // Connectivity entries name atoms of the group.
  for (int i = 0; i < natom_; ++i) {
    for (int s = 0; s < MOL_LIST_WIDTH && records_[i].bond_list[s] >= 0; ++s) {
      // Entries are stored from 0, so natom_ is already one too many; the message adds 1 to show
      // the number as typed.
      if (records_[i].bond_list[s] >= natom_) {
        std::printf("\n atom %d: connectivity entry %d?\n", i + 1, records_[i].bond_list[s] + 1);
        std::printf(" connectivity entries are atom numbers, 1 to %d\n", natom_);
        return -1;
      }
    }
  }
  // Positions far beyond any molecule overflow the distances built from them;
  // checked in the unit of the input, as the value was given.
  const double unit = input_bohr_ ? 1.0 : kBohrPerAngstromMoleculeGroup;
  for (int i = 0; i < natom_; ++i) {
    for (double x : records_[i].coords) {
      // Written as a negated `<=` so that a value that is not a number fails as well.
      if (!(std::fabs(x) <= kMaxCoordinate / unit)) {
        std::printf("\n atom %d: coordinate %g %s?\n", i + 1, x,
                    input_bohr_ ? "bohr" : "angstrom");
        std::printf(" coordinates lie within %g bohr of the origin\n", kMaxCoordinate);
        return -1;
      }
    }
  }
  // Covers the lengths only; the cell angles became radians in the header. It comes after the
  // coordinate check so that the message can show the number in the unit it was typed in.
  if (!input_bohr_) {
    for (int i = 0; i < natom_; ++i)
      for (double& x : records_[i].coords) x *= kBohrPerAngstromMoleculeGroup;
    for (int k = 0; k < 3; ++k) h_.cell[k] *= kBohrPerAngstromMoleculeGroup;
    h_.radius *= kBohrPerAngstromMoleculeGroup;
  }
  // The header accepted a finite radius, but the conversion can push one near the largest double
  // over the limit.
  if (!std::isfinite(h_.radius)) {
    std::printf("\n radius?\n `radius = r` takes a finite number\n");
    return -1;
  }
  for (int k = 0; k < 3; ++k) {
    if (!(h_.cell[k] <= kMaxCoordinate)) {
      std::printf("\n periodic?\n cell lengths lie below %g bohr\n", kMaxCoordinate);
      return -1;
    }
  }
  // The block keeps exactly the atoms read.
  records_ = static_cast<atom_input_rec*>(
      mem(records_, static_cast<std::int64_t>(natom_) * sizeof(atom_input_rec), 1));
  return natom_;
}

// Takes everything up to the end of the file, not just the group. The parser finds `$end` itself,
// and the caller uses the consumed length to put the file position right.
std::string rest_of_file(std::FILE* file) {
  std::string text;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) text.append(buf, got);
  return text;
}

} // namespace

// Returns the number of atoms, 0 when the group is not found and -1 after a parser message, which
// includes a group without atoms. The caller owns *records when the result is positive; otherwise
// it is null. An occurrence of 1 or more is counted from the start of the file; for lower values
// the file is not rewound here.
int inp_parse_molecule_group(std::FILE* file, const char* group, atom_input_rec** records,
                             mol_group_header* header, int occurrence) {
  *records = nullptr;
  *header = mol_group_header{};
  std::string name = group;
  inp_to_lower(name.data());
  if (occurrence >= 1) {
    std::rewind(file);
    for (int k = 0; k < occurrence; ++k)
      if (!inp_find_group(file, name.c_str(), 1)) return 0;
  } else if (!inp_find_group(file, name.c_str(), 1)) {
    return 0;
  }
  // Taken before the text is read, as the base for the seek at the end. On a stream without
  // positions, such as a pipe, ftell gives -1; the seek is then skipped and the stream stays read
  // to its end.
  const long start = std::ftell(file);
  int natom;
  std::size_t consumed;
  {
    // The inner block ends the parser's life here, so the consumed length and the records must be
    // taken out before it closes.
    GroupParser parser(rest_of_file(file), *header);
    natom = parser.run();
    consumed = parser.consumed();
    if (natom > 0) *records = parser.release();
  }
  // Leave the file behind the text that was read.
  if (start >= 0) std::fseek(file, start + static_cast<long>(consumed), SEEK_SET);
  return natom;
}

// Adds to each bond j-b the entry b-j. The lists are n rows of k entries counted from 0, closed by
// a negative entry unless full, and b must be below n. If both directions were given with
// different multiplicities, the lower-numbered atom's one wins, because its row comes first and
// overwrites the other.
void inp_symmetrize_connectivity(int* lists, int* mult, int k, int n) {
  for (int j = 0; j < n; ++j) {
    const std::int64_t row_j = static_cast<std::int64_t>(j) * k;
    for (int s = 0; s < k && lists[row_j + s] >= 0; ++s) {
      const int b = lists[row_j + s];
      const std::int64_t row_b = static_cast<std::int64_t>(b) * k;
      int slot = -1;
      int free_slot = -1;
      // Finds j in row b or else the first free slot, so a bond already listed from both ends is
      // not entered twice. A row with neither stops the run.
      for (int t = 0; t < k; ++t) {
        if (lists[row_b + t] < 0) {
          free_slot = t;
          break;
        }
        if (lists[row_b + t] == j) {
          slot = t;
          break;
        }
      }
      if (slot < 0) slot = free_slot;
      if (slot < 0) {
        std::printf("\n connectivity list of atom %d is full (%d entries)\n", b + 1, k);
        run_abort();
      }
      lists[row_b + slot] = j;
      mult[row_b + slot] = mult[row_j + s];
    }
  }
}

int inp_read_molecule_records(const char* record, const char* file, const char* group,
                              int occurrence, int print) {
  molecule_rec* mol = mol_read_input(file, group, occurrence, print);
  if (!mol) return -1;
  // The pairs hold the value of the whole molecule first and that of fragment 0 second.
  const int natom[2] = {mol->natom, mol->natom_frag0};
  const int na[2] = {mol->na, mol->frag_na[0]};
  const int nb[2] = {mol->nb, mol->frag_nb[0]};
  const int ncore[2] = {0, 0};
  rec_write_as(rec::Natom, natom, 2);
  rec_write_as(rec::Na, na, 2);
  rec_write_as(rec::Nb, nb, 2);
  rec_write_as(rec::Ncore, ncore, 2);
  // The record is stored before the block is freed; later code reads the molecule back under this
  // name. When the reader returned null, nothing has been written at all.
  mol_store(record, mol);
  mem(mol, 0, -1);
  return 0;
}

namespace {

constexpr int kMaxActiveShells = 20;  // shells of one l that an atom may keep active
constexpr int kMaxCoreLevel = 5;      // deepest level of inp_core_shells

// The core levels of the `atoms` group: -1 (none) to kMaxCoreLevel.
void check_core_levels(int mcore, const std::vector<int>& mocc) {
  // Only the upper bound is refused. Values below -1 pass and act as -1, since inp_read_atoms
  // tests for 0 or 1 and above.
  if (mcore > kMaxCoreLevel) {
    std::printf("\n $atoms mcore = %d?\n", mcore);
    std::printf(" `mcore` is a core level: -1 (none) to %d\n", kMaxCoreLevel);
    run_abort();
  }
  for (std::size_t z = 0; z < mocc.size(); ++z) {
    if (mocc[z] > kMaxCoreLevel) {
      std::printf("\n $atoms mocc(%zu) = %d?\n", z, mocc[z]);
      std::printf(" `mocc(Z)` is the core level of element Z: -1 (none) to %d\n", kMaxCoreLevel);
      run_abort();
    }
  }
}

// The shell tables of the elements present: entry (Z, l), written key(10 Z + l),
// holds 0 to kMaxActiveShells active shells, core shells up to the active
// ones and no more electrons than the active shells take.
void check_shell_counts(const molecule_rec* mol, const std::vector<int>& active,
                        const std::vector<int>& core, const std::vector<int>& occupation) {
  const int elements = static_cast<int>(active.size() / 10);
  for (int i = 0; i < mol->natom; ++i) {
    const int z = std::abs(mol->z[i]);
    // Elements beyond the tables have no row to check. Elements that the molecule lacks are not
    // checked either, so an odd entry for them does no harm.
    if (z >= elements) continue;
    for (int l = 0; l < 10; ++l) {
      const int k = 10 * z + l;
      const int a = active[k];
      const char* key = nullptr;
      long long value = 0, top = 0;
      // The active count is tested first because it is the bound for the other two. Example:
      // `active(81)` = 1 is one p shell of element 8; core(81) may then be 0 or 1, and
      // occupation(81) at most 2 * 3 * 1 = 6.
      if (a < 0 || a > kMaxActiveShells) {
        key = "active";
        value = a;
        top = kMaxActiveShells;
      } else if (core[k] < 0 || core[k] > a) {
        key = "core";
        value = core[k];
        top = a;
      } else if (occupation[k] < 0 || occupation[k] > 2LL * (2 * l + 1) * a) {
        key = "occupation";
        value = occupation[k];
        top = 2LL * (2 * l + 1) * a;
      }
      if (key) {
        std::printf("\n $atoms %s(%d) = %lld?\n", key, k, value);
        std::printf(" %s(%d), element %d with l = %d, accepts 0 to %lld%s\n", key, k, z, l, top,
                    key[0] == 'a'   ? ""
                    : key[0] == 'c' ? " (the active shells of that l)"
                                    : " (the electrons its active shells hold)");
        run_abort();
      }
    }
  }
}

// The ranges here are the widest for any entry: 760 electrons is 2 * 19 * 20, the case l = 9 with
// 20 shells. check_shell_counts applies the tighter bound of the actual l. The last key, 1049, is
// Z = 104 with l = 9.
constexpr InpKeySpec kAtomsKeys[] = {
    inp_int("active", 1049).in(inp_span(0, kMaxActiveShells)).def("the element's shells").means(
        "active shells of element Z and angular momentum l, written `active(10 Z + l)`"),
    inp_int("no", 1049).in(inp_span(0, kMaxActiveShells)).def("the element's shells").means(
        "the same table as `active`"),
    inp_int("core", 1049).in(inp_span(0, kMaxActiveShells)).def("the element's core").means(
        "core shells of element Z and l, written `core(10 Z + l)` (at most the active ones)"),
    inp_int("nc", 1049).in(inp_span(0, kMaxActiveShells)).def("the element's core").means(
        "the same table as `core`"),
    inp_int("mcore").in(inp_span(-1, kMaxCoreLevel)).or_(inp_below(-1), "none, as -1").def("-1").means(
        "a core level of every element (0 or less: none, the elements' own cores): 1 to 5"
        " successively more shells kept out of the core"),
    inp_int("mocc", 105).in(inp_span(-1, kMaxCoreLevel)).or_(inp_below(-1), "none, as -1").def("-1").means(
        "the core level of element Z, `mocc(Z)`: 0 the standard core, 1 to 5 more shells kept out"
        " of it (negative: `mcore`)"),
    inp_int("occupation", 1049).in(inp_span(0, 2 * 19 * kMaxActiveShells)).def("the element's").means(
        "electrons in the active shells of element Z and l, `occupation(10 Z + l)`"),
    inp_int("diagonalize").def("1 (0 for the DFT theories)").means(
        "the diagonalisation of the atomic calculations (0: none)"),
};

} // namespace

const InpGroupTable inp_table_molecule = inp_group_table(
    "molecule", "molecule", "every job: the header keywords before `cartesian` or `z-matrix`",
    kMoleculeKeys);
const InpGroupTable inp_table_atoms = inp_group_table(
    "atoms", "atoms", "every theory with an SCF: the orbital spaces of the atomic calculations",
    kAtomsKeys);

// Builds the tables in layers: element defaults, then the keys of the input, then the core levels.
// The later layer wins, and the counts are checked on the final tables, so a core level that does
// not fit the active shells is caught too.
void inp_read_atoms(const char* record, const char* molecule, const char* theory) {
  // One row more than the highest element, so that Z is the row number itself and row 0 exists.
  constexpr int kElements = SCF_ATOM_MAX_Z + 1;
  constexpr int kTable = 10 * kElements;
  std::vector<int> active(kTable), core(kTable), occupation(kTable);
  scf_atom_default_shells(active.data(), core.data(), occupation.data(), SCF_ATOM_MAX_Z);
  int mcore = -1;
  std::vector<int> mocc(kElements, -1);
  // A key `diagonalize` in the input replaces this default.
  int diagonalize = std::strstr(theory, "DFT") ? 0 : 1;

  // Indices in the input count from 1: active(10 Z + l) is row Z, column l.
  if (inp_read_group(stdin, inp_table_atoms,
                     {{"active", active.data() + 1},
                      {"no", active.data() + 1},
                      {"core", core.data() + 1},
                      {"nc", core.data() + 1},
                      {"mcore", &mcore},
                      {"mocc", mocc.data() + 1},
                      {"occupation", occupation.data() + 1},
                      {"diagonalize", &diagonalize}}) != 0)
    run_abort();

  check_core_levels(mcore, mocc);
  for (int z = 0; z < kElements; ++z) {
    // A level given for the element beats the general one, even when it is 0: with mcore = 2 and
    // mocc(26) = 0, element 26 gets level 0 and the others level 2.
    if (mocc[z] >= 0)
      inp_core_shells(&core[10 * z], z, mocc[z]);
    else if (mcore >= 1)
      inp_core_shells(&core[10 * z], z, mcore);
  }

  molecule_rec* mol = mol_load(0, molecule);
  check_shell_counts(mol, active, core, occupation);
  const int n = mol->natom;
  std::vector<atom_config_rec> atoms(static_cast<std::size_t>(n));
  std::vector<char> present(kElements, 0);
  for (int i = 0; i < n; ++i) {
    int z = std::abs(mol->z[i]);
    if (z >= kElements) z = 0;  // the reader admits no such atom
    present[z] = 1;
    atom_config_rec& a = atoms[i];
    std::memset(static_cast<void*>(&a), 0, sizeof a);
    // Stands if active and core counts differ for all ten l. Otherwise the first l where they
    // agree ends the valence: active 2, 1, 0 and core 1, 0, 0 agree first at l = 2, giving 1.
    // Agreement already at l = 0 gives -1.
    a.lmax_valence = 9;
    bool level_set = false;
    for (int l = 0; l < 10; ++l) {
      a.active[l] = active[10 * z + l];
      a.core[l] = core[10 * z + l];
      a.occupation[l] = occupation[10 * z + l];
      // Shells are counted in orbitals, 2 l + 1 for each: active 2, 1 makes 2 + 3 = 5 orbitals and
      // core 1, 0 makes 1.
      a.n_active_orbitals += (2 * l + 1) * a.active[l];
      a.n_core_orbitals += (2 * l + 1) * a.core[l];
      if (!level_set && a.active[l] == a.core[l]) {
        a.lmax_valence = l - 1;
        level_set = true;
      }
    }
    a.diagonalize = diagonalize;
  }
  mem(mol, 0, -1);
  rec_write(record, 0, atoms.data(), static_cast<std::int64_t>(n) * sizeof(atom_config_rec));

  for (int z = 0; z < kElements; ++z) {
    if (!present[z]) continue;
    const int* c = &core[10 * z];
    // Counts the core orbitals still to be shown, so the line ends with the last l that has any.
    // Core 2, 1 starts at 2 + 3 = 5, has 3 left after the s shells and 0 after the p shell.
    // Elements without a core get no line.
    int left = 0;
    for (int l = 0; l < 10; ++l) left += (2 * l + 1) * c[l];
    if (left == 0) continue;
    std::printf(" atom %3d", z);
    std::printf(" core = %2d", c[0]);
    left -= c[0];
    // The printed list goes no further than l = 3, even if orbitals are left.
    for (int l = 1; l <= 3 && left > 0; ++l) {
      std::printf(", %2d", c[l]);
      left -= (2 * l + 1) * c[l];
    }
    std::printf("\n");
  }
  std::printf(" at.d.=%d\n", diagonalize);
}

} // namespace talvero
