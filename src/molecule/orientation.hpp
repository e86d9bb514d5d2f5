// Standard orientation, principal-axes box and geometry distance of point
// lists (n points of three doubles, bohr). Every point has unit weight.
#pragma once

namespace talvero {

// Moves a geometry into its standard frame: origin at the centroid, axes the
// principal axes of the unit-mass inertia tensor (smallest moment first),
// right-handed. points is read only; every output is optional (null: not
// wanted): moved (n points, may be points itself), centre (3) together with
// axes (9: three unit axes one after another), moments (3, ascending),
// radius (largest distance from the centroid). n < 1: centre 0, identity
// axes, zero moments and radius.
void mol_standard_orientation(const double* points, double* moved, double* centre, double* axes,
                              double* moments, double* radius, int n);

// Smallest box along the principal axes that holds the points and their
// centroid: centre of the box, the axes (9) and the half-extent along each.
// n >= 1.
void mol_principal_box(const double* points, double* centre, double* axes, double* half_widths,
                       int n);

// Distance between two geometries of the same atoms, independent of position,
// orientation and the order of atoms of equal type (types_a, types_b: one int
// per atom). invert nonzero compares the inverted image of a. match
// (optional, n ints) receives for each atom of a the atom of b it was paired
// with in the best alignment. tolerance bounds the distance and projection
// mismatches accepted when choosing reference atoms. Returns -1 for n < 1 or
// when the types cannot be matched; 0 for n == 1.
double mol_geometry_distance(int* match, const double* a, const double* b, const int* types_a,
                             const int* types_b, int n, double tolerance, int invert);

} // namespace talvero
