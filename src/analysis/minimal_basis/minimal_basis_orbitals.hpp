// Minimal-basis atomic orbitals from the orbitals of a restricted SCF: one
// orthonormal orbital per minimal atomic function of every atom, spanning
// the occupied space (less the occupied orbitals set aside by the atoms'
// complementary, inner atomic orbitals) and the virtual combinations that
// overlap the minimal set most, each orbital attached to one minimal
// function of its atom.
#pragma once
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

// Collective. Molecule and basis records (the basis carrying the atomic
// solutions), orbitals "Ca"-like (n x n, column j orbital j, the first No
// occupied) and the packed overlap; writes out_rec (n x nf, column k the
// orbital of minimal function k) on the master and returns nc (the
// complementary atomic orbitals) and nf (the minimal functions). mode 1
// sets the occupied orbitals aside by their weight in the complementary
// set.
void prop_minimal_atomic_orbitals(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<double> out_rec,
                                  record_name<double> orbital_rec, record_name<double> overlap_rec, int* nc,
                                  int* nf, int No, int mode);

// Rotates the rows of the square m x m block B (row-major, leading
// dimension ld) by plane rotations until every pair block is symmetric with
// a positive determinant and trace; the same rotations are applied to the rows of
// X (m x m, row-major, ld), which the caller starts as the identity. At most
// 16 sweeps; stops after a sweep whose largest |s| is at most 1e-14 and
// that changed no signs.
void prop_jacobi_polar_rotation(double* B, double* X, int m, int ld);

} // namespace talvero
