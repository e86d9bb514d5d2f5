// The parameter record of the MM0 force field, "mm0data": one flat block of
// fixed size (no references; stored, read and broadcast as bytes). Entries
// are keyed by type indexes (0-based, in order of declaration) and by
// neighbour multiplicities through per-centre-type slots: a slot stands for
// one (neighbour type, multiplicity) at one centre type.
#pragma once

#include <cstdint>
#include <cstdio>

namespace talvero {

constexpr int MM0_MAX_TYPES = 128;     // type names
constexpr int MM0_PAIR_TYPES = 24;     // types of the pair-indexed tables
constexpr int MM0_SLOTS = 32;          // slots per centre type
constexpr int MM0_MULTIPLICITIES = 64; // multiplicities 0 .. 63
constexpr int MM0_SPECIAL = 256;       // special bonds, special pairs
constexpr int MM0_GROUPS = 1024;       // three-body, centre and torsion numbers
constexpr int MM0_NAMES_PER_TYPE = 5;
constexpr int MM0_COLUMN_LISTS = 12; // atom bond pair bo ec uc vc qc et ut ez uz

struct mm0_bond_entry {
  double v[15]; // bn ro ar b0 b1 b2 roo aoo qb rq0 aq0 q0r hq0r biqr bjqr
  int32_t kvb, keb;
};
struct mm0_three_body_entry {
  double v[13];
  int32_t present;
};
struct mm0_centre_entry {
  double v[3];
  int32_t present;
};
struct mm0_torsion_entry {
  double v[11];
  int32_t present;
};

struct mm0data_rec {
  double atom[MM0_MAX_TYPES][24];
  mm0_bond_entry bond[300 + MM0_SPECIAL];
  double pair[MM0_PAIR_TYPES * MM0_PAIR_TYPES + 512][23];
  double bo[300][4];
  mm0_three_body_entry ec[MM0_GROUPS], uc[MM0_GROUPS], vc[MM0_GROUPS], qc[MM0_GROUPS];
  mm0_centre_entry et[MM0_GROUPS], ut[MM0_GROUPS];
  mm0_torsion_entry ez[MM0_GROUPS], uz[MM0_GROUPS];
  char type_name[MM0_MAX_TYPES][MM0_NAMES_PER_TYPE][32];
  char columns[MM0_COLUMN_LISTS][64][8];
  double r0[3];
  int32_t slot_count[MM0_PAIR_TYPES];
  int32_t slot_map[MM0_PAIR_TYPES * MM0_PAIR_TYPES * MM0_MULTIPLICITIES];
  int32_t bond_special[MM0_PAIR_TYPES * MM0_SLOTS];
  int32_t pair_special[MM0_PAIR_TYPES * MM0_SLOTS];
  int32_t three_body_map[MM0_PAIR_TYPES * MM0_SLOTS * MM0_SLOTS];
  int32_t centre_map[MM0_PAIR_TYPES * MM0_SLOTS * MM0_SLOTS * MM0_SLOTS];
  int32_t torsion_map[MM0_PAIR_TYPES * MM0_SLOTS * MM0_SLOTS * MM0_SLOTS];
  int32_t model, nv, vmm;
  int32_t names_per_type, type_count, slot_limit, multiplicity_limit;
  int32_t special_bond_count, special_pair_count;
  int32_t three_body_count, centre_count, torsion_count;
  int32_t centre_zero_max, torsion_zero_max;
  int32_t et_count, ut_count, ez_count, uz_count;
  int32_t unused[2];
};
static_assert(sizeof(mm0_three_body_entry) == 112);
static_assert(sizeof(mm0_torsion_entry) == 96);
static_assert(sizeof(mm0data_rec) == 7596616);

// The empty record: zero, the twelve column-name lists, every map -1, the
// sizing values 5, 32, 64.
void mm0_params_init(mm0data_rec* record);

// For each of the n column indexes: c >= 0 reads "%lf" into doubles[c],
// c < 0 "%d" into ints[-c-1]; 1 at the first failed read, else 0.
int mm0_read_columns(std::FILE* file, double* doubles, int32_t* ints, const int* columns, int n);

// Reads the group ("$" + group ... "$end", the file rewound) into the
// initialised record; every error names its line and stops the run.
void mm0_read_params(std::FILE* file, const char* group, mm0data_rec* record);

// Index of the type whose first name is `name`, or -1.
int mm0_type_index(const mm0data_rec* record, const char* name);

// Prints per site " %-8s %8.5lf" (type name, charge) and the moments of
// ranks 1 .. L[i] (M site after site).
void mm0_print_type_multipoles(const double* q, const double* M, const int* type, const int* L,
                               const mm0data_rec* record, int n);

} // namespace talvero
