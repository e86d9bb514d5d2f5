// The share of a pair in the coordination numbers of its two atoms, for the
// pair terms whose entry couples to them (w != 0): the pair's "sb" step
// (form 0: constant 1, form 1: peaked) and the per-side weights.
#pragma once

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// The step h (pair result, x1 the first point; left as set by the caller for
// form 0) and the "sb" weights wi, wj of the visiting atom i (type ti) and
// its partner j (type tj) in bond class cls. A missing entry, or a form
// other than 0 or 1, stops with a message naming the atoms, the coupling
// kind ("eb", "qb") and the term (use).
inline void mm_sb_share(double* h, double& wi, double& wj, const mm_kind_desc& sb, int cls,
                        const double* x1, const double* x2, int order, double rc, int ti, int tj,
                        int i, int j, const char* kind, const char* use) {
  const mm_entry e = mm_slot_entry(sb, cls);
  if (!e) {
    std::printf(" mm: atoms %d and %d: the %s entry has w != 0 but the pair has no sb"
                " entry\n", i + 1, j + 1, kind);
    run_abort();
  }
  const int k = e.i[0];
  if (k == 1) {
    mm_pair_peak_linear(h, x1, x2, order, 1.0, 0.0, e.v[2], e.v[3], rc);
  } else if (k != 0) {
    std::printf(" mm: atoms %d and %d: sb form k = %d is not 0 or 1 for %s\n", i + 1, j + 1, k,
                use);
    run_abort();
  }
  // i takes the first-written side when the entry's references and the
  // types are in the same order (by index for alike types).
  const bool i_first = (ti >= tj) == (e.refs[0] > e.refs[2]);
  wi = i_first ? e.v[0] : e.v[1];
  wj = i_first ? e.v[1] : e.v[0];
}

} // namespace talvero
