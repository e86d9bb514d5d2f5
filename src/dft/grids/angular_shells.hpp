// One spherical shell of integration points from a Lebedev rule: rotated by
// an orientation matrix, scaled to the shell radius and shifted to a centre.
#pragma once

namespace talvero {

// Writes n points (xyz[3i .. 3i+2] = r u_i M + centre, u_i the unit vectors
// of the n-point rule as row vectors, M row by row; no shift for a null
// centre) and their weights w[i] = 4 pi f v_i (v_i the rule's weights, which
// sum to 1). n must be one of the 32 Lebedev point counts; for any other n
// nothing is written.
void bfg_angular_shell(double* xyz, double* w, const double* centre, const double* M, int n,
                       double r, double f);

} // namespace talvero
