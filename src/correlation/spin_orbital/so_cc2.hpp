// Spin-orbital CC2 ground state: the CCSD singles equations in full and
// doubles equations with the singles-dressed integrals and the Fock terms
// of the doubles only.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"

namespace talvero {

// Overwrites R1, R2 with the CC2 residual at (T1, T2) and *E with the energy
// <Fvo, T1> + 1/4 <V, T2> + 1/2 V(a,b,i,j) T1(a,i) T1(b,j).
void so_cc2_residual(double* E, double* R1, double* R2, const double* T1, const double* T2,
                     const so_blocks_view& b, so_dims d);

// CC2 amplitudes by Jacobi steps to a residual norm of 1e-8 (at most 128
// passes); writes "ci_Tvo" and "ci_Tvvoo" and stores the energy. Amplitudes
// that miss the threshold stop the run with a message.
void so_cc2_run(const so_call& c);

// Overwrites (Y1, Y2) with the CC2 Jacobian at (T1, T2) applied to the trial
// vector (X1, X2): the derivative of so_cc2_residual along it. The
// doubles-doubles block is the Fock operator alone.
void so_cc2_jacobian_product(double* Y1, double* Y2, const double* T1, const double* T2,
                             const double* X1, const double* X2, const so_blocks_view& b,
                             so_dims d);

// The packed lower triangle of the singles (CIS) matrix of order Nv No, rows
// and columns numbered p = a + Nv i: element (p = (a, i), q = (b, j)), q <= p,
// at q + p (p + 1) / 2 is d_ij Fvv(b, a) - d_ab Foo(j, i) - Rvovo(b, i, a, j).
void so_cis_matrix_packed(double* A, const double* Foo, const double* Fvv, const double* Rvovo,
                          so_dims d);

// After so_cc2_run: one CC2 excitation energy, the root c.state (IE - 1) of
// the CIS matrix followed through the CC2 Jacobian (Rayleigh quotient, DIIS
// over 8 vectors, Jacobi steps, threshold 1e-8 on the residual norm, at most
// 128 passes). Prints the CIS start and one line per pass; stores nothing
// and leaves the ground-state energy in the slot. A root beyond the number
// of singles stops the run with a message; a missed threshold is reported.
void so_cc2_excited_run(const so_call& c);

} // namespace talvero
