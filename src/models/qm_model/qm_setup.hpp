// Set-up helpers of the QM model: per-atom layout of the three function
// sets, electron and shell counts, group offsets and the pairwise exchange
// schedule of processes. An atom's parameters are those of the entry of its
// atomic number (looked up at index Z of the parameter set's element table).
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Output tables of qm_function_offsets; every pointer may be null.
struct qm_function_layout {
  int* off1 = nullptr;    // natoms + 1 (2 natoms + 1 in the combined form)
  int* off2 = nullptr;    // natoms + 1; null with off1 given: combined form
  int* off3 = nullptr;
  int* sizes1 = nullptr;  // natoms
  int* nfirst = nullptr;
  int* nsecond = nullptr;
  int* nthird = nullptr;
  int* nel = nullptr;     // electrons of the neutral molecule
};

// The parameter entry of atomic number z; an element without parameters
// stops the run with a message naming the atom (0-based `atom`).
int qm_atom_entry(const qmdata_rec* q, int z, int atom);
// Fills the layout; an atom without parameters stops the run with a message.
void qm_function_offsets(const qm_function_layout& out, const int* z, const qmdata_rec* q, int natoms);
int qm_count_functions(const int* z, const qmdata_rec* q, int natoms);
// Number of first-set shells; with a list, their sizes 2l+1 and a final 0.
int qm_shell_sizes(int* list, const int* z, const qmdata_rec* q, int natoms);
void qm_atom_electron_counts(int* nel, int* cap, const int* z, const qmdata_rec* q, int natoms);
void qm_atom_valence_charges(double* charges, const int* z, const qmdata_rec* q, int natoms);
// Reference occupations: for each first-set shell l of each atom, 2l+1
// entries occupation(l)/(2l+1); returns the number of entries.
int qm_reference_occupations(double* out, const int* z, const qmdata_rec* q, int natoms);
void qm_group_offsets(int* local, int* group_off, const int* off1, const int* members,
                      const int* group_start, int ngroups);
// Partner table (n x n, rows ended by -1) from the traffic matrix: disjoint
// pairs chosen greedily by weight traffic[i][j] + traffic[j][i], stage by
// stage; pairs of weight 0 never appear.
void qm_exchange_schedule(int* partners, const int* traffic, int n);

} // namespace talvero
