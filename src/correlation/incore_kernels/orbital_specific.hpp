// Closed-shell doubles functionals and the orbital-specific virtual
// analysis: the Hylleraas functional of the MP2 equations with full Fock
// blocks, a quadratic form of doubles with the integral blocks, and the
// spectrum of each occupied orbital's virtual density.
//
// T and R are [i][j][a][b] doubles arrays (o, o, v, v); Foo [i][j], Fvv
// [a][b]; T~ = 2 T_ijab - T_ijba.
#pragma once

namespace talvero {

// *E = sum T~_ijab [2 R_ijab + sum_c (Fvv[c][a] T_ijcb + Fvv[c][b] T_ijac)
//                 - sum_k (Foo[k][i] T_kjab + Foo[k][j] T_ikab)]:
// the Hylleraas value of T, the MP2 energy at the converged amplitudes.
void ick_hylleraas_t2_closed(const double* Foo, const double* Fvv, const double* R,
                             const double* T, double* E, int o, int v);

// *E = the quadratic form of the doubles T with the Fock blocks and the
// integral arrays W [i][j][k][l] (as "ci_Roooo"), Y [j][c][k][b] (as
// "ci_Rvovo"), X [j][k][b][c] (as "ci_Rvvoo") and V [a][b][c][d] (as
// "ci_Rvvvv"): the Fock terms, the two ladders and the rings.
void ick_doubles_quadratic_form_closed(const double* T, const double* Foo, const double* Fvv,
                                       const double* W, const double* Y, const double* X,
                                       const double* V, double* E, int o, int v);

// For every occupied orbital i the virtual density
// D_i[j][k] = sum_l sum_c (T~_ilck T_ilcj + T_ilck T~_ilcj), its eigenvalues
// printed ascending as "o(i):" and one line.
void ick_olmp2_orbital_density_spectrum(const double* T, int o, int v);

} // namespace talvero
