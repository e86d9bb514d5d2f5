// Orbital rotation by the exact exponential of an antisymmetric matrix made
// of rectangular blocks of rotation parameters.
#pragma once

namespace talvero {

// Collective. Three consecutive orbital ranges P1 = [0, m1), P2 = [m1,
// m1 + m2), P3 = [m1 + m2, m1 + m2 + m3) of n orbitals; the blocks (records,
// dense row-major) B21 (m2 x m1), B31 (m3 x m1), either may be null, and
// B32 (m3 x m2) define K with K[P2, P1] = B21, K[P3, P1] = B31, K[P3, P2] =
// B32 and the negated transposes above the diagonal. The master writes
// R exp(K) to out_rec, R the n x n orbitals (columns) of ref_rec.
void corr_rotate_orbitals_exp(const char* out_rec, const char* ref_rec, const char* b21_rec,
                              const char* b31_rec, const char* b32_rec, int n, int m1, int m2,
                              int m3);

} // namespace talvero
