// Small kernels over point sets (n points of three doubles, x, y, z
// consecutive) and over rotations. 3 x 3 matrices are column-major (element
// (i, j) at 3j + i); quaternions are (x, y, z, w), the scalar part last.
#pragma once

namespace talvero {

// Mean of the points into centre; with centre null the points are shifted in
// place so that their mean is the origin. n < 1: centre (0, 0, 0).
void mol_centroid(double* centre, double* points, int n);

// Index of the point farthest from centre (among equally far points the last
// one); distance (optional) receives its distance. n < 1: index 0, distance 0.
int mol_farthest_point(double* distance, const double* centre, const double* points, int n);

// Unit-mass inertia tensor about centre, packed lower triangle:
// (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
void mol_inertia_unit(double* tensor, const double* centre, const double* points, int n);

// Three columns of 3n values (column k at out + 3nk): the infinitesimal
// rotations e_k x (p - c) of the points about x, y and z through their
// centroid c.
void mol_rotation_generators(double* out, const double* points, int n);

// Rotation matrix of the quaternion q (not normalised first).
void mol_quaternion_to_matrix(double* matrix, const double* q);

// Rotation from three parameters r about the 4 x 4 basis B (column 0 the
// reference quaternion, columns 1-3 its complements):
//   q = sqrt(1 - |r|^2) B0 + r1 B1 + r2 B2 + r3 B3 (|r| >= 1: r normalised,
//   weight of B0 zero).
// matrices (optional) receives slot 0 the rotation, for order >= 1 slots 1-3
// the first derivatives by r1..r3, for order >= 2 slots 4-9 the second
// derivatives (1,1), (2,1), (2,2), (3,1), (3,2), (3,3); 9 doubles per slot.
// A negative order writes no matrix. quaternion (optional) receives q.
// The derivatives need |r| < 1; at |r| >= 1 their slots are set to zero.
// With r null, quaternion is an input: it is divided by its length in place
// and its matrix written to slot 0 (B and order are not used).
void mol_rotation_from_params(double* matrices, double* quaternion, const double* B,
                              const double* r, int order);

// Unit quaternion (w >= 0) of the rotation that best maps one point set onto
// another, from their 3 x 3 correlation matrix M (for a rotation matrix M,
// the quaternion of that rotation).
void mol_best_rotation_quaternion(double* quaternion, const double* M);

// Matrix that maps the z axis onto the unit vector, followed by the rotation
// by angle about z (the result is Rz(angle) times that matrix).
void mol_rotation_axis_angle(double* matrix, const double* unit_vector, double angle);

} // namespace talvero
