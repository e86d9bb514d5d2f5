// First-order equations with non-diagonal (non-canonical) Fock blocks:
//   singles  (A1 T)[i][a] + R[i][a] = 0, A1 the operator of ick_t1_fock_action;
//   doubles  (A2 T)[i][j][a][b] + R[i][j][a][b] = 0, A2 the operator of
//            ick_t2_fock_action with scale 1.
// T is overwritten; R, Foo and Fvv (symmetric) are left unchanged.
#pragma once

namespace talvero {

// Preconditioned steepest descent from T = 0 with exact line searches, at
// most 64 steps, stopping when |z.r| <= 1e-24 (z the preconditioned residual
// r / D). Returns true when converged; otherwise prints one not-converged
// line and returns false with the last iterate (the caller decides). Work
// space 3 o v (singles) or 3 o^2 v^2 (doubles) doubles.
bool ick_t1_iterative_solve(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                            int v);
bool ick_t2_iterative_solve(double* T, const double* R, const double* Foo, const double* Fvv, int o,
                            int v);

// Direct doubles solution in the eigenbases of Foo and Fvv; exact for a
// right-hand side with the pair symmetry R[i][j][a][b] = R[j][i][b][a].
// Work space 2 o^2 + o + 2 v^2 + v doubles.
void ick_t2_divide_noncanonical(double* T, const double* R, const double* Foo, const double* Fvv,
                                int o, int v);

// Two-sided transformation of the pair blocks, in place: U (o x o) and V
// (v x v) hold one eigenvector per row. Direction +1 takes X to the
// eigenbases (B' = V B V^T on every virtual block of the pairs i >= j, then
// U G U^T on every occupied block of the pairs a >= b), -1 takes it back
// (V^T B V, U^T G U); each block is stored to itself and its pair mirror, so
// the input must have pair symmetry. Work space 2 v^2 + 2 o^2 doubles.
void ick_t2_transform_pairs(double* X, const double* U, const double* V, int o, int v,
                            int direction);

} // namespace talvero
