// Fragment templates of the classical force fields, the record "mmfrag":
// one fixed-size block without references (valid at any address) holding
// the templates of the group "mmfrag", the element radii and the pair radii
// that decide which atoms are bonded. Atom numbers are stored 0-based.
#pragma once

#include <cstdint>
#include <cstdio>

namespace talvero {

constexpr int MMFRAG_MAX_FRAGMENTS = 128;
constexpr int MMFRAG_MAX_ATOMS = 32;
constexpr int MMFRAG_MAX_SLOTS = 64;
constexpr int MMFRAG_MAX_CONDITIONS = 16;
constexpr int MMFRAG_MAX_Z = 102;
constexpr int MMFRAG_PAIRS = (MMFRAG_MAX_Z + 1) * (MMFRAG_MAX_Z + 2) / 2;

struct mm_fragment {
  char name[32];
  int32_t code;  // second field of the "@" line (kept, unused by the typing)
  int32_t natom; // N
  int32_t nslot; // L, neighbour-list capacity
  int32_t ncond; // sign conditions
  char label[MMFRAG_MAX_ATOMS][32];
  int32_t element[MMFRAG_MAX_ATOMS];
  int32_t bond_range[MMFRAG_MAX_ATOMS][2]; // lowest and highest bond count
  int32_t owned[MMFRAG_MAX_ATOMS];         // 0 for a context atom
  int32_t nbr_start[MMFRAG_MAX_ATOMS + 1];
  int32_t nbr[MMFRAG_MAX_SLOTS];
  int32_t nbr_order[MMFRAG_MAX_SLOTS];
  int32_t cond[MMFRAG_MAX_CONDITIONS][5]; // sign code, four atoms
};
static_assert(sizeof(mm_fragment) == 2548);

struct mmfrag_rec {
  int32_t nfrag; // fragments read; -1 after an error; 0 without the group
  mm_fragment frag[MMFRAG_MAX_FRAGMENTS];
  double radius[MMFRAG_MAX_Z + 1];      // per element, bohr
  double pair_radius[MMFRAG_PAIRS];     // per element pair, bohr
};
static_assert(sizeof(mmfrag_rec) == 369824);

// The packed index of an element pair.
constexpr int mm_element_pair(int z1, int z2) {
  const int lo = z1 < z2 ? z1 : z2, hi = z1 < z2 ? z2 : z1;
  return lo + hi * (hi + 1) / 2;
}

// True when the next word of the file is "$end" (any case); otherwise the
// file is left where it was.
bool mm_text_at_end(std::FILE* file);
// Consumes the next non-blank character when it is c.
bool mm_text_take_char(std::FILE* file, char c);
// Skips a '#' comment to the end of its line, stopping before a '$'.
void mm_text_skip_comment(std::FILE* file);

// Zeroes the record and reads the group (rewinding the file); returns the
// fragment count, -1 after an error (its message printed).
int mm_read_fragments(std::FILE* file, const char* group, mmfrag_rec* record);

} // namespace talvero
