// Point-group operations and symmetry-unique atoms: the operation matrices of
// a group in its symmetry frame, the group's name, its symmetry elements by
// class, the orbits of the atoms with their free parameters, and the maps of
// coordinates and Hessians between all atoms and those parameters.
//
// Operations are 3x3 matrices stored by columns (element (i, j) at index
// 3j + i) acting on frame coordinates as M p; a group is a list of at most 120
// operations, the identity first. Groups are described by letter, order and
// suffix as in point_group_detection.hpp.
//
// Typical use (symmetrising a geometry that is already in the frame):
//   ng = sym_group_generators(gens, origin_only, letter, order, suffix);
//   m  = sym_group_closure(ops, gens, ng);
//   ne = sym_group_elements(elements, ops, kinds, class_of, class_kind,
//                           class_size, class_nu, m);
//   nu = sym_unique_atoms(t, maps, unique, offsets, points, types, ops,
//                         elements, kinds, class_of, class_nu, m, ne,
//                         origin_only, n);
//   params[0 .. offsets[nu]) = 0; sym_project_unique(params, points, ...);
//   points = 0;                   sym_expand_unique(points, params, ...);
#pragma once

namespace talvero {

// Largest number of operations of a group.
inline constexpr int sym_max_operations = 120;

// Writes the generator matrices of the group (at most 3, 27 doubles) and
// returns their number; -1 for a combination that names no group. An order
// below 0 (an infinite axis) is built as 2: C*v as C2v, D*h as D2h.
// origin_only is set to 1 when the origin is the only point that every
// operation leaves in place, 0 for C1, Cn, Cnv and Cs.
int sym_group_generators(double* gens, int& origin_only, int letter, int order, int suffix);

// Closes the m generators to the full group: ops (room for 120 matrices)
// receives the identity first, then every new product. Returns the group
// order, or -1 when more than 120 operations arise.
int sym_group_closure(double* ops, const double* gens, int m);

// Name of the group (C1, C2v, D*h, Td, Oh, Ci, S4 ...) in a static buffer
// that the next call overwrites. A negative letter code gives no letter.
const char* sym_point_group_name(int letter, int order, int suffix);

// Rotational symmetry number of a molecule of the group: the order of its
// proper-rotation subgroup (Cn, Cnv, Cnh: n; Dn, Dnh, Dnd: 2n; S2n: n;
// T, Td, Th: 12; O, Oh: 24; I, Ih: 60; C*v: 1; D*h: 2; C1, Cs, Ci and an
// undetermined group '?': 1).
int sym_rotational_symmetry_number(int letter, int order);

// Classifies the operation M: 1 identity, 0 inversion (axis = 0 for both),
// -1 mirror plane (axis = its unit normal), 2 proper rotation, -2 another
// improper rotation (axis = the unit rotation axis).
int sym_operation_axis(double* axis, const double* M);

// Number of distinct images of the unit vector v under the m operations
// (plane_mode 0), or of the pair of in-plane unit vectors that
// sym_frame_from_axis builds from the normal v (plane_mode 1). first_op
// (null or room for m ints) receives, for each distinct image in order, the
// index of the first operation giving it.
int sym_orbit_count(int* first_op, const double* ops, const double* v, int plane_mode, int m);

// Lists the distinct symmetry elements of the m operations, grouped by class:
// elements (room for 3m doubles) gets unit vectors, kinds (m ints) the order
// of a rotation axis (>= 2) or -1 for a mirror-plane normal, class_of (m ints)
// the class of each element. Per class c (room for m + 2 ints each):
// class_kind, class_size (number of elements) and class_nu (orbit size of a
// point on one of its elements). Class 0 is the identity (kind 0, size 0,
// nu 1); element classes are numbered from 1, axis classes before plane
// classes and smaller orbits first; the class after the last element class is
// the general position (kind 0, size 0, nu m). Returns the number of
// elements, or -1 when the operations do not map the element list onto
// itself.
int sym_group_elements(double* elements, const double* ops, int* kinds, int* class_of,
                       int* class_kind, int* class_size, int* class_nu, int m);

// Site of the point p among the m elements. origin_only set and |p| <= t: p
// becomes 0 and the result is -3. Otherwise the index of the first element on
// which p lies within t, p being moved onto it; -1 when it lies on none.
int sym_site_element(double t, double* p, const double* elements, const int* kinds, int m,
                     int origin_only);

// Divides the n atoms into orbits under the m operations. Fills maps (9
// doubles per atom: the orbit's d free directions carried to this atom and
// scaled by 1/sqrt(orbit size)), unique (orbit index of every atom) and
// offsets (n + 1 ints: offsets[u] is the index of orbit u's first free
// parameter, offsets[orbits] their total). types may be null. Returns the
// number of orbits, or -1 after printing a diagnostic (" nu=%d,%d", "ir:" or
// "m:" lines) when the atoms do not form orbits of the group.
int sym_unique_atoms(double t, double* maps, int* unique, int* offsets, const double* points,
                     const int* types, const double* ops, const double* elements, const int* kinds,
                     const int* class_of, const int* class_nu, int m, int n_elements,
                     int origin_only, int n);

// params[offsets[u] .. offsets[u+1]) += A_i p_i for every atom i of orbit u,
// A_i the d x 3 matrix of atom i's used map triples.
void sym_project_unique(double* params, const double* points, const double* maps, const int* unique,
                        const int* offsets, int n);

// p_i += A_i^T params[offsets[u] .. offsets[u+1]) for every atom i.
void sym_expand_unique(double* points, const double* params, const double* maps, const int* unique,
                       const int* offsets, int n);

// Adds the packed Cartesian Hessian hcart (3n x 3n, packed symmetric storage
// S[q(q+1)/2 + p], p <= q), carried to the free parameters, to the packed
// parameter Hessian hparams (L x L, L = offsets[orbits]).
void sym_symmetrize_hessian(double* hparams, const double* hcart, const double* maps,
                            const int* unique, const int* offsets, int n);

// The point group of the n atoms (types: atomic numbers, atoms of one type
// map onto each other) found within the tolerance t (bohr): its operations
// as Cartesian matrices about the centroid of the atoms, the identity
// first (ops: room for 9 sym_max_operations doubles), centre (3 doubles)
// and the group's name. Returns the group order; 1 (the identity alone, C1)
// when no group is found.
int sym_molecule_operations(double* ops, double* centre, const char** name, const int* types,
                            const double* coords, int n, double t);

// The symmetry element of the Cartesian operation M in words, e.g.
// "C2 axis along ( 0.0000,  0.0000,  1.0000)", "mirror plane normal to
// (...)", "inversion centre", "S4 axis along (...)" (the direction's
// component of largest magnitude made positive). Writes at most len bytes.
void sym_describe_operation(char* text, int len, const double* M);

// a (packed symmetric n x n, positive definite) becomes a^(-1/2).
// Collective: every process calls it with the same n; a is used on the
// master only.
void mol_matrix_inverse_sqrt(double* a, int n);

} // namespace talvero
