// Exchange-correlation energy and potential matrices of the
// scalar-relativistic orbital pair densities on the molecular grid. Basis
// function m has a large component L_m (coefficient matrix 1) and a small
// component S_m (coefficient matrix 2, scaled by 1/c on input); the pair
// density is
//   rho_mn = L_m L_n + 1/4 grad S_m . grad S_n,
// whose integral is the overlap S_LL + 1/2 T_SS of the summed functions.
// The density and its gradient at a point follow from the values and the
// first (large) and second (small) derivatives of the functions; the
// potential matrix is sum_points w (v_rho rho_mn + v_g . grad rho_mn).
#pragma once

namespace talvero {

struct basis_rec;
struct functional_rec;

// Collective. Master: Da, Db (packed spin densities; restricted != 0: Da
// the alpha density of a closed shell, Db and Fb unused), W and xyz (the
// weights and coordinates of npts points). large: the basis as loaded;
// small: a second copy of it whose coefficient matrices 1 and 2 are
// exchanged (see grid_small_component_basis). Results on the master: Ex,
// Ec and the packed Fa (Fb). Local and gradient functionals only (others
// stop the run).
void grid_xc_energy_matrices_rel(double* Ex, double* Ec, double* Fa, double* Fb,
                                 const double* Da, const double* Db, basis_rec* large,
                                 basis_rec* small, const double* W, const double* xyz, int npts,
                                 double cutoff, const functional_rec* functional, int restricted);

// Turns a loaded copy of a basis into the basis of its small components by
// exchanging the coefficient matrices 1 and 2 of every shell set once.
void grid_small_component_basis(basis_rec* basis);

} // namespace talvero
