// Orbital steps of an optimised virtual space: the virtual orbitals split
// into nva active ones (columns n_occ .. n_occ+nva-1 of the e x e
// coefficient record, orbital p the contiguous vector c[p][.]) and
// nvi = e - n_occ - nva inactive ones, rotated against each other until the
// rotation gradient vanishes. Arrays over (u, v) are nva x nvi with v
// fastest. Every step is collective (the products are mat_mult, the
// rotation mat_rotate_by_angles); only the master reads and writes records,
// except in icc_ovos_vvvv_y_contribution, where every process handles its
// own slots of the dealt records.
#pragma once

namespace talvero {

// Diagonalises the packed AO Fock matrix within the active and within the
// inactive virtual columns of coef, rewrites those columns and the orbital
// energies n_occ .. e-1. sort != 0 orders each eigenvector set to keep the
// orbitals in place (eig_sort_vectors mode 0); sort == 0 leaves them by
// ascending energy.
void icc_ovos_semicanonicalize(const char* coef, const char* energies, const char* fock, int n_occ,
                               int nva, int e, int sort);

// G[u][v] = c_v . (Y[n_occ+u] + 2 sum_w (F c_w) D(w, u)), D the active block
// of the packed MO density; *norm_out = |G| on the master.
void icc_ovos_gradient(const char* grad, const char* y, const char* coef, const char* dens,
                       const char* fock, double* norm_out, int n_occ, int nva, int e);

// A[u][v] = 0.25 / ((eps_v - eps_u + s) D(u, u)) with the level shift
// s = max(0, 0.25 - eps[n_occ+nva] + eps[n_occ+nva-1]); an element whose
// denominator vanishes (an empty active orbital) is 0. Master only.
void icc_ovos_preconditioner(const char* prec, const char* energies, const char* dens, int n_occ,
                             int nva, int e);

// First-order orbitals of the rotation in slot k of trials:
// c1_u = sum_v c_v X[u][v], c1_v = -sum_u c_u X[u][v] (virtual columns of dcoef).
void icc_ovos_trial_orbitals(const char* trials, const char* dcoef, const char* coef, int k,
                             int n_occ, int nva, int e);

// Slot k of products: the derivative of the gradient along the trial whose
// first-order orbitals are dcoef and gradient intermediate dy, D and F fixed:
// H[u][v] = c_v . W1_u + c1_v . W_u.
void icc_ovos_hessian_product(const char* products, const char* y, const char* dy,
                              const char* coef, const char* dcoef, const char* dens,
                              const char* fock, int k, int n_occ, int nva, int e);

// Rotates inactive against active columns by theta[u][v], pair by pair
// (u outer, v inner): c_v <- cos c_v - sin c_u, c_u <- cos c_u + sin c_v.
void icc_ovos_rotate_orbitals(const char* angles, const char* coef, int n_occ, int nva, int e);

// The (vv|vv) part of the gradient intermediate. pvvvv (nva blocks of
// nva x nva per slot) and rvv (nva blocks of e x e per slot) are dealt by
// their last index a (process a mod P, slot a div P); creates pout with the
// same dealing (nva blocks of e x e per slot) and adds
// 2 sum R[mu][nu] T[u][nu] to the active columns of y on the master.
void icc_ovos_vvvv_y_contribution(const char* pvvvv, const char* pout, const char* rvv,
                                  const char* coef, const char* y, int e, int n_occ, int nva);

} // namespace talvero
