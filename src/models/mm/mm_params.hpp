// The parameter record of the polarisable MM force field, "mmdata": one
// contiguous memory-stack block, a 560-byte header followed by the type-name
// list, the entry blocks of the 21 kinds, the derived index tables and the
// per-kind lookup tables. The array references of the header are recomputed
// from its counts by mm_params_layout after every load or change of a count.
//
// Entry of a kind: its doubles, its ints, then the type references
// ref0, conn1, ref1, ... (ints; a reference indexes the type-name list, a
// connector is a bond order, 0 any), padded to a multiple of 8 bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace talvero {

constexpr int MM_KIND_COUNT = 21;
constexpr int MM_NAME_CHARS = 32;

// One entry of the type-name list. A name beginning with "@" matches by
// number only (an element wildcard).
struct mm_type_name {
  char name[MM_NAME_CHARS];
  int32_t number;
  int32_t type; // type index 0 .. ntype-1
};
static_assert(sizeof(mm_type_name) == 40);

struct mmdata_rec {
  double a;
  int32_t mq, iv;
  mm_type_name* names;
  char* block[MM_KIND_COUNT];
  // Derived index tables of the bond, angle and torsion classes.
  int32_t* bond_order;
  int32_t* pair_bond_start;
  int32_t* angle_start;
  int32_t* torsion_start;
  int32_t* arm_index;
  int32_t* generic_arms;
  int32_t* end_arm_index;
  int32_t* half_torsion;
  int32_t* half_start;
  int32_t* end_arm_count;
  int32_t* half_count;
  int32_t* lookup[MM_KIND_COUNT];
  int32_t ntype;          // T
  int32_t nname;          // type-name entries (types and aliases)
  int32_t nbond_class;    // P, explicit bond classes
  int32_t nangle_class;   // Q
  int32_t nhalf_slot;     // R1, length of half_torsion
  int32_t ntorsion_class; // R2
  int32_t count[MM_KIND_COUNT];
  int32_t nd; // total bytes of the block
};
static_assert(sizeof(mmdata_rec) == 560);

// The static description of a kind (k = -1 the header, 0..20 the kinds) and,
// bound to a record, the addresses of its first entry's parts, its count and
// its lookup table (null for the header).
struct mm_kind_desc {
  const char* name;
  int size;    // entry bytes
  int ndouble; // double fields
  int nfield;  // doubles plus ints
  int arity;   // number of types
  bool ordered;
  const char* const* fields; // nfield names, doubles first
  double* values = nullptr;
  int32_t* ints = nullptr;
  int32_t* refs = nullptr;
  int32_t* count = nullptr;
  int32_t* lookup = nullptr;

  // Parts of entry j of a bound kind.
  double* entry_values(int j) const {
    return reinterpret_cast<double*>(reinterpret_cast<char*>(values) + j * size);
  }
  int32_t* entry_ints(int j) const {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(ints) + j * size);
  }
  int32_t* entry_refs(int j) const {
    return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(refs) + j * size);
  }
  int field_index(const char* field) const; // -1 when the kind has no such field
};

// The descriptor of kind k (-1 .. 20) bound to the record (or unbound with
// null); nothing for any other k.
std::optional<mm_kind_desc> mm_param_kind(mmdata_rec* record, int k);

// Null: a new empty record (nd = 576) on the memory stack. Otherwise sizes
// the record (the newest memory-stack block) to its counts and recomputes
// every reference; returns the record.
mmdata_rec* mm_params_layout(mmdata_rec* record);

// Index of the first type-name entry that matches, or -1: an "@" entry by
// its number, any other by its name (first 32 characters).
int mm_type_find(const mmdata_rec* record, const char* name, int number);

// Reads the group ("$" + group ... "$end", rewinding the file) into a new
// record with the type list and the entries (index tables not yet built).
// A grammar error prints "mm data error: %d '%s'" and returns null, as does
// a missing group (silently).
mmdata_rec* mm_read_params(std::FILE* file, const char* group);

// Writes the record in the text form the reader reads.
void mm_write_params(std::FILE* stream, const char* head, mmdata_rec* record);

// The packed index of an unordered pair: min + max (max + 1) / 2.
constexpr int mm_pair_index(int a, int b) {
  const int lo = a < b ? a : b, hi = a < b ? b : a;
  return lo + hi * (hi + 1) / 2;
}

// 0 for c = 0, the 1-based rank of c among the explicit orders of the pair
// (a, b), or -1.
int mm_bond_rank(const mmdata_rec* record, int a, int b, int c);
// The directed slot 2 class + (inner < outer) of a bond, or -1 when c is a
// nonzero order the pair does not list.
int mm_bond_slot(const int32_t* bond_order, const int32_t* pair_bond_start, int outer,
                 int inner, int c, int ntype);

// Builds the derived and lookup tables (the record may grow; the result is
// the record to use) and prints the collector lines.
mmdata_rec* mm_params_index(mmdata_rec* record);

} // namespace talvero
