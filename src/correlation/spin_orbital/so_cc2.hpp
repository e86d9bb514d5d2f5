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

} // namespace talvero
