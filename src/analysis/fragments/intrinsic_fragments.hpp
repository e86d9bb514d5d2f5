// Intrinsic atomic fragments of the density: one spherical fragment per
// atom, tabulated on the radial map r_k = -a ln(1 - q_k^m), q_k = (k+1)/(n+1)
// (the nr innermost points), found self-consistently as the spherical
// average of the atom's stockholder share of the molecular density
// (share_A = f_A / sum_B f_B), with DIIS on the fixed point. The angular
// grids of the atom-centred shells are refined around the iteration; the
// final l <= 2 moments of the shares give the charge, dipole and quadrupole
// table and the radial plot.
//
// Fragment tables: (L+1)^2 radial functions of nr values per atom, value
// (A, c, k) at ((L+1)^2 A + c) nr + k; components in the order of
// bfg_solid_harmonics at the unit vector.
#pragma once

#include "analysis/fragments/fragment_grids.hpp"

namespace talvero {

// Radial map of the fragment tables.
struct iaf_radial_map {
  double m = 3.0;    // exponent
  double n = 80.0;   // points of the map
  double a = 7.0;    // length scale, bohr
  int nr = 75;       // tabulated (innermost) points
};

// Fractional table index of the radius len under the map (the index that
// prop_iaf_fragment_value interpolates at).
double prop_iaf_fractional_index(double len, const iaf_radial_map& map);

// Value at a point of one atom's expansion F_B (degree L) centred at R_B:
// sum_c f_c(t) S_c(u/|u|), f_c interpolated at the fractional index t of
// |u| by 8-point Lagrange interpolation; zero beyond the outermost table
// point. (The extrapolation of the last stencil there grows to many times
// the true tail a few radial steps out, which in molecules larger than
// water let the far atoms' garbage decide the shares and stalled the
// fixed-point iteration.)
double prop_iaf_fragment_value(const double* F_B, const double* point, const double* centre,
                               const iaf_radial_map& map, int L);

// Fills pts.radial_index with every point's fractional table index
// relative to every atom; the map then reads them instead of forming them
// at each evaluation.
void prop_iaf_point_indices(fragment_points_rec& pts, const fragment_grid_rec& g,
                            const iaf_radial_map& map);

// This process's part of the stockholder map over its own shells: F_out
// (all N (L_out+1)^2 nr values, zero outside the own shells) holds the shell
// averages of the atom's share of rho times S_c; E the extended
// Kullback-Leibler functional sum_A int share_A (sigma - rho + rho ln(rho/sigma)).
// With L_in = 0 a fragment's value is the square of the interpolated square
// root of its table, at least the tables' floor 1e-25: never negative, so
// that the shares stay in [0, 1] and follow the density smoothly.
void prop_iaf_fragment_map(double* E, double* F_out, const double* F_in,
                           const fragment_grid_rec& g, const fragment_points_rec& pts,
                           const iaf_radial_map& map, int L_out, int L_in);

// Collective: solves the fixed point in place in F (L = 0 tables, master's
// F counts), DIIS over 5 vectors, until the W-weighted residual norm is at
// most tol or maxit iterations; first != 0 starts from F = e^(-r).
// Prints " iter=%3d E=%10.8lf d=%10.8lf" per iteration.
void prop_iaf_solve_fragments(double* F, const fragment_grid_rec& g,
                              const fragment_points_rec& pts, const iaf_radial_map& map, double tol, int first, int maxit);

// Result of the analysis: 9 values per atom (charge, moments m1 .. m8) and
// the final L = 2 tables; valid on the master.
struct iaf_result {
  std::vector<double> multipoles;
  std::vector<double> tables;
};

// Collective: the whole analysis on the named records (packed total density
// "D"); prints the iterations, the multipole table and the radial plot.
// four != 0: the density of a relativistic Hamiltonian, with its small
// components.
void prop_iaf_density_analysis(const char* molecule, const char* basis, const char* density,
                               int four, iaf_result* result = nullptr);

} // namespace talvero
