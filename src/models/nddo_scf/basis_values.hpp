// Values of the NDDO atom functions at a point (real solid harmonics times
// contracted Gaussian radial parts of the element block), with first or
// second Cartesian derivatives, and the adaptive choice of the Lebedev
// order of every radial shell of an atom-centred grid from the
// partition-weighted integrals of the squared o functions.
#pragma once

namespace talvero {

struct nddo_atom_type_rec;

// One atom, one set (0 o, 1 v): (L_set+1)^2 functions, c = 1, 4 or 10
// numbers each by order 0, 1, 2 (value; d/dx, d/dy, d/dz; xx, yy, zz, xy,
// xz, yz), function-major. Nothing for an empty set.
void nddo_basis_function_values(double* out, const double* point, const double* centre,
                                const nddo_atom_type_rec* element, int set, int order);
// All atoms: the o functions into out_o, the v functions into out_v (either
// may be null), atom after atom.
void nddo_basis_values_at_point(double* out_o, double* out_v, const double* point,
                                const double* centres, const nddo_atom_type_rec* const* elements,
                                int order, int natom);

// table (natom x n_rad, atom-major): the Lebedev point count of every
// radial shell r = -a ln(1 - q^3), q = (g+1)/(n_rad+1), of every atom: the
// order before the first one (17, 23, .. 131) whose shell integrals of the
// squared o functions change by at most tau.
void nddo_angular_grid_select(int* table, const double* coords,
                              const nddo_atom_type_rec* const* elements, int n_rad, int natom,
                              double tau, double a);

} // namespace talvero
