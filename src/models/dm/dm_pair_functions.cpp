// Scalar pair functions of the DM model.
#include "models/dm/dm_pair_functions.hpp"

#include "numeric/kernels/damping_functions.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

namespace {
double pair_vector(double* d, const double* RA, const double* RB) {
  for (int k = 0; k < 3; ++k) d[k] = RA[k] - RB[k];
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}
// The order is clamped before use, so -1 acts as 0 and 5 as 2, matching the widths
// dm_value_set_width returns.
int clamp_order(int nderiv) { return std::clamp(nderiv, 0, 2); }
} // namespace

// Applies the chain rule through r = |d|: the gradient is (f'/r) d, and the second derivatives are
// (f'' - f'/r) / r^2 d_a d_b plus f'/r on the diagonal. r must be nonzero from order 1 on. For f =
// r^2, g = 2 and h = 0, which leaves 2 on the diagonal.
void dm_radial_value_set(double* out, const double* d, double r, double f, double f1, double f2,
                         int nderiv) {
  out[0] = f;
  if (nderiv < 1) return;
  const double g = f1 / r;
  for (int k = 0; k < 3; ++k) out[1 + k] = g * d[k];
  if (nderiv < 2) return;
  const double h = (f2 - g) / (r * r);
  int i = 4;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a <= b; ++a) out[i++] = h * d[a] * d[b] + (a == b ? g : 0.0);
}

void dm_pair_fermi(double* out, const double* RA, const double* RB, const double* par, int count,
                   int nderiv) {
  const int order = clamp_order(nderiv), w = dm_value_set_width(order);
  double d[3];
  const double r = pair_vector(d, RA, RB);
  for (int s = 0; s < std::min(count, 2); ++s) {
    const double k = par[s], r0 = par[s + 2];
    double F[3] = {};
    // The switch is evaluated in x = k (r - r0), so each derivative over r brings one factor k.
    spf_fermi(F, order, k * (r - r0));
    dm_radial_value_set(out + s * w, d, r, F[0], k * F[1], k * k * F[2], order);
  }
}

void dm_pair_fermi_scaled(double* out, const double* RA, const double* RB, const double* par,
                          int count, int nderiv) {
  const int order = clamp_order(nderiv), w = dm_value_set_width(order);
  double d[3];
  const double r = pair_vector(d, RA, RB);
  for (int s = 0; s < std::min(count, 2); ++s) {
    const double c = par[s], k = par[s + 2], r0 = par[s + 4];
    double* o = out + s * w;
    // Without a positive k the term is constant: all w values are cleared first so that the
    // derivatives read as zero.
    if (k <= 0) {
      std::fill(o, o + w, 0.0);
      o[0] = c;
      continue;
    }
    double F[3] = {};
    spf_fermi(F, order, k * (r - r0));
    dm_radial_value_set(o, d, r, c * F[0], c * k * F[1], c * k * k * F[2], order);
  }
}

void dm_pair_bump(double* out, const double* RA, const double* RB, const double* pA,
                  const double* pB, int nderiv) {
  const int order = clamp_order(nderiv);
  double d[3];
  const double r = pair_vector(d, RA, RB);
  // The harmonic mean leans to the smaller input: 1 and 3 give 6 / 4 = 1.5. The two inputs must
  // not sum to zero, and rho must be nonzero.
  const double beta = 2 * pA[3] * pB[3] / (pA[3] + pB[3]), rho = (pA[4] + pB[4]) / 2;
  const double f = std::exp(-beta * (r - rho)) * std::pow(r / rho, beta * rho);
  // f'/f = beta rho / r - beta; (f'/f)' = -beta rho / r^2.
  const double l = beta * rho / r - beta;
  // Uses f'' = f (l^2 + l'). At r = rho, l is 0, so f' vanishes and f'' = -beta / rho.
  const double f1 = f * l, f2 = f * (l * l - beta * rho / (r * r));
  dm_radial_value_set(out, d, r, f, f1, f2, order);
}

void dm_pair_inverse_r(double* out, const double* RA, const double* RB, int nderiv) {
  double d[3];
  const double r = pair_vector(d, RA, RB);
  dm_radial_value_set(out, d, r, 1 / r, -1 / (r * r), 2 / (r * r * r), clamp_order(nderiv));
}

} // namespace talvero
