// Pair terms between atomic charges: the screened Coulomb interaction of the
// model charges x, E_J = sum_{a>b} x_a x_b J_ab with
// J_ab = (1 - e^{-alpha r})/r - (alpha/2) e^{-alpha r}, and the core
// correction between the types' integer charges c,
// E_C = sum_{a>b} c_a c_b (1 + alpha r/2) e^{-alpha r}/r; alpha is the
// harmonic mean of the "ua" exponents a of the two types. Gradients (3n)
// and packed 3n x 3n Hessians are accumulated; coordinate-derivative
// matrices are 3n rows by n columns, row major.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// Writes the packed symmetric n x n matrix J (J_aa = 0).
void dm_coulomb_matrix(double* J, const double* R, const int* tix, const dmdata_rec* dm, int n);
// G += dE_J/dR.
void dm_coulomb_grad(double* G, const double* x, const double* R, const int* tix,
                     const dmdata_rec* dm, int n);
// H += d2E_J/dR2; Q += dV_c/dR for the potentials V_c = sum_b J_cb x_b.
void dm_coulomb_hess(double* H, double* Q, const double* x, const double* R, const int* tix,
                     const dmdata_rec* dm, int n);
// E += E_C, G += dE_C/dR, H += d2E_C/dR2.
void dm_core_energy(double* E, const double* R, const int* tix, const dmdata_rec* dm, int n);
void dm_core_grad(double* G, const double* R, const int* tix, const dmdata_rec* dm, int n);
void dm_core_hess(double* H, const double* R, const int* tix, const dmdata_rec* dm, int n);

// Bond-switch sums over ordered pairs a != b, with the switch f_ab of
// dm_pair_bump and u, v, ui, uj of the "ub" entry (type of a, type of b):
// S_a = sum_b (u + ui x_a + uj x_b) f_ab, T_a = sum_b v f_ab.
// S += S_a, T += T_a.
void dm_bond_switch_sums(double* S, double* T, const double* x, const double* R, const int* tix,
                         const dmdata_rec* dm, int n);
// For E_S = sum_a (p_a S_a + y_a T_a): G += dE_S/dR at fixed x, gx += dE_S/dx.
void dm_bond_switch_grad(double* G, double* gx, const double* p, const double* y, const double* x,
                         const double* R, const int* tix, const dmdata_rec* dm, int n);
// H += d2E_S/dR2 at fixed x; Q += dS_c/dR with the charges following the
// coordinates by D = dx/dR; P += dT_c/dR; X += d2E_S/dR dx_c (the last
// three 3n x n, row major).
void dm_bond_switch_hess(double* H, double* Q, double* P, double* X, const double* p,
                         const double* y, const double* x, const double* D, const double* R,
                         const int* tix, const dmdata_rec* dm, int n);

} // namespace talvero
