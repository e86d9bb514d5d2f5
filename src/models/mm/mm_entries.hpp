// Entry lookups of the "mmdata" record for the MM term kernels: kind
// numbers, bond classes of a type pair and rank, and the entry of a kind
// for a type, an unordered class or an owner-neighbour direction.
#pragma once

#include "models/mm/mm_params.hpp"

#include <cstdint>

namespace talvero {

// Kind numbers in the record's table order.
enum mm_kind : int {
  MM_EA = 0, MM_FA, MM_QA, MM_PA, MM_EB, MM_FB, MM_YB, MM_QB, MM_QL, MM_SB, MM_TB,
  MM_UB, MM_PB, MM_VB, MM_QCB, MM_CB, MM_EC, MM_QC, MM_UC, MM_USC, MM_EZ
};

// One entry: its doubles, its ints and its type references (null: none).
struct mm_entry {
  const double* v = nullptr;
  const int32_t* i = nullptr;
  const int32_t* refs = nullptr;
  explicit operator bool() const { return v != nullptr; }
};

// The entry of lookup slot s of a bound kind, or an empty one.
inline mm_entry mm_slot_entry(const mm_kind_desc& d, int s) {
  if (s < 0 || !d.lookup) return {};
  const int j = d.lookup[s];
  if (j < 0) return {};
  return {d.entry_values(j), d.entry_ints(j), d.entry_refs(j)};
}

// Bond class of types a, b with bond rank g (0: the generic class of the
// pair; otherwise the pair's explicit class of that rank).
inline int mm_pair_class(const mmdata_rec* r, int a, int b, int g) {
  const int p = mm_pair_index(a, b);
  return g == 0 ? r->nbond_class + p : r->pair_bond_start[p] + g - 1;
}

// The entry of an ordered pair kind for the owner of type tx and the
// neighbour of type ty in bond class c (written with tx first).
inline mm_entry mm_owner_entry(const mm_kind_desc& d, int c, int tx, int ty) {
  return mm_slot_entry(d, 2 * c + (ty < tx ? 1 : 0));
}

// The first-written type index of an entry's pair (its reference 0).
inline int mm_entry_type(const mmdata_rec* r, const mm_entry& e, int position) {
  return r->names[e.refs[2 * position]].type;
}

// The first written name of a type index (at most 32 characters, not
// always terminated: print with "%.32s"), or "?".
inline const char* mm_type_label(const mmdata_rec* r, int type) {
  for (int i = 0; i < r->nname; ++i)
    if (r->names[i].type == type) return r->names[i].name;
  return "?";
}

} // namespace talvero
