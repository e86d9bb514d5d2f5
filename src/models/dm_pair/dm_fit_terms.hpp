// Switch-fit term of the DM pair coordinates.
//
// Pairs i = 1 .. n-1 (outer), j = 0 .. i-1 (inner); a pair of two flagged
// atoms is a flagged pair. With the switch vector S (per pair S0, and S1 for
// a flagged pair), fit weights (w, or w0, w1, w2 for a flagged pair) and
// angle weights u (one per flagged atom):
//   F_fit = sum_flagged atoms u A(theta)
//         + sum_other pairs w (t^2 - S0)^2
//         + sum_flagged pairs [w0 (t^2 - S0)^2 + w1 (Q - S1)^2 + w2 (2|q|^2 - Q)]
// with A(theta) = sin^2(theta - pi/3) and the pi measure
// Q = |q|^2 + (q . r^)^2 of the bond vector r = R_j - R_i. In the pair-hybrid
// layout every pair end of a flagged atom carries its own angle and
// restraint. Cartesian results of the bond vector go to atom j with + and to
// atom i with -. Every routine adds into its output except dm_angle_restraint.
#pragma once

namespace talvero {

// What every fit routine reads besides the coordinates.
struct dm_fit_context {
  const double* S;       // switch vector (some routines do not read it)
  const double* R;       // positions, 3n
  const double* u;       // angle weights, one per flagged atom
  const double* weights; // fit weights
  const int* flags;
  int n;
};

// out[0..order] = s^2, 2 s co, 2 (co^2 - s^2), -8 s co with s, co = sin,
// cos(theta - theta0).
void dm_angle_restraint(double theta, double theta0, double* out, int order);

// F += F_fit; g (may be null) += dF_fit/dc. c in the atom-hybrid layout.
void dm_fit_energy(double* F, double* g, const double* c, const dm_fit_context& x);
// The same in the pair-hybrid layout.
void dm_fit_energy_ph(double* F, double* g, const double* c, const dm_fit_context& x);
// h += (d2F/dc2) v.
void dm_fit_coord_hessvec(double* h, const double* c, const double* v, const dm_fit_context& x);
void dm_fit_coord_hessvec_ph(double* h, const double* c, const double* v, const dm_fit_context& x);
// h += d3F/dc3 contracted with d1 and d2 (S not read).
void dm_fit_coord_third(double* h, const double* c, const double* d1, const double* d2,
                        const dm_fit_context& x);
// g += (d2F/dc dS) dS (S not read).
void dm_fit_dswitch(double* g, const double* c, const double* dS, const dm_fit_context& x);
// gS += (d2F/dS dc) v (S not read).
void dm_fit_switch_dcoord(const double* v, const double* c, double* gS, const dm_fit_context& x);
// M (3n rows of the switch-vector length) += d/dR of that product.
void dm_fit_switch_dcoord_dgeom(const double* v, const double* c, double* M,
                                const dm_fit_context& x);
// M (3n rows of row_length) += d2F/dR dc.
void dm_fit_cross(double* M, const double* c, const dm_fit_context& x, int row_length);
// M += derivative of d2F/dR dc along v.
void dm_fit_cross_dcoord(double* M, const double* c, const double* v, const dm_fit_context& x,
                         int row_length);
// g (3n) += d/dR (v . dF/dc).
void dm_fit_grad_dcoord(double* g, const double* v, const double* c, const dm_fit_context& x);
// H (packed 3n x 3n) += d2/dR2 (v . dF/dc).
void dm_fit_hess(double* H, const double* v, const double* c, const dm_fit_context& x);
// f[0..4] += value and derivatives 1-4 of the pair parts along c_t + s d
// (c_t, d: the pair part of the atom-hybrid coordinates).
void dm_fit_line(double* f, const double* c_t, const double* d, const dm_fit_context& x);

// Developer checks against central differences of dm_fit_energy (step
// 2^-12); each prints its table and returns the largest deviation.
double dm_test_fit_dswitch(const double* c, const double* dS, const dm_fit_context& x);
double dm_test_fit_switch_dcoord(const double* c, const double* v, const dm_fit_context& x);
double dm_test_fit_cross(const double* c, const dm_fit_context& x);
double dm_test_fit_grad_dcoord(const double* c, const double* v, const dm_fit_context& x);

} // namespace talvero
