// The `molecule` input group (header keywords, Cartesian or z-matrix atoms
// with per-atom options, set lines and fragments), the molecule records
// "Molecule", "Natom", "Na", "Nb", "Ncore", and the `atoms` group.
#pragma once

#include <cstdio>

namespace talvero {

struct atom_input_rec;

// Header values of one molecule group.
struct mol_group_header {
  int sym_level = 0;
  double sym_tolerance = 0.0;
  int report_bohr = 0;      // 1 report in bohr, 0 in angstrom
  double radius = 0.0;      // bohr
  double cell[6] = {};      // a, b, c (bohr), alpha, beta, gamma (radians)
  int cell_repeat[3] = {};
  int charge = 0;
  int multiplicity = 1;
  int connect[2] = {};
};

// Reads the occurrence-th group `group` of the open file (occurrence < 1:
// the next one from the current position). On success *records is a new
// block of the memory stack with one atom_input_rec per atom and the result
// is the atom count; 0 when the group is absent; -1 after a message on a
// syntax error (no block is left then).
int inp_parse_molecule_group(std::FILE* file, const char* group, atom_input_rec** records,
                             mol_group_header* header, int occurrence);

// Makes the N connectivity lists (K entries each) symmetric; a full list
// stops the run.
void inp_symmetrize_connectivity(int* lists, int* mult, int k, int n);

// Master: reads the molecule (mol_read_input) and stores it under the record
// name with "Natom", "Na", "Nb" and "Ncore". 0 on success, -1 when no
// molecule was read.
int inp_read_molecule_records(const char* record, const char* file, const char* group,
                              int occurrence, int print);

// Master: reads the group `atoms` and writes one atom_config_rec per atom of
// the molecule to the named record.
void inp_read_atoms(const char* record, const char* molecule, const char* theory);
struct InpGroupTable;
// The keys of the group `atoms`.
extern const InpGroupTable inp_table_atoms;
// The header keywords of the group `molecule` (its reader has a syntax of
// its own and checks the values against this table).
extern const InpGroupTable inp_table_molecule;

} // namespace talvero
