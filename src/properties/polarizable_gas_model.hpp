// Polarisable gas model: the molecule sits in a polarisable continuum that
// fills the space where its electron density is low; the model integrates
// -1/2 |E|^2 of the molecule's own field over that space in three regions
// (a box grid inside the switching zone, spherical shells through the
// switching zone, spherical shells outside it) and reports the three
// polarisation energies with the volumes involved.
#pragma once

#include <functional>

namespace talvero {

struct basis_rec;
struct molecule_rec;

// Switching function of t: 1 for t <= 0, 0 for t >= 1, else
// 1/(1 + exp(-(1/t - 1/(1 - t)))), without overflow; and its derivative.
double prop_pgm_switch(double t);
double prop_pgm_switch_derivative(double t);
// The radial map f(u) = 1 - exp(-u/(1 - u)) (1 for u >= 1) and df/du.
double prop_pgm_map(double u);
double prop_pgm_map_derivative(double u);

// The n x n x n points corner + (i, j, k) h (i fastest) with t = (|p - o| -
// ro)/(rb - ro): weight h^3 for t <= 0, h^3 S(t) for 0 < t < 1 when
// positive, dropped for t >= 1. Returns the number kept.
int prop_pgm_box_points(double ro, double rb, double h, double* points, double* weights,
                        const double* o, const double* corner, int n);

// Shell s of the 50-point Lebedev shells: between r0 = ro and r1 = rb (r1
// > 0, the switching zone, weights times 1 - S) or outside r0 = rb (r1 =
// 0); N divisions. Returns the number of points (0 for s outside 1 ... N-1
// or a skipped shell).
int prop_pgm_shell_points(double r0, double r1, double* points, double* weights, const double* o,
                          int nleb, int s, int N);

// Compacts the points with density rho >= limit out and multiplies the
// weights of the others by exp(-steepness limit rho/(limit - rho)); a
// weight below threshold is dropped too. Returns the number kept.
int prop_pgm_exclusion_filter(const double* rho, double* weights, double* points, int n,
                              double steepness, double limit, double threshold);

// Electron density of the packed D at the n points (3n): sum over m, n of
// D_mn phi_m phi_n over the basis, plus 1/4 D_mn grad S_m . grad S_n over
// small, the small-component copy of the basis (grid_small_component_basis,
// cut-off radii set) when not null: the density whose integral is tr(D S)
// with the relativistic metric S_LL + 1/2 T_SS. Serial; the basis's cut-off
// radii must have been set.
void prop_density_at_points(double* rho, const double* points, const double* D,
                            const basis_rec* basis, const basis_rec* small, int n);

// Field evaluator of the model: out (3n) = the gradient of the total
// electrostatic potential energy of an electron at each point.
using prop_pgm_field = std::function<void(double* out, const double* points, int n)>;

// Results of the model (the same on every process).
struct prop_pgm_result {
  double o[3], rm, ra, ro, rb;
  int Nb;
  double V1, free_volume, V2, E1, E2, E3;
};

// Collective: the three regions for the molecule centre and radii, the
// densities from rho_at (n values at n points) and the fields from field.
// Prints the report on the master.
prop_pgm_result prop_pgm_regions(const double* coords, int natom, double ra,
                                 const std::function<void(double*, const double*, int)>& rho_at,
                                 const prop_pgm_field& field, double threshold);

// Collective: the model for the molecule and basis records and the packed
// density record (all processes call; four is the relativistic flag of the
// potential integrals).
void prop_polarizable_gas_model(double threshold, const char* molecule, const char* basis,
                                const char* density, int four);

} // namespace talvero
