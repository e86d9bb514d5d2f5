// The DM model's parameter record: a 184-byte header whose table pointers
// point into the block itself, followed by the per-type, per-pair,
// per-named-type and per-named-pair tables and the atom-environment
// patterns. The block is self-contained so that it can be stored, broadcast
// and copied as bytes and made usable again by dm_dmdata_layout.
#pragma once

#include "runtime/data_tables.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace talvero {

struct fit_param_rec;

// One type: the element it stands for and its shape in the model.
struct dm_type_entry {
  int32_t id;     // atomic number
  int32_t charge; // valence electrons, the reference occupation
  int32_t has_p;  // 1: the atom carries a 4 x 4 s-p block
  int32_t aux;    // orbital levels the atom adds to the level filling
  int32_t kmax;   // highest moment rank, 0..3
  int32_t lmax;   // highest za degree, 0..3
};
static_assert(sizeof(dm_type_entry) == 24);

// A named type refines a type; type is -1 when no type has its id.
struct dm_named_entry {
  char name[32];
  int32_t id;
  int32_t type;
};
static_assert(sizeof(dm_named_entry) == 40);

// Values with one integer in an 8-byte slot ("ea": e, eu, ev, d2, w4, h;
// "eb": c[0..1], a[0..1], o[0..1]).
struct dm_ea_entry {
  double v[6];
  int32_t n;
  int32_t pad;
};
static_assert(sizeof(dm_ea_entry) == 56);
using dm_eb_entry = dm_ea_entry;

// An environment pattern: its first word, the named type it assigns and its
// length (header word plus codes, the terminator not counted).
struct dm_pattern {
  uint32_t* words;
  int32_t named;
  int32_t length;
};
static_assert(sizeof(dm_pattern) == 16);

struct dmdata_rec {
  dm_type_entry* type;
  dm_named_entry* named;
  double (*un)[2];
  double (*oa)[4];
  double (*sa)[2];
  dm_ea_entry* ea;
  double (*ua)[5];
  double (*va)[9];
  double (*za)[12];
  double (*ob)[6];
  dm_eb_entry* eb;
  double (*zb)[12];
  double (*ub)[4];
  double (*vb)[18];
  dm_pattern* pattern;
  double* ra;
  double* rb;
  double ws[2];
  int32_t me;
  int32_t nt; // T: types
  int32_t nb; // B: named types
  int32_t env_depth;
  int32_t nk; // K: patterns
  int32_t nw; // W: pattern words, terminators not counted
  int32_t name_width;
  int32_t nd;
};
static_assert(sizeof(dmdata_rec) == 184);
static_assert(offsetof(dmdata_rec, ws) == 136 && offsetof(dmdata_rec, me) == 152 &&
              offsetof(dmdata_rec, nd) == 180);

// The word that ends a pattern or a code list; any word with bit 31 set
// ends a list.
constexpr uint32_t DM_ENV_END = 0xFC000000u;

// An environment code word from its fields.
constexpr uint32_t dm_env_word(int id, int level, int previous, int same, int next) {
  return (static_cast<uint32_t>(id) & 0xFFu) << 18 | (static_cast<uint32_t>(level) & 0x3Fu) << 26 |
         (static_cast<uint32_t>(previous) & 0x3Fu) << 12 |
         (static_cast<uint32_t>(same) & 0x3Fu) << 6 | (static_cast<uint32_t>(next) & 0x3Fu);
}

// Packed index of the unordered type pair (i, j).
constexpr int dm_pair_index(int i, int j) {
  const int m = i > j ? i : j, n = i > j ? j : i;
  return m * (m + 1) / 2 + n;
}

// Total bytes of a record of the given counts, header included.
constexpr int64_t dm_dmdata_bytes(int64_t t, int64_t b, int64_t k, int64_t w) {
  return 184 + 344 * t + 32 * t * t + 56 * b + 240 * b * b + 112 * (t * (t + 1) / 2) + 20 * k +
         4 * w;
}

// A zero-filled record of the counts from the memory stack, laid out.
dmdata_rec* dm_dmdata_alloc(int t, int b, int k, int w);
// Recomputes the table pointers from the counts, the pattern lengths and the
// block's own address; prints "nd=%d!=%d" when the stored size differs from
// the laid-out one.
void dm_dmdata_layout(dmdata_rec* r);
// Smallest type index of the atomic number, or -1.
int dm_type_index(const dmdata_rec* r, int id);
// Smallest named index of the name (31 characters compared) and, when id is
// positive, of that type id; -1 if none.
int dm_named_type_index(const dmdata_rec* r, const char* name, int id);

// The reader of the "$dmdata" section, dm_read_dmdata, is declared with the
// other parameter-file readers in models/model_parameters.hpp.
// Prints the record as a section under the header line ("$dmdata" final,
// "*dmdata" intermediate).
void dm_write_dmdata(const dmdata_rec* r, const char* header);
// Prints " %2d %d %d %d %d" per code word up to the first with bit 31 set,
// then a line end.
void dm_print_env_codes(const uint32_t* words);

// Resolves the designators of the entries to value slots of the record:
// the count on success, else minus the position of the first that failed.
int dm_parse_designators(fit_param_rec* entries, dmdata_rec* r, int count);
// The row of the "$dmdata" field table (dm_fields.hpp) of the slot a
// designator names, whose values the reader takes; null for a text that is
// no designator (any finite value).
const DataFieldSpec* dm_designator_field(const char* designator);

} // namespace talvero
