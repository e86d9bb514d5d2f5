// Atom and bond types of the DM model from a training set: per-molecule
// density matrices in a small basis of real solid harmonics per atom, atom
// populations and bonded pairs, their classes by element (pair), and the
// embedding of a bond class in three dimensions from its block distances.
#pragma once

#include <cstdint>
#include <cstdio>

#include "models/model_jobs.hpp"

namespace talvero {

// One atom of the training set (exchanged as raw bytes).
struct dm_atom_entry_rec {
  double population;
  int32_t molecule;
  int32_t atom; // within the molecule, from 0
  int32_t z;
  int32_t L;
};
static_assert(sizeof(dm_atom_entry_rec) == 24);

// One kept atom pair: a has the smaller atomic number (the smaller index
// for equal numbers), so z_a <= z_b; r = R_a - R_b (bohr).
struct dm_bond_entry_rec {
  double value;
  double r[3];
  int32_t molecule, a, b, z_a, z_b, L_a, L_b;
  int32_t pad;
};
static_assert(sizeof(dm_bond_entry_rec) == 64);

// Number of functions of the N atoms ((l[z] + 1)^2 each, l indexed by the
// atomic number); offsets (or null) receives N + 1 first functions.
int dm_function_offsets(const int* z, const int* l, int N, int* offsets);

// The N atom entries of a molecule from its packed density; each
// population is printed as " %8.5lf\n". Returns N.
int dm_atom_entries(dm_atom_entry_rec* entries, const double* density, const int* offsets,
                    const int* z, const int* l, int N, int molecule);
// Atom pairs whose sum of squared density elements between their functions
// exceeds the threshold; every pair value is printed as a lower triangle.
// Null entries: counts only. Returns the number of kept pairs.
int dm_bond_entries(dm_bond_entry_rec* entries, const double* density, const double* coords,
                    const int* offsets, const int* z, const int* l, double threshold, int N,
                    int molecule);

// Orders: atoms by atomic number, then population; bonds by z_b, z_a, then
// value; all ascending.
int dm_compare_atom_entries(const void* a, const void* b);
int dm_compare_bond_entries(const void* a, const void* b);
// Number K of classes (runs of equal atomic number, or equal (z_a, z_b)) of
// sorted entries; starts (or null) receives K + 1 ints, the first entry of
// each class and last the count.
int dm_atom_class_starts(const dm_atom_entry_rec* entries, int count, int* starts);
int dm_bond_class_starts(const dm_bond_entry_rec* entries, int count, int* starts);

// The packed diagonal block of the atom's functions.
void dm_extract_atom_block(double* block, const double* density, const int* offsets, int atom);
// The block between the functions of a (rows) and b (columns), column by
// column.
void dm_extract_bond_block(double* block, const double* density, const int* offsets, int a, int b);

// Classical multidimensional scaling of n objects whose squared distances
// d_ij are strictly packed (i > j at i(i-1)/2 + j), collective: the master
// prints "S:", "A:", "a:", "C:" and "X:" and receives in coords (n x k, row
// i at k i) the first k eigenvectors of the doubly centred matrix, by
// decreasing eigenvalue, scaled by the square roots of their eigenvalues. A
// direction whose eigenvalue is not positive, and any beyond n, gets zero
// coordinates: it has no real extent.
void dm_mds_embedding(double* coords, const double* distances, int n, int k);

// The DMTYPE task reading its groups from the input (the task itself reads
// standard input) and each molecule section through read. Every process
// calls it.
void dm_type_run(std::FILE* input, dm_molecule_file_reader read);

} // namespace talvero
