// Primitive pair list of two contracted shells given as explicit exponent
// and coefficient arrays, with its Hermite expansions filled (values, or
// values and first derivatives: seven sets per function pair). Taken from
// the memory stack and released, with every newer block, on destruction.
#pragma once

#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "models/nddo_gaussian/gauss_sets.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

struct nddo_shell {
  const double* exps;
  const double* coef;
  int np;
  int l;
};

inline nddo_shell nddo_set_shell(const nddo_gauss_set& s, int l) {
  return {s.exps(l), s.coef(l), s.np(l), l};
}

class nddo_shell_pair_list {
  static constexpr double kThreshold = 1e-20;

public:
  nddo_shell_pair_list(const double* pos1, const double* pos2, const nddo_shell& s1,
                       const nddo_shell& s2, int deriv, double threshold = kThreshold) {
    double m1[NDDO_MAX_PRIMITIVES], m2[NDDO_MAX_PRIMITIVES];
    nddo_gauss_measures(m1, s1.coef, s1.np);
    nddo_gauss_measures(m2, s2.coef, s2.np);
    gint_pairs_from_arrays(&head_, &count_, pos1, pos2, s1.exps, s2.exps, threshold, m1, m2,
                           s1.np, s2.np, s1.l, s2.l, deriv, deriv ? 7 : 1);
    if (count_ <= 0) {
      head_ = nullptr;
      return;
    }
    if (deriv)
      gint_pairexp_arrays_grad(head_, count_, pos1, pos2, s1.exps, s2.exps, s1.coef, s2.coef, s1.l,
                               s2.l);
    else
      gint_pairexp_arrays_fill(head_, count_, pos1, pos2, s1.exps, s2.exps, s1.coef, s2.coef, s1.l,
                               s2.l);
  }
  ~nddo_shell_pair_list() {
    if (head_) mem(head_, 0, -1);
  }
  nddo_shell_pair_list(const nddo_shell_pair_list&) = delete;
  nddo_shell_pair_list& operator=(const nddo_shell_pair_list&) = delete;
  const prim_pair_rec* head() const { return head_; }
  int count() const { return count_; }

private:
  prim_pair_rec* head_ = nullptr;
  int count_ = 0;
};

} // namespace talvero
