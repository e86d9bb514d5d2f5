// The Gaussian atom functions of the NDDO model: every atom carries an o set
// (one contracted shell per l = 0 ... L) and a v set (l = 0 ... Lv) over the
// element's primitive exponents of each l. With n atoms the half-atoms are
// the n o sets, then (with v functions) the n v sets; half-atom h belongs to
// atom h mod n. The global numbering runs over the half-atoms in that order,
// shells in increasing l, the 2l+1 functions of a shell contiguous.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

// One set of one element: set 0 the o set, 1 the v set.
struct nddo_gauss_set {
  const nddo_atom_type_rec* e;
  int set;
  int lmax() const { return set == 0 ? e->L : e->Lv; }
  int count() const { return lmax() < 0 ? 0 : (lmax() + 1) * (lmax() + 1); }
  const double* coef(int l) const { return set == 0 ? e->co[l] : e->cv[l]; }
  const double* exps(int l) const { return e->alpha[l]; }
  int np(int l) const { return e->np[l]; }
};

// Half-atoms of n atoms (2n with v functions): set, atom, first global
// function; total the number of functions.
struct nddo_gauss_layout {
  int n = 0, H = 0, total = 0;
  std::vector<int> start;
  nddo_gauss_layout(const nddo_atom_type_rec* const* atoms, int natom, bool with_v)
      : n(natom), H(with_v ? 2 * natom : natom), start(static_cast<std::size_t>(H) + 1, 0) {
    for (int h = 0; h < H; ++h)
      start[h + 1] = start[h] + nddo_gauss_set{atoms[h % n], h >= n ? 1 : 0}.count();
    total = start[H];
  }
  int atom(int h) const { return h % n; }
  int set(int h) const { return h >= n ? 1 : 0; }
  int size(int h) const { return start[h + 1] - start[h]; }
};

// Packed symmetric index of (p, q), any order.
inline std::int64_t nddo_gauss_packed(int p, int q) {
  const std::int64_t a = std::max(p, q), b = std::min(p, q);
  return a * (a + 1) / 2 + b;
}

// |coefficient| of every primitive: the screening measures of a pair list.
inline void nddo_gauss_measures(double* out, const double* c, int n) {
  for (int k = 0; k < n; ++k) out[k] = std::fabs(c[k]);
}

} // namespace talvero
