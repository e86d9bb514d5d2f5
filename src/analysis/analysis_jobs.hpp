// Entry points of the molecular basis-function analysis that the task
// dispatcher calls; all collective.
#pragma once

#include "analysis/mbf_fock/mbfx_entry.hpp"

namespace talvero {

struct InpGroupTable;
// The keys of the input groups of the analysis tasks.
extern const InpGroupTable inp_table_hferror;
extern const InpGroupTable inp_table_isogrid;
extern const InpGroupTable inp_table_molbf;
extern const InpGroupTable inp_table_moldf;
extern const InpGroupTable inp_table_atom;
extern const InpGroupTable inp_table_mbf;


// MOLBF task: molecular basis functions.
void mbf_molbf_task();
// MOLDF task: molecular fit functions.
void mbf_moldf_task();

// What FMTEST takes from the QM model, which lies above this layer.
struct mbf_fmtest_services {
  // On the master: the suite's controls from the input group `scf`,
  // defaults first; nonzero after a reader error (its message printed).
  int (*read_scf_controls)(mbfx_controls* ctrl) = nullptr;
  // Entries 0 .. n of the built-in per-element tables of the valence-shell
  // angular momentum and of the valence-electron count.
  void (*valence_lmax)(int* dest, int n) = nullptr;
  void (*valence_electrons)(int* dest, int n) = nullptr;
  // On the master: the atom-pair analysis of the density D (packed; Ds the
  // spin density or null) over the atom blocks of offsets, printing the
  // pairs whose block sum of squares reaches threshold.
  void (*print_pair_blocks)(double threshold, const double* D, const double* Ds, const double* coords,
                            const int* offsets, const int* Z, int natoms) = nullptr;
};

// FMTEST task: the minimal-basis Fock matrices of the input group `mbf`
// (written by an earlier MBF analysis as "mbf>" lines) over the minimal
// basis of the stored molecule, one block of (L+1)^2 functions per atom.
// The `scf` print value selects: 3 the orbitals, 4 the density, 5 the atom-pair
// analysis of the density, 6 block populations and polarisability; above 99
// the analysis of the minimal-basis Fock analysis suite, once per spin.
void mbf_fmtest_task(const mbf_fmtest_services& qm);

} // namespace talvero
