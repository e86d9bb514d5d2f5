// Post-SCF analyses of the density's dispersion: the molecular C6 and the
// intramolecular damped dispersion energy by a six-dimensional integral of
// a local C6 kernel over pairs of grid points (fitted density), and the
// table of single-quantity C6 coefficients over a series of VV constants.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// D_{n,m}(x; c) = [F_m(c x^2) - c x^2 F_m'(c x^2)/(n - 1.5)] / x^(2n) for
// x > 0 and 0 otherwise, F_m the Tang-Toennies damping of order m.
void prop_damped_inverse_power(double* out, int n, int m, double x, double c);
// Over n points (coordinates 3 per point, weights, density and gradient 4
// per point, all on the master): N = sum w rho, N' with the gradient
// cut-off factor f = exp(-t^4), t = kappa |grad rho|^2/rho^(7/3); the
// harmonic-mean C6 and its geometric-mean bound C6'; the damped pair energy
// E6. Prints one "r>" line per point above the density threshold.
// Collective; outputs on the master. Timer "6-Dimensional Integral".
void prop_c6_six_dim_integral(double* e6, double* c6, double* count, const double* xyz,
                              const double* w, const double* rho, int n);
// The VDW analysis: the fitted total density da + db on the second point
// set of the grid, weights partitioned with the reference density; prints
// N, N', C6 (twice) and E6. Collective.
void prop_c6_density_integral(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<grid_rec> grid,
                              record_name<double> reference, record_name<double> alpha, record_name<double> beta);
// Master: reads the group "c6p" as the C6P scan will and stops the run on a
// fault in it; stores nothing.
void prop_check_c6p_input();
// The C6P scan: reads the group "c6p" (n sets, p the ranges of the scanned
// VV constant and of a second parameter), evaluates the single-quantity C6
// coefficient of the density for every set and prints "c6>" lines.
// Collective.
void prop_c6_parameter_scan(record_name<double> alpha, record_name<double> beta, record_name<molecule_rec> molecule,
                            record_name<basis_rec> basis, record_name<grid_rec> grid, record_name<double> weights, int closed);

} // namespace talvero
