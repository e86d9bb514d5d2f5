// Atom blocks of the DM pair-hybrid layout (one hybrid angle per pair end),
// the refinement steps of the pair coordinates in both layouts, and the
// developer checks of the atom-hybrid block wrappers.
//
// Pair-hybrid coordinates, pairs i = 1 .. n-1, j = 0 .. i-1: two plain atoms
// t; one flagged atom t, theta; two flagged atoms t, theta_j, theta_i, q
// (z, x, y). Length n(n-1)/2 + b(n-b) + 5b(b-1)/2. Block vectors and
// weights as in dm_blocks.hpp.
#pragma once

namespace talvero {

// Overwrites B with the atom blocks.
void dm_blocks_ph(double* B, const double* c, const double* R, const int* flags, int n);
// Overwrites dB with (dB/dc) dc.
void dm_blocks_dcoord_ph(double* dB, const double* c, const double* dc, const double* R,
                         const int* flags, int n);
// gc += d(W . B)/dc.
void dm_blocks_coord_grad_ph(const double* W, double* gc, const double* c, const double* R,
                             const int* flags, int n);
// gc += (d2(W . B)/dc2) dc.
void dm_blocks_coord_hessvec_ph(const double* W, double* gc, const double* c, const double* dc,
                                const double* R, const int* flags, int n);

// One refinement of the pair coordinates: B the atom blocks of c, y a copy
// of c that receives the result, S the switch vector. Angles go to pi/3,
// pair values to sqrt(S0), and the pi vector of a flagged pair is rebuilt
// from the two atoms' blocks without the pair's own share and the pi order
// S1.
void dm_coord_refine_ah(const double* B, double* y, const double* c, const double* S,
                        const double* R, const int* flags, int n);
void dm_coord_refine_ph(const double* B, double* y, const double* c, const double* S,
                        const double* R, const int* flags, int n);

// Developer checks of the atom-hybrid wrappers against central differences
// (step 2^-12); each prints its table and returns the largest deviation.
// The steps d1, d2 of the third-derivative checks run over P + L values
// (pair coordinates, then atom variables, which the blocks do not read).
double dm_test_blocks_dgeom(const double* c, const double* R, const int* flags, int n);
double dm_test_blocks_cross(const double* c, const double* R, const int* flags, int n);
double dm_test_blocks_coord_third(const double* c, const double* d1, const double* d2,
                                  const double* R, const int* flags, int n);
double dm_test_blocks_coord_third_unit(const double* c, const double* d1, const double* R,
                                       const int* flags, int n);

} // namespace talvero
