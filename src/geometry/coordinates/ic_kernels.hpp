// Value, first and second Cartesian derivatives of one internal coordinate:
// bond, valence angle, torsion and the two components of a linear bend.
// Positions are three doubles (bohr). Gradient slots g_s are three doubles
// per atom slot; second-derivative blocks come in the order H11, H21, H22,
// H31, H32, H33, H41, H42, H43, H44: a diagonal block holds its lower
// triangle by rows (xx, yx, yy, zx, zy, zz), an off-diagonal block H_st
// (t < s) holds 9 values by rows, row a coordinate of slot s, column one of
// slot t. First derivatives are computed when the slot-1 gradient pointer is
// given, second derivatives when the H11 pointer is given as well. Every
// form returns the value; the kernels keep no state and allocate nothing.
#pragma once

namespace talvero {

// Kind 1: bond i-j, value |x_i - x_j|.
double ic_bond_value(const double* xi, const double* xj);
double ic_bond_gradient(const double* xi, const double* xj, double* gi, double* gj);
double ic_bond_hessian(const double* xi, const double* xj, double* gi, double* gj, double* h11,
                       double* h21, double* h22);

// Kind 2: angle i-j-k at the vertex j, in [0, pi].
double ic_angle_value(const double* xi, const double* xj, const double* xk);
double ic_angle_gradient(const double* xi, const double* xj, const double* xk, double* gi,
                         double* gj, double* gk);
double ic_angle_hessian(const double* xi, const double* xj, const double* xk, double* gi,
                        double* gj, double* gk, double* h11, double* h21, double* h22, double* h31,
                        double* h32, double* h33);

// Kind 3: torsion i-j-k-l about j-k, in [-pi, pi]; positive when
// (x_k - x_l) has a positive component along (x_i - x_j) x (x_j - x_k).
double ic_torsion_value(const double* xi, const double* xj, const double* xk, const double* xl);
double ic_torsion_gradient(const double* xi, const double* xj, const double* xk, const double* xl,
                           double* gi, double* gj, double* gk, double* gl);
double ic_torsion_hessian(const double* xi, const double* xj, const double* xk, const double* xl,
                          double* gi, double* gj, double* gk, double* gl, double* h11, double* h21,
                          double* h22, double* h31, double* h32, double* h33, double* h41,
                          double* h42, double* h43, double* h44);

// Kinds 4 and 5: linear bend of the chain j-k-l at k against the reference
// plane of (x_i - x_j) and (x_j - x_k): the angle between x_l - x_k and the
// plane normal (kind 4) and between x_k - x_l and the in-plane perpendicular
// of the chain (kind 5); both pi/2 for a straight chain. Passing the same
// position storage for i and j selects a fixed reference axis: the vector
// x_i - x_j is replaced by a unit axis along the smallest components of
// x_j - x_k, constant under small displacements (so the value is unchanged
// by translations, and value and derivatives hold it fixed alike); slot 1
// is then neither written nor cleared and H11, H21, H31, H41 are zero.
double ic_linbend_normal_value(const double* xi, const double* xj, const double* xk,
                               const double* xl);
double ic_linbend_normal_gradient(const double* xi, const double* xj, const double* xk,
                                  const double* xl, double* gi, double* gj, double* gk,
                                  double* gl);
double ic_linbend_normal_hessian(const double* xi, const double* xj, const double* xk,
                                 const double* xl, double* gi, double* gj, double* gk, double* gl,
                                 double* h11, double* h21, double* h22, double* h31, double* h32,
                                 double* h33, double* h41, double* h42, double* h43, double* h44);
double ic_linbend_inplane_value(const double* xi, const double* xj, const double* xk,
                                const double* xl);
double ic_linbend_inplane_gradient(const double* xi, const double* xj, const double* xk,
                                   const double* xl, double* gi, double* gj, double* gk,
                                   double* gl);
double ic_linbend_inplane_hessian(const double* xi, const double* xj, const double* xk,
                                  const double* xl, double* gi, double* gj, double* gk, double* gl,
                                  double* h11, double* h21, double* h22, double* h31, double* h32,
                                  double* h33, double* h41, double* h42, double* h43, double* h44);

} // namespace talvero
