// Point-group detection: finds the point group of a centred set of atoms and
// a symmetry frame (principal axis z, mirror planes and two-fold axes along
// the coordinate planes and axes), together with its building blocks.
//
// Conventions shared by every routine here:
// - points: n atoms, three doubles each (bohr), already centred by the caller;
// - types: n ints (atomic numbers) or null; only atoms of equal type are
//   mapped onto each other, and with null any atom may map onto any atom;
// - 3x3 matrices are stored by columns (element (i, j) at index 3j + i) and
//   act on a point as M p;
// - t is the tolerance: two points match when their squared distance is at
//   most t^2; two directions are equal when ||u . v| - 1| <= t;
// - a point group is a letter code ('C', 'D', 'S', 'T', 'O', 'I'; '?' when
//   none was found), an order (n of Cn, Dn, Cnv ...; 2n for S2n; -1 for an
//   infinite axis; 0 for Cs, Ci, T, Td, Th, O, Oh, I, Ih) and a suffix code
//   (0, 'h', 'v', 'd', 's', 'i'); sym_point_group_name (point_group_operations)
//   turns the three into the name;
// - a frame is the unit axes x, y, z as three consecutive triples (read as a
//   column-major matrix the axes are its columns); a point p has the frame
//   coordinates (x . p, y . p, z . p).
#pragma once

namespace talvero {

// Finds the point group of the n points. letter, order and suffix are set to
// '?', 0, 0 first. frames must hold 6 frames (54 doubles): groups with several
// equally valid frames write them one after another. Axis orders above
// max_order are not searched (the molecule reader passes 20). Returns the
// number of frames written (1, 2 or 6), or -1 when the symmetry elements found
// fit no point group (letter, order and suffix then describe no group).
int sym_find_point_group(double t, int& letter, int& order, int& suffix, double* frames,
                         const int* types, const double* points, int n, int max_order);

// sym_find_point_group within the tolerance t, or, when the symmetry
// elements found within it fit no point group (a geometry symmetric to
// about t, whose mirror planes hold within t and their rotations not), the
// group that the largest of t/2, t/4, ... finds: a tolerance finds the group
// that a tighter one finds, or a larger one. t becomes the tolerance of the
// group found. -1 only when even t/2^40 finds none.
int sym_find_point_group_within(double& t, int& letter, int& order, int& suffix, double* frames,
                                const int* types, const double* points, int n, int max_order);

// 1 when for every atom i some atom of the same type lies within t of M p_i,
// else 0 (the mapping is not checked to be one-to-one). n < 1 gives 1.
int sym_is_symmetry_op(double t, const int* types, const double* points, const double* M, int n);

// sym_is_symmetry_op with M = -I.
int sym_has_inversion(double t, const int* types, const double* points, int n);

// -1 when even the farthest atom lies within t of the origin (axis is then
// set to (0, 0, 1)); 0 when some atom lies t or more from the line through
// the origin and the farthest atom; else 1 with axis = the unit vector to the
// farthest atom (the first of equally far atoms).
int sym_linear_axis(double t, double* axis, const double* points, int n);

// Plane through the origin that holds every atom: -1 when the atoms are all
// within t of the origin or of one line; 0 when some atom lies more than t
// off the plane spanned by the farthest atom and the atom farthest from its
// line (normal is still written); else 1 with the unit normal turned so that
// its component of largest magnitude is positive (ties prefer y to x and z
// to both).
int sym_molecular_plane(double t, double* normal, const double* points, int n);

// Mirror plane that exchanges a and b: 1 with normal = (a - b) / |a - b| when
// ||a| - |b|| < t and |a - b| > t, else 0.
int sym_bisector_plane(double t, double* normal, const double* a, const double* b);

// Candidate k-fold axes through the origin (k >= 2) that carry atom a onto
// atom b: writes up to two unit vectors (6 doubles) and returns their number;
// 0 for none; -1 when the midpoint of a and b lies within t of the origin.
int sym_axis_candidates_pair(double t, double* out, const double* a, const double* b, int k);

// Axes from the cross product c = a x b: 0 when |c| <= t; else out[0..2] =
// c / |c| and, when |a . b| <= t, also out[3..5] = b / |b| (result 2); else 1.
int sym_axis_candidates_cross(double t, double* out, const double* a, const double* b);

// Distinct mirror planes (unit normals, 3 doubles each) found among the
// bisector planes of like atom pairs, at most max; with axis non-null only
// planes that contain the axis (|normal . axis| < t). Returns their number.
int sym_find_mirror_planes(double t, double* normals, const int* types, const double* points,
                           const double* axis, int n, int max);

// Distinct k-fold rotation axes (unit vectors, 3 doubles each), at most max;
// with perp non-null only axes perpendicular to it (|axis . perp| < t).
// Returns their number.
int sym_find_rotation_axes(double t, double* axes, const int* types, const double* points,
                           const double* perp, int k, int n, int max);

// M = I - 2 n n^T with n the normalised normal.
void sym_reflection_matrix(double* M, const double* normal);

// Rotation by angle about the normalised axis (sign > 0), or that rotation
// followed by the reflection through the plane perpendicular to the axis
// (sign < 0, an improper rotation).
void sym_rotation_matrix(double* M, const double* axis, int sign, double angle);

// Completes the unit vector z to a right-handed frame (x, y, z): x is
// perpendicular to z and to the coordinate axis along which z has the
// smallest component, y = z x x.
void sym_frame_from_axis(double* x, double* y, const double* z);

// Picks frame axes among m vectors (3 doubles each). c1 >= 0: first = the
// vector whose component c1 has the largest magnitude, made non-negative in
// that component, normalised (otherwise first is an input). c2 >= 0: second =
// among the other vectors the one whose component c2 has the largest
// magnitude (non-negative), orthogonalised against first and normalised, and
// negated when its projection on first was negative.
void sym_choose_frame_axes(double* first, double* second, const double* vectors, int c1, int c2,
                           int m);

} // namespace talvero
