// Molecular records derived from the atomic solutions stored in the shell
// sets of "Basis": core orbitals, atomic-orbital blocks, basis-function
// classes with atomic occupations, and the superposed atomic density.
//
// Per atom the orbital columns fall into classes by the boundaries
// b0 = 0, b1 = core orbitals, b2 = atomic orbitals - (l* + 1)^2,
// b3 = atomic orbitals, b4 = nf; class (a, b) is the column range [b_a, b_b).
#pragma once

namespace talvero {

struct basis_rec;

// Master: for every atom in order copies the columns of class (a, b) of its
// orbital block into the next columns of the nbf-row matrix (column by
// column), in the rows of the atom's functions, zero elsewhere; with
// energies given also their orbital energies. For (2, 3) each atom's
// valence orbitals are arranged by angular momentum, l = 0, 1, ...; a
// valence set that is not one complete shell per l stops the run with a
// message. Returns the number of columns written.
int scf_atomic_orbital_blocks(double* matrix, double* energies, const basis_rec* basis, int a,
                              int b);

// The same for the two-spinor orbital blocks of the Dirac Hamiltonian:
// complex (real, imaginary) entries, 2 nbf rows, twice the columns per atom;
// the atom's rows start at twice its first function. Imaginary parts 0.
int scf_atomic_orbital_spinor_blocks(double* matrix, double* energies, const basis_rec* basis,
                                     int a, int b);

// Collective. The core orbitals of every atom over the molecular basis
// (nbf x core total doubles).
void scf_store_core_orbitals(const char* molecule, const char* basis, const char* name);
// Collective. The core two-spinors ((2 nbf) x (2 core total) complex numbers).
void scf_store_core_spinors(const char* molecule, const char* basis, const char* name);
// Collective. nbf x nbf: inner orbitals, valence orbitals, then the rest;
// *inner and *valence receive the first two column counts on every process.
void scf_store_atomic_orbital_blocks(const char* molecule, const char* basis, const char* name,
                                     int* inner, int* valence);
// Collective. n_cov: nbf ints, the basis functions of core shells, of active
// non-core shells (from the core total on) and the rest (from the atomic
// total on); an atom that carries no atomic orbitals puts all its functions
// in the rest. n_o1: nbf doubles, the atomic occupation of every function.
void scf_store_function_classes(const char* molecule, const char* basis, const char* n_cov,
                                const char* n_o1);
// Collective. Packed nbf(nbf + 1)/2: the block-diagonal sum over atoms of
// sum_j occ_j c_j c_j^T over the atom's occupied atomic orbitals.
void scf_store_atomic_density(const char* molecule, const char* basis, const char* name);

} // namespace talvero
