// Arms of the angle centres of the MM force field: the bonded and near
// neighbours of a centre with their bond codes, arm numbers and the arm's
// entry of an ordered pair kind (written with the centre's type first),
// and the enumeration of arm pairs by depth.
#pragma once

#include "models/mm/mm_entries.hpp"
#include "models/mm_terms/mm_pair_functions.hpp"
#include "models/mm_terms/mm_term_lists.hpp"

#include <cstddef>
#include <vector>

namespace talvero {

struct mm_arm {
  int atom, code, number; // number -1: the arm occurs in no angle entry
  mm_entry entry;
};

// The arms of centre c, bonded partners and near partners in list order.
inline void mm_centre_arms(std::vector<mm_arm>& bonded, std::vector<mm_arm>& near,
                           const mm_kind_desc& kind, const mm_term_lists& s, int c) {
  const mmdata_rec* r = s.record;
  const int tc = s.type[c];
  auto arm = [&](int l, int g) {
    const int tl = s.type[l];
    const int cls = mm_pair_bond_class(r, tc, tl, g);
    return mm_arm{l, g, r->arm_index[2 * cls + (tc < tl ? 1 : 0)], mm_owner_entry(kind, cls, tc, tl)};
  };
  bonded.clear();
  near.clear();
  for (int k = s.bond_offsets[c]; k < s.bond_offsets[c + 1]; ++k)
    bonded.push_back(arm(s.bond_partner[k], s.bond_rank[k]));
  for (int k = s.near_offsets[c]; k < s.near_offsets[c + 1]; ++k)
    near.push_back(arm(s.near_partner[k], 0));
}

// Calls f(inner, outer) for the arm pairs of a centre by depth up to G:
// 0, two bonded arms (inner listed first); 1, a bonded outer arm with a
// near inner arm; 2, two near arms (inner listed first). Arms without an
// entry or an arm number are skipped.
template <class F>
void mm_for_arm_pairs(const std::vector<mm_arm>& bonded, const std::vector<mm_arm>& near, int G,
                      F&& f) {
  auto ok = [](const mm_arm& a) { return a.entry && a.number >= 0; };
  for (int d = 0; d <= G && d <= 2; ++d) {
    const std::vector<mm_arm>& outer = d < 2 ? bonded : near;
    for (std::size_t o = 0; o < outer.size(); ++o) {
      if (!ok(outer[o])) continue;
      const std::vector<mm_arm>& inner = d == 0 ? bonded : near;
      const std::size_t end = d == 1 ? inner.size() : o;
      for (std::size_t k = 0; k < end; ++k)
        if (ok(inner[k])) f(inner[k], outer[o]);
    }
  }
}

// Weights of an angle's coefficient shift on the inner atom A, the outer
// atom B and the centre M, from the entry's da and db; db keeps its sign
// when A plays the entry's first arm (e the "uc"/"usc" entry, inner arm a,
// outer arm b, tA and tB the arm atoms' types; db at 5, da at 4).
inline void mm_angle_shift_weights(double* w, const mm_entry& e, const mm_arm& a, const mm_arm& b,
                                   int tA, int tB) {
  const int t0 = e.refs[0], c1 = e.refs[1], c2 = e.refs[3], t2 = e.refs[4];
  const bool minus = t0 != t2 ? (t0 < t2) != (tA < tB) : (c2 < c1) != (b.code < a.code);
  const double d = minus ? -e.v[5] : e.v[5], da = e.v[4];
  auto sm = [](double x) { return x * (1.5 - 0.5 * x * x); };
  w[0] = sm(da) * (1.0 - d * d + sm(d));
  w[1] = sm(da) * (1.0 - d * d - sm(d));
  w[2] = 1.0 - da * da;
}

// The Legendre series p of the angle A-M-B of the inner arm a (A) and the
// outer arm b (B): plain, or (damped) times the arm factors of their "cb"
// entries (a, o; form m), rca and rcb the arms' cut-offs.
inline void mm_arm_angle_series(double* out, const double* A, const double* B, const double* M,
                                const double* p, bool damped, const mm_arm& a, const mm_arm& b,
                                double rca, double rcb, int order) {
  if (!damped) {
    mm_angle_legendre(out, A, B, M, p, order);
    return;
  }
  mm_angle_legendre_damped(out, A, B, M, p, a.entry.i[0], a.entry.v[0], b.entry.v[0], a.entry.v[1],
                           b.entry.v[1], rca, rcb, b.entry.i[0], order);
}

} // namespace talvero
