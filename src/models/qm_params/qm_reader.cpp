// Reader of the "qmdata" parameter section.
#include "models/qm_params/qm_fields.hpp"
#include "models/qm_params/qm_mirror_records.hpp"
#include "models/qm_params/qm_text.hpp"

#include "runtime/data_tables.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

// Reads one '$' section of a parameter file in a single forward pass and turns it into a
// qmdata_rec. Text holds the file and hands out words; Reader moves through three states. State 0
// takes the model line, state 1 gathers the n and l lines, and the first other keyword makes
// build() create the set, whose sizes come from those lines. In state 2 each known record is
// stored straight into the set, and at $end finish() fills in what depends on all records. A
// failed m or n line is reported through why_, a failed record through BadField, and both end in
// run_abort().
const DataFormatTable data_table_qmdata = data_format_table(
    "qmdata", "qmdata", "theories QM, QM_N2 and QM_N3, task QM", kQmRecords, kQmFields);

namespace {

// A longer word is not refused but cut: word() returns its first 64 characters and the rest is
// read as the next word. Values quoted in messages are cut at the same length.
constexpr std::size_t KEYWORD_MAX = 64;

// The rest of the file held in memory, read word by word.
class Text {
public:
  explicit Text(std::FILE* f) {
    // Reading starts at the beginning of the file, whatever position the caller left it at. The
    // file is read to its end and stays open.
    std::rewind(f);
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s_.append(buf, n);
  }
  bool at_end() {
    // Blanks are passed over first, so trailing white space counts as the end of the text.
    skip();
    return pos_ >= s_.size();
  }
  std::string peek(std::size_t max = std::string::npos) {
    // Restoring the position also gives back the blanks that word() skipped. At the end of the
    // text the result is an empty word.
    const std::size_t keep = pos_;
    std::string w = word(max);
    pos_ = keep;
    return w;
  }
  std::string word(std::size_t max = std::string::npos) {
    skip();
    const std::size_t start = pos_;
    while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
           pos_ - start < max)
      ++pos_;
    // Empty only at the end of the text, or for a max of 0. When max cuts the word, pos_ stands
    // inside it and the next call returns the remainder.
    return s_.substr(start, pos_ - start);
  }
  // The next word as a whole integer or finite real; nothing consumed on
  // failure.
  bool integer(int& v) {
    // The whole word must convert: "12abc" fails, v keeps its value and the word can still be
    // peeked at for the message.
    const std::size_t keep = pos_;
    const std::string w = word();
    if (parse_int(w, v)) return true;
    pos_ = keep;
    return false;
  }
  bool real(double& v) {
    const std::size_t keep = pos_;
    const std::string w = word();
    if (parse_real(w, v)) return true;
    pos_ = keep;
    return false;
  }
  // True when the next word begins an integer (a digit, or a sign and a digit).
  bool integer_next() {
    skip();
    // Only the first one or two characters are looked at: "-5" and "3x" pass, "-x" does not. A
    // word such as "3x" is therefore taken for a field and then refused by integer(), not mistaken
    // for the next keyword.
    std::size_t i = pos_;
    if (i < s_.size() && (s_[i] == '-' || s_[i] == '+')) ++i;
    return i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i]));
  }
  // Consumes one character c after blanks.
  bool take(char c) {
    skip();
    // Tests a character, not a word, so "~6" leaves "6" for integer() and "~ 6" reads the same.
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  static bool parse_int(const std::string& w, int& v) {
    if (w.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    const long x = std::strtol(w.c_str(), &end, 10);
    // The range is symmetric, so -2147483648 is refused. Where long has 32 bits, larger values are
    // caught by errno and not by the comparisons.
    if (*end != '\0' || errno != 0 || x < -2147483647L || x > 2147483647L) return false;
    if (!std::isdigit(static_cast<unsigned char>(w.back()))) return false;
    v = static_cast<int>(x);
    return true;
  }
  static bool parse_real(const std::string& w, double& v) {
    if (w.empty()) return false;
    // strtod would also take "inf", "nan" and hexadecimal numbers; the character test leaves only
    // plain decimal notation. A 'D' exponent as in "1.0D0" is refused too.
    for (char c : w)
      if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.eE", c)) return false;
    char* end = nullptr;
    const double x = std::strtod(w.c_str(), &end);
    // An overflowing word such as "1e999" converts to infinity and is refused here. Underflow is
    // not tested at this point.
    if (*end != '\0' || !std::isfinite(x)) return false;
    v = x;
    return true;
  }

private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  std::string s_;
  std::size_t pos_ = 0;
};

// Used for section names and '$' words, which match in any case. Record keywords are compared as
// written.
std::string lower(std::string w) {
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w;
}

[[noreturn]] void stop_word(const std::string& word) {
  std::printf("'%s'\n", word.c_str());
  // Flushed before the run ends, so that the message is not left in the output buffer.
  std::fflush(stdout);
  run_abort();
}

// Thrown by the record parsers for an invalid field; names what was read,
// what the field takes and the field (empty for a label).
struct BadField {
  std::string what;
  std::string expected = "another value";
  std::string field = "";
};

// Works for one section only: state_ moves from 0 to 2 and never back, and q_ is null until
// build(). Header data are indexed by atomic number; after build() the set is addressed by entry,
// the dense index that entry() looks up.
class Reader {
public:
  Reader(std::FILE* f, int echo) : text_(f), echo_(echo) {
    for (int z = 0; z <= QM_MAX_Z; ++z) {
      // -1 marks an element without an n line; build() gives no entry to an element whose la_ is
      // negative.
      type_[z] = la_[z] = lb_[z] = lc_[z] = -1;
      for (int& v : valence_[z]) v = 0;
    }
  }

  qmdata_rec* run(const char* section) {
    find_section(section);
    for (;;) {
      if (text_.at_end()) {
        std::printf("\n qmdata: the section '%s' ends without $end (%s)\n", section,
                    data_file_shown().c_str());
        stop_word("$end");
      }
      const std::string head = text_.peek();
      if (!head.empty() && head[0] == '$') {
        text_.word();
        if (lower(head) == "$end") break;
        // Any other '$' word is consumed and reading goes on, so the start of another group does
        // not end this section.
        continue;
      }
      const std::string key = text_.word(KEYWORD_MAX);
      if (state_ == 0) {
        if (key != "m") refuse(key, "the section opens with the model line 'm model [K[*x]] [d] w1 w2 w3'");
        if (!m_line()) refuse(key, why_, why_field_);
        state_ = 1;
        continue;
      }
      if (state_ == 1) {
        if (key == "n") {
          if (!n_line()) refuse(key, why_, why_field_);
          continue;
        }
        if (key == "l") {
          // The first k record and the counts of k records and their rows.
          const char* fields[3] = {"first", "nk", "nrows"};
          for (int i = 0; i < 3; ++i) {
            // The word is kept before the read, because a number that parses but lies outside the
            // field's range is already consumed when the message is made.
            const std::string w = text_.peek(KEYWORD_MAX);
            const DataFieldSpec& f = row("l", fields[i]);
            if (!text_.integer(l_[i]) || !f.accepts(l_[i]))
              refuse(key, "read '" + w + "', expected " + data_field_expected(f), fields[i]);
          }
          continue;
        }
        if (key == "m") refuse(key, "a second model line");
        // build() sets state_ to 2 and control runs on to record(), so the keyword that ended the
        // header is itself handled as a record.
        build();
      }
      record(key);
    }
    // A section without parameter records has not built its set yet; finish() and the caller need
    // one all the same.
    if (state_ < 2) build();
    finish();
    return q_;
  }

private:
  // The refusal line of the record (and field), then the record's word.
  [[noreturn]] void refuse(const std::string& key, const std::string& what, const std::string& field = "") {
    data_refuse_print({"qmdata", key, field}, what.empty() ? "malformed record" : what);
    stop_word(key);
  }
  // A failed field of the m or n line: what was read and what it takes.
  bool bad_field(const char* key, const char* field, const std::string& word) {
    // The expected text comes from the same table row that tested the value. Returning false lets
    // a caller write 'return bad_field(...)'.
    why_ = "read '" + word + "', expected " + data_field_expected(row(key, field));
    why_field_ = field;
    return false;
  }

  void find_section(const char* section) {
    // The whole word must match, so "$name2" is not taken for "$name". The first match wins, and
    // reading goes on right behind it.
    const std::string want = "$" + lower(section);
    while (!text_.at_end())
      if (lower(text_.word()) == want) return;
    std::printf("\n %s: no group '$%s'\n", data_file_shown().c_str(), section);
    std::printf("\n '%s'?\n", section);
    stop_word("");
  }

  // m n [K[*x]] [d] w1 w2 w3
  bool m_line() {
    qm_option_rec& o = options_;
    std::memset(&o, 0, sizeof o);
    why_field_.clear();
    // The energy routine takes the orbital models 0 to 4 and the density
    // and charge models -1 to -128.
    const std::string first = text_.peek(KEYWORD_MAX);
    if (!text_.integer(o.model) || !row("m", "model").accepts(o.model)) return bad_field("m", "model", first);
    std::string w = text_.word();
    if (!w.empty() && w[0] == 'K') {
      o.k_flag = 1;
      o.k_scale = 1.0;
      why_ = "read '" + w + "', expected K or K*x with a finite scale x";
      // "K" alone keeps the scale 1.0 and "K*0.5" gives 0.5. The scale must be attached, and "K*"
      // with nothing behind it fails because parse_real refuses an empty word.
      if (w.size() > 1 && (w[1] != '*' || !Text::parse_real(w.substr(2), o.k_scale))) return false;
      if (!row("m", "scale").accepts(o.k_scale)) return bad_field("m", "scale", w.substr(2));
      w = text_.word();
    }
    if (w == "d") {
      o.d_flag = 1;
      w = text_.word();
    }
    // Each word names its own family, so the order is free: "uo 0 eo" means the same as "eo 0 uo".
    // Of two words of one family the later wins, as "eo ec" leaves e_kind at 3. Three words are
    // needed in any case, with 0 as the filler.
    for (int i = 0; i < 3; ++i) {
      if (i > 0) w = text_.word();
      if (w == "0") continue;
      if (w == "eo") o.e_kind = 1;
      else if (w == "es") o.e_kind = 2;
      else if (w == "ec") o.e_kind = 3;
      else if (w == "fo") o.f_kind = 1;
      else if (w == "fs") o.f_kind = 2;
      else if (w == "fc") o.f_kind = 3;
      else if (w == "fb") o.f_kind = 5;
      else if (w == "uo") o.u_kind = 1;
      else if (w == "uc") o.u_kind = 3;
      else {
        why_ = "read '" + w + "', expected three kinds: 0, eo, es, ec, fo, fs, fc, fb, uo or uc";
        return false;
      }
    }
    // Kinds 1, 2 and 5 need the third L value, kinds 0 and 3 do not: "eo 0 uc" sets third_set to
    // 1, "ec fc uc" leaves it 0. n_line() reads LC only when it is set, so the model line has to
    // come first.
    auto third = [](int kind) { return kind != 0 && kind != 3; };
    o.third_set = (third(o.e_kind) || third(o.f_kind) || third(o.u_kind)) ? 1 : 0;
    if (echo_) std::printf("m %d  %d %d %d\n", o.model, o.e_kind, o.f_kind, o.u_kind);
    return true;
  }

  // n [~]Z LA LB [LC] e0 .. eLA
  bool n_line() {
    int z = -1;
    bool joined = false;
    why_ = "expected 'n [~]Z LA LB [LC] e0 .. eLA', whole numbers";
    why_field_.clear();
    // The failed read consumes nothing, so the '~' is still there for take().
    if (!text_.integer(z)) {
      if (!text_.take('~') || !text_.integer(z)) return false;
      joined = true;
    }
    // Strictly increasing order also rules out a second n line for an element. last_z_ starts at
    // -1, which lets element 0 come first.
    if (z < 0 || z > QM_MAX_Z || z <= last_z_) {
      why_ = "element " + std::to_string(z) + ": the n lines take the elements 0 to " +
             std::to_string(QM_MAX_Z) + " in increasing order";
      return false;
    }
    if (joined && running_type_ < 0) {
      why_ = "'~' joins an element to the type of the line before: the first n line has none";
      return false;
    }
    int la, lb, lc = -1;
    const char* sets[3] = {"la", "lb", "lc"};
    int* values[3] = {&la, &lb, &lc};
    // Without third_set LC is not read and stays -1; the number after LB is then already the first
    // valence count.
    for (int i = 0; i < (options_.third_set ? 3 : 2); ++i) {
      const std::string w = text_.peek(KEYWORD_MAX);
      if (!text_.integer(*values[i]) || !row("n", sets[i]).accepts(*values[i])) return bad_field("n", sets[i], w);
    }
    if (!joined) {
      ++running_type_;
      // Each new type uses up a larger element number, so there are at most QM_MAX_Z + 1 types,
      // numbered from 0, and the remainder never wraps onto another type.
      type_l_[running_type_ % (QM_MAX_Z + 1)] = {la, lb, lc};
    } else if (type_l_[running_type_ % (QM_MAX_Z + 1)] != std::array<int, 3>{la, lb, lc}) {
      // Pair parameters are laid out by the type's largest L: every element
      // of a type must declare the same sets.
      std::printf(" ! element %d has other L values than its type\n", z);
      why_ = "element " + std::to_string(z) + " joined by '~' declares other sets than its type";
      return false;
    }
    // The valence electrons in the shells of each l: a count of electrons.
    for (int l = 0; l <= la; ++l) {
      const std::string w = text_.peek(KEYWORD_MAX);
      if (!text_.integer(valence_[z][l]) || !row("n", "valence").accepts(valence_[z][l]))
        return bad_field("n", "valence", w);
    }
    // An element with a negative la keeps its type number but gets no entry, so it does not count
    // towards the limit.
    if (la >= 0 && ++entries_ > QM_MAX_ENTRIES) {
      std::printf(" ! more than %d elements with parameters\n", QM_MAX_ENTRIES);
      why_ = "more than " + std::to_string(QM_MAX_ENTRIES) + " elements with parameters";
      return false;
    }
    last_z_ = z;
    type_[z] = running_type_;
    la_[z] = la;
    lb_[z] = lb;
    lc_[z] = lc;
    if (echo_) std::printf("n %3d (%3d): L=%d,%d\n", z, running_type_, la, lb);
    return true;
  }

  void build() {
    if (l_[1] < 0 || l_[2] < 0) {
      std::printf(" ! negative k counts on the l line\n");
      stop_word("l");
    }
    int types[QM_MAX_Z + 1];
    // Types are numbered among the n lines; the set counts only those that
    // hold an entry, so renumber them densely in order.
    int map[QM_MAX_Z + 2];
    for (int& m : map) m = -1;
    int next = 0;
    // Example: if the n lines give types 0, 1 and 2 and the elements of type 1 have a negative la,
    // type 0 stays 0 and type 2 becomes 1. The increasing loop over z keeps the types in their
    // order.
    for (int z = 0; z <= QM_MAX_Z; ++z) {
      types[z] = -1;
      if (la_[z] < 0) continue;
      if (map[type_[z]] < 0) map[type_[z]] = next++;
      types[z] = map[type_[z]];
    }
    // The layout of the set is fixed here from the n and l lines, which is why record() refuses
    // those lines afterwards.
    qm_build_param_blob(&q_, types, la_, lb_, lc_, valence_, &options_, l_[1], l_[2]);
    q_->l_first = l_[0];
    const int ne = q_->n_entries;
    // One value for each unordered pair of entries, an entry with itself included: 3 entries give
    // 6 values.
    for (int i = 0; i < ne * (ne + 1) / 2; ++i) qm_doubles(q_, QS_RB)[i] = -1.0;
    // Defaults go in before any record is read, so a record for the same key replaces the 1.0.
    for (int e = 0; e < ne; ++e) {
      set_l0(QS_QA, e, 1.0);
      set_l0(QS_Q2A, e, 1.0);
    }
    state_ = 2;
  }

  void set_l0(int slot, int e, double value) {
    const int list = qm_key_list(q_, slot, e, -1);
    const int n = qm_list_count_of(q_, list);
    // The keys in these lists are three numbers wide, hence the stride 3. The value goes to each
    // key whose third number is 0; the key's place i in the list is also its place in the entry's
    // values.
    for (int i = 0; i < n; ++i)
      if (q_->list[list][3 * i + 2] == 0) qm_entry_doubles(q_, slot)[e][i] = value;
  }

  void finish() {
    // Has to wait for the end of the section, because the ra values it uses may be written after
    // the rb records.
    qm_default_pair_radii(qm_doubles(q_, QS_RB), qm_doubles(q_, QS_RA), q_->n_entries);
    // First k record of each entry (K when there is none).
    int* first = qm_k_first(q_);
    // Records of entry e run from first[e] up to first[e + 1]. With k records on entries 0, 0 and
    // 2, four entries and n_k 3, first becomes 0 2 2 3 3: entry 1 has an empty range. This relies
    // on the ascending order that k_record() enforces.
    for (int e = 0; e <= q_->n_entries; ++e) {
      first[e] = q_->n_k;
      for (int r = 0; r < static_cast<int>(k_entries_.size()); ++r)
        if (k_entries_[r] >= e) {
          first[e] = r;
          break;
        }
    }
    first[q_->n_entries] = q_->n_k;
    // Runs after the last record, when the whole list of same-type pairs is known. A non-empty
    // result is an error text and ends the run.
    const std::string mirror = qm_complete_mirror_records(q_, same_type_);
    if (!mirror.empty()) {
      std::printf("\n qmdata: %s\n", mirror.c_str());
      std::fflush(stdout);
      run_abort();
    }
    qm_fix_pointers(q_);
  }

  // One record in state 2.
  void record(const std::string& key) {
    const qm_record_kind* kind = qm_find_record_kind(key);
    if (!kind) {
      if (key == "m" || key == "n" || key == "l")
        refuse(key, "the m, n and l lines come before the parameter records");
      // An unknown keyword does not stop the run. Its fields are then read as keywords in turn, so
      // "zz 1 2" prints three such lines if none of the words is a record kind.
      std::printf(" ? '%s'\n", key.c_str());
      return;
    }
    // A refused record may already have written part of its values into the set; that does no harm
    // because stop_word() ends the run.
    try {
      parse(*kind);
    } catch (const BadField& bad) {
      data_refuse_print({"qmdata", key, bad.field}, "read '" + bad.what + "', expected " + bad.expected);
      std::printf(" ! '%s'\n", bad.what.c_str());
      stop_word(key);
    }
  }

  // Field readers that throw on failure: labels (atomic numbers, tuple
  // integers) and the fields of the record's row in the table.
  int integer() {
    int v;
    // The failed read left the word in place, so peek() can still show it.
    if (!text_.integer(v)) throw BadField{text_.peek(KEYWORD_MAX), "a whole number"};
    return v;
  }
  static const DataFieldSpec& row(const char* key, const char* field) {
    const DataFieldSpec* f = data_table_qmdata.field(key, field);
    // A missing row means that the reader and the field table disagree on a name, not that the
    // input is wrong; no BadField is thrown for it.
    if (!f) {
      std::printf("\n qmdata: the field table has no field '%s' of '%s'\n", field, key);
      run_abort();
    }
    return *f;
  }
  int integer(const char* key, const char* field) {
    const DataFieldSpec& f = row(key, field);
    const std::string w = text_.peek(KEYWORD_MAX);
    int v;
    if (!text_.integer(v) || !f.accepts(v)) throw BadField{w, data_field_expected(f), field};
    return v;
  }
  double real(const char* key, const char* field) {
    const DataFieldSpec& f = row(key, field);
    const std::string w = text_.peek(KEYWORD_MAX);
    double v;
    if (!text_.real(v) || !f.accepts(v)) {
      // v is unset when the read itself failed, so the word is parsed again and data_subnormal()
      // is reached only with a converted value.
      const bool subnormal = Text::parse_real(w, v) && data_subnormal(v);
      throw BadField{w, std::string(subnormal ? "0 or a normal number: " : "") + data_field_expected(f), field};
    }
    return v;
  }
  int entry(int z) {
    // The range test must come first, as it guards the index into entry_of_z.
    if (z < 0 || z > QM_MAX_Z || q_->entry_of_z[z] < 0)
      throw BadField{std::to_string(z), "an element of an 'n' line with functions (its field 'la' 0 or more)"};
    return q_->entry_of_z[z];
  }
  static const char* bound_field(qm_bound b) {
    switch (b) {
    case qm_bound::la: return "la";
    case qm_bound::lb: return "lb";
    case qm_bound::lc: return "lc";
    case qm_bound::lab_min: return "la' and 'lb";
    }
    return "la";
  }
  int l_bound(qm_bound b, int e) const {
    switch (b) {
    case qm_bound::la: return q_->l1[e];
    case qm_bound::lb: return q_->l2[e];
    case qm_bound::lc: return q_->l3[e];
    // The smaller of the two values, for records that need the shell in both sets: 2 and 1 allow L
    // 0 and 1. A result of -1 makes per_l() refuse every L.
    case qm_bound::lab_min: return q_->l2[e] < 0 ? -1 : std::min(q_->l1[e], q_->l2[e]);
    }
    return -1;
  }
  int per_l(const char* key, qm_bound b, int e) {
    const int L = integer(key, "L");
    if (L < 0 || L > l_bound(b, e))
      throw BadField{std::to_string(L),
                     "a shell from 0 to " + std::to_string(l_bound(b, e)) + " (the field '" + bound_field(b) +
                         "' of the element's 'n' line)",
                     "L"};
    return L;
  }
  // Reads the tuple and returns its position in the list.
  int tuple(int list, int width, int* t) {
    for (int i = 0; i < width; ++i) t[i] = integer();
    const int n = qm_list_count_of(q_, list);
    for (int i = 0; i < n; ++i) {
      const qm_list_byte* b = q_->list[list] + std::size_t{static_cast<unsigned>(width)} * i;
      bool same = true;
      // The cast to signed char lets a stored -1 compare equal to a read -1 even if the list bytes
      // are unsigned. The order of the numbers counts: "1 0" does not match "0 1".
      for (int k = 0; k < width && same; ++k) same = static_cast<signed char>(b[k]) == t[k];
      if (same) return i;
    }
    std::string shown;
    for (int i = 0; i < width; ++i) shown += (i ? " " : "") + std::to_string(t[i]);
    throw BadField{shown, "an index tuple of the record's list for these elements (the lists follow the fields"
                          " 'la', 'lb' and 'lc' of their 'n' lines)"};
  }
  // The radial value group: [form] c0 c1 c2 alpha [y0], stored as d1 d2
  // d3 d0 d4.
  void radial(const char* key, qm_radial_rec& r) {
    r.form = 0;
    r.marks = 0;
    const std::string w = text_.peek();
    // The form word is optional: a letter with up to two stars, so "b**" gives form 1 and marks 2.
    // Any other word is left in place and read as c0, with form 0 and no marks.
    if (!w.empty() && (w[0] == 'a' || w[0] == 'b') && w.size() <= 3 &&
        w.find_first_not_of('*', 1) == std::string::npos) {
      text_.word();
      r.form = w[0] == 'b' ? 1 : 0;
      r.marks = static_cast<int>(w.size()) - 1;
    }
    r.d[1] = real(key, "c0");
    r.d[2] = real(key, "c1");
    r.d[3] = real(key, "c2");
    r.d[0] = real(key, "alpha");
    // Only form b has a fifth number. After form a, a further number is left unread and becomes
    // the next keyword.
    r.d[4] = r.form == 1 ? real(key, "y0") : 0.0;
  }
  // The three-centre value group: the letter, the coefficients b, then the
  // head h: exponents h0 h1 h2 and reference distances h3 h4 h5.
  void triad(const char* key, qm_triad_rec& t, bool allow_c) {
    const std::string w = text_.word();
    // Places that a form does not fill stay 0, for example h[2] and h[5] of form a, which has two
    // exponents and two distances.
    std::memset(&t, 0, sizeof t);
    auto reals = [&](double* v, int n, const char* field) {
      for (int i = 0; i < n; ++i) v[i] = real(key, field);
    };
    if (w == "a") {
      t.form = 0;
      reals(t.b, 3, "coefficient");
      reals(t.h, 2, "exponent");
      reals(t.h + 3, 2, "distance");
    } else if (w == "b" || w == "o") {
      t.form = w == "b" ? 1 : 5;
      reals(t.b, 5, "coefficient");
      reals(t.h, 3, "exponent");
      reals(t.h + 3, 3, "distance");
      // An optional field, recognised by its first characters. If the next word does not begin
      // like an integer, it is left as the next keyword and extra stays 0.
      if (text_.integer_next()) t.extra = integer(key, "extra");
    } else if (w == "B") {
      t.form = 2;
      reals(t.b, 30, "coefficient");
      reals(t.h, 3, "exponent");
      reals(t.h + 3, 3, "distance");
    } else if (w == "c" && allow_c) {
      t.form = 3;
      reals(t.b, 27, "coefficient");
      reals(t.h, 3, "exponent");
    } else {
      throw BadField{w, allow_c ? "the form a, b, o, B or c" : "the form a, b, o or B"};
    }
  }
  void z_order(int z1, int z2) {
    // Equal elements pass. The packed arrays have one place for both orders of a pair, so only one
    // order is accepted in writing.
    if (z1 > z2)
      throw BadField{std::to_string(z1) + " " + std::to_string(z2), "the two elements in increasing order"};
  }

  void parse(const qm_record_kind& k) {
    switch (k.form) {
    case qm_form::scalar: {
      // The separate initialisers run from left to right, in the order of the fields in the file.
      // As arguments of one call the reads could happen in any order.
      const int z = integer(), e = entry(z);
      const double v = real(k.word, "v");
      qm_doubles(q_, k.slot)[e] = v;
      if (echo_) std::printf("ea %d: e=%10.6lf\n", z, v);
      return;
    }
    case qm_form::una: {
      const int z = integer(), e = entry(z);
      const double u = real(k.word, "u"), v = real(k.word, "v");
      qm_pairs(q_, k.slot)[e] = {u, v};
      if (echo_) std::printf("da %d: u=%10.6lf v=%10.6lf\n", z, u, v);
      return;
    }
    case qm_form::scalar_pair: {
      const int z = integer(), e = entry(z);
      const double c = real(k.word, "c"), a = real(k.word, "a");
      // Stored as a, c although the line gives c first; per_l_pair does the same, while una keeps
      // its written order.
      qm_pairs(q_, k.slot)[e] = {a, c};
      if (echo_) std::printf("ba %d: c=%10.6lf a=%10.6lf\n", z, c, a);
      return;
    }
    case qm_form::per_l: {
      const int z = integer(), e = entry(z), L = per_l(k.word, k.bound, e);
      const double v = real(k.word, "v");
      qm_entry_doubles(q_, k.slot)[e][L] = v;
      if (echo_) std::printf("fa %d: L=%d e=%10.6lf\n", z, L, v);
      return;
    }
    case qm_form::per_l_pair: {
      const int z = integer(), e = entry(z), L = per_l(k.word, k.bound, e);
      const double c = real(k.word, "c"), a = real(k.word, "a");
      qm_entry_pairs(q_, k.slot)[e][L] = {a, c};
      if (echo_) std::printf("ab %d: L=%d c=%10.6lf a=%10.6lf\n", z, L, c, a);
      return;
    }
    case qm_form::keyed_entry: return keyed_entry(k);
    case qm_form::rb: {
      const int z1 = integer(), z2 = integer(), e1 = entry(z1), e2 = entry(z2);
      // A negative value marks "not given" until the section ends, when it
      // becomes the mean of the two ra values: the table refuses a written one.
      const double v = real(k.word, "v");
      qm_doubles(q_, QS_RB)[qm_packed(e1, e2)] = v;
      if (echo_) std::printf("rb %d,%d:\n", z1, z2);
      return;
    }
    case qm_form::unb: {
      const int z1 = integer(), z2 = integer(), e1 = entry(z1), e2 = entry(z2);
      // A full square, not a packed triangle: the two orders of a pair are separate records. With
      // 3 entries, e1 = 2 and e2 = 1 give index 5, the reverse gives 7.
      radial(k.word, qm_radials(q_, QS_UNB)[e1 + q_->n_entries * e2]);
      if (echo_) std::printf("db %d,%d:\n", z1, z2);
      return;
    }
    case qm_form::type_radial: {
      const int z1 = integer(), z2 = integer();
      z_order(z1, z2);
      // Stored by type, so records for different elements of the same two types share one place
      // and the last one read stays.
      const int t1 = q_->type_of_entry[entry(z1)], t2 = q_->type_of_entry[entry(z2)];
      radial(k.word, qm_radials(q_, k.slot)[qm_packed(t1, t2)]);
      if (echo_) std::printf("eb %d,%d:\n", z1, z2);
      return;
    }
    case qm_form::keyed_packed:
    case qm_form::keyed_square: return keyed_pair(k);
    case qm_form::per_l_radial: {
      const int z1 = integer(), z2 = integer(), e1 = entry(z1), e2 = entry(z2);
      const int L = integer(k.word, "L");
      if (L < 0 || L > q_->l3[e1])
        throw BadField{std::to_string(L),
                       "a shell from 0 to " + std::to_string(q_->l3[e1]) +
                           " (the field 'lc' of the element's 'n' line)",
                       "L"};
      const int t1 = q_->type_of_entry[e1], t2 = q_->type_of_entry[e2];
      radial(k.word, qm_pair_blocks(q_, k.slot)[t1 + q_->n_types * t2][L]);
      if (echo_) std::printf("eo %d,%d: L=%d\n", z1, z2, L);
      return;
    }
    case qm_form::ec:
    case qm_form::fc:
    case qm_form::uc: return three_centre(k);
    case qm_form::p: q_->p_flags = integer("p", "bits"); return;
    case qm_form::f0: q_->f0 = real("f0", "v"); return;
    case qm_form::sd: q_->sd = real("sd", "v"); return;
    case qm_form::k: return k_record();
    }
  }

  void keyed_entry(const qm_record_kind& k) {
    const int z = integer(), e = entry(z);
    const int width = qm_key_width(k.slot);
    // Sized for the widest key, nine numbers; the other widths echoed below are 5 and 3.
    int t[9];
    const int ij = tuple(qm_key_list(q_, k.slot, e, -1), width, t);
    const double v = real(k.word, "v");
    qm_entry_doubles(q_, k.slot)[e][ij] = v;
    if (k.slot == QS_HA) q_->options.ha_read = 1;
    if (!echo_) return;
    if (width == 9)
      std::printf("ha %d: L=%d,%d,%d,%d,%d,%d;%d,%d,%d ij=%2d e=%10.6lf\n", z, t[0], t[1], t[2],
                  t[3], t[4], t[5], t[6], t[7], t[8], ij, v);
    else if (width == 5)
      std::printf("%s %d: L=%d,%d,%d,%d;%d ij=%2d e=%10.6lf\n", k.echo, z, t[0], t[1], t[2], t[3],
                  t[4], ij, v);
    else
      std::printf("%s %d: L=%d,%d;%d ij=%d e=%10.6lf\n", k.echo, z, t[0], t[1], t[2], ij, v);
  }

  void keyed_pair(const qm_record_kind& k) {
    const int z1 = integer(), z2 = integer();
    const bool packed = k.form == qm_form::keyed_packed;
    if (packed) z_order(z1, z2);
    const int e1 = entry(z1), e2 = entry(z2);
    const int width = qm_key_width(k.slot);
    int t[7];
    // The key list is chosen by entries but the value block by types. This fits together because
    // n_line() makes every element of a type declare the same L values.
    const int ij = tuple(qm_key_list(q_, k.slot, e1, e2), width, t);
    const int t1 = q_->type_of_entry[e1], t2 = q_->type_of_entry[e2];
    const int index = packed ? qm_packed(t1, t2) : t1 + q_->n_types * t2;
    radial(k.word, qm_pair_blocks(q_, k.slot)[index][ij]);
    // Pairs within one type are noted here and completed in finish(); the elements and the key
    // position are kept along with the slot.
    if (packed && t1 == t2 && qm_has_mirror_records(k.slot)) same_type_.push_back({k.word, k.slot, e1, e2, z1, z2, ij});
    if (k.slot == QS_VB) q_->options.vb_read = 1;
    if (k.slot == QS_YB) q_->options.yb_read = 1;
    if (k.slot == QS_WB) q_->options.wb_read = 1;
    if (!echo_) return;
    if (width == 7)
      std::printf("%s %d,%d: L=%d,%d,%d,%d;%d,%d;%d ijkl=%2d\n", k.echo, z1, z2, t[0], t[1], t[2],
                  t[3], t[4], t[5], t[6], ij);
    else if (k.echo[0] == 'u')
      std::printf("%s %d,%d: L=%d,%d L=%d ij=%2d\n", k.echo, z1, z2, t[0], t[1], t[2], ij);
    else
      std::printf("%s %d,%d: L=%d,%d m=%d ij=%2d\n", k.echo, z1, z2, t[0], t[1], t[2], ij);
  }

  void three_centre(const qm_record_kind& k) {
    const int kind = k.form == qm_form::ec ? q_->options.e_kind
                     : k.form == qm_form::fc ? q_->options.f_kind
                                             : q_->options.u_kind;
    const int a = integer(), b = integer(), c = integer();
    // Written order: ec, fc: Z1 Z2 Z3; uc: Z Z1 Z2 (Z the third centre).
    const int z1 = k.form == qm_form::uc ? b : a, z2 = k.form == qm_form::uc ? c : b;
    const int z3 = k.form == qm_form::uc ? a : c;
    z_order(z1, z2);
    const int e1 = entry(z1), e2 = entry(z2), e3 = entry(z3);
    // The set holds three-centre records only under kind 3.
    if (kind != 3) throw BadField{k.word, "the kind '" + std::string(k.word) + "' on the model line"};
    // The third centre varies fastest: with 4 entries, packed pair 2 and e3 = 1 the place is 9.
    // The product is formed in 64 bits because it grows with the cube of the number of entries.
    const std::int64_t place = e3 + std::int64_t{q_->n_entries} * qm_packed(e1, e2);
    if (k.form == qm_form::ec) {
      triad(k.word, qm_triads(q_)[place], true);
      if (echo_) std::printf("ec %d,%d,%d:\n", a, b, c);
      return;
    }
    int t[4];
    // The keys of an fc record depend on the pair, those of a uc record on the third centre alone.
    const int list = k.form == qm_form::fc ? qm_key_list(q_, QS_FC, e1, e2)
                                           : qm_key_list(q_, QS_UC, e3, -1);
    const int ij = tuple(list, 4, t);
    triad(k.word, qm_triad_blocks(q_, k.slot)[place][ij], false);
    if (!echo_) return;
    if (k.form == qm_form::fc)
      std::printf("fc %d,%d,%d: L=%d,%d m=%d,%d ij=%2d\n", a, b, c, t[0], t[1], t[2], t[3], ij);
    else
      std::printf("uc %d,%d,%d: L=%d,%d L=%d m=%d ij=%2d\n", a, b, c, t[0], t[1], t[2], t[3], ij);
  }

  // k Z x n, then rows of five integers.
  void k_record() {
    const int z = integer(), e = entry(z);
    const double x = real("k", "x");
    const int n = integer("k", "n");
    const int number = static_cast<int>(k_entries_.size());
    // The room for k records was fixed in build() from the l line, so a surplus record has no
    // place to go.
    if (number >= q_->n_k)
      throw BadField{"k record " + std::to_string(number + 1),
                     "at most the count of k records of the 'l' line, its field 'nk' (" +
                         std::to_string(q_->n_k) + ")"};
    // Several k records for one element are allowed; going back to an earlier entry is not, as the
    // ranges made in finish() need ascending entries.
    if (!k_entries_.empty() && e < k_entries_.back())
      throw BadField{"k record out of entry order", "the k records in the order of their elements"};
    std::vector<std::array<int, 5>> rows;
    // The rows end at the first word that does not begin like an integer. The number n is stored
    // but does not set how many rows are read.
    while (text_.integer_next()) {
      std::array<int, 5> r{};
      for (int& v : r) v = integer("k", "row");
      // This number is stored first in its row, where a negative value marks the end row of a
      // record.
      if (r[1] < 0) throw BadField{std::to_string(r[1]), "a second number of 0 or more in each row", "row"};
      // The first two numbers change places: the row "3 1 0 0 2" is stored as 1 3 0 0 2.
      rows.push_back({r[1], r[0], r[2], r[3], r[4]});
    }
    // The field 'nrows' counts head rows but not end rows, so one more row per record is added.
    // With nk 2 and nrows 5 there is room for 7: a first record with 2 rows takes 4, and the
    // second may have 1 row.
    const int room = q_->n_k + q_->n_k_rows;
    if (k_row_ + 2 + static_cast<int>(rows.size()) > room)
      throw BadField{std::to_string(rows.size() + 1) + " rows of k record " + std::to_string(number + 1),
                     "at most the rows of the 'l' line, its field 'nrows' (the head rows counted, not the end rows)"};
    int* base = qm_k_records(q_)[0];
    // Rows of all k records lie one after another, five integers each; k_row_ is the next free row
    // and carries over between records.
    auto put = [&](const std::array<int, 5>& r) {
      std::memcpy(base + 5 * k_row_, r.data(), sizeof r);
      ++k_row_;
    };
    put({0, z, 0, 0, n});
    for (const auto& r : rows) put(r);
    put({-1, 0, 0, 0, 0});
    // The real x does not fit into the integer rows and is kept in its own array, under the number
    // of the record.
    qm_doubles(q_, QS_KX)[number] = x;
    k_entries_.push_back(e);
    if (echo_) std::printf("k %3d: m=%3d\n", z, static_cast<int>(rows.size()) + 1);
  }

  Text text_;
  int echo_;
  int state_ = 0;
  qm_option_rec options_{};
  // Type numbers as counted on the n lines, before build() renumbers them.
  int type_[QM_MAX_Z + 1];
  int la_[QM_MAX_Z + 1], lb_[QM_MAX_Z + 1], lc_[QM_MAX_Z + 1];
  int valence_[QM_MAX_Z + 1][4];
  // The L values that opened each type, against which elements joined by '~' are checked.
  std::array<int, 3> type_l_[QM_MAX_Z + 1]{};
  int running_type_ = -1;
  int last_z_ = -1;
  int entries_ = 0;
  // Without an l line these values stand: first record -1, no k records and no rows.
  int l_[3] = {-1, 0, 0};
  std::string why_;       // what a failed m or n line expected
  std::string why_field_; // and its field
  qmdata_rec* q_ = nullptr;
  // The entry of each k record in the order read; its size is the number of the next record.
  std::vector<int> k_entries_;
  std::vector<qm_given_pair_record> same_type_;  // records of two atoms of one type
  int k_row_ = 0;
};

} // namespace

int qm_read_entry_scalar(std::FILE* file, double* values, const qmdata_rec* set, int echo) {
  int z = -1;
  double v = 0;
  // Reads from the file's current position, not through Text. The finite test is needed because
  // %lf also accepts "inf" and "nan". Every failure returns -1 with values unchanged, though the
  // input may already be consumed.
  if (std::fscanf(file, "%d %lf", &z, &v) != 2 || !std::isfinite(v)) return -1;
  if (z < 0 || z > QM_MAX_Z || set->entry_of_z[z] < 0) return -1;
  values[set->entry_of_z[z]] = v;
  if (echo) std::printf("ea %d: e=%10.6lf\n", z, v);
  return 0;
}

void read_qmdata(qmdata_rec** result, std::FILE* file, const char* section, int echo) {
  // There is no error return: a bad section ends the run inside the reader, so *result is set only
  // after a complete read. The Reader does not free the set when it goes out of scope.
  Reader reader(file, echo);
  *result = reader.run(section);
  std::fflush(stdout);
}

} // namespace talvero
