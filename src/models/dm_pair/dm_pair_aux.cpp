// Auxiliary pair kernels of the DM atom blocks.
#include "models/dm_pair/dm_pair_aux.hpp"

#include "models/dm_pair/dm_block_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <cmath>

namespace talvero {
namespace {

// ub of the pair.
void bond_unit(double* ub, const double* Ra, const double* Rb) {
  const double d[3] = {Ra[0] - Rb[0], Ra[1] - Rb[1], Ra[2] - Rb[2]};
  const double rinv = std::sqrt(1.0 / (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  // Stored as (z, x, y), the p order of the packed blocks: Ra - Rb = (0, 0, 2) gives (1, 0, 0).
  // The positions must differ, as rinv divides by their squared distance.
  ub[0] = d[2] * rinv;
  ub[1] = d[0] * rinv;
  ub[2] = d[1] * rinv;
}

void outer_packed(double* B, const double* v, double s) {
  for (int i = 0, m = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) B[m++] = s * v[i] * v[j];
}

} // namespace

void dm_pair_sigma_unit(double* B, double t, const double* Ra, const double* Rb) {
  double v[4] = {1.0};
  bond_unit(v + 1, Ra, Rb);
  outer_packed(B, v, t * t);
}

void dm_pair2_blocks_unit(double* Pi, double* Ba, double* Bb, const double* tq, const double* Ra,
                          const double* Rb) {
  double v[4] = {1.0};
  bond_unit(v + 1, Ra, Rb);
  outer_packed(Bb, v, tq[0] * tq[0]);
  // Reversing the bond vector changes the sign of the s-p entries of Ba against Bb and leaves the
  // p-p entries equal.
  for (int k = 1; k < 4; ++k) v[k] = -v[k];
  outer_packed(Ba, v, tq[0] * tq[0]);
  // The pi block alone: t = 0 removes the sigma parts.
  const double cs[2] = {1.0, 0.0};
  double other[10];
  dm_pair2_blocks(Pi, other, {0.0, cs, cs, tq + 1}, Ra, Rb);
}

void dm_pair1_blocks_line(double* Ea, double* Eb, double t, double dt, const double* cs,
                          const double* Ra, const double* Rb) {
  const dm_pair1_coords c{t, cs};
  const dm_pair1_step s{dt, 0.0};
  dm_pair1_blocks(Ea, Eb, c, Ra, Rb);
  dm_pair1_dcoord(Ea + 1, Eb + 10, c, s, Ra, Rb);
  // Passing the same step twice gives the second derivative along the line: t = 3, dt = 2 fill Ea
  // with 9, 12, 8.
  dm_pair1_d2coord(Ea + 2, Eb + 20, c, s, s, Ra, Rb);
}

void dm_pair2_blocks_line(double* Ea, double* Eb, const double* tq, const double* dtq,
                          const double* cs_a, const double* cs_b, const double* Ra,
                          const double* Rb) {
  const dm_pair2_coords c{tq[0], cs_a, cs_b, tq + 1};
  const dm_pair2_step s{dtq[0], 0.0, 0.0, dtq + 1};
  dm_pair2_blocks(Ea, Eb, c, Ra, Rb);
  dm_pair2_dcoord(Ea + 10, Eb + 10, c, s, Ra, Rb);
  dm_pair2_d2coord(Ea + 20, Eb + 20, c, s, s, Ra, Rb);
}

void dm_pi_align(double* q, const double* q_ref, const double* Ra, const double* Rb) {
  double ub[3];
  bond_unit(ub, Ra, Rb);
  const double g = q[0] * ub[0] + q[1] * ub[1] + q[2] * ub[2];
  const double p = (q_ref[0] * ub[0] + q_ref[1] * ub[1] + q_ref[2] * ub[2]) * g;
  const double d = q_ref[0] * q[0] + q_ref[1] * q[1] + q_ref[2] * q[2] - p;
  // Reflection flips p but not d, and negation flips both, so a non-zero d ends with neither
  // product negative. For ub = (1, 0, 0), q_ref = (1, 1, 0), q = (1, -1, 0): p = 1, d = -1, the
  // reflection gives (-1, -1, 0) and the negation (1, 1, 0).
  if (p * d < 0)
    for (int k = 0; k < 3; ++k) q[k] -= 2.0 * g * ub[k];
  if (d < 0)
    for (int k = 0; k < 3; ++k) q[k] = -q[k];
}

void dm_pi_guess(const double* B, double* q, const double* Ra, const double* Rb, double v) {
  double ub[3];
  bond_unit(ub, Ra, Rb);
  // The p-p part of B over (z, x, y).
  const double P[9] = {B[2], B[4], B[7], B[4], B[5], B[8], B[7], B[8], B[9]};
  double w[3];
  for (int i = 0; i < 3; ++i) w[i] = P[3 * i] * ub[0] + P[3 * i + 1] * ub[1] + P[3 * i + 2] * ub[2];
  const double uw = ub[0] * w[0] + ub[1] * w[1] + ub[2] * w[2];
  // The part of P across the bond with the bond direction shifted to -2.
  double M[6], V[9], l[3];
  // M is P with ub projected out on both sides and -2 put in its place. Reading V + 3 below relies
  // on ascending eigenvalues with the bond direction first.
  for (int i = 0, m = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++m)
      M[m] = P[3 * i + j] - ub[i] * w[j] - w[i] * ub[j] + (uw - 2.0) * ub[i] * ub[j];
  eig_jacobi(M, V, l, 3, 0);
  double a, b;
  // Nearly equal fillings single out no direction across the bond, so q then lies along it.
  if (l[2] - l[1] < 0.03125) {
    a = 0.5 * v, b = 0.0;
  } else if (v < 1.0) {
    a = 0.0, b = std::fabs(v);
  } else {
    // From v = 1 to 2 q keeps length 1: v = 1.6 gives a = 0.6, b = 0.8. Above 2 the square root
    // would get a negative argument.
    a = v - 1.0, b = std::sqrt(1.0 - (v - 1.0) * (v - 1.0));
  }
  for (int k = 0; k < 3; ++k) q[k] = b * V[3 + k] + a * ub[k];
}

} // namespace talvero
