// The free-atom MBF analysis (print option M0BF): the core and valence
// functions of the free atoms, orthonormalised in the molecule and rotated
// so that they line up, one after another, with the core and then the
// occupied SCF orbitals; the overlaps of every stage are printed. It writes
// no record. Collective.
#pragma once

#include "analysis/mbf/free_atoms.hpp"

namespace talvero {

struct mbf_m0bf_args : mbf_scf_inputs {};

void mbf_m0bf_analysis(const mbf_m0bf_args& a);

// Serial. Reduces the rows x cols column-major A to lower-trapezoidal form:
// for row i and every j > i the plane rotation of columns i and j that
// zeroes A(i, j) is applied to A and to U (cols x cols, set to the identity
// first); a pair with A(i, i) = A(i, j) = 0, or both within 1e-12 of the
// row's largest element, is left alone. A U_in = A_out for the original A.
// After each row prints "A(i):" and A.
void mbf_m0_rotate_to_triangle(double* A, double* U, int rows, int cols);

// Master only. For c = x, y, z: F_c (the c-th packed n x n matrix of
// f_rec) is printed after "Fc:", the c-th matrix of add_rec added to it and
// written back, then S_c of s_rec printed after "Sc:" and the new F_c after
// "Fc:".
void mbf_m0bf_print_sums(record_name<double> s_rec, record_name<double> add_rec, record_name<double> f_rec, int n);

} // namespace talvero
