// Spherical-atom SCF: the density-functional ground state of one free atom
// in its own contracted shells, block-diagonal in l, with the Coulomb term
// from an s-type density fit or from exact four-index radial blocks and the
// exchange-correlation term on a one-dimensional radial grid. Also the
// radial values of contracted shells at one radius.
//
// Per-l blocks are passed as arrays of lmax + 1 pointers, block l holding
// n_l = number of shells of l (an n_l x n_l coefficient matrix column by
// column, column = radial orbital, or n_l doubles).
#pragma once

namespace talvero {

struct shell_set_rec;
struct ecp_atom_rec;
struct functional_rec;

// Points K of the radial grid of the atomic SCF for atomic number z.
int scf_atom_grid_size(int z);
// Points r_k = -5 ln(1 - x^3), x = (k + 1)/(K + 1), with weights
// 4 pi r^2 dr/dx / (K + 1), k = 0 .. K - 1.
void scf_atom_radial_grid(double* r, double* w, int K);

// Values f[k] and radial derivatives fp[k] at radius r of the s-type shells
// of the fit shell set F (k = rank among its l = 0 shells). Terms with
// a r^2 > 40 are omitted.
void scf_atom_fit_radial_values(const shell_set_rec* F, double* f, double* fp, double r);
// phi[l][i] = sum_a c_ai r^l exp(-a r^2) for every shell i of every l of S
// (first coefficient set; an exponent contributes to l up to its highest l).
void scf_atom_radial_values(double* const* phi, const shell_set_rec* S, double r);
// The same values and their radial derivatives dphi[l][i].
void scf_atom_radial_values_deriv(const shell_set_rec* S, double* const* phi,
                                  double* const* dphi, double r);

// Converges the spherical atom from the given orbitals. alpha[l][s], beta[l][s]:
// electrons of each spin in radial orbital position s of l (the whole shell
// of 2l + 1 components). Q[l] (n_l x n_l) and eps[l] (n_l) are replaced by
// the final orbitals and energies, ascending per l. four: 0 or 1
// (scalar-relativistic). E: the atom's ECP entry or null; F: the atom's fit
// shell set or null. fitxc != 0 selects the fitted Coulomb and XC path and
// needs F (without F the exact path is used). When F is given, fit (one
// double per s-type fit shell) receives the fit coefficients of the final
// density. Returns the total energy. Work space from the memory stack.
double scf_atom_iterate(int z, int four, const ecp_atom_rec* E, const functional_rec* functional,
                        const shell_set_rec* S, const shell_set_rec* F, double zeta, double c,
                        const double* const* alpha, const double* const* beta, double* const* Q,
                        double* const* eps, double* fit, int fitxc);

} // namespace talvero
