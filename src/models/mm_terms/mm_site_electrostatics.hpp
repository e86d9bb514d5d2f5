// Parameter views and pair classes shared by the site-multipole
// electrostatic terms of the MM force field.
#pragma once

#include "models/mm_terms/mm_coordination.hpp"
#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_term_lists.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

struct mm_site_params {
  // Fields read by the electrostatic terms.
  static constexpr int kPaPermanent = 0;    // pa: a1, a2, a3
  static constexpr int kPaInducedCharge = 3; // pa: a10, a1l, v1
  static constexpr int kPaInducedPair = 4;   // pa: a1l, v1, v2
  static constexpr int kPaSelf = 5;          // pa: v1, v2, v3
  static constexpr int kQaA = 4;             // qa: a
  static constexpr int kFaR0 = 5;            // fa: r0
  static constexpr int kEbMv = 0;            // eb ints: mv

  const mmdata_rec* r;
  mm_kind_desc pa, qa, fa, eb;

  explicit mm_site_params(mmdata_rec* rec)
      : r(rec), pa(*mm_param_kind(rec, MM_PA)), qa(*mm_param_kind(rec, MM_QA)),
        fa(*mm_param_kind(rec, MM_FA)), eb(*mm_param_kind(rec, MM_EB)) {}

  // The entry of a per-type kind that a pair reads; a missing one stops.
  const double* type_entry(const mm_kind_desc& d, int t) const {
    const mm_entry e = mm_slot_entry(d, t);
    if (!e) {
      std::printf(" mm: type %s has no %s entry (site electrostatics)\n",
                  type_name(t), d.name);
      run_abort();
    }
    return e.v;
  }
  const char* type_name(int t) const {
    for (int k = 0; k < r->nname; ++k)
      if (r->names[k].type == t) return r->names[k].name;
    return "?";
  }
  double r_cut(int ti, int tj) const {
    return 0.5 * (type_entry(fa, ti)[kFaR0] + type_entry(fa, tj)[kFaR0]);
  }
  double charge_steepness(int t) const { return type_entry(qa, t)[kQaA]; }
  const double* site_fields(int t, int first) const { return type_entry(pa, t) + first; }
  // A bond partner of code >= 1 whose "eb" entry switches the pair off.
  bool excluded(int ti, int tj, int code) const {
    if (code < 1) return false;
    const mm_entry e = mm_slot_entry(eb, mm_pair_bond_class(r, ti, tj, code));
    return e && e.i[kEbMv] == 0;
  }
};

// Component count of a site of rank L (0 for L < 1).
constexpr int mm_site_size(int L) { return L < 1 ? 0 : (L + 1) * (L + 1) - 1; }

// 2 x y / (x + y), 0 when x + y is 0.
inline double mm_site_harmonic(double x, double y) {
  return x + y != 0.0 ? 2.0 * x * y / (x + y) : 0.0;
}

// Stops on a rank outside 0..3 or a negative bond code.
inline void mm_site_check_inputs(const int* ranks, const mm_term_lists& s) {
  for (int i = 0; i < s.n; ++i)
    if (ranks[i] < 0 || ranks[i] > 3) {
      std::printf(" mm: site rank %d of atom %d is outside 0..3\n", ranks[i], i + 1);
      run_abort();
    }
  for (int k = 0; k < s.bond_offsets[s.n]; ++k)
    if (s.bond_rank[k] < 0) {
      std::printf(" mm: bond code %d in the bond list is not a valid rank\n", s.bond_rank[k]);
      run_abort();
    }
}

// Offsets of the atoms' sites in a site vector (n + 1 entries).
inline std::vector<std::size_t> mm_site_offsets(const int* ranks, int n) {
  std::vector<std::size_t> off(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) off[i + 1] = off[i] + mm_site_size(ranks[i]);
  return off;
}

// Partner marks of atom i: -1 far, else the bond code (bond partners) or 0
// (near partners).
inline void mm_site_mark_partners(std::vector<int>& mark, const mm_term_lists& s, int i) {
  std::fill(mark.begin(), mark.end(), -1);
  for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
    mark[s.bond_partner[k]] = s.bond_rank[k];
  for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k) mark[s.near_partner[k]] = 0;
}

// Calls f(partner, code, from_bond_list) over the bond list and then the
// near list of i, skipping i itself.
template <class F> void mm_site_for_partners(const mm_term_lists& s, int i, F&& f) {
  for (int k = s.bond_offsets[i]; k < s.bond_offsets[i + 1]; ++k)
    if (s.bond_partner[k] != i) f(s.bond_partner[k], s.bond_rank[k], true);
  for (int k = s.near_offsets[i]; k < s.near_offsets[i + 1]; ++k)
    if (s.near_partner[k] != i) f(s.near_partner[k], 0, false);
}

} // namespace talvero
