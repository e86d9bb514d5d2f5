// Checks of exchange-correlation derivative blocks: the entry of one
// derivative in the nine spin blocks, and every block entry of an
// exchange-type form against differences of the order below.
#pragma once

#include "dft/functionals/xc_blocks.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string>

namespace talvero::test {

// The entry of the derivative by the variables p (, q (, r)) of the spin
// blocks b (members d1a .. d3bbb, arrays or vectors); variables 0-3 are
// the alpha (rho, gx, gy, gz), 4-7 the beta ones, in any order.
template <class Blocks>
double* xc_entry(Blocks& b, int p) {
  return p < 4 ? &b.d1a[p] : &b.d1b[p - 4];
}
template <class Blocks>
double* xc_entry(Blocks& b, int p, int q) {
  if (p > q) std::swap(p, q);
  if (q < 4) return &b.d2aa[xc_d2_index(p, q)];
  if (p >= 4) return &b.d2bb[xc_d2_index(p - 4, q - 4)];
  return &b.d2ab[xc_d2ab_index(p, q - 4)];
}
template <class Blocks>
double* xc_entry(Blocks& b, int p, int q, int r) {
  int v[3] = {p, q, r};
  std::sort(v, v + 3);
  const int na = (v[0] < 4) + (v[1] < 4) + (v[2] < 4);
  if (na == 3) return &b.d3aaa[xc_d3_index(v[0], v[1], v[2])];
  if (na == 2) return &b.d3aab[xc_d3aab_index(v[0], v[1], v[2] - 4)];
  if (na == 1) return &b.d3abb[xc_d3abb_index(v[0], v[1] - 4, v[2] - 4)];
  return &b.d3bbb[xc_d3_index(v[0] - 4, v[1] - 4, v[2] - 4)];
}

// A point (rho, gx, gy, gz) and an exchange-type form of it:
// f(x, d1, d2, d3, order) returns the energy density and fills the
// derivative blocks up to the order (null blocks above it).
using XcPoint = std::array<double, 4>;
using XcForm = std::function<double(const double*, double*, double*, double*, int)>;

// Every block entry of orders 1..3 against Richardson-extrapolated central
// differences of the next-lower order (energy -> d1 -> d2 -> d3), in units
// of the natural scale of each variable (rho; max(|g|, rho^(4/3)) for the
// gradient) relative to the largest entry of the block; lower orders give
// the same energy and blocks and touch nothing above their order.
void check_xc_form_derivatives(const XcForm& f, const XcPoint& x, double tol,
                               const std::string& label);

} // namespace talvero::test
