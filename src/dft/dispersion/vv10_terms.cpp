// VV10 local frequency and wave-vector scale.
#include "dft/dispersion/vv10_terms.hpp"

#include "dft/dispersion/dispersion_terms.hpp"

#include <cmath>

namespace talvero {

void disp_vv10_omega0(double* out, int order, double n, double g, double C) {
  constexpr double kFourPiThird = 4.188790204786391;
  const double in = 1.0 / n;
  const double in4 = in * in * in * in;
  // For n > 0 the second term keeps w positive even at g = 0, so the divisions by w below stay
  // finite.
  const double w = std::sqrt(C * g * g * in4 + kFourPiThird * n);
  out[0] = w;
  if (order < 1) return;
  // Derivatives of w^2, then d w = d(w^2)/(2w) and
  // d2 w = (d2(w^2)/2 - dw dw)/w.
  const double qn = kFourPiThird - 4.0 * C * g * g * in4 * in;
  const double qg = 2.0 * C * g * in4;
  const double iw = 1.0 / w;
  const double wn = 0.5 * qn * iw, wg = 0.5 * qg * iw;
  out[1] = wn;
  out[2] = wg;
  if (order < 2) return;
  // Differentiating n^(-4) twice gives (-4)(-5) = 20, and the term linear in n drops out.
  const double qnn = 20.0 * C * g * g * in4 * in * in;
  const double qng = -8.0 * C * g * in4 * in;
  const double qgg = 2.0 * C * in4;
  out[3] = (0.5 * qnn - wn * wn) * iw;
  out[4] = (0.5 * qng - wn * wg) * iw;
  out[5] = (0.5 * qgg - wg * wg) * iw;
}

void disp_vv10_kappa(double* out, int order, double n, double b) {
  // The cube root of the square root is n^(1/6): n = 64 gives a factor of 2.
  const double kappa = b * 2.6998671913905574 * std::cbrt(std::sqrt(n));
  out[0] = kappa;
  if (order < 1) return;
  out[1] = kappa * 0.16666666666666666 / n;
  if (order < 2) return;
  // The exponent falls from 1/6 to -5/6, which is the factor applied to the first derivative.
  out[2] = out[1] * (-0.8333333333333334) / n;
}

void disp_vv10_c6_weight(double* out, int order, double n, double g, double C) {
  // Elements beyond the order stay uninitialised, so each early return must come before they are
  // read.
  double w[6];
  disp_vv10_omega0(w, order, n, g, C);
  // Equals sqrt(3/4) w0^(-3/2); w0 = 3 gives sqrt(0.25)/3 = 1/6.
  const double s = std::sqrt(0.75 / w[0]) / w[0];
  out[0] = n * s;
  if (order < 1) return;
  const double s1 = -1.5 * s / w[0];         // ds/dw0
  const double s2 = 3.75 * s / (w[0] * w[0]); // d2s/dw0^2
  out[1] = s + n * s1 * w[1];
  out[2] = n * s1 * w[2];
  if (order < 2) return;
  out[3] = 2.0 * s1 * w[1] + n * (s2 * w[1] * w[1] + s1 * w[3]);
  out[4] = s1 * w[2] + n * (s2 * w[1] * w[2] + s1 * w[4]);
  out[5] = n * (s2 * w[2] * w[2] + s1 * w[5]);
}

// In mode 0 v[2] is d2/dn2, in the other modes d/dg, so readers of v must know the mode.
void disp_c6_form_blend(double* v, double* u, const c6_params& params, int mode, int order,
                        double n, double g) {
  if (mode == 0) {
    disp_c6_density_term(v, u, order, n, g, params.C, params.b);
  } else if (mode == 1) {
    disp_c6_frequency_term(v, u, order, n, g, params.C, params.b);
  } else {
    // a and s must be nonzero, since a^2 s divides the tanh argument; a = 2, s = 0.5 keeps u
    // between 2 and 6.
    disp_c6_frequency_term_saturated(v, u, order, n, g, params.C, params.b,
                                     params.a * params.a, params.s);
  }
}

} // namespace talvero
