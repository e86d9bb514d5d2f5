// Fixtures of the site-multipole electrostatic terms: a parameter set whose
// sites have permanent ranks up to 3 and induced rank 1, every pair class
// (an excluded explicit bond, a kept explicit bond, a generic bond whose
// "eb" entry would exclude it, near pairs inside and beyond the cut-off,
// far pairs) and a type without site moments; site moments that turn with
// the molecule (built from the directions to the other atoms).
#pragma once

#include "models/mm_terms/mm_site_pair_kernel.hpp"

#include "mm_term_fixtures.hpp"

#include <vector>

namespace talvero::test {

inline const char* const mm_site_params_text = R"(ta
  1 H
  6 C
  8 O
fa { r0 } H 4.0 C 5.0 O 4.5
qa { cq q a b } H 0.3 0.4 1.1 0.6 C 1.2 -0.1 0.9 0.8 O 1.5 -0.8 1.3 1.0
pa { L L1 a1 a2 a3 a10 a1l v1 v2 v3 } O 3 1 1.2 0.9 0.8 1.4 1.0 0.7 0.6 0.5 H 1 1 1.5 1.1 1.0 1.6 1.3 0.9 0.4 0.3
eb { b0 mv m } O 1 H 0.1 0 0 C 1 H 0.2 1 0 C 0 O 0.3 0 0
)";

// Atom types O H H C H O H H: an excluded O-H bond (0-1), a generic O-H
// bond (0-2), a kept explicit C-H bond (3-4), a generic C-O bond whose
// entry has mv = 0 (3-5), near pairs (inside the cut-off: 0-3, beyond it:
// 0-5, 1-6), far pairs (0-4); the C atom carries no site.
inline MmTermMolecule mm_site_molecule(mmdata_rec* r) {
  const int H = mm_type_of(r, "H"), C = mm_type_of(r, "C"), O = mm_type_of(r, "O");
  MmTermMolecule m;
  m.add(O, 0.0, 0.0, 0.1);    // 0
  m.add(H, 1.8, 0.1, -0.2);   // 1
  m.add(H, -0.5, 1.7, 0.3);   // 2
  m.add(C, 3.0, 2.2, 0.4);    // 3
  m.add(H, 5.2, 1.5, 1.3);    // 4
  m.add(O, 4.6, 4.4, -0.6);   // 5
  m.add(H, 9.0, -2.0, 1.0);   // 6
  m.add(H, -3.0, -2.5, 2.0);  // 7
  m.bonds = {{0, 1, mm_bond_rank(r, O, H, 1)}, {0, 2, 0}, {3, 4, mm_bond_rank(r, C, H, 1)},
             {3, 5, 0}};
  m.near = {{2, 3}, {0, 3}, {1, 4}, {1, 6}, {5, 0}, {2, 7}};
  return m;
}

// Permanent ranks (the pa field L of each type; C none) and induced ranks.
inline std::vector<int> mm_site_ranks_of(const MmTermMolecule& m, mmdata_rec* r, bool induced) {
  const int O = mm_type_of(r, "O"), H = mm_type_of(r, "H");
  std::vector<int> L;
  for (int t : m.type) L.push_back(t == O ? (induced ? 1 : 3) : t == H ? 1 : 0);
  return L;
}

// Site moments from the directions to the other atoms: rank l of site i is
// sum_j c_{l,j} B_l(x_i - x_j), B_l the bare rank-l block against a point;
// they turn with the molecule.
inline std::vector<double> mm_site_moments(const std::vector<double>& x,
                                           const std::vector<int>& ranks) {
  std::vector<double> mu;
  const int n = static_cast<int>(ranks.size());
  double b[7];
  for (int i = 0; i < n; ++i)
    for (int l = 1; l <= ranks[i]; ++l) {
      double v[7] = {0, 0, 0, 0, 0, 0, 0};
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        mm_site_pair_block(b, &x[3 * i], &x[3 * j], 0, l, 0, 0.0, 0.0, 0.0, 0);
        const double c = 0.8 * std::sin(1.1 * i + 0.7 * j + 0.5 * l) + 0.3;
        for (int m = 0; m < 2 * l + 1; ++m) v[m] += c * b[m] * (l + 1.0);
      }
      mu.insert(mu.end(), v, v + 2 * l + 1);
    }
  return mu;
}

inline std::vector<double> mm_site_charges() {
  return {-0.7, 0.35, 0.4, 0.1, 0.15, -0.45, 0.2, -0.05};
}

} // namespace talvero::test
