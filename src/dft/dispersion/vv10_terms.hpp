// Local quantities of the VV10 nonlocal correlation kernel at one density
// point: the local frequency w0(n, g) and the wave-vector scale kappa(n),
// g = |grad n|^2, with exact first and second derivatives. n > 0 is the
// caller's duty.
//
// Layout of a function of (n, g): value, d/dn, d/dg, d2/dn2, d2/dn dg,
// d2/dg2; of a function of n alone: value, d/dn, d2/dn2. Order 0 writes the
// value, 1 adds the first derivatives, 2 or more the second.
#pragma once

namespace talvero {

// w0 = sqrt(C g^2/n^4 + (4 pi/3) n), six-double layout.
void disp_vv10_omega0(double* out, int order, double n, double g, double C);
// kappa = b (3 pi^2)^(2/3)/sqrt(4 pi) n^(1/6), three-double layout.
void disp_vv10_kappa(double* out, int order, double n, double b);

// q = sqrt(3/4) n w0^(-3/2), six-double layout.
void disp_vv10_c6_weight(double* out, int order, double n, double g, double C);

// Parameters of the nonlocal C6 kernels, the five doubles of the functional
// record that start at vv_c: C (gradient coefficient of w0), b (kappa
// coefficient), an unused slot, the damping length a of the pair kernels and
// the blend width s.
struct c6_params {
  double C;
  double b;
  double unused;
  double a;
  double s;
};
static_assert(sizeof(c6_params) == 5 * sizeof(double));

// Amplitude v and frequency ratio u of the two-quantity C6 model by mode:
// 0: v = n kappa^(-3/2) (three-double layout), u = w0/kappa; 1: v = n
// w0^(-3/2), u = kappa/w0; other: v as mode 1, u = h + h s tanh((kappa/w0 -
// h)/(h s)) with h = a^2. u and the mode-1 v in the six-double layout.
void disp_c6_form_blend(double* v, double* u, const c6_params& params, int mode, int order,
                        double n, double g);

} // namespace talvero
