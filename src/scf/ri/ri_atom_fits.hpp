// Per-atom density fits of molecules: a Coulomb-metric fit of each
// molecule's density constrained to its electron count, split into one
// coefficient vector, metric block and population per atom, and the order
// and element grouping of all atoms for comparing their fitted densities.
#pragma once

#include <cstdint>

namespace talvero {

// One atom of the per-atom fits. The coefficients (b) and the packed b x b
// metric block of every atom lie in one block, atom after atom.
struct ri_atom_fit_rec {
  double* coef;
  double* metric;
  const int* fit_counts; // radial functions per l = 0 ... L of the element's fit basis
  double population;     // electrons of the atom's fitted density
  int L;
  int b;                 // sum over l of count(l) (2l + 1)
  int z;
  int molecule;          // from 0
  int atom;              // within the molecule, from 0
};

// Coefficients of a fit basis with counts per l = 0 ... L.
int ri_fit_coefficient_count(const int* counts, int L);

// Counts the per-atom data of nmol molecules (atomic numbers z_lists[m],
// natoms[m] atoms; element fit bases counts[z], top l Ls[z]): total
// coefficients and total packed metric sizes. With records, fills them with
// pointers into the block that starts at records[0].coef on entry. Returns
// the number of atoms.
int ri_atom_fit_records(ri_atom_fit_rec* records, std::int64_t* total_coef,
                        std::int64_t* total_packed, const int* const* z_lists, const int* natoms,
                        const int* const* counts, const int* Ls, int nmol);

// The fit of one molecule (n = sum of its atoms' b): c = A^-1 v + lambda
// A^-1 s with s.c = N exactly; each atom gets its slice of c, its
// population (slice of c . slice of s, also into populations) and the
// diagonal block of A. A is packed n x n. With s.A^-1 s = 0 (no charged
// function) lambda is 0.
void ri_constrained_molecule_fit(ri_atom_fit_rec* atoms, double* populations, const double* A,
                                 const double* v, const double* s, int natoms, double N);

// Collective: fits the molecules whose process (owner[m]) is this one, then
// sums the block (from records[0].coef, block_size doubles) and the
// populations over the processes and gives them to every process.
// a[m], v[m], s[m]: the molecule's packed metric, potentials and charges.
struct ri_molecule_fit_inputs {
  const double* const* a;
  const double* const* v;
  const double* const* s;
  const int* natoms;
  const double* electrons;
  const int* owner;
  int nmol;
  std::int64_t block_size;
};
void ri_fit_molecules(ri_atom_fit_rec* records, const ri_molecule_fit_inputs& in);

// Sort order: atomic number, population (within 2^-16 equal), molecule,
// atom; -1, 0 or 1.
int ri_atom_order(const ri_atom_fit_rec* x, const ri_atom_fit_rec* y);

// Start of every run of equal atomic numbers of the sorted records, then
// count; returns the number of runs (1 with fewer than two records).
int ri_element_groups(const ri_atom_fit_rec* sorted, int* bounds, int count);

} // namespace talvero
