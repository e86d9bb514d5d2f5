// Exchange-correlation energies of small atom clusters on private grids
// built for them on the spot, and the pieces of that construction: per-shell
// Lebedev orders chosen adaptively (the smallest rule of an order ladder on
// which the squared basis functions integrate stably), the point and weight
// layout for given counts, XC integration over an explicit point list, and a
// smooth distance-based partition weight. None of these communicates.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Starting Lebedev order of the ladder for largest angular momentum L:
// 6 floor(L/2) + 5; the ladder climbs by 6 up to 131.
int grid_ladder_start_order(int L);

// For every atom of basis: its frame (9 doubles at frames + 9 a, from the
// atom positions of the basis) and the point count of each of its nrad radial
// shells (log3 map with the given scale) at counts[a nrad + j]; *total the
// sum. A shell's rule is the first of the ladder whose squared-function norms
// agree with the next rule's to within tolerance (the largest order when
// none does). Prints the trial lines "nw=%4d e=%12.10lf" and, per atom, the
// chosen counts "nw=%4d". Sets the basis's cut-off radii to keep every
// function.
void grid_adaptive_shell_orders(double* frames, int* counts, int* total, basis_rec* basis,
                                int nrad, double tolerance, double scale);

// Lays out the points (3 doubles each, bohr) and weights of the grid of
// natoms atoms at positions with frames and per-shell counts (atom after
// atom, nrad shells each, log3 map with scale): quadrature weight times the
// atom's cell-step partition weight (step order 4) over all atoms, in the
// order atom, radial shell, angular point.
void grid_points_and_weights(double* weights, double* points, const double* positions,
                             const double* frames, const int* counts, int nrad, double scale,
                             int natoms);

// Over npoints explicit points: *e = sum of w (e_x + e_c) and v (one double
// per function of basis) the alpha XC potential vector, the functional taken
// at spin densities both equal to the density of coefficients c. Sets the
// basis's cut-off radii to keep every function.
void grid_xc_points_energy(double* e, double* v, const double* c, basis_rec* basis,
                           const double* weights, const double* points,
                           const functional_rec* functional, int npoints);

// XC energy *e and potential vector v of the density with coefficients c
// over the fit functions of a cluster of one to four atoms (the leading
// non-null sets, with their positions), on a private grid of 80 log3 shells
// (scale 7 bohr) per atom with adaptive Lebedev orders (tolerance 1e-8).
void grid_xc_cluster_energy(double* e, double* v, const double* c, const shell_set_rec* set1,
                            const shell_set_rec* set2, const shell_set_rec* set3,
                            const shell_set_rec* set4, const double* pos1, const double* pos2,
                            const double* pos3, const double* pos4,
                            const functional_rec* functional);

// Share of centre `own` among n >= 1 centres at point: f_own / sum_j f_j with
// f_j = exp(-d_j) d_j^(-2^p), d_j the squared distance; exactly 1 (own) or 0
// when the point lies on a centre. Written to *w and returned.
double grid_smooth_partition_weight(double* w, const double* point, const double* centres, int p,
                                    int own, int n);

} // namespace talvero
