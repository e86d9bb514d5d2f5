// The MMA model's parameter record and the set-up of its pair entries. Every
// atom is a soft sphere of one of at most eight types; each type pair has an
// entry with a contact distance, a depth or stiffness and the derived
// coefficients of one of three pair forms.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvero {

constexpr int MMA_MAX_TYPES = 8;
constexpr int MMA_MAX_PAIRS = MMA_MAX_TYPES * (MMA_MAX_TYPES + 1) / 2;

// One type pair; the fields after u are derived by the set-up.
struct mm0_mma_pair {
  double r0;      // contact distance (input r)
  double u;       // well depth (polynomial forms) or stiffness (r52)
  double inv_w;   // 1/w, w = r0^2 sqrt(a b / 18); 0 for r52
  double c_high;  // b u / (a - b)
  double c_low;   // a u / (a - b)
  double g_high;  // -2 a b u / ((a - b) w)
  double g_low;   // the same value
  double rc;      // cut-off radius
  double rc2;     // its square
};
static_assert(sizeof(mm0_mma_pair) == 72);

// Record "mma_data", 2672 bytes, written once by the input set-up.
struct mma_data_rec {
  char type[32];             // type word, at most 31 characters
  std::int32_t form;         // 0 "r52", 1 "p7", 2 "p4"
  std::int32_t search;       // 1 cells, 2 all pairs (the digit after "_n")
  std::int32_t ntype;        // T, types in use (0 .. 8)
  std::int32_t type_code[MMA_MAX_TYPES];  // atomic number of each type; -1 after the last
  mm0_mma_pair pair[MMA_MAX_PAIRS];       // entry of (i, j), i <= j, at i + j(j+1)/2
};
static_assert(sizeof(mma_data_rec) == 2672);
static_assert(offsetof(mma_data_rec, form) == 32);
static_assert(offsetof(mma_data_rec, type_code) == 44);
static_assert(offsetof(mma_data_rec, pair) == 80);

// Polynomial forms: from r0 and u fills the derived fields for the exponent
// pair (a, b); (50, 7) for "p7", (30, 4) for "p4".
void mm0_mma_pair_setup_poly(mm0_mma_pair* entry, int a, int b);
// Form "r52": rc = r0 and rc2 = r0^2; the other fields are left as they are.
void mm0_mma_pair_setup_hertz(mm0_mma_pair* entry);

} // namespace talvero
