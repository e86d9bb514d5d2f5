// Radial Coulomb kernels of a spherical atom: the Coulomb metric of the
// s-type fit functions, the three-index blocks (fit function | shell pair)
// and the four-index blocks between the shell pairs of two angular momenta.
//
// Fit functions are the s-type shells of the fit shell set (shells 0 ...
// N_fit - 1, N_fit = fit->l_count[0]); shells of higher L are not used.
//
// Layouts:
// - metric: packed triangle of N_fit(N_fit + 1)/2, (F, F') at F(F+1)/2 + F';
// - three-index block l (or kappa block b): N_fit columns of n(n + 1)/2,
//   element (pair (a, b), F) at a(a + 1)/2 + b + F n(n + 1)/2;
// - four-index block (g, u), u <= g, at blocks[g(g + 1)/2 + u]:
//   n_g(n_g + 1)/2 x n_u(n_u + 1)/2, element (pi_g, pi_u) at
//   pi_u + pi_g n_u(n_u + 1)/2.
// All kernels clear their outputs first.
#pragma once

namespace talvero {

struct shell_set_rec;

// Number of fit functions: the s-type shells of a fit set (0 for none).
int scf_atom_fit_count(const shell_set_rec* fit);

// Coulomb metric (phi_F | phi_F') of the fit functions.
void scf_atom_fit_metric(const shell_set_rec* fit, double* out);
// Three-index blocks per l of the orbital set.
void scf_atom_fit_3c(const shell_set_rec* set, const shell_set_rec* fit, double* const* out);
// The same with the scalar-relativistic small-component term.
void scf_atom_fit_3c_sr(double* const* out, const shell_set_rec* set, const shell_set_rec* fit);
// Per-kappa three-index blocks (2 lmax + 1 blocks).
void scf_atom_fit_3c_dirac(double* const* out, const shell_set_rec* set,
                           const shell_set_rec* fit);

// Four-index blocks (g, u), 0 <= u <= g <= lmax, of the orbital set.
void scf_atom_coulomb_4c(const shell_set_rec* set, double* const* blocks);

// A list of primitives of contracted radial functions: per primitive its
// exponent, contraction coefficient and function index (non-decreasing).
struct scf_atom_prim_list {
  const double* exponent;
  const double* coef;
  const int* function;
  int count;      // primitives
  int nfunctions; // contracted functions b
};

// Large/small combinations of the Coulomb integrals between the pair
// densities r^(2a) (first list) and r^(2c) (second list): out[0] (LL|LL),
// out[1] (SS|LL), out[2] (LL|SS), out[3] (SS|SS), each b1(b1+1)/2 x
// b2(b2+1)/2, element (r >= t; r' >= t') at t + r(r+1)/2 + b1(b1+1)/2 (t' +
// r'(r'+1)/2). Needs a + 1, c + 1 <= 10.
void scf_atom_coulomb_4c_prims(double* const* out, const scf_atom_prim_list& first, int a,
                               const scf_atom_prim_list& second, int c);

} // namespace talvero
