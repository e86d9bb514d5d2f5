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
// Single-component C6 point weight sqrt(3/4) n w0^(-3/2), six-double layout.
void disp_vv10_c6_weight(double* out, int order, double n, double g, double C);
// Two-component C6 model of one point from the parameter block (C, b,
// reserved, p3, p4): mode 0 amplitude n kappa^(-3/2) (three-double layout)
// and ratio w0/kappa; mode 1 amplitude n w0^(-3/2) and ratio kappa/w0; any
// other mode the mode-1 amplitude and the ratio kappa/w0 pulled towards
// h = p3^2 with relative width p4: h + h p4 tanh((x - h)/(h p4)).
void disp_c6_form_blend(double* amplitude, double* ratio, const double* params, int mode,
                        int order, double n, double g);

} // namespace talvero
