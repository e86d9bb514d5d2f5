// Three-centre overlap integrals (mn|J)_S = int phi_m phi_n chi_J between a
// product of two orbital-basis functions and one fit-basis function, never
// stored: the kernels contract them with Hermite pair densities or fit
// coefficients, the drivers with densities, coefficients and weights. Also
// the overlap matrix between the functions of two basis sets.
//
// Fit records are the exponent records of gint_shell_blocks (one atom, its
// exponents ascending; fit-side factor a^(-3/2) (2a)^(-l) in the sets), pair
// records those of gint_pairs_by_exponent with the Hermite densities of
// gint_prim_2c_value (or its derivative forms) in the first buffer. A fit
// exponent ends the loop over an atom's exponents for a pair once
// rho |P - Q|^2 >= -ln(thr), rho = p g/(p + g); thr = 0 evaluates all.
#pragma once

namespace talvero {

struct basis_rec;
struct prim_pair_rec;
using prim_centre_rec = prim_pair_rec;

// Adds to each fit record's accumulators (set s: buffer 2 at s ncomp(L_Q))
// the overlaps of the pairs' Hermite densities (n sets) with its Hermite
// functions.
void int1e_overlap3c_fit_kernel(prim_centre_rec* fits, const prim_pair_rec* pairs, int nfit,
                                int npairs, int n, double thr);

// Adds to each pair's second buffer (n sets of ncomp(Lsum), multiplied by
// the pair's K: the values gint_prim_2c_value_b turns into matrices) the
// overlaps of its Hermite functions with the fitted functions of the fit
// records' coefficient sets; zero_first != 0 clears a pair's sets first.
void int1e_overlap3c_pair_kernel(prim_pair_rec* pairs, prim_centre_rec* fits, int npairs,
                                 int nfit, int n, int zero_first, double thr);

// out[j] (j < ncomp, zeroed first) = sum over sets, pairs and fit records of
// the fitted functions' overlaps with the pair's derivative density j of
// the set (buffer 1: ncomp blocks per set, set-major).
void int1e_overlap3c_grad_kernel(prim_centre_rec* fits, const prim_pair_rec* pairs, double* out,
                                 int nfit, int npairs, int n, double thr, int ncomp);

// For the n packed densities D_k over basis A: g (n_B x n, g[k n_B + J]) =
// sum_mn D_k,mn (mn|J)_S over the functions J of basis B (same molecule),
// N[k] = tr(D_k S). Collective; D read on the master, g and N there.
// "Overlap-type Integrals".
void int1e_overlap3c_fit(const basis_rec* A, const basis_rec* B, const double* D, double* g,
                         double* N, int n, double thr);

// gradient (3 per atom, added on the master) += the nuclear gradient of
// sum_k [sum_J c_k,J g_k,J + w_k N_k] at fixed densities, coefficients c
// (n_B x n) and weights w (n); c and w are read on the master. Collective.
// "Overlap-type Gradient".
void int1e_overlap3c_fit_grad(double* gradient, const double* D, const double* c, const double* w,
                              const basis_rec* A, const basis_rec* B, double thr, int n);

// S_AB (n_A x n_B, S_AB[J n_A + m]) = overlaps between the functions of
// basis A and those of basis B, on the master only. "One-Electron Integrals".
void int1e_overlap_mixed(const basis_rec* A, const basis_rec* B, double* S_AB, double thr);

// out (n_sets packed matrices over basis A, added on the master) += for
// set k: sum_J c[k m + J] (mn|J)_S + w[k] S_mn, m the function count of the
// fit basis B (same atoms). c and w read on the master. Collective.
// "Overlap-type Integrals".
void int1e_overlap3c_fit_matrices(const basis_rec* A, const basis_rec* B, double* out,
                                  const double* c, const double* w, int n_sets, double thr);

} // namespace talvero
