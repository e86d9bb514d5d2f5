// Orbital rotation by the exact exponential of an antisymmetric matrix K
// built from rectangular blocks over three consecutive orbital ranges
// P1 = [0, m1), P2 = [m1, m1+m2), P3 = [m1+m2, m1+m2+m3): K[P2,P1] = B21,
// K[P3,P1] = B31, K[P3,P2] = B32 (dense row-major blocks, rows in the later
// range), their negative transposes above the diagonal, zeros elsewhere.
// exp(K) comes from one diagonalisation of K K (no series, orthogonal to
// working precision).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// U (n x n, column-major) = exp(K) for the dense antisymmetric K (n x n).
void corr_exp_antisymmetric(const double* K, double* U, int n);

// Master: reads the reference orbitals (n x n, orbitals as columns) from the
// record `reference`, the blocks from their records (b21 and b31 may be
// null: zero blocks), writes reference x exp(K) to the record `out`.
// Collective in that every process calls it; the work is the master's.
void corr_rotate_orbitals_exp(record_name<double> out, record_name<double> reference, record_name<double> b21,
                              record_name<double> b31, record_name<double> b32, int n, int m1, int m2, int m3);

} // namespace talvero
