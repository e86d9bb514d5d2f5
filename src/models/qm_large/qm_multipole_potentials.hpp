// Electrostatic interactions of point multipoles on atoms: the interaction
// tensors of the force field's multipole model wrapped for atom pairs, the
// potentials they induce over a sparse atom list and the nuclear gradient
// of the interaction energy.
//
// Cartesian multipoles of order l: the components of degrees 0..l in the
// force field's component order, (l+1)(l+2)(l+3)/6 values. Spherical
// multipoles: real solid harmonics of l' = 0..l, shell l' at l'^2, (l+1)^2
// values. Interaction tensor T of atoms a (order la) and b (order lb) at
// R_a - R_b: a dense matrix, a's components fastest; derivative order 1
// appends the three derivative blocks by x, y, z of R_a - R_b.
//
// Per-atom vectors are arrays of N pointers with an order per atom (0..3);
// the atom list holds for atom i the partners partners[starts[i] ..
// starts[i+1]-1]. Every listed entry acts in both directions, so a pair
// listed in both rows counts twice.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// T for the orders la, lb (nothing when either is negative), order 0 or 1.
void qm_cart_multipole_tensor(double* T, const double* Ra, const double* Rb, int la, int lb, int order);

// Spherical interaction matrix (la+1)^2 x (lb+1)^2, leading dimension
// (la+1)^2 (nothing when either order is negative).
void qm_sph_multipole_matrix(double* T, const double* Ra, const double* Rb, int la, int lb);

// The same matrix assembled shell pair by shell pair in the pair frame
// (axis along R_a - R_b) and rotated to the molecular frame.
void qm_sph_multipole_matrix_axial(double* T, const double* Ra, const double* Rb, int la, int lb);

// For every atom i and listed partner e != i: V_e += T(R_e, R_i; lv[e],
// lm[i]) M_i and V_i += T(R_e, R_i; lm[e], lv[i])^T M_e. Entries e = i are
// skipped.
void qm_multipole_potentials_cart(double* const* V, const double* const* M, const double* positions,
                                  const int* lv, const int* lm, const int* partners, const int* starts, int N);

// The same with spherical vectors; an entry e = i stops the run.
void qm_multipole_potentials_sph(double* const* V, const double* const* M, const double* positions,
                                 const int* lv, const int* lm, const int* partners, const int* starts, int N);

// The same with spherical vectors through Cartesian tensors: the sources
// turned to Cartesian form degree by degree, the Cartesian potentials
// turned back.
void qm_multipole_potentials_sph_via_cart(double* const* V, const double* const* M, const double* positions,
                                          const int* lv, const int* lm, const int* partners, const int* starts,
                                          int N);

// Adds to gradient (3N) the nuclear gradient of
// E = x sum_i sum_{e != i} [Q_e . T(R_e, R_i; lq[e], lp[i]) P_i
//                          + Q_i . T(R_e, R_i; lp[e], lq[i])^T P_e].
void qm_multipole_gradient_cart(double* gradient, const double* const* P, const double* const* Q,
                                const double* positions, const int* lp, const int* lq, double x, const int* partners,
                                const int* starts, int N);

} // namespace talvero

namespace talvero {

// Pair-by-pair two-electron block of two atoms from multipole expansions
// on both. Atom 1 at P1 carries the first pair set (shells l3 >= l4 up to
// L1, multipole orders X), atom 2 at P2 the second (l1 >= l2 up to L2,
// orders Y); loops l1, l2, l3, l4 outermost first, then X, then Y. Each
// visited (X, Y) takes the record at the running index, which then
// advances by min(X, Y) + 1 (one record per azimuthal order, as in the
// pair tensors' multipole records; the first serves here); the pair
// contributes only when the record's first value is positive: for X = Y = 0
// the record's screened Coulomb term, otherwise the force field's bare
// multipole block of orders X, Y damped by Tang-Toennies of its first value
// plus its second value times the peaked form (kind 2). w1 and w2 hold one
// weight per (shell pair, order) in the triple order of the "qa" tables.
// The block element of first-set functions (p, q) and second-set (r, s) is
//   w1 w2 sum G(X; q, p) T(X, Y) G(Y; s, r),
// G the real Gaunt coefficients; d = 0, 1, 2 writes the value, the three
// first or the six second derivatives by P1 (xx, yx, yy, zx, zy, zz), each
// a pair-pair store (qm_move_block_pair_pair) with the first-set pair inner
// (layout >= 0, variant layout) or outer (layout < 0). Orders above 3
// stop the run.
void qm_multipole_pair_block(double* out, const double* P1, const double* P2, const qm_radial_rec* records,
                             const double* w1, const double* w2, int L1, int L2, int layout, int d);

} // namespace talvero
