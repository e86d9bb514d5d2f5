// The "$dmdata" text section of the DM parameters: the reader that builds a
// record from it and the writer whose output reads back.
#include "models/dm/dm_fields.hpp"
#include "models/dm/dm_params.hpp"
#include "models/model_parameters.hpp"

#include "runtime/data_fields.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

namespace talvero {

// Reads the section as a stream of words and prints a record in the same form. The section is
// searched by name, then each key word selects a function that parses its numbers, checks them and
// stores them in the one record allocated by 'm'. A shared reader state carries that record, the
// counts of filled entries and the place named in refusals. Order matters: 'm' comes first, 'n'
// before the records that name a type id, and 't' before those that use a name. At the end word
// the missing pair distances are filled in and the layout step runs. The writer follows the same
// order, so earlier lines supply what later ones look up.
const DataFormatTable data_table_dmdata = data_format_table(
    "dmdata", "dmdata", "theory DM_1 and the parametrisation task DM", kDmRecords, kDmFields);

namespace {

// The state of one section being read: the record and how many entries of
// each counted kind are filled so far.
struct DmReader {
  std::FILE* f = nullptr;
  int verbose = 0;
  dmdata_rec* r = nullptr;
  // Each count is both the index of the next entry to fill and the limit below which a lookup
  // result counts as already read.
  int types = 0, named = 0, patterns = 0;
  uint32_t* next_word = nullptr; // where the next pattern begins
  DataPlace at{"dmdata", ""};      // the record being read
  bool said = false;               // its refusal is printed
  std::string previous;            // the key word of the record before
};

// The refusal of the record being read.
bool refuse(DmReader& s, const std::string& what) {
  // Returns false so that a caller can print and fail in one statement; the flag keeps
  // dm_read_dmdata from adding its general message.
  data_refuse_print(s.at, what);
  s.said = true;
  return false;
}

// The row of a field of the table.
consteval const DataFieldSpec& dm_field(const char* record, const char* name) {
  // The lookup runs at compile time, so reading a field needs no search of the table by name at
  // run time.
  return data_field(kDmFields, record, name);
}

// The flag is set without a call to refuse because data_read_int is handed the place and does the
// reporting itself; the two read_field overloads work the same way.
bool read_int(DmReader& s, int& v, long long lo = INT_MIN, long long hi = INT_MAX) {
  if (data_read_int(s.f, v, s.at, lo, hi)) return true;
  s.said = true;
  return false;
}
bool read_field(DmReader& s, int& v, const DataFieldSpec& f) {
  if (data_read_field(s.f, v, s.at, f)) return true;
  s.said = true;
  return false;
}
// All count numbers are checked against the one field row f.
bool read_field(DmReader& s, double* out, int count, const DataFieldSpec& f) {
  if (data_read_fields(s.f, out, count, s.at, f)) return true;
  s.said = true;
  return false;
}
// One number of each field, in the order given.
bool read_fields(DmReader& s, double* out, std::initializer_list<const DataFieldSpec*> fields) {
  // Stops at the first number that fails, with the earlier ones already stored in out; most
  // callers therefore read into locals and copy to the record afterwards.
  for (const DataFieldSpec* f : fields)
    if (!read_field(s, out++, 1, *f)) return false;
  return true;
}

// A name token of at most 31 characters.
bool read_name(std::FILE* f, char (&name)[32]) {
  // The buffer is larger than a valid name so that a longer token is seen as too long instead of
  // being cut to fit. The zero fill also means that the 32 bytes copied below end in zeros after
  // the name.
  char word[65] = {};
  if (std::fscanf(f, "%64s", word) != 1 || std::strlen(word) > 31) return false;
  std::memcpy(name, word, 32);
  return true;
}

// Type index of a type id among the filled entries, or -1.
int filled_type(const DmReader& s, int id) {
  // An index at or above the count belongs to an entry whose 'n' record has not been read yet, so
  // it is treated as not found.
  const int t = dm_type_index(s.r, id);
  return t < s.types ? t : -1;
}
bool read_types(DmReader& s, int* t, int count) {
  for (int k = 0; k < count; ++k) {
    int id = 0;
    if (!read_int(s, id)) return false;
    // The ids join the record's label, so a later refusal can name the line, such as "ob 8 1", and
    // not just its key word.
    s.at.record += " " + std::to_string(id);
    t[k] = filled_type(s, id);
    if (t[k] < 0)
      return refuse(s, "type " + std::to_string(id) + " has no 'n' record before this one (no 'n' record has the"
                           " field 'id' " + std::to_string(id) + ")");
  }
  return true;
}
bool read_named(DmReader& s, int* b, char (*names)[32], int count) {
  for (int k = 0; k < count; ++k) {
    if (!read_name(s.f, names[k])) return refuse(s, "expected a type name of at most 31 characters");
    s.at.record += std::string(" ") + names[k];
    // These records carry a name without an element id, so 0 is passed where read_k passes the id
    // it has read.
    b[k] = dm_named_type_index(s.r, names[k], 0);
    if (b[k] < 0 || b[k] >= s.named)
      return refuse(s, std::string("the name '") + names[k] + "' has no 't' record before this one");
  }
  return true;
}

// Decides how many numbers an 'ea', 'ob' or 'eb' line holds. Reader and writer both ask it, which
// keeps their line lengths equal, and it is why the 'n' record has to come before those lines.
bool has_p(const dmdata_rec* r, int t) { return r->type[t].has_p != 0; }

// Echoes show the position of the type counted from 1, not its id.
void echo_one(const DmReader& s, const char* key, int t) {
  if (s.verbose) std::printf("%s %d\n", key, t + 1);
}
void echo_two(const DmReader& s, const char* key, int t, int u) {
  if (s.verbose) std::printf("%s %d %d\n", key, t + 1, u + 1);
}

bool read_m(DmReader& s) {
  int v[6];
  // A second allocation would lose the first record and the entries already filled in it.
  if (s.r) return refuse(s, "a second 'm' record (one opens the group)");
  // me, types, names, environment depth, patterns, pattern words: the
  // counts size the record, whose byte count is an int; the typing walks
  // the environment depth in bond levels.
  if (!read_int(s, v[0]) || !read_field(s, v[1], dm_field("m", "types")) ||
      !read_field(s, v[2], dm_field("m", "names")) || !read_field(s, v[3], dm_field("m", "depth")) ||
      !read_field(s, v[4], dm_field("m", "patterns")) || !read_field(s, v[5], dm_field("m", "words")))
    return false;
  // The negative model codes name models; one of no model is no default.
  if (v[0] < 0 && v[0] != -2 && v[0] != -3 && v[0] != -8 && v[0] != -9 && v[0] != -16 &&
      v[0] != -17 && v[0] != -32)
    return refuse(s, "model code " + std::to_string(v[0]) +
                         " is none of -2, -3, -8, -9, -16, -17, -32 (0 or above: the standard"
                         " model)");
  const int t = v[1], b = v[2], k = v[4], w = v[5];
  // This test comes before the allocation because the counts may each be in range while their
  // combined size no longer fits an int.
  if (dm_dmdata_bytes(t, b, k, w) > INT_MAX)
    return refuse(s, "the counts make a record beyond 2 GiB");
  s.r = dm_dmdata_alloc(t, b, k, w);
  s.r->me = v[0];
  s.r->env_depth = v[3];
  // A negative distance marks a pair as unset, which keeps it apart from a distance given as 0.
  // One slot serves both orders of a pair, so 3 types have 3 * 4 / 2 = 6 slots.
  for (int i = 0; i < t * (t + 1) / 2; ++i) s.r->rb[i] = -1;
  // With no patterns there is no first word to point at; read_k refuses on its count before it
  // would use the null pointer.
  s.next_word = t >= 0 && k > 0 ? s.r->pattern[0].words : nullptr;
  if (s.verbose) std::printf("me=%d\n", v[0]);
  return true;
}

// A type; has_p must be 0 or 1 and kmax, lmax within 0..3, since they size
// the per-atom blocks and index the fixed-width tables. The id is an atomic
// number that the environment codes hold in 8 bits, the charge a count of
// valence electrons and aux a count of orbital levels (which sizes the
// level filling).
bool read_n(DmReader& s) {
  int v[6];
  // Checked before the fields are read, since the entry array has exactly the size announced by
  // 'm'.
  if (s.types >= s.r->nt)
    return refuse(s, "expected at most " + std::to_string(s.r->nt) + " 'n' records, the types of the 'm' record");
  if (!read_field(s, v[0], dm_field("n", "id")) || !read_field(s, v[1], dm_field("n", "charge")) ||
      !read_field(s, v[2], dm_field("n", "p")) || !read_field(s, v[3], dm_field("n", "levels")) ||
      !read_field(s, v[4], dm_field("n", "kmax")) || !read_field(s, v[5], dm_field("n", "lmax")))
    return false;
  // The count moves after all six fields have been accepted, so lookups never see a half-read
  // type. The values are stored in the order id, charge, has_p, aux, kmax, lmax, which is also the
  // order of the writer.
  dm_type_entry& e = s.r->type[s.types++];
  e = {v[0], v[1], v[2], v[3], v[4], v[5]};
  if (s.verbose) std::printf("n %3d\n", e.id);
  return true;
}

bool read_t(DmReader& s) {
  int id = 0;
  char name[32] = {};
  if (s.named >= s.r->nb)
    return refuse(s, "expected at most " + std::to_string(s.r->nb) + " 't' records, the names of the 'm' record");
  if (!read_field(s, id, dm_field("t", "id"))) return false;
  if (!read_name(s.f, name)) return refuse(s, "expected a type name of at most 31 characters");
  dm_named_entry& e = s.r->named[s.named++];
  std::memcpy(e.name, name, 32);
  e.id = id;
  // Unlike read_types, this accepts an id without an earlier 'n' record and stores -1; named_kmax
  // later treats such a name as refining no type.
  e.type = filled_type(s, id);
  const int len = static_cast<int>(std::strlen(name));
  // Keeps the length of the longest name, which the writer uses as the column width for names.
  if (len > s.r->name_width) s.r->name_width = len;
  if (s.verbose) std::printf("t %3d %3d %s\n", s.named, id, name);
  return true;
}

bool read_k(DmReader& s) {
  dmdata_rec* r = s.r;
  int id = 0, count = 0;
  char name[32] = {};
  if (s.patterns >= r->nk)
    return refuse(s, "expected at most " + std::to_string(r->nk) + " 'k' records, the patterns of the 'm' record");
  if (!read_field(s, id, dm_field("k", "id"))) return false;
  if (!read_name(s.f, name)) return refuse(s, "expected a type name of at most 31 characters");
  if (!read_field(s, count, dm_field("k", "count"))) return false;
  const int b = dm_named_type_index(r, name, id);
  if (b < 0 || b >= s.named)
    return refuse(s, std::string("the name '") + name + "' of element " + std::to_string(id) +
                         " has no 't' record before this one (a 't' record of the name with the field 'id' " +
                         std::to_string(id) + ")");
  // All patterns share one run of words. The 'm' count nw covers heads and codes, and the added nk
  // leaves one terminator for each pattern.
  uint32_t* const area_end = r->pattern[0].words + r->nk + r->nw;
  uint32_t* at = s.next_word;
  const std::string full = "expected at most the 'm' record's count of pattern words";
  if (at >= area_end) return refuse(s, full);
  // The head has the layout of the root atom's code word at level 0, with the id from bit 18 and
  // the count of next-level bonds in the low six bits. Id 8 with count 2 gives 8 * 262144 + 2 =
  // 2097154.
  uint32_t* const first = at;
  *at++ = (static_cast<uint32_t>(id) & 0xFFu) << 18 | (static_cast<uint32_t>(count) & 0x3Fu);
  for (;;) {
    // The next word is read once as text to see what it is, then the position is restored so that
    // read_field can parse it from its start. This needs a stream that can seek.
    const long mark = std::ftell(s.f);
    int c[5];
    // The codes end at the first word that is no number (the next record).
    char first[65] = {};
    if (std::fscanf(s.f, "%64s", first) != 1) return refuse(s, "the file ends inside the record");
    std::fseek(s.f, mark, SEEK_SET);
    // The word that ends the codes stays unread, so the main loop meets it as the next key word,
    // comment or end word.
    if (!data_word_is_number(first)) break;
    if (!read_field(s, c[0], dm_field("k", "element"))) return false;
    if (!read_field(s, c[1], dm_field("k", "level")) || !read_field(s, c[2], dm_field("k", "previous")) ||
        !read_field(s, c[3], dm_field("k", "same")) || !read_field(s, c[4], dm_field("k", "next")))
      return false;
    // Tested before each write because a line may hold any number of codes. With nk = 1 and nw = 3
    // the area has 4 words: a head, two codes and the terminator.
    if (at >= area_end) return refuse(s, full);
    *at++ = dm_env_word(c[0], c[1], c[2], c[3], c[4]);
  }
  // The terminator needs a word of its own; in the example above a third code would take the last
  // one, and the record is refused here.
  if (at >= area_end) return refuse(s, full);
  *at = DM_ENV_END;
  dm_pattern& p = r->pattern[s.patterns++];
  p.words = first;
  p.named = b;
  // The length counts the head and the codes but not the terminator, so the next pattern starts
  // one word further on.
  p.length = static_cast<int32_t>(at - first);
  s.next_word = at + 1;
  return true;
}

// The shift and the spacing of the named type's level ladder: a negative
// spacing turns the ladder over, so that the levels meant to be empty fill
// first.
bool read_un(DmReader& s) {
  int b;
  // An array of one name, because read_named takes an array of names.
  char name[1][32];
  double v[2];
  if (!read_named(s, &b, name, 1) || !read_fields(s, v, {&dm_field("un", "d"), &dm_field("un", "c")})) return false;
  s.r->un[b][0] = v[0], s.r->un[b][1] = v[1];
  if (s.verbose) std::printf("un %d %s\n", b + 1, name[0]);
  return true;
}

// A per-type row of the fields into the first slots of the entry.
bool read_type_row(DmReader& s, double* (*row)(dmdata_rec*, int), const char* key,
                   std::initializer_list<const DataFieldSpec*> fields) {
  int t;
  // Room for eight fields; the longest list passed in this file, that of 'ua', has five.
  double v[8];
  if (!read_types(s, &t, 1) || !read_fields(s, v, fields)) return false;
  // The row is located and written after all fields have been read, so a refused line leaves the
  // entry as it was.
  double* e = row(s.r, t);
  for (std::size_t k = 0; k < fields.size(); ++k) e[k] = v[k];
  echo_one(s, key, t);
  return true;
}

bool read_ea(DmReader& s) {
  int t, n;
  // The zero fill gives the sixth value, 'h', a defined 0 for a type without p, whose line ends
  // after 'w4'.
  double v[6] = {};
  if (!read_types(s, &t, 1) || !read_field(s, n, dm_field("ea", "n"))) return false;
  if (!read_fields(s, v, {&dm_field("ea", "e"), &dm_field("ea", "eu"), &dm_field("ea", "ev"), &dm_field("ea", "d2"),
                          &dm_field("ea", "w4")}) ||
      (has_p(s.r, t) && !read_field(s, v + 5, 1, dm_field("ea", "h"))))
    return false;
  dm_ea_entry& e = s.r->ea[t];
  std::memcpy(e.v, v, sizeof v);
  e.n = n;
  echo_one(s, "ea", t);
  return true;
}

bool read_ob(DmReader& s) {
  int t[2];
  if (!read_types(s, t, 2)) return false;
  // The second set is read when both types have p. With a single set the odd slots of the entry
  // are not written here.
  const int sets = has_p(s.r, t[0]) && has_p(s.r, t[1]) ? 2 : 1;
  double v[6];
  for (int c = 0; c < sets; ++c)
    if (!read_fields(s, v + 3 * c, {&dm_field("ob", "a"), &dm_field("ob", "o"), &dm_field("ob", "w")})) return false;
  // The line lists one set after the other, while the entry groups the two sets by parameter. The
  // 'o' of the second set is v[4] on the line and goes to e[2 * 1 + 1] = e[3].
  double* e = s.r->ob[dm_pair_index(t[0], t[1])];
  for (int c = 0; c < sets; ++c)
    for (int k = 0; k < 3; ++k) e[2 * k + c] = v[3 * c + k];
  echo_two(s, "ob", t[0], t[1]);
  return true;
}

bool read_eb(DmReader& s) {
  int t[2], n;
  if (!read_types(s, t, 2) || !read_field(s, n, dm_field("eb", "n"))) return false;
  // The field n also controls the length: with n = 0 one set is read even when both types have p.
  const int sets = n != 0 && has_p(s.r, t[0]) && has_p(s.r, t[1]) ? 2 : 1;
  double v[6];
  for (int c = 0; c < sets; ++c) {
    if (!read_fields(s, v + 3 * c, {&dm_field("eb", "c"), &dm_field("eb", "a"), &dm_field("eb", "o")}))
      return false;
    // A switch of steepness 0 gives the amplitude at any distance.
    if (v[3 * c] != 0 && !(v[3 * c + 1] > 0)) {
      // This rule joins two fields, so it is tested here and not by the range of 'a' alone. The
      // field is set by hand so that the refusal points at 'a'.
      s.at.field = "a";
      char shown[40];
      std::snprintf(shown, sizeof shown, "%g", v[3 * c + 1]);
      return refuse(s, std::string("read ") + shown + ", expected a finite number above 0 with the amplitude " +
                           std::to_string(v[3 * c]) + " of its set (0 only without one)");
    }
  }
  dm_eb_entry& e = s.r->eb[dm_pair_index(t[0], t[1])];
  for (int c = 0; c < sets; ++c)
    for (int k = 0; k < 3; ++k) e.v[2 * k + c] = v[3 * c + k];
  e.n = n;
  echo_two(s, "eb", t[0], t[1]);
  return true;
}

bool read_ub(DmReader& s) {
  int t[2];
  double v[4];
  if (!read_types(s, t, 2) ||
      !read_fields(s, v, {&dm_field("ub", "u"), &dm_field("ub", "v"), &dm_field("ub", "ui"), &dm_field("ub", "uj")}))
    return false;
  // The order of the two types matters here, unlike in the pair-indexed tables. With 3 types,
  // indices 0 and 2 give row 6, while 2 and 0 give row 2.
  std::memcpy(s.r->ub[t[0] + t[1] * s.r->nt], v, sizeof v);
  echo_two(s, "ub", t[0], t[1]);
  return true;
}

// "va" (k 1..3, three groups of three) and "za" (k 0..3, groups of four).
bool read_ka(DmReader& s, bool z) {
  int t, k;
  double v[3];
  if (!read_types(s, &t, 1) || !read_field(s, k, z ? dm_field("za", "k") : dm_field("va", "k"))) return false;
  if (!(z ? read_fields(s, v, {&dm_field("za", "v"), &dm_field("za", "vs"), &dm_field("za", "y")})
          : read_fields(s, v, {&dm_field("va", "v"), &dm_field("va", "vs"), &dm_field("va", "a")})))
    return false;
  // The values of one k lie a stride apart, since each group holds one parameter for all k. For k
  // = 2, 'va' fills slots 1, 4 and 7 and 'za' fills slots 2, 6 and 10.
  double* e = z ? s.r->za[t] + k : s.r->va[t] + (k - 1);
  const int stride = z ? 4 : 3;
  for (int m = 0; m < 3; ++m) e[stride * m] = v[m];
  if (s.verbose) std::printf("%s %d %d\n", z ? "za" : "va", t + 1, k);
  return true;
}

// "vb" (k 1..3, six groups of three) and "zb" (k 0..3, three groups of four).
bool read_kb(DmReader& s, bool z) {
  int b[2], k;
  char names[2][32];
  if (!read_named(s, b, names, 2) || !read_field(s, k, z ? dm_field("zb", "k") : dm_field("vb", "k"))) return false;
  const int count = z ? 3 : 6;
  double v[6];
  if (!(z ? read_fields(s, v, {&dm_field("zb", "c"), &dm_field("zb", "a"), &dm_field("zb", "o")})
          : read_fields(s, v, {&dm_field("vb", "u"), &dm_field("vb", "ui"), &dm_field("vb", "uj"), &dm_field("vb", "v"),
                               &dm_field("vb", "a"), &dm_field("vb", "o")})))
    return false;
  // Rows are kept per ordered pair of names, so swapping the names addresses another row unless
  // they are equal. For k = 2, 'vb' fills slots 1, 4, 7, 10, 13 and 16 of it.
  const int entry = b[0] + b[1] * s.r->nb;
  double* e = z ? s.r->zb[entry] + k : s.r->vb[entry] + (k - 1);
  const int stride = z ? 4 : 3;
  for (int m = 0; m < count; ++m) e[stride * m] = v[m];
  if (s.verbose)
    std::printf("%s %d %d %d %s %s\n", z ? "zb" : "vb", b[0] + 1, b[1] + 1, k, names[0], names[1]);
  return true;
}

bool read_rb(DmReader& s) {
  int t[2];
  double v;
  if (!read_types(s, t, 2) || !read_field(s, &v, 1, dm_field("rb", "r"))) return false;
  // Replaces the unset mark, and fill_default_rb leaves a value of 0 or above alone.
  s.r->rb[dm_pair_index(t[0], t[1])] = v;
  echo_two(s, "rb", t[0], t[1]);
  return true;
}

// Why a record may hold fewer numbers than its line: its counts follow
// other records.
const char* record_length_why(const std::string& key) {
  // Used when a number stands where a key word should be. For instance, an 'ob' line with six
  // numbers for a pair in which one type lacks p is read up to the third, and the fourth then
  // arrives as a key word.
  if (key == "ea") return "its field 'h' follows the field 'p' of its type's 'n' record";
  if (key == "ob") return "its sets follow the field 'p' of its types' 'n' records";
  if (key == "eb") return "its sets follow its field 'n' and the field 'p' of its types' 'n' records";
  if (key == "k") return "its code words are whole numbers: element, level, previous, same and next";
  return "";
}

bool read_record(DmReader& s, const char* word) {
  s.at = {"dmdata", word};
  // Handled before the null test because it creates the record; every reader below dereferences
  // it.
  if (std::strcmp(word, "m") == 0) return read_m(s);
  if (!s.r) return refuse(s, "expected the record 'm' first: it opens the group");
  const std::string w = word;
  if (w == "n") return read_n(s);
  if (w == "t") return read_t(s);
  if (w == "k") return read_k(s);
  if (w == "ws") return read_fields(s, s.r->ws, {&dm_field("ws", "penalty"), &dm_field("ws", "shift")});
  if (w == "un") return read_un(s);
  if (w == "oa")
    return read_type_row(s, [](dmdata_rec* r, int t) { return r->oa[t]; }, "oa",
                         {&dm_field("oa", "wa"), &dm_field("oa", "wc"), &dm_field("oa", "b"), &dm_field("oa", "a")});
  if (w == "sa")
    return read_type_row(s, [](dmdata_rec* r, int t) { return r->sa[t]; }, "sa",
                         {&dm_field("sa", "a"), &dm_field("sa", "r")});
  if (w == "ua")
    return read_type_row(s, [](dmdata_rec* r, int t) { return r->ua[t]; }, "ua",
                         {&dm_field("ua", "u"), &dm_field("ua", "v"), &dm_field("ua", "a"), &dm_field("ua", "b"),
                          &dm_field("ua", "o")});
  if (w == "ra")
    return read_type_row(s, [](dmdata_rec* r, int t) { return r->ra + t; }, "ra", {&dm_field("ra", "r")});
  if (w == "ea") return read_ea(s);
  if (w == "ob") return read_ob(s);
  if (w == "eb") return read_eb(s);
  if (w == "ub") return read_ub(s);
  if (w == "va") return read_ka(s, false);
  if (w == "za") return read_ka(s, true);
  if (w == "vb") return read_kb(s, false);
  if (w == "zb") return read_kb(s, true);
  if (w == "rb") return read_rb(s);
  // A number here means that the line before held more values than its record takes, so the
  // message is built from the previous key word.
  if (data_word_is_number(word))
    return refuse(s, data_number_after_record(word, s.previous, record_length_why(s.previous)));
  return refuse(s, "no such record (m, n, t, k, ws, un, oa, sa, ua, ra, ea, ob, eb, ub, va, za, vb,"
                   " zb, rb)");
}

// Consumes a '$' word when one comes next: 1 for the end word, 0 for
// another (skipped), -1 when the next token is not a '$' word.
int take_dollar_word(std::FILE* f) {
  int c;
  while ((c = std::fgetc(f)) != EOF && std::isspace(c)) {
  }
  if (c != '$') {
    // Puts the character back so that the caller's next read gets the whole word.
    if (c != EOF) std::ungetc(c, f);
    return -1;
  }
  char word[65] = {};
  if (std::fscanf(f, "%64s", word) != 1) return 0;
  // The lower case makes "$END" and "$End" work as the end word; the cast is needed because
  // tolower is undefined for negative char values.
  for (char* p = word; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return std::strcmp(word, "end") == 0 ? 1 : 0;
}

// Unset pair distances (negative) become the mean of the two radii when
// both are positive, else 0.
void fill_default_rb(dmdata_rec* r) {
  for (int i = 0; i < r->nt; ++i)
    for (int j = 0; j <= i; ++j) {
      double& rb = r->rb[dm_pair_index(i, j)];
      // A distance that was given, including 0, is kept. For an unset pair, radii 1.2 and 0.8 give
      // 1.0, and a radius of 0 gives 0, which dm_bond_matrix treats as never bonded.
      if (rb >= 0) continue;
      rb = r->ra[i] > 0 && r->ra[j] > 0 ? (r->ra[i] + r->ra[j]) / 2 : 0;
    }
}

} // namespace

dmdata_rec* dm_read_dmdata(std::FILE* f, const char* section, int verbose) {
  // The search uses a lower-case copy, while messages show the name as the caller wrote it.
  std::string name = section;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Starts the search at the beginning of the file, wherever an earlier read left the position.
  std::rewind(f);
  if (!inp_find_group(f, name.c_str(), 1)) {
    std::printf("\n %s: no group '$%s'\n", data_file_shown().c_str(), section);
    std::printf("'%s' ?\n", section);
    return nullptr;
  }
  DmReader s;
  s.f = f;
  s.verbose = verbose;
  char word[65] = {};
  for (;;) {
    const int dollar = take_dollar_word(f);
    if (dollar == 1) {
      // Nothing has been allocated in this case, so returning directly leaves nothing to release.
      if (!s.r) {
        std::printf("\n %s: the group '$%s' holds no 'm' record\n", data_file_shown().c_str(), section);
        std::printf("'%s' ! no 'm' record\n", section);
        return nullptr;
      }
      if (verbose) std::printf("nd=%d\n", s.r->nd);
      // Has to wait for the end word, because the 'ra' radii behind the defaults may come after
      // the 'rb' lines.
      fill_default_rb(s.r);
      dm_dmdata_layout(s.r);
      // The caller takes over the record.
      return s.r;
    }
    if (dollar == 0) continue;
    if (std::fscanf(f, "%64s", word) != 1) {
      std::printf("\n %s: the group '$%s' has no $end\n", data_file_shown().c_str(), section);
      break;
    }
    // A comment is recognised where a key word is expected and runs to the end of its line. It
    // does not change the previous key word.
    if (word[0] == '#') {
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
      continue;
    }
    if (!read_record(s, word)) {
      // Covers a failure that no reader has reported, so that a refused record gets a message in
      // every case.
      if (!s.said) refuse(s, "malformed record");
      break;
    }
    s.previous = word;
  }
  std::printf("'%s' !\n", word);
  // The failure path releases the partly filled record, so the caller gets either a complete one
  // or null.
  if (s.r) mem(s.r, 0, -1);
  return nullptr;
}

namespace {

// The fields of a code word, the counts and level as signed 6-bit numbers
// and the type id as a signed 8-bit number.
int signed_bits(uint32_t w, int shift, int width) {
  // Cuts the field out, then subtracts 2^width when its top bit is set: in a 6-bit field 63
  // becomes -1, while 31 stays 31.
  const int v = static_cast<int>((w >> shift) & ((1u << width) - 1));
  return v >= (1 << (width - 1)) ? v - (1 << width) : v;
}
void print_code(uint32_t w) {
  // Prints element, level, previous, same and next, the order in which read_k takes them, although
  // the level occupies the highest bits of the word.
  std::printf(" %2d %d %d %d %d", signed_bits(w, 18, 8), signed_bits(w, 26, 6),
              signed_bits(w, 12, 6), signed_bits(w, 6, 6), signed_bits(w, 0, 6));
}

// The rb that the reader gives a pair without an "rb" record.
bool rb_is_default(const dmdata_rec* r, int i, int j) {
  // The sum is twice the distance of rb from the mean of the radii, so values within about 4.8e-7
  // of the mean count as the default.
  const double rb = r->rb[dm_pair_index(i, j)];
  return r->ra[i] > 0 && r->ra[j] > 0 &&
         std::fabs((rb - r->ra[i]) + (rb - r->ra[j])) < std::ldexp(1.0, -20);
}

void write_pairs(const dmdata_rec* r) {
  const int T = r->nt;
  for (int j = 0; j < T; ++j)
    for (int i = 0; i <= j; ++i) {
      const double* o = r->ob[dm_pair_index(i, j)];
      std::printf("ob %3d %3d", r->type[i].id, r->type[j].id);
      // Must follow the same rule as read_ob; a different number of sets would leave the reader
      // with missing or surplus numbers. The indices c, 2 + c and 4 + c undo its regrouping.
      const int sets = has_p(r, i) && has_p(r, j) ? 2 : 1;
      for (int c = 0; c < sets; ++c) std::printf(" %12.8lf %12.8lf %12.6lf", o[c], o[2 + c], o[4 + c]);
      std::printf("\n");
    }
  for (int j = 0; j < T; ++j)
    for (int i = 0; i <= j; ++i) {
      const dm_eb_entry& e = r->eb[dm_pair_index(i, j)];
      std::printf("eb %3d %3d %2d", r->type[i].id, r->type[j].id, e.n);
      const int sets = e.n != 0 && has_p(r, i) && has_p(r, j) ? 2 : 1;
      for (int c = 0; c < sets; ++c)
        std::printf(" %12.8lf %12.8lf %12.8lf", e.v[c], e.v[2 + c], e.v[4 + c]);
      std::printf("\n");
    }
}

// Rank limit of a named type's pair rows, or -1 when it refines no type
// (such a named type has no usable pair parameters and none is printed).
int named_kmax(const dmdata_rec* r, int b) {
  // The result -1 makes the loop over k in write_zb_vb empty for both kinds of row.
  const int t = r->named[b].type;
  return t >= 0 && t < r->nt ? r->type[t].kmax : -1;
}

void write_zb_vb(const dmdata_rec* r, bool z) {
  const int B = r->nb, w = r->name_width;
  for (int i = 0; i < B; ++i)
    for (int j = 0; j < B; ++j)
      for (int k = z ? 0 : 1; k <= named_kmax(r, i); ++k) {
        if (z) {
          const double* e = r->zb[i + j * B];
          // The first value alone decides whether the row is printed; the other two are not looked
          // at.
          if (e[k] == 0) continue;
          std::printf("zb %*s %*s %d %12.8lf %12.8lf %12.8lf\n", w, r->named[i].name, w,
                      r->named[j].name, k, e[k], e[4 + k], e[8 + k]);
        } else {
          const double* e = r->vb[i + j * B] + (k - 1);
          // The test covers u, ui, uj and v; a row in which just 'a' or 'o' differs from 0 is not
          // printed.
          if (e[0] == 0 && e[3] == 0 && e[6] == 0 && e[9] == 0) continue;
          std::printf("vb %*s %*s %d %12.8lf %12.8lf %12.8lf %12.8lf %12.8lf %12.8lf\n", w,
                      r->named[i].name, w, r->named[j].name, k, e[0], e[3], e[6], e[9], e[12],
                      e[15]);
        }
      }
}

} // namespace

void dm_print_env_codes(const uint32_t* words) {
  // Levels 0 to 31 leave the top bit clear, so the first word with that bit set ends the list and
  // is not printed.
  for (; (*words & 0x80000000u) == 0; ++words) print_code(*words);
  std::printf("\n");
}

void dm_write_dmdata(const dmdata_rec* r, const char* header) {
  const int T = r->nt, B = r->nb, w = r->name_width;
  std::printf("%s\n", header);
  std::printf("m %d %d %d %d %d %d\n", r->me, T, B, r->env_depth, r->nk, r->nw);
  // Types are printed before names, and names before all rows that use them, because the reader
  // refuses a reference to an entry it has not met.
  for (int t = 0; t < T; ++t) {
    const dm_type_entry& e = r->type[t];
    std::printf("n %2d %d %d %d %d %d\n", e.id, e.charge, e.has_p, e.aux, e.kmax, e.lmax);
  }
  for (int b = 0; b < B; ++b) std::printf("t %2d %s\n", r->named[b].id, r->named[b].name);
  std::printf("ws %12.9lf %14.8e\n", r->ws[0], r->ws[1]);
  for (int b = 0; b < B; ++b)
    std::printf("un %*s %12.8lf %12.8lf\n", w, r->named[b].name, r->un[b][0], r->un[b][1]);
  for (int t = 0; t < T; ++t) {
    const double* o = r->oa[t];
    std::printf("oa %3d %12.8lf %12.9lf %12.8lf %12.8lf\n", r->type[t].id, o[0], o[1], o[2], o[3]);
  }
  write_pairs(r);
  for (int t = 0; t < T; ++t)
    for (int k = 0; k <= r->type[t].lmax; ++k) {
      const double* z = r->za[t];
      std::printf("za %3d %d %12.8lf %12.8lf %12.8lf\n", r->type[t].id, k, z[k], z[4 + k], z[8 + k]);
    }
  write_zb_vb(r, true);
  for (int t = 0; t < T; ++t)
    std::printf("sa %3d %12.8lf %12.8lf\n", r->type[t].id, r->sa[t][0], r->sa[t][1]);
  for (int t = 0; t < T; ++t) {
    const dm_ea_entry& e = r->ea[t];
    std::printf("ea %3d %2d %14.8lf %12.8lf %12.8lf %11.8lf %11.8lf", r->type[t].id, e.n, e.v[0],
                e.v[1], e.v[2], e.v[3], e.v[4]);
    // The last column depends on p exactly as in read_ea, which would otherwise take the next key
    // word for the missing number.
    if (has_p(r, t))
      std::printf(" %11.8lf\n", e.v[5]);
    else
      std::printf("\n");
  }
  for (int t = 0; t < T; ++t) {
    const double* u = r->ua[t];
    std::printf("ua %3d %12.8lf %12.8lf %12.8lf %12.8lf %12.8lf\n", r->type[t].id, u[0], u[1], u[2],
                u[3], u[4]);
  }
  for (int i = 0; i < T; ++i)
    for (int j = 0; j < T; ++j) {
      const double* u = r->ub[i + j * T];
      if (u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 0) continue;
      std::printf("ub %3d %3d %12.8lf %12.8lf %12.8lf %12.8lf\n", r->type[i].id, r->type[j].id,
                  u[0], u[1], u[2], u[3]);
    }
  for (int t = 0; t < T; ++t)
    for (int k = 1; k <= r->type[t].kmax; ++k) {
      const double* v = r->va[t] + (k - 1);
      std::printf("va %3d %d %13.8lf %13.8lf %12.8lf\n", r->type[t].id, k, v[0], v[3], v[6]);
    }
  write_zb_vb(r, false);
  for (int t = 0; t < T; ++t) std::printf("ra %3d %11.8lf\n", r->type[t].id, r->ra[t]);
  for (int j = 0; j < T; ++j)
    for (int i = 0; i <= j; ++i) {
      const double rb = r->rb[dm_pair_index(i, j)];
      if (!(rb > 0) || rb_is_default(r, i, j)) continue;
      std::printf("rb %3d %3d %11.8lf\n", r->type[i].id, r->type[j].id, rb);
    }
  for (int k = 0; k < r->nk; ++k) {
    const dm_pattern& p = r->pattern[k];
    const uint32_t head = p.words[0];
    const char* name = p.named >= 0 && p.named < B ? r->named[p.named].name : "";
    std::printf("k %3d %-*s %d", signed_bits(head, 18, 8), w, name, signed_bits(head, 0, 6));
    // Starts at 1 because the head was printed above as id, name and count.
    for (int c = 1; c < p.length; ++c) print_code(p.words[c]);
    std::printf("\n");
  }
  std::printf("$end\n");
  std::fflush(stdout);
}

} // namespace talvero
