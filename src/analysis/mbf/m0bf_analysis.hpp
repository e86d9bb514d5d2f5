// The free-atom MBF analysis (print option M0BF): the core and valence
// functions of the free atoms, orthonormalised in the molecule and rotated
// so that they line up, one after another, with the core and then the
// occupied SCF orbitals; the overlaps of every stage are printed. It writes
// no record. Collective.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct mbf_m0bf_args {
  record_name<double> overlap; // packed AO overlap
  record_name<double> Ca, Cb, ea, eb;
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<ecp_atom_rec> ecp; // or none
  int na = 0, nb = 0;            // occupied alpha and beta orbitals
  int closed = 0;                // closed shell: Cb and eb are not read
};

void mbf_m0bf_analysis(const mbf_m0bf_args& a);

// Serial. Reduces the rows x cols column-major A to lower-trapezoidal form:
// for row i and every j > i the plane rotation of columns i and j that
// zeroes A(i, j) is applied to A and to U (cols x cols, set to the identity
// first); a pair with A(i, i) = A(i, j) = 0, or both within 1e-12 of the
// row's largest element, is left alone. A U_in = A_out for the original A.
// After each row prints "A(i):" and A.
void mbf_m0_rotate_to_triangle(double* A, double* U, int rows, int cols);

} // namespace talvero
