// Developer check of the two-centre matrices of the fit basis for two
// modified interaction operators against a brute-force double quadrature on
// the molecular integration grid:
//   mode 0: the long-range Coulomb part erf(sqrt(a) r)/r, analytic side
//           (P|1/r|Q) - (P|erfc(sqrt(a) r)/r|Q);
//   mode 1: the kernel (r^2 + a)^-3, analytic side the Gaussian-weighted
//           operator of order 2 scaled by 0.5/a^3.
// The quadrature is M(P, Q) = sum over all point pairs (k, l) of
// w_k w_l K(|r_k - r_l|) chi_P(r_k) chi_Q(r_l). The report prints both
// packed matrices, the largest difference ("max =") and the difference
// matrix; it never stops on a large difference. The print options TEST_VA
// (mode 0, a = 0.25) and TEST_V6 (mode 1, a = 4) of the property report run
// it after an SCF run with a grid.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

// Largest grid the quadrature takes: it visits Nw^2/2 point pairs.
inline constexpr int TEST_GRID_PAIR_MAX_POINTS = 65536;

// The report of the header. Collective: every process loads the records;
// the master reads the Nw points of point set 0 and their weights (offset 0
// of the weight record) and prints. A grid beyond
// TEST_GRID_PAIR_MAX_POINTS points stops the run with a message naming the
// pair count.
void test_v6_grid_two_centre(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis,
                             record_name<grid_rec> grid, record_name<double> weights, int mode,
                             double a);

// Collective: the packed quadrature matrix of the mode's kernel into M on
// the master. M, points (3 Nw) and weights (Nw) are read and written on the
// master only (the other processes may pass null); points and weights are
// broadcast here. Outer points are dealt cyclically (point k on process
// k mod P); every process sums its pairs (k, l <= k) into its own copy and
// the copies are summed onto the master. Work space from the memory stack.
void test_grid_two_centre_quadrature(double* M, const double* points, const double* weights,
                                     basis_rec* fit, int mode, int Nw, double a);

// M (packed) += factor y_j x_i at (row idx_x[i], column idx_y[j]) for the
// n entries x_i and, per i, the columns j = 0, 1, ... while idx_y[j] <=
// idx_x[i] (idx_y ascending; at most count_y columns).
void test_packed_outer_accumulate(double* M, const double* y, const double* x, const int* idx_y,
                                  const int* idx_x, int count_y, double factor, int n);

} // namespace talvero
