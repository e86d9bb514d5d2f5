// Printed forms of the atomic-fragment analyses: the table of atomic
// charges, dipoles and quadrupoles with sums and the dipole of the point
// charges, and the radial plot of the fragment tables ("plot>" lines).
//
// Result block: 9 doubles per atom, the charge q and the moments m1 .. m8 of
// the real solid harmonics sqrt(3) (z, x, y), (sqrt(5)/2)(2z^2 - x^2 - y^2),
// sqrt(15) (xz, yz), (sqrt(15)/2)(x^2 - y^2), sqrt(15) xy, electrons
// counted negative.
#pragma once

namespace talvero {

// Master: the table for N atoms (atomic numbers, coordinates in bohr);
// degree is 2.
void prop_print_atomic_multipoles(const int* z, const double* coords, const double* m, int degree,
                                  int N);
// Master: one "plot>" row per radius r_k with 4 pi r^2 times the l = 0 value
// and, for l >= 1, the root of the sum of squares of the degree-l components,
// columns grouped by degree, then atom. Tables: (L+1)^2 functions of nr
// values per atom.
void prop_print_fragment_radial_plot(const double* tables, const double* r, int L, int nr, int N);

// The 9 values of one atom's block as printed: charge, then dipole (x, y,
// z) and quadrupole (xx-yy, xy, xz, yz, 2zz-xx-yy) without the harmonic
// normalisation.
void prop_fragment_cartesian(double* out, const double* m);

} // namespace talvero
