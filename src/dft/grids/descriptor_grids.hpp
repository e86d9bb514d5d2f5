// Atom-centred grids described by a radial-grid descriptor
// (dft/grids/grid_counts.hpp): descriptors built from the basis exponents with
// exponent-adapted radial rules, angular orders chosen per radial shell, and
// the expansion of a descriptor into points and weights.
//
// Points come atom by atom, radial point by radial point, Lebedev point by
// point; a point's weight is its Lebedev weight times the radial weight
// 4 pi r^2 dr times the partition weight of its atom. Partition kind below
// 1: the exponent cell function with the descriptor's partition exponent
// and per-atom partition scales over the atoms near the shell; 1 or more:
// the cell-step partition over all atoms with k = 4. Atom positions: 3
// doubles per atom (bohr).
#pragma once

#include "dft/grids/grid_counts.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Descriptor with the two-scale rules between each atom's steepest exponent
// and the outer radius E(eps)/sqrt(2 alpha_lo) (alpha_lo the most diffuse
// exponent, at most 0.5), spacing ln 2 / P(eps), threshold tau, one Lebedev
// rule per atom (the first of order at least 4 lmax), the partition
// parameters of eps, and per atom orientation exponent 2 alpha_lo, its
// partition scale and the squared cut-off radius R^2.
radial_grid_rec* grid_radial_desc_from_basis(const basis_rec* basis, double eps, double tau);
// Descriptor with the shell-set rules (outer end raised by `extra` points),
// spacing h and threshold tau stored; accuracy, the partition fields and
// the per-atom doubles are 0 (see grid_radial_desc_set_exponents).
radial_grid_rec* grid_radial_desc_from_shells(const basis_rec* basis, int extra, double h,
                                              double tau);
// Per atom, alpha its most diffuse exponent: orientation exponent 2 alpha,
// squared cut-off radius -ln(tau) / (2 alpha), partition scale 2 alpha times
// the descriptor's partition scale factor.
void grid_radial_desc_set_exponents(radial_grid_rec* desc, const basis_rec* basis, double tau);
// *twice = 2 alpha_min of the set, *ratio = x / (2 alpha_min).
void grid_shell_set_min_exponent_pair(double* twice, double* ratio, const shell_set_rec* set,
                                      double x);

// Angular counts by shell: on each radial shell the Lebedev order rises in
// steps of 2 from the atom's start rule until the matrix of weighted
// products of the near atoms' basis functions changes by at most eps times
// the spacing (largest shell-block norm of the change); the previous order
// is kept. b > 0 weights the points by grid_shell_weight_factor with
// exponent b. Sets the rotations (atom frames with the orientation
// exponents), the angular counts and the total. Sets the basis's cut-off
// radii for eps / 1024. Collective: radial shells dealt over the processes.
void grid_radial_desc_adapt_orders(radial_grid_rec* desc, basis_rec* basis, int kind, double eps,
                                   double b);
// *out = 1 + sum over the n listed atoms of exp(-a d^2) / sqrt(d^2 + b).
void grid_shell_weight_factor(double* out, const double* point, const double* coords,
                              const int* list, int n, double a, double b);
// Angular counts from an order model over atom pairs (the grid potential-
// integral check builds its descriptors so): every neighbour asks for the
// order the model gives at the point's scaled radius and distance. A single
// atom gets its start rule on every shell.
void grid_radial_desc_pair_orders(radial_grid_rec* desc, const double* coords, double eps);

// All points: weights (master, total points doubles, summed over the
// processes) and, when the master passes xyz, the coordinates. Collective.
void grid_radial_desc_points(double* weights, double* xyz, const double* coords,
                             const radial_grid_rec* desc, int kind);
// The points of the radial shells whose owner (one per radial point) is
// `process`, written consecutively with cell-step partition weights;
// returns their number. Local.
int grid_radial_desc_points_owned(double* weights, double* xyz, const double* coords,
                                  const radial_grid_rec* desc, const int* owner, int process);

// 1/sqrt(|point - positions[count - 1]|^2 + 2^-64), or 1/sqrt(d2 + 2^-64)
// when count <= 0.
double grid_inverse_distance_last(const double* point, const double* positions, int count,
                                  double d2);

} // namespace talvero
