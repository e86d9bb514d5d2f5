// Contraction coefficients of one spinor shell at one exponent, shared by the
// spinor integral contraction and its gradient transpose.
#pragma once

#include "molecule/basis_record.hpp"

#include <cstdint>

namespace talvero {

// Large j-, large j+, small j-, small j+ (the small ones halved).
struct eri_dirac_coefs {
  double lm, lp, sm, sp;
  bool zero() const { return lm == 0.0 && lp == 0.0 && sm == 0.0 && sp == 0.0; }
  // The large or the small coefficient of j- (minus) or j+.
  double large(bool minus) const { return minus ? lm : lp; }
  double small(bool minus) const { return minus ? sm : sp; }
};

inline eri_dirac_coefs eri_dirac_coefs_of(const shell_set_rec* set, int exponent, int shell) {
  const std::int64_t x = static_cast<std::int64_t>(exponent) * set->ns + shell;
  return {set->c1[x], set->c3[x], 0.5 * set->c2[x], 0.5 * set->c4[x]};
}

// True when some shell first .. first + n - 1 uses the exponent (a primitive
// pair that no shell of the ranges uses is passed over).
inline bool eri_dirac_uses_exponent(const shell_set_rec* set, int exponent, int first, int n) {
  for (int k = 0; k < n; ++k)
    if (!eri_dirac_coefs_of(set, exponent, first + k).zero()) return true;
  return false;
}

// The shell pairs (x, y) of two ranges (first shells fx, fy, counts nx, ny)
// whose coefficients at the exponents ex, ey are not all zero, in order (x
// outer): f(x, y, coefficients of x, coefficients of y).
template <class F>
void eri_dirac_for_coef_pairs(const shell_set_rec* sx, int ex, int fx, int nx,
                              const shell_set_rec* sy, int ey, int fy, int ny, F&& f) {
  for (int x = 0; x < nx; ++x) {
    const eri_dirac_coefs cx = eri_dirac_coefs_of(sx, ex, fx + x);
    if (cx.zero()) continue;
    for (int y = 0; y < ny; ++y) {
      const eri_dirac_coefs cy = eri_dirac_coefs_of(sy, ey, fy + y);
      if (cy.zero()) continue;
      f(x, y, cx, cy);
    }
  }
}

} // namespace talvero
