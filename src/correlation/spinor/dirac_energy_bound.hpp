// A lower bound on the Dirac-Coulomb energy of the electrons of a molecule,
// against which the two-spinor SCF checks every energy it computes.
//
// The electron repulsion of a determinant is not negative, so its energy is
// at least Enuc plus the one-electron energy of its orbitals, and that is at
// least the sum of the lowest one-electron Dirac levels of the bare nuclei,
// one electron per level. For several nuclei the levels are those of the
// united nucleus (all charges at one point), which binds more strongly than
// the same charges apart; a Gaussian (finite) nucleus attracts less than a
// point charge everywhere, so the point-nucleus levels bound it too. With a kinetically balanced basis no electronic state of
// the path lies below the bound; an energy below it shows that the basis
// admits negative-energy (positronic) mixing.
#pragma once

namespace talvero {

// One-electron Dirac energy of a point nucleus of charge Z, rest energy
// removed: c^2 (1 / sqrt(1 + (Z/c)^2 / d^2) - 1), d = n - k + sqrt(k^2 -
// (Z/c)^2), k = |kappa| = j + 1/2 (1 <= k <= n). A level that the point
// nucleus does not bind (Z >= c k) counts as -2 c^2, the edge of the
// negative-energy continuum.
double mcm_dirac_level_energy(double Z, double c, int n, int k);

// The sum of the lowest `electrons` one-electron levels of a point nucleus
// of charge Z (level (n, k) holds 4k electrons for k < n and 2n for k = n);
// -2 c^2 per electron for Z >= c.
double mcm_dirac_electron_sum(double Z, double c, int electrons);

// The bound for `electrons` electrons in the field of natom nuclei of the
// given charges (negative charges count as 0), nuclear repulsion enuc
// included.
double mcm_dirac_energy_bound(const double* charges, int natom, double c, int electrons,
                              double enuc);

// True when energy lies below the bound by more than the rounding of the
// rest-energy-subtracted arithmetic (1e-9 relative).
bool mcm_energy_below_bound(double energy, double bound);

} // namespace talvero
