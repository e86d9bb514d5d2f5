// Entry lookups of the "mmdata" record for the MM term kernels: kind
// numbers, bond classes of a type pair and rank, and the entry of a kind
// for a type, an unordered class or an owner-neighbour direction.
#pragma once

#include "models/mm/mm_params.hpp"
#include "runtime/run.hpp"

#include <cstdio>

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

// The values of the entry of kind d for type t, for the entries a term
// reads unconditionally: a missing one stops with a message.
inline mm_entry mm_required_type_entry(const mm_kind_desc& d, int t) {
  const mm_entry e = mm_slot_entry(d, t);
  if (!e) {
    std::printf(" mm: type %d has no %s entry\n", t, d.name);
    run_abort();
  }
  return e;
}
inline const double* mm_type_entry(const mm_kind_desc& d, int t) {
  return mm_required_type_entry(d, t).v;
}

// Harmonic mean 2xy / (x + y) of two pair parameters; 0 when both are 0
// (its limit there: a zero parameter, the value of an unlisted field, gives
// 0 with any partner, so two zero charge widths leave the pair undamped
// instead of giving 0/0).
inline double mm_harmonic_mean(double x, double y) {
  return x == 0.0 && y == 0.0 ? 0.0 : 2.0 * x * y / (x + y);
}

// Bond class of types ti, tj with bond code (rank) code (0: the generic
// class of the pair; otherwise the pair's explicit class of that rank).
inline int mm_pair_bond_class(const mmdata_rec* record, int ti, int tj, int code) {
  const int p = mm_pair_index(ti, tj);
  return code > 0 ? record->pair_bond_start[p] + code - 1 : record->nbond_class + p;
}

// Whether a bonded pair of types ti, tj and bond code code >= 1 is excluded
// from the non-bonded pair terms: its "eb" entry (kind descriptor eb) exists
// with mv = 0. Near pairs (code 0) never are.
inline bool mm_pair_excluded(const mmdata_rec* record, const mm_kind_desc& eb, int ti, int tj,
                             int code) {
  if (code < 1) return false;
  const mm_entry e = mm_slot_entry(eb, mm_pair_bond_class(record, ti, tj, code));
  return e && e.i[0] == 0;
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
