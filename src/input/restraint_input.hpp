// Input groups that complete the job input: the restraint groups `confine`
// and `anchor`, energy results given in the input (group `energy`, the text
// of the "$Energy" result section) and the reaction list of the
// parametrisation (group `reaction`). All read standard input on the master.
#pragma once

#include <vector>

namespace talvero {

struct molecule_rec;
struct InpGroupTable;
// The keys of the groups `confine`, `anchor` and `energy` (also of
// `energy001`, ... of the numeric Hessian).
extern const InpGroupTable inp_table_confine;
extern const InpGroupTable inp_table_anchor;
extern const InpGroupTable inp_table_energy;

// Master: group `confine` into "confine.L", "confine.M" and, for L > 0,
// "confine.k", "confine.o", "confine.h", "confine.p", "confine.r",
// "confine.g"; group `anchor` into "anchor.N" and, for A > 0, "anchor.k",
// "anchor.o", "anchor.h". Returns at once on the other processes.
void inp_read_restraints();

// Reads a list of internal coordinates (5 ints each: kind, four 1-based
// atoms; kind 0 ends the list) with M target values per coordinate and
// optional force constants from the group, under the caller's key names
// (fc_key empty: no force constants). Returns the number n of coordinates;
// with n = 0 or M < 1 the outputs are empty and *m is 0. The list comes
// back 0-based (5n ints), the values (n M: the n first values, then the
// further ones) in bohr and radians; a first value of -1000 (the default)
// takes the coordinate's value at the given geometry (coords, natom atoms).
// params (3 doubles) keeps its content unless the group gives the key.
int inp_read_internal_coords(int* m, std::vector<int>& list, std::vector<double>& values,
                             std::vector<double>* force_constants, double* params,
                             const double* coords, const InpGroupTable& group, const char* m_key,
                             const char* list_key, const char* values_key, const char* fc_key,
                             const char* param_key, int natom);

// Master: reads the group (keys e, d, a, g, h, dx, ax, r of the "$Energy"
// section) for the molecule of natom atoms, turns the vectors and tensors
// into the molecule's frame and writes "haveE", "Energy", "Dipole",
// "Polariz" (nwave >= 1), "Gradient", "DipoleX", "PolarizX", "Hessian"
// (only when hessian != 0) and "E6". Values not given are stored as 0.
void inp_read_energy_group(const char* group, const molecule_rec* mol, int natom, int hessian,
                           int nwave);

// Reads the group `reaction`: equations "( [c] A + [c] B - [c] C ... )"
// with an optional "* w" weight, over the species names (nspecies of them).
// With coef (nspecies doubles per reaction) and weights the values are
// stored and every equation is printed; at most max_reactions are read.
// With coef null the equations are only counted. A misplaced token stops
// the run. Returns the number of reactions (0 without the group).
int inp_read_reactions(double* coef, double* weights, const char* const* names, int nspecies,
                       int max_reactions);
// Prints "(", the terms with a nonzero coefficient and " )".
void inp_print_reaction(const char* const* names, const double* coef, int nspecies);

} // namespace talvero
