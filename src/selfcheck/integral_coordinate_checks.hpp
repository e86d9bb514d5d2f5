// Self-checks of integral, fitting, grid and coordinate routines that print
// computed values or patterns for a developer to compare. No job reaches
// them: a developer calls them by hand. The ones that load records are
// collective (every process calls them with the same arguments; the master
// prints); the others run wherever they are called.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct shell_set_rec;

// The packed 125 x 125 neighbour pattern of a 5 x 5 x 5 lattice (1 where
// two points coincide or are one step apart along an axis), printed with
// out_print_sparsity before and after mat_packed_pivot_sweep. Master only
// prints; runs wherever it is called.
void test_pivot_pattern();

// Settings handed unchanged to the two-centre shell-pair fit: the metric
// eigenvalue cut, the constraint mode and the four-component switch.
struct pair_fit_settings {
  double cut = 0.0;
  int mode = 1;
  int rel = 0;
};

// Derivative blocks of the two-centre fit of the products of orbital shells
// a (on Ri) and b (on Rj) in the fit shells c (on Ri) and d (on Rj) with
// respect to Ri, against central differences (step 1e-4) of the value
// blocks; Ri is displaced in place and restored. Prints "Ci:" and "Cj:"
// with the analytic blocks (|c| and |d| rows by 3 |a||b| columns), then the
// two difference blocks and "r=" with the largest difference, which it
// returns. Serial; prints on the calling process.
double test_pair_fit_gradient_check(const shell_set_rec* a, const shell_set_rec* b,
                                    const shell_set_rec* c, const shell_set_rec* d, double* Ri,
                                    const double* Rj, const pair_fit_settings& settings);

// Grid integrals of the fitted density "da" over the points and weights of
// "Grid" (partition by the fitted atomic density "atomic_d"): prints " d0="
// with the integral of the density and "  J=" with twice the integral of
// the density times its own Coulomb potential. Collective (records
// "Molecule", "Basis", "Basis2", "Grid"); returns {d0, J} on the master.
struct grid_fitted_coulomb_result {
  double d0 = 0.0;
  double J = 0.0;
};
grid_fitted_coulomb_result test_grid_fitted_coulomb();

// Records and settings of the Coulomb-fit gradient check.
struct coulomb_fit_check_records {
  record_name<double> density;       // packed density over the orbital basis
  record_name<double> coefficients;  // fit coefficients c
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<basis_rec> fit_basis;
  int relativistic = 0;
  double threshold = 1e-12;
};

// Nuclear gradient of J = c.d/2 (d = (P|mn) D) and of J = c.(P|Q) c/2
// against central differences (step 2^-16) of J in every Cartesian
// coordinate: prints "J =", "Jx:" with the analytic column and one
// "Jx(%3d) =" line per coordinate (numbered from 1) with the analytic value
// and its difference from the numerical one, for each of the two terms.
// Collective; returns the largest difference on the master.
double test_coulomb_fit_gradient_check(const coulomb_fit_check_records& records);

// Product-fit residual blocks per atom and atom pair of "Basis" in
// "Basis2" (threshold 1e-12): " jr=%d:" with the one-centre check of atom
// 0, then for every later atom jr the pairs " ir,jr=%d,%d:" with ir < jr
// and the one-centre check of jr. Collective (loads the records on every
// process); the master prints.
void test_pair_fit_blocks();

} // namespace talvero
