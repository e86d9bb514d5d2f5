// Auxiliary pair kernels of the DM atom blocks: sigma blocks of equal s
// and p weight, blocks along a line of the pair value and pi vector, and
// the choice and start of pi vectors. Geometry and layouts as in
// dm_block_kernels.hpp (ub = (u_z, u_x, u_y) of u = (R_a - R_b)/|R_a - R_b|).
// All outputs are overwritten.
#pragma once

namespace talvero {

// B = t^2 v v^T with v = (1, ub).
void dm_pair_sigma_unit(double* B, double t, const double* Ra, const double* Rb);
// tq = (t, q): Bb = t^2 v v^T with v = (1, ub), Ba the same with v = (1, -ub),
// Pi the pi block of q (zero s row).
void dm_pair2_blocks_unit(double* Pi, double* Ba, double* Bb, const double* tq, const double* Ra,
                          const double* Rb);
// A plain end a and a flagged end b along t + s dt: Ea = (t^2, 2 t dt,
// 2 dt^2), Eb the block, its first and its second derivative (30 values).
void dm_pair1_blocks_line(double* Ea, double* Eb, double t, double dt, const double* cs,
                          const double* Ra, const double* Rb);
// Two flagged ends along (t, q) + s (dt, dq): per end the block and its
// first and second derivatives in s (30 values each); angles fixed.
void dm_pair2_blocks_line(double* Ea, double* Eb, const double* tq, const double* dtq,
                          const double* cs_a, const double* cs_b, const double* Ra,
                          const double* Rb);
// Replaces q by the equivalent pi vector (same pi block) that agrees with
// q_ref: the bond component is reflected when the along-bond and across-bond
// products disagree in sign, and q is negated when the across-bond product
// is negative.
void dm_pi_align(double* q, const double* q_ref, const double* Ra, const double* Rb);
// A pi vector of pi order v (0 <= v <= 2) for a pair whose partner block
// is B: across the bond along the direction B's p part fills least.
void dm_pi_guess(const double* B, double* q, const double* Ra, const double* Rb, double v);

} // namespace talvero
