// What the per-atom minimal-basis analyses share before they read the
// molecule's orbitals: the molecule, basis and pseudopotential inputs, and
// the natural orbitals of each free atom in its own shells (the start of
// every alignment and contraction).
#pragma once

#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

#include <vector>

namespace talvero {

// Inputs of an analysis, loaded on every process; the molecule block is the
// oldest memory-stack block (freeing it frees the basis too).
struct mbf_atom_inputs {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  std::vector<ecp_atom_rec> ecp; // one per atom, empty without pseudopotentials
  int K = 0;                     // atoms
};

// Loads the molecule and the basis; a named per-atom ECP record is read on
// the master and broadcast.
void mbf_load_atom_inputs(mbf_atom_inputs& in, record_name<molecule_rec> molecule,
                          record_name<basis_rec> basis, record_name<ecp_atom_rec> ecp);

// The records of a converged SCF that the analyses read, and its
// occupations.
struct mbf_scf_inputs {
  record_name<double> overlap; // packed AO overlap
  record_name<double> Ca, Cb, ea, eb;
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  record_name<ecp_atom_rec> ecp; // or none
  int na = 0, nb = 0;            // occupied alpha and beta orbitals
  int closed = 0;                // one set of orbitals: Cb and eb are not read
};

// The loaded inputs as the free-atom steps read them.
struct mbf_free_atom_system {
  const molecule_rec* mol;
  const basis_rec* basis;
  const ecp_atom_rec* ecp; // null without pseudopotentials
  const int* Z;            // atomic numbers
  int K;
};

// Per-atom, per-l tables of the free atoms.
struct mbf_free_atom_blocks {
  mbf_block_table* X; // natural orbitals (columns)
  mbf_block_table* S; // shell overlaps
  mbf_block_table* H; // model Hamiltonian
  mbf_block_table* e; // orbital energies
  mbf_block_table* r; // radial moments (allocated here, filled by mbf_free_atom_moments)
};

// Allocates the five tables on every process; on the master (compute != 0)
// fills the overlaps and the model Hamiltonian over the atoms' shells (with
// their pseudopotentials and the nuclear model of the molecule) and solves
// each atom's natural orbitals and energies.
void mbf_free_atom_orbitals(const mbf_free_atom_blocks& t, const mbf_class_tables& cls,
                            const mbf_free_atom_system& in, int compute);

// Master: fixes the orbital signs, fills the radial moments and prints the
// free-atom orbitals.
void mbf_free_atom_moments(const mbf_free_atom_blocks& t, const mbf_class_tables& cls,
                           const mbf_free_atom_system& in);

} // namespace talvero
