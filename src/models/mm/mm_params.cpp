// The "mmdata" record: kind descriptors, layout, type lookup, and the text
// form (reader and writer).
#include "models/mm/mm_params.hpp"

#include "models/mm/mm_fields.hpp"

#include "models/mm0/mm_fragments.hpp"
#include "models/model_parameters.hpp"
#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

// Keeps the whole parameter set in one contiguous block: a fixed header, the type names, the
// entries of each kind, then the index tables. mm_params_layout computes the size from the counts
// and sets the internal pointers anew, so a count is changed first, the layout run next, and
// pointers or descriptors fetched after that. The text reader grows the record this way one name
// or entry at a time, and the writer puts out the same form with the kinds in table order. The
// index tables get room here but no contents.
const DataFormatTable data_table_mmdata =
    data_format_table("mmdata", "mmdata", "theories MM and MM_1, task MM", kMmRecords, kMmFields);

namespace {

struct KindInfo {
  const char* name;
  int ndouble, nint, arity;
  // True when A-B and B-A have separate lookup slots, which doubles the pair lookup.
  bool ordered;
  std::vector<const char*> fields;
};

// A kind with its fields from the table (doubles first, then ints).
KindInfo kind_info(const char* name, int arity, bool ordered) {
  KindInfo k{name, 0, 0, arity, ordered, {}};
  const char* record = name[0] ? name : "{ }";
  for (const DataFieldSpec& f : kMmFields) {
    if (std::strcmp(f.record, record) != 0) continue;
    k.fields.push_back(f.field);
    (f.type == INP_INT ? k.nint : k.ndouble) += 1;
  }
  return k;
}

// Kinds -1 (the header) .. 20, in table order.
const KindInfo kKinds[MM_KIND_COUNT + 1] = {
    kind_info("", 0, false),    kind_info("ea", 1, false),  kind_info("fa", 1, false),
    kind_info("qa", 1, false),  kind_info("pa", 1, false),  kind_info("eb", 2, false),
    kind_info("fb", 2, true),   kind_info("yb", 2, true),   kind_info("qb", 2, false),
    kind_info("ql", 2, true),   kind_info("sb", 2, false),  kind_info("tb", 2, true),
    kind_info("ub", 2, true),   kind_info("pb", 2, true),   kind_info("vb", 2, true),
    kind_info("qcb", 2, true),  kind_info("cb", 2, true),   kind_info("ec", 3, false),
    kind_info("qc", 3, false),  kind_info("uc", 3, false),  kind_info("usc", 3, false),
    kind_info("ez", 4, true),
};

constexpr int kHeaderBytes = static_cast<int>(sizeof(mmdata_rec));
// The job set-up reads the stored size at this offset.
static_assert(offsetof(mmdata_rec, nd) == MMDATA_SIZE_OFFSET);

// An entry is its doubles, its ints, then arity name indexes with arity - 1 connectors between
// them. Two doubles, no ints and arity 2 make 16 + 12 = 28 bytes, rounded up to 32 so that the
// doubles of the next entry stay aligned.
int entry_size(const KindInfo& k) {
  const int bytes = 8 * k.ndouble + 4 * k.nint + 4 * (2 * k.arity - 1);
  return (bytes + 7) / 8 * 8;
}

// Lookup slots of kind k for the record's counts.
int lookup_slots(const mmdata_rec* r, int k) {
  // These sizes must agree with the ones mm_params_index clears and fills in its last step.
  const KindInfo& info = kKinds[k + 1];
  const int T = r->ntype, u = T * (T + 1) / 2, P = r->nbond_class;
  switch (info.arity) {
  case 1: return T;
  case 2: return info.ordered ? 2 * (u + P) : u + P;
  case 3: return r->nangle_class;
  default: return r->ntorsion_class;
  }
}

} // namespace

// An index below ndouble means a double; otherwise the field is the int at index - ndouble.
// Unknown names give -1.
int mm_kind_desc::field_index(const char* field) const {
  for (int i = 0; i < nfield; ++i)
    if (std::strcmp(fields[i], field) == 0) return i;
  return -1;
}

std::optional<mm_kind_desc> mm_param_kind(mmdata_rec* r, int k) {
  if (k < -1 || k >= MM_KIND_COUNT) return std::nullopt;
  const KindInfo& info = kKinds[k + 1];
  mm_kind_desc d{info.name,
                 k < 0 ? 16 : entry_size(info),
                 info.ndouble,
                 info.ndouble + info.nint,
                 info.arity,
                 info.ordered,
                 info.fields.data()};
  // Without a record the descriptor still serves for names, sizes and fields, but points to no
  // data.
  if (!r) return d;
  if (k < 0) {
    // The header is presented as a kind with one row. Its ints are reached from mq onwards, so iv
    // must directly follow mq in the record.
    d.values = &r->a;
    d.ints = &r->mq;
    return d;
  }
  // The pointers address the first entry; later ones follow at steps of the entry size. They go
  // stale with the next layout.
  d.values = reinterpret_cast<double*>(r->block[k]);
  d.ints = reinterpret_cast<int32_t*>(r->block[k] + 8 * info.ndouble);
  d.refs = reinterpret_cast<int32_t*>(r->block[k] + 8 * info.ndouble + 4 * info.nint);
  d.count = &r->count[k];
  d.lookup = r->lookup[k];
  return d;
}

// Takes the counts in the record as given and returns the record at its new place. Entry contents
// are not shifted: when a count grows, whatever lies behind that block is no longer at its offset.
// Additions must therefore go to the last block in use, which is why the reader insists on types
// first and kinds in table order.
mmdata_rec* mm_params_layout(mmdata_rec* r) {
  if (!r) {
    r = static_cast<mmdata_rec*>(mem(nullptr, kHeaderBytes, 1));
    // A new record starts with all counts at zero, so the first layout holds the header and the
    // few tables that have a closing element.
    std::memset(static_cast<void*>(r), 0, kHeaderBytes);
  }
  const long long T = r->ntype, u = T * (T + 1) / 2, P = r->nbond_class;
  long long nd = kHeaderBytes + 40LL * r->nname;
  for (int k = 0; k < MM_KIND_COUNT; ++k)
    nd += static_cast<long long>(entry_size(kKinds[k + 1])) * r->count[k];
  const long long tables[] = {u + 1, P, T + 1, 2 * (u + P), T, 2 * P + 1, P + 1, 2 * P, T, 2 * P,
                              r->nhalf_slot};
  for (long long n : tables) nd += 4 * n;
  for (int k = 0; k < MM_KIND_COUNT; ++k) nd += 4LL * lookup_slots(r, k);
  r = static_cast<mmdata_rec*>(mem(r, nd, 1));
  r->nd = static_cast<int32_t>(nd);

  // From here the block is cut up in storage order; these pointers refer to the moved block and
  // replace the old ones.
  char* p = reinterpret_cast<char*>(r) + kHeaderBytes;
  r->names = reinterpret_cast<mm_type_name*>(p);
  p += 40LL * r->nname;
  for (int k = 0; k < MM_KIND_COUNT; ++k) {
    r->block[k] = p;
    p += static_cast<long long>(entry_size(kKinds[k + 1])) * r->count[k];
  }
  auto take = [&p](long long n) {
    auto* t = reinterpret_cast<int32_t*>(p);
    p += 4 * n;
    return t;
  };
  r->pair_bond_start = take(u + 1);
  r->bond_order = take(P);
  r->angle_start = take(T + 1);
  r->arm_index = take(2 * (u + P));
  r->generic_arms = take(T);
  r->half_start = take(2 * P + 1);
  r->torsion_start = take(P + 1);
  // The tables whose size depends on nhalf_slot, nangle_class or ntorsion_class come last, so that
  // fixing those counts later does not move the others.
  r->end_arm_index = take(2 * P);
  r->end_arm_count = take(T);
  r->half_count = take(2 * P);
  r->half_torsion = take(r->nhalf_slot);
  for (int k = 0; k < MM_KIND_COUNT; ++k) r->lookup[k] = take(lookup_slots(r, k));
  // The bytes handed out must equal the bytes summed above; a table added to one list and not to
  // the other shows up here.
  const long long walked = p - reinterpret_cast<char*>(r);
  if (walked != nd) std::printf("nd=%d!=%d\n", r->nd, static_cast<int>(walked));
  return r;
}

int mm_type_find(const mmdata_rec* r, const char* name, int number) {
  // The first match in list order wins. An entry whose name starts with @ matches by number,
  // whatever the name asked for; the others match by name.
  for (int i = 0; i < r->nname; ++i) {
    const mm_type_name& e = r->names[i];
    if (e.name[0] == '@') {
      if (e.number == number) return i;
    } else if (std::strncmp(e.name, name, MM_NAME_CHARS) == 0) {
      return i;
    }
  }
  return -1;
}

namespace {

// The text reader: a token stream over the file with one token of look-ahead
// and the state printed with an error (-2 before the type list, -1 after or
// inside it, else the kind being read).
class Reader {
public:
  explicit Reader(std::FILE* f) : f_(f) {}

  mmdata_rec* run() {
    r_ = mm_params_layout(nullptr);
    for (;;) {
      if (!next()) return fail();
      // $end in any letter case closes the group and returns the record; other words starting with
      // $ are passed over.
      if (token_[0] == '$') {
        if (is_end(token_ + 1)) return r_;
        continue;
      }
      if (token_[0] == '#') {
        mm_text_skip_comment(f_);
        continue;
      }
      if (std::strcmp(token_, "{") == 0) {
        // The header is accepted only before the type list and leaves the state at -2, so ta can
        // still follow.
        if (state_ != -2 || !read_header()) return fail();
        continue;
      }
      if (std::strcmp(token_, "ta") == 0) {
        if (state_ != -2) {
          // Set so that fail words its refusal for a misplaced type list, even if kinds were
          // already being read.
          state_ = -1;
          return fail();
        }
        if (!read_types()) return fail();
        continue;
      }
      const int kind = kind_of(token_);
      if (kind >= 0) {
        // A kind may be named again to change its columns, but an earlier kind is refused, since
        // growing its block would displace the later ones.
        if (state_ == -2 || kind < state_) return fail();
        state_ = kind;
        if (!read_columns()) return fail();
        continue;
      }
      // Any other word is taken as the first type name of an entry of the current kind.
      if (state_ < 0 || !read_entry()) return fail();
    }
  }

private:
  static bool is_end(const char* w) {
    char low[4] = {};
    for (int i = 0; i < 3 && w[i]; ++i)
      low[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
    // The length test is needed because only three letters are compared: END passes, ends does
    // not.
    return std::strlen(w) == 3 && std::strcmp(low, "end") == 0;
  }

  static int kind_of(const char* w) {
    for (int k = 0; k < MM_KIND_COUNT; ++k)
      if (std::strcmp(kKinds[k + 1].name, w) == 0) return k;
    return -1;
  }

  // The next token: the look-ahead one if held, else one read from the file.
  bool next() {
    // read_types notices the end of its list only after reading one word too many; that word is
    // handed out here again.
    if (held_) {
      held_ = false;
      return true;
    }
    return std::fscanf(f_, "%64s", token_) == 1;
  }

  // The refusal line naming the place, when no reader has printed one,
  // then the state line.
  mmdata_rec* fail() {
    if (!said_) {
      const std::string word = std::string("'") + token_ + "' ";
      if (state_ == -2)
        data_refuse_print(at_, word + "is out of place: the group begins with the header"
                                      " '{ a mq iv } values' or the type list 'ta'");
      else if (state_ == -1)
        data_refuse_print(at_, word + "is out of place: the type list 'ta' takes lines 'number name'"
                                      " or '= name', then come the kinds with their columns");
      else
        data_refuse_print(at_, word + "is not a type of the 'ta' list, a later kind or a column of"
                                      " this kind");
    }
    std::printf("mm data error: %d '%s'\n", state_, token_);
    mem(r_, 0, -1);
    return nullptr;
  }

  // A checked value of the record being read; a value out of range is
  // named in the state line as "type field=value".
  // The row of the field being read; a connector (multiplicity) has none
  // and takes any int.
  const DataFieldSpec* row() const {
    // For an entry the record text is, say, "eb O 1 H"; the part before the first blank, eb, names
    // the table record. The header's "{ }" is cut to "{" by the same step and restored below.
    const std::string record = at_.record.substr(0, at_.record.find(' '));
    return data_table_mmdata.field(record == "{" ? "{ }" : record.c_str(), at_.field.c_str());
  }
  bool read_int(int32_t* out) {
    const DataFieldSpec* f = row();
    // Remembered so that a word which does not read as an int can be read once more as text for
    // the state line.
    const long mark = std::ftell(f_);
    int v = 0;
    const bool ok = f ? data_read_field(f_, v, at_, *f) : data_read_int(f_, v, at_, INT_MIN, INT_MAX);
    if (!ok) {
      said_ = true;
      std::fseek(f_, mark, SEEK_SET);
      char word[40] = {};
      if (std::fscanf(f_, "%39s", word) != 1) std::strcpy(word, "?");
      std::snprintf(token_, sizeof token_, "%s %s=%s", entry_type_.c_str(), at_.field.c_str(), word);
      return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
  }
  bool read_double(double* out) {
    // The number is read here and checked afterwards, so a value that is out of range can be
    // printed. If no number can be read, the field reader is called on the same input to name the
    // word.
    const DataFieldSpec* f = row();
    double v = 0;
    if (std::fscanf(f_, "%lf", &v) != 1) {
      said_ = true;
      double unread = 0;
      return f ? data_read_field(f_, unread, at_, *f) : data_read_real(f_, unread, at_); // names the word
    }
    if (!(f ? data_check_field(v, at_, *f) : data_check_real(v, at_))) {
      said_ = true;
      std::snprintf(token_, sizeof token_, "%s %s=%g", entry_type_.c_str(), at_.field.c_str(), v);
      return false;
    }
    *out = v;
    return true;
  }

  // "{ names } values": the header values, the unlisted ones zero.
  bool read_header() {
    // The names fix the sequence in which the values are read: "{ iv a } 3 1.5" is taken as iv =
    // 3, a = 1.5, with mq left at 0.
    std::vector<int> cols;
    for (;;) {
      if (std::fscanf(f_, "%64s", token_) != 1) return false;
      if (std::strcmp(token_, "}") == 0) break;
      if (std::strcmp(token_, "a") == 0)
        cols.push_back(0);
      else if (std::strcmp(token_, "mq") == 0)
        cols.push_back(1);
      else if (std::strcmp(token_, "iv") == 0)
        cols.push_back(2);
      else
        return false;
    }
    r_->a = 0.0;
    r_->mq = r_->iv = 0;
    const char* names[3] = {"a", "mq", "iv"};
    for (int c : cols) {
      at_ = {"mmdata", "{ }", names[c]};
      if (!(c == 0 ? read_double(&r_->a) : read_int(c == 1 ? &r_->mq : &r_->iv))) return false;
    }
    return true;
  }

  // Copies a name into an entry; names of 32 characters or more are refused
  // (they would not be terminated).
  bool set_name(mm_type_name& e) {
    if (std::strlen(token_) >= MM_NAME_CHARS) return false;
    std::memset(e.name, 0, sizeof e.name);
    std::memcpy(e.name, token_, std::strlen(token_));
    return true;
  }

  bool read_types() {
    state_ = -1;
    int type = -1;
    for (;;) {
      if (std::fscanf(f_, "%64s", token_) != 1) return false;
      char* end = nullptr;
      errno = 0;
      // The whole word must be digits to count as a type number; 1a is not one and ends the list.
      const long long number = std::strtoll(token_, &end, 10);
      const bool integer = end != token_ && *end == '\0';
      at_ = {"mmdata", "ta"};
      const DataFieldSpec& field = *data_table_mmdata.field("ta", "number");
      // strtoll clamps a number too large for it, so ERANGE is tested before the clamped value
      // could be checked as if it had been written.
      if (integer && (errno == ERANGE || !data_check_field_int(number, at_, field))) {
        if (errno == ERANGE)
          data_refuse_print({"mmdata", "ta", "number"},
                            std::string("read ") + token_ + ", expected " + data_field_expected(field));
        said_ = true;
        return false;
      }
      const bool alias = std::strcmp(token_, "=") == 0;
      if (!integer && !alias) {
        if (type < 0) return false; // an empty list
        held_ = true;
        break;
      }
      // An alias copies from the name before it, so it cannot open the list.
      if (alias && r_->nname == 0) return false;
      if (std::fscanf(f_, "%64s", token_) != 1) return false;
      r_->nname += 1;
      // The layout can move the names, so the reference to the new one is taken after it.
      r_ = mm_params_layout(r_);
      mm_type_name& e = r_->names[r_->nname - 1];
      if (!set_name(e)) return false;
      if (alias) {
        // Aliases share number and type index with their predecessor. The lines "8 O", "= OW", "1
        // H" give the types 0, 0, 1 and in the end ntype = 2.
        e.number = r_->names[r_->nname - 2].number;
        e.type = r_->names[r_->nname - 2].type;
      } else {
        e.number = static_cast<int32_t>(number);
        e.type = ++type;
      }
    }
    r_->ntype = type + 1;
    // ntype sizes most of the tables and is known only now, so the record is laid out once more.
    r_ = mm_params_layout(r_);
    return true;
  }

  bool read_columns() {
    const mm_kind_desc d = *mm_param_kind(nullptr, state_);
    columns_.clear();
    for (;;) {
      if (std::fscanf(f_, "%64s", token_) != 1) return true; // the end of the file ends it
      // The opening brace is skipped; the names after it set the order in which read_entry takes
      // the values.
      if (std::strcmp(token_, "{") == 0) continue;
      if (std::strcmp(token_, "}") == 0) return true;
      const int i = d.field_index(token_);
      if (i < 0) return false;
      columns_.push_back(i);
    }
  }

  bool read_entry() {
    const int k = state_;
    // Room for the entry is made first; the descriptor and the pointers below are valid only for
    // the record after this layout.
    r_->count[k] += 1;
    r_ = mm_params_layout(r_);
    const mm_kind_desc d = *mm_param_kind(r_, k);
    const int j = r_->count[k] - 1;
    double* values = d.entry_values(j);
    int32_t* ints = d.entry_ints(j);
    int32_t* refs = d.entry_refs(j);
    // Clears the whole entry, ints and references included, so that columns not listed read as
    // zero. It has to come before the references are stored.
    std::memset(values, 0, d.size);
    at_ = {"mmdata", d.name};
    // The index of the name is kept, not its type, so an alias is written back as it was read.
    refs[0] = mm_type_find(r_, token_, 0);
    if (refs[0] < 0) return false;
    entry_type_ = token_;
    // The record text grows with each part read, so that a refusal can name the entry as far as it
    // got.
    at_.record += std::string(" ") + token_;
    for (int t = 1; t < d.arity; ++t) {
      at_.field = "multiplicity";
      if (!read_int(&refs[2 * t - 1])) return false;
      at_.field.clear();
      if (std::fscanf(f_, "%64s", token_) != 1) return false;
      refs[2 * t] = mm_type_find(r_, token_, 0);
      if (refs[2 * t] < 0) return false;
      at_.record += " " + std::to_string(refs[2 * t - 1]) + " " + token_;
    }
    for (int c : columns_) {
      at_.field = d.fields[c];
      // Doubles have the lower field indexes, so with ndouble = 2 column 3 is the second int.
      const bool ok = c < d.ndouble ? read_double(&values[c]) : read_int(&ints[c - d.ndouble]);
      if (!ok) return false;
    }
    at_.field.clear();
    return true;
  }

  std::FILE* f_;
  // Replaced at each layout, so no pointer into it may be held across one.
  mmdata_rec* r_ = nullptr;
  DataPlace at_{"mmdata", "{ }"}; // the record being read
  std::string entry_type_;         // its first type name
  bool said_ = false;              // its refusal line is printed
  // 64 characters and the terminator, matching the %64s reads.
  char token_[65] = {};
  bool held_ = false;
  // Starts at -2, becomes -1 with the type list and then the kind number, so it never falls while
  // input is accepted.
  int state_ = -2;
  std::vector<int> columns_;
};

// Digits before the point of the largest magnitude of a column.
int column_width(double m) {
  if (m <= 0.0) return 1;
  // 123.4 gives 2 from the logarithm and width 3; anything below 1 gives width 1. The small addend
  // keeps a power of ten from landing just under its integer logarithm.
  const int t = static_cast<int>(std::trunc(std::log10(m + 1e-8)));
  return (t < 0 ? 0 : t) + 1;
}

const char* type_name(const mmdata_rec* r, int ref, char* buf) {
  // buf needs MM_NAME_CHARS + 1 characters. The pointer returned is buf itself, so a second call
  // with it replaces the first name.
  std::memcpy(buf, r->names[ref].name, MM_NAME_CHARS);
  buf[MM_NAME_CHARS] = '\0';
  return buf;
}

// The column line and values of one kind (k = -1 the header).
void write_kind(std::FILE* s, mmdata_rec* r, int k) {
  const mm_kind_desc d = *mm_param_kind(r, k);
  const int n = k < 0 ? 1 : *d.count;
  std::vector<int> width(d.ndouble, 1);
  for (int c = 0; c < d.ndouble; ++c) {
    double m = 0.0;
    for (int j = 0; j < n; ++j) {
      const double* v = k < 0 ? d.values : d.entry_values(j);
      m = std::max(m, std::fabs(v[c]));
    }
    width[c] = column_width(m);
  }
  // Eight blanks for each type after the first, the width of " %2d %-4s" in the rows below, keep
  // the headings over their columns.
  if (k >= 0) std::fprintf(s, "%-4s%*s", d.name, 8 * (d.arity - 1), "");
  std::fprintf(s, "{");
  // Ints are written ahead of the doubles, against their storage order; the reader accepts this
  // because it goes by the column names.
  for (int c = d.ndouble; c < d.nfield; ++c) std::fprintf(s, " %-4s", d.fields[c]);
  for (int c = 0; c < d.ndouble; ++c) std::fprintf(s, " %*s%-8s  ", width[c], "", d.fields[c]);
  std::fprintf(s, "}\n");
  char buf[MM_NAME_CHARS + 1];
  for (int j = 0; j < n; ++j) {
    const double* v = k < 0 ? d.values : d.entry_values(j);
    const int32_t* ints = k < 0 ? d.ints : d.entry_ints(j);
    if (k >= 0) {
      const int32_t* refs = d.entry_refs(j);
      std::fprintf(s, " %-4s", type_name(r, refs[0], buf));
      for (int t = 1; t < d.arity; ++t)
        std::fprintf(s, " %2d %-4s", refs[2 * t - 1], type_name(r, refs[2 * t], buf));
    }
    for (int c = 0; c < d.nfield - d.ndouble; ++c) std::fprintf(s, "%3d  ", ints[c]);
    // Width plus ten holds the sign, the digits, the point and eight decimals: -123.4 has width 3
    // and fills its 13 places.
    for (int c = 0; c < d.ndouble; ++c) std::fprintf(s, " %*.8lf", width[c] + 10, v[c]);
    std::fprintf(s, "\n");
  }
}

} // namespace

mmdata_rec* mm_read_params(std::FILE* file, const char* group) {
  // The search starts at the top of the file whatever was read before. Null is returned both when
  // the group is missing and when its contents are refused.
  std::rewind(file);
  if (!inp_find_group(file, group, 1)) return nullptr;
  return Reader(file).run();
}

void mm_write_params(std::FILE* s, const char* head, mmdata_rec* r) {
  std::fprintf(s, "%s\n", head);
  // Header, type list and kinds go out in the sequence the reader demands.
  write_kind(s, r, -1);
  std::fprintf(s, "ta\n");
  char buf[MM_NAME_CHARS + 1];
  for (int i = 0; i < r->nname; ++i) {
    // Aliases directly follow the name they copy, so an unchanged type index is enough to
    // recognise one.
    if (i > 0 && r->names[i].type == r->names[i - 1].type)
      std::fprintf(s, "  =");
    else
      std::fprintf(s, "%3d", r->names[i].number);
    std::fprintf(s, " %s\n", type_name(r, i, buf));
  }
  // A kind without entries still gets its column line, which reads back as a kind with no rows.
  for (int k = 0; k < MM_KIND_COUNT; ++k) write_kind(s, r, k);
  std::fprintf(s, "$end\n");
}

} // namespace talvero
