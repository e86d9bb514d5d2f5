/*
 * Sums the angle energy over centres and adds its derivatives on request. For each centre the arms
 * are collected from the pair lists and paired by depth, and each pair with an "ec" entry is
 * evaluated as a series in one buffer, which is then scattered to the two arm atoms and the
 * centre. The energy pointer must be given.
 */
#include "models/mm_terms/mm_angle.hpp"

#include "models/mm_terms/mm_angle_arms.hpp"
#include "models/mm_terms/mm_coordination.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"

#include <vector>

namespace talvero {

void mm_bond_angles_hess(double* energy, double* gradient, double* hessian,
                         const mm_term_lists& lists) {
  const double* coords = lists.coords;
  const int* type = lists.type;
  mmdata_rec* record = lists.record;
  const int n = lists.n;
  if (record->nangle_class <= 0 || n < 1) return;
  const mm_kind_desc fa = mm_kind_named(record, "fa"), cb = mm_kind_named(record, "cb"),
                     ec = mm_kind_named(record, "ec");
  const int order = hessian ? 2 : gradient ? 1 : 0;
  auto r0 = [&](int i) { return fa.entry_values(fa.lookup[type[i]])[5]; };
  std::vector<mm_arm> bonded, near;
  // Holds the energy, 6 first and 21 packed second derivatives by the two arm atoms.
  double out[28];
  for (int m = 0; m < n; ++m) {
    const int G = record->generic_arms[type[m]];
    // A negative depth marks a centre type without angles.
    if (G < 0) continue;
    const double* M = coords + 3 * m;
    const double r0m = r0(m);
    mm_centre_arms(bonded, near, cb, lists, m);
    mm_for_arm_pairs(bonded, near, G, [&](const mm_arm& a, const mm_arm& b) {
      const int e = ec.lookup[record->angle_start[type[m]] + mm_pair_index(a.number, b.number)];
      if (e < 0) return;
      mm_arm_angle_series(out, coords + 3 * a.atom, coords + 3 * b.atom, M, ec.entry_values(e),
                          ec.entry_ints(e)[0] >= 0, a, b, 0.5 * (r0(a.atom) + r0m),
                          0.5 * (r0(b.atom) + r0m), order);
      *energy += out[0];
      if (gradient)
        for (int c = 0; c < 3; ++c) {
          gradient[3 * a.atom + c] += out[1 + c];
          gradient[3 * b.atom + c] += out[4 + c];
          // Moving all three atoms together changes nothing, so the centre takes minus the sum of
          // the arm gradients.
          gradient[3 * m + c] -= out[1 + c] + out[4 + c];
        }
      if (hessian) mm_angle_hessian_add(hessian, out, a.atom, b.atom, m, 1.0);
    });
  }
}

} // namespace talvero
