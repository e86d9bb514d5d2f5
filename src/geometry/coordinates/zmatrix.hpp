// Atom placement from internal values: distances, bond angles (radians) and
// torsions (radians). A, B and D are reference positions (3 doubles each);
// the placed position is written to p.
#pragma once

namespace talvero {

// p at distance d from a, at angle theta between p - a and b - a and at
// torsion phi about the a-b axis relative to dref. Without dref (the third
// atom of a z-matrix, the first two on the z axis) p lies in the xz plane.
void path_place_zmatrix(double* p, const double* a, const double* b, const double* dref,
                        double d, double theta, double phi);
// p at distance d from a, at angle theta1 to b - a and theta2 to dref - a,
// on the side of (b - a) x (dref - a).
void path_place_two_angles(double* p, const double* a, const double* b, const double* dref,
                           double d, double theta1, double theta2);
// path_place_zmatrix with theta from the distances d (to a) and db (to b).
void path_place_two_distances(double* p, const double* a, const double* b, const double* dref,
                              double d, double db, double phi);
// path_place_two_angles with both angles from the distances d, db and dd.
void path_place_three_distances(double* p, const double* a, const double* b, const double* dref,
                                double d, double db, double dd);

} // namespace talvero
