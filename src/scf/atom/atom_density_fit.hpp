// Coulomb fit of a spherical atom's electron density onto the s-type
// functions of its fit shell set.
#pragma once

namespace talvero {

struct shell_set_rec;

// Replaces the packed Coulomb metric M of h fit functions by its inverse,
// leaving out near-linearly dependent combinations (eigenvalues of the
// metric scaled to unit diagonal at or below 1e-12 of the largest).
// Work space from the memory stack.
void scf_atom_fit_metric_inverse(double* M, int h);

// coef[l]: n_l x n_l orbital blocks (column = radial orbital); occ[l][k]:
// occupation of each of the 2l + 1 components of radial orbital k (0 to 2,
// occupied orbitals first: the first zero ends the sum of l). out receives
// one coefficient per s-type shell of F. rel != 0: scalar-relativistic
// three-index blocks. The metric is inverted by scf_atom_fit_metric_inverse.
void scf_atom_density_fit(double* const* coef, const double* const* occ, double* out,
                          const shell_set_rec* S, const shell_set_rec* F, int rel);

// Dirac form: coef per relativistic block (2 lmax + 1), occ per l; block b of
// l carries (2j + 1) occ/2 electrons per radial orbital.
void scf_atom_density_fit_dirac(double* const* coef, const double* const* occ, double* out,
                                const shell_set_rec* S, const shell_set_rec* F);

} // namespace talvero
