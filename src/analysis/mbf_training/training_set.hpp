// Training sets of the per-element fits (tasks MOLBF and MOLDF): the `file`
// list of the input, the per-element class counts of an input group, the
// basis description of every training file and its matrices. The master
// reads; every table is broadcast, so every process ends with the same
// tables. Input beyond the capacities is refused with a message (exit 1).
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_transforms.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

// Capacities of the tables.
constexpr int mbf_training_nl = 10;          // angular momenta 0..9
constexpr int mbf_training_elements = 103;   // atomic numbers 0..102
constexpr int mbf_training_max_atoms = 128;  // atoms per training molecule
constexpr int mbf_training_slot = 256;       // bytes per name and prefix

// The `file` list: directory prefix, names and weights (master only).
struct mbf_training_files {
  std::string prefix;
  std::vector<std::string> names;
  std::vector<double> weights;
};

// Master only: rewinds the file, finds the group `file` and reads the list
// (":dir", "* w" before the first name; "name [* w]"; "$end"). Returns -1
// when the group is absent, else the number of names. A name or prefix of
// slot bytes or more, more than capacity names or an end of file before
// "$end" print a message and stop the run.
int mbf_read_file_list(mbf_training_files* out, int capacity, int slot, std::FILE* in = stdin);

// Per-element count tables and per-molecule shapes of a training set.
struct mbf_training_set_rec {
  int n_l = 0, n_elements = 0, n_mol = 0;
  // Five tables of n_elements rows of n_l ints: n, nc, no, nv, rest.
  std::vector<int> table;
  std::vector<int*> n, nc, no, nv, rest;
  std::vector<int> lmax;  // per element; -1 absent
  std::vector<int> qo;    // per element, when requested (else empty)
  mbf_block_table s;      // per element and l: n(Z,l) values, when requested
  // Per molecule.
  std::vector<int> atoms;       // all atom lists, molecule after molecule
  std::vector<int> atom_first;  // n_mol + 1 offsets into atoms
  std::vector<int> nq, nf, ncs, nos, nvs;
  std::vector<int> occ;         // (Na, Nb) per molecule
  const int* atom_list(int i) const { return atoms.data() + atom_first[static_cast<std::size_t>(i)]; }
  int na(int i) const { return occ[static_cast<std::size_t>(2 * i)]; }
  int nb(int i) const { return occ[static_cast<std::size_t>(2 * i + 1)]; }
};

// What mbf_read_training_shapes reads.
struct mbf_training_shape_args {
  const char* count_group = "atom"; // input group of nc, no, nv (and qo)
  const char* s_group = nullptr;    // per-file group of per-atom s values, or null
  const char* shape_group = "nbf";  // per-file basis description
  bool want_qo = false;
  int n_l = mbf_training_nl;
  int n_elements = mbf_training_elements;
  int max_atoms = mbf_training_max_atoms;
  std::FILE* input = stdin;         // the count group's source (master)
};

// Collective: fills t for n_mol molecules (the files are read on the master
// only; files may be empty on the workers). Prints one line per molecule.
void mbf_read_training_shapes(mbf_training_set_rec* t, const mbf_training_files& files, int n_mol,
                              const mbf_training_shape_args& a);

// Matrices of every molecule in one block: per molecule the four matrices
// (null where absent), each of the size its code gives (c > 0: Nf x c column
// after column, 0: packed Nf x Nf, < 0: absent).
struct mbf_training_matrices {
  std::vector<double> block;
  std::vector<double*> m[4];
};

// Collective: reads the matrix group of every training file on the master
// (keys "n", "m" and the present matrices) and broadcasts the block.
void mbf_read_training_matrices(mbf_training_matrices* out, const mbf_training_set_rec& t,
                                const mbf_training_files& files, const char* group,
                                const char* const keys[4], const int codes[4]);

// The count tables and one molecule of the set, for the transform kernels.
// with_nv: the virtual (rest) class is kept (the table rest).
mbf_count_tables mbf_training_count_tables(const mbf_training_set_rec& t, bool with_nv);
mbf_molecule mbf_training_molecule(const mbf_training_set_rec& t, const mbf_count_tables& c, int i);

// count[Z] = sum over the molecules of the weight (1 without weights) of
// every atom of element Z.
void mbf_count_element_atoms(double* count, const double* weights, const mbf_training_set_rec& t);

// Collective: per-molecule slots of len doubles (slot i filled by the owner
// of molecule i, zero elsewhere) summed to the master and there added into
// out molecule after molecule, so that the sums are the same on any number
// of processes.
void mbf_sum_molecule_slots(double* out, std::vector<double>* slots, int n_mol, std::size_t len);

// Collective: owner[i] of every molecule by greedy dealing of the costs
// Nf^3 over the processes (dealt on the master, broadcast).
void mbf_deal_molecules(int* owner, const mbf_training_set_rec& t);

} // namespace talvero
