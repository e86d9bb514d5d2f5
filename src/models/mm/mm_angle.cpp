/*
 * Adds the angle energy of pairs of arms at each centre, with optional gradient and packed
 * Hessian. The outer loops pick a centre and pair its bonded and near partners in up to three
 * levels; make_arm resolves the parameter indices of an arm, and angle evaluates one pair and
 * scatters it. Results accumulate, so the output arrays must hold valid values on entry.
 */
#include "models/mm/mm_angle.hpp"

#include "models/mm/mm_coordination.hpp"
#include "models/mm/mm_pair_functions.hpp"

namespace talvero {

namespace {

// One arm of a centre: the partner, its "cb" entry and its arm number.
struct arm {
  int atom, cb, number;
};

} // namespace

void mm_bond_angles_hess(double* energy, double* gradient, double* hessian,
                         const mm_term_lists& lists) {
  const double* coords = lists.coords;
  const int* type = lists.type;
  const int* bond_partner = lists.bond_partner;
  const int* bond_rank = lists.bond_rank;
  const int* near_partner = lists.near_partner;
  const int* bond_offsets = lists.bond_offsets;
  const int* near_offsets = lists.near_offsets;
  mmdata_rec* record = lists.record;
  const int n = lists.n;
  if (record->nangle_class <= 0 || n < 1) return;
  const mm_kind_desc fa = mm_kind_named(record, "fa"), cb = mm_kind_named(record, "cb"),
                     ec = mm_kind_named(record, "ec");
  // A Hessian request sets order 2 even when gradient is null; the scatter below tests each
  // pointer separately.
  const int order = hessian ? 2 : gradient ? 1 : 0;
  auto r0 = [&](int i) { return fa.entry_values(fa.lookup[type[i]])[5]; };
  // The arm from the centre m to the partner x of bond rank g.
  auto make_arm = [&](int m, int x, int g) {
    const int cls = mm_pair_bond_class(record, type[m], type[x], g);
    // The two lookups use opposite comparisons: for centre type 3 and partner type 5, cb reads
    // slot 2 cls and arm_index slot 2 cls + 1. Equal types read slot 2 cls in both.
    return arm{x, cb.lookup[2 * cls + (type[x] < type[m])],
               record->arm_index[2 * cls + (type[m] < type[x])]};
  };
  for (int m = 0; m < n; ++m) {
    const int G = record->generic_arms[type[m]];
    if (G < 0) continue;
    const double* M = coords + 3 * m;
    const double r0m = r0(m);
    auto angle = [&](const arm& a, const arm& b) {
      if (a.number < 0 || b.number < 0) return;
      const int e = ec.lookup[record->angle_start[type[m]] + mm_pair_index(a.number, b.number)];
      if (e < 0) return;
      const double* p = ec.entry_values(e);
      const double* A = coords + 3 * a.atom;
      const double* B = coords + 3 * b.atom;
      double out[28];
      // A negative first integer of the "ec" entry selects the undamped series.
      if (ec.entry_ints(e)[0] < 0) {
        mm_angle_legendre(out, A, B, M, p, order);
      } else {
        const double* ca = cb.entry_values(a.cb);
        const double* cbv = cb.entry_values(b.cb);
        mm_angle_legendre_damped(out, A, B, M, p, cb.entry_ints(a.cb)[0], ca[0], cbv[0], ca[1],
                                 cbv[1], 0.5 * (r0(a.atom) + r0m), 0.5 * (r0(b.atom) + r0m),
                                 cb.entry_ints(b.cb)[0], order);
      }
      *energy += out[0];
      if (gradient)
        for (int c = 0; c < 3; ++c) {
          gradient[3 * a.atom + c] += out[1 + c];
          gradient[3 * b.atom + c] += out[4 + c];
          // The energy depends only on relative positions, so the centre takes minus the sum of
          // both arm gradients.
          gradient[3 * m + c] -= out[1 + c] + out[4 + c];
        }
      if (!hessian) return;
      mm_angle_hessian_add(hessian, out, a.atom, b.atom, m, 1.0);
    };
    const int b0 = bond_offsets[m], b1 = bond_offsets[m + 1];
    const int n0 = near_offsets[m], n1 = near_offsets[m + 1];
    // Level 0 pairs bonded with bonded, 1 bonded with near, 2 near with near; G = 1 stops after
    // the mixed pairs.
    for (int level = 0; level <= G && level <= 2; ++level) {
      const int o0 = level < 2 ? b0 : n0, o1 = level < 2 ? b1 : n1;
      for (int q = o0; q < o1; ++q) {
        const arm outer = level < 2 ? make_arm(m, bond_partner[q], bond_rank[q])
                                    : make_arm(m, near_partner[q], 0);
        if (outer.cb < 0) continue;
        // Within one list t stays below q, so three bonds give three pairs and no self pair; the
        // mixed level needs the full near range.
        const int i0 = level == 1 ? n0 : o0, i1 = level == 1 ? n1 : q;
        for (int t = i0; t < i1; ++t) {
          const arm inner = level == 0 ? make_arm(m, bond_partner[t], bond_rank[t])
                                       : make_arm(m, near_partner[t], 0);
          if (inner.cb < 0) continue;
          angle(inner, outer);
        }
      }
    }
  }
}

} // namespace talvero
