// Radial quadrature: logarithmic maps of a uniform index grid, the knee map
// r(x) = exp(x - gamma e^(-beta (delta + x))) and the exponent-adapted rules
// built on it, the accuracy formulas that turn a target accuracy into rule
// parameters, and the load, broadcast and print of the radial-grid
// descriptor (its record, allocation and storage are in grid_counts.hpp).
// Radii in bohr.
#pragma once

#include "dft/grids/grid_counts.hpp"

namespace talvero {

struct shell_set_rec;

// Point i of n of the map r = -alpha ln(1 - q^m), q = (i + 1)/(n + 1), and
// dr/di; m <= 1 gives the map with p = q. m = 3 is grid_radial_log3.
void grid_radial_logm(double* r, double* dr, int m, int i, int n, double alpha);

// Point i of the knee map: x = i h, t = gamma e^(-beta (delta + x)),
// r = e^(x - t), dr/di = (1 + beta t) r h.
void grid_radial_knee_point(double* r, double* dr, int i, double beta, double gamma, double delta,
                            double h);

// Knee rule between an inner length scale s and an outer radius R (bohr),
// spacing h, per-point threshold tau. Returns the number of points and, when
// the arrays are given, fills radii and full volume weights 4 pi r^2 dr.
int grid_radial_rule_scales(double* radii, double* weights, double s, double R, double h,
                            double tau);

// Knee rule resolving every angular momentum of one element's shell set,
// its outer end raised by `extra` points. Same counting/filling protocol.
// Angular momenta without primitives take no part. Work space from the
// memory stack.
int grid_radial_rule_shells(double* radii, double* weights, const shell_set_rec* set, int extra,
                            double h, double tau);

// Accuracy formulas, b = -log2(eps): extent factor E (outer radius E/sqrt(2
// alpha_min)), points per doubling of r P (spacing ln 2 / P), and the
// exponent x and scale factor f of the exponent cell-function partition.
void grid_extent_factor(double* out, double eps);
void grid_points_per_octave(double* out, double eps);
void grid_partition_params(double* exponent, double* scale, double eps);

// b r^a exp(-c r^2), a >= 0.
double grid_radial_gauss_value(int a, double b, double c, double r);

// Master: new descriptor read from the named record.
radial_grid_rec* grid_radial_desc_load(const char* name);
// Collective: returns the master's descriptor on the master and a newly
// allocated copy on every other process (whose argument is ignored).
radial_grid_rec* grid_radial_desc_bcast(radial_grid_rec* desc);
// Lists the descriptor atom by atom on standard output.
void grid_radial_desc_print(const radial_grid_rec* desc);

} // namespace talvero
