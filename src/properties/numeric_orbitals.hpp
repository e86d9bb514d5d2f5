// Numeric radial representation of the occupied orbitals (task NUMERIC):
// on each atom, for every angular channel (l, i) with l <= 3 and every
// radius of an atom-centred geometric grid, the radial part that the atom's
// own basis functions contribute to each orbital. The orbital at a point is
// the sum over atoms of the table, interpolated in the radius (four-point
// Lagrange) and contracted with the real solid harmonics of the direction.
#pragma once

#include "molecule/grid_record.hpp"

#include <vector>

namespace talvero {

struct basis_rec;

constexpr int PROP_NUMERIC_LMAX = 3;
constexpr int PROP_NUMERIC_ROWS = (PROP_NUMERIC_LMAX + 1) * (PROP_NUMERIC_LMAX + 1);

// One atom's grid: m intervals, radii r_0 = 0 ... r_m = R.
struct prop_radial_grid {
  int m = 0;
  std::vector<double> r;
};

// m = smallest integer not below ln(Z (q - 1) R / h + 1) / ln q, r_k = R (q^k
// - 1)/(q^m - 1): a geometric progression whose first step is about h / Z
// (Z below 1 counts as 1).
prop_radial_grid prop_radial_grid_build(double h, double R, double q, int Z);

// Table rows of each atom: (m + 1) blocks of 16 rows, row l^2 + i; the rows
// of all atoms follow each other; each row holds nocc values.
// offsets (n + 1) gives the first row of each atom.
std::vector<int> prop_numeric_row_offsets(const std::vector<prop_radial_grid>& grids);

// The table (rows x nocc, row-major) from the occupied orbitals C (nbf x
// nocc, column-major) with the radial parts r^L sum c exp(-a r^2) of every
// shell of each atom. Prints the orbitals per atom and the table lines when
// print is nonzero. A shell above l = 3 stops the run with a message.
std::vector<double> prop_numeric_orbitals_build(const std::vector<prop_radial_grid>& grids,
                                                const basis_rec* basis, const double* C, int nocc,
                                                int print);

// The nocc orbital values at a point (values overwritten). Atoms farther
// than their outer radius contribute nothing; at an atom's own position the
// direction (1, 0, 0) is taken.
void prop_numeric_orbitals_at_point(const std::vector<prop_radial_grid>& grids,
                                    const std::vector<int>& offsets, const double* coords,
                                    const double* point, const double* table, double* values,
                                    int nocc);

// Packed nocc x nocc overlap of the table orbitals over the 26-point
// Lebedev shell of radius r around centre (weights 4 pi r^2 w).
void prop_numeric_shell_overlap(const std::vector<prop_radial_grid>& grids,
                                const std::vector<int>& offsets, const double* coords,
                                const double* centre, double r, const double* table, int nocc,
                                double* out);

// The task itself is prop_numeric_orbitals_task (properties/property_jobs.hpp).

} // namespace talvero
