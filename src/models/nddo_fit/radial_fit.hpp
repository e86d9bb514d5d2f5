// Fit of a three-variable term f(t, s, R), tabulated on a product grid, by
//   exp(-2 a1 s - a2 R) sum_{i<Nt, j<Ns, k<Nr} c_ijk t^i s^j R^k,
// t in (-1, 1), s and R distances. The fit runs in Legendre polynomials of
// t and Laguerre functions exp(-x/2) L^(2)(x) with x = 4 a1 s and 2 a2 R: a
// (t, s) stage for all R values at once, sharing a1, then a radial stage
// over the (t, s) coefficient curves with a2; the term counts grow until the
// error target is met.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

#include <span>

namespace talvero {

// Values and weights: nt*ns*nR entries, R outermost, then s, then t.
struct nddo_radial_fit_data {
  std::span<const double> values;
  std::span<const double> weights;
  std::span<const double> t, s, R; // nodes
  int nt = 0, ns = 0, nR = 0;
  double a1 = 1.0;        // start exponent of the (t, s) stage
  double tol = 1e-6;      // exponent step that ends a refinement
  double target = 1e-6;   // error target (square root of the weighted error sum)
  int max_t = 9, max_s = 9, max_r = 9;
  int scan = 0;           // start values of a1: start, start*(upper/lower)^(i/scan)
  double lower = 0.5, upper = 4.0;
};

struct nddo_radial_fit_result {
  double e_ts = 0.0; // error of the (t, s) stage
  double e_r = 0.0;  // error of the radial stage
  int dropped = 0;   // eigen-directions of normal equations cut off (largest seen)
};

// Fills out->n (Nt, Ns, Nr), out->a (a1, a2) and out->c (c_ijk at
// (k*Ns + j)*Nt + i), printing the growth and the coefficients.
nddo_radial_fit_result nddo_radial_fit(nddo_triple_term_rec* out, const nddo_radial_fit_data& data);

} // namespace talvero
