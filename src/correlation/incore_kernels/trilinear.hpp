// The singles-and-doubles trilinear kernel: terms linear in each of three
// amplitude arrays, each containing the singles T1 once (conventions of
// linear_coupling.hpp). R1 receives terms trilinear in (X2, T1, T2), R2
// terms trilinear in (X1, T1, T2), through the Fock blocks (optional: null
// skips their parts of Q1 and D2) and Roooo, Rvovo, Rvvoo, Rvvvv. The
// intermediates Q1 (singles terms linear in T1), D2 (doubles terms linear in
// T2), Poo, Pvv, Uoo, Uvv, Y1, F, E, Goo, Gvv, W, Woo, Wvv, Rx, Rt, Sx, M, G,
// H, I, N, L, J and K and the eight singles and seventeen doubles terms are
// those of the in-core family's CCSD second-order analysis. Work space
// 5 o v + 4 o^2 + 4 v^2 + 6 o^2 v^2 + 2 o^4 + 3 o^3 v + o v^3 doubles.
#pragma once

namespace talvero {

void ick_sd_residual_t1_terms(double* R1, double* R2, const double* X1, const double* X2,
                              const double* T1, const double* T2, const double* Foo,
                              const double* Fvv, const double* Roooo, const double* Rvovo,
                              const double* Rvvoo, const double* Rvvvv, int o, int v);

} // namespace talvero
