// The MOLBF fit: per-element MBF blocks U(Z,l) chosen to reproduce, over a
// training set, the sum of the occupied orbital energies of every molecule
// in its minimal basis (core and occupied-valence MBFs). The reference of a
// molecule, its minimal-basis evaluation with the gradient over U (and one
// directional derivative of it), and the trust-region Newton optimiser over
// the block rotations.
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf_training/training_set.hpp"

namespace talvero {

// Serial: E = the sum of the Na lowest plus the Nb lowest orbital energies
// of the packed F, S (Nf x Nf); adds the atom blocks of the total density to
// B (shell-averaged, per element of the atom list). A singular S (smallest
// eigenvalue at most 1e-12 of the largest) gives E = NaN and adds nothing.
void mbf_molbf_reference(double* E, const mbf_block_table& B, const double* F, const double* S,
                         const int* atoms, const int* lmax, const int* const* n, int natom, int nf,
                         int na, int nb);

// Arguments of one minimal-basis evaluation.
struct mbf_molbf_eval_args {
  const mbf_block_table* G = nullptr;   // gradient tables (added to) or null
  const mbf_block_table* dG = nullptr;  // derivative-gradient tables or null
  const mbf_block_table* U = nullptr;
  const mbf_block_table* dU = nullptr;  // direction or null
  const double* F = nullptr;
  const double* S = nullptr;
  mbf_molecule mol;                     // with nc and no tables, no nv
  int na = 0, nb = 0;
  int directions = 0;                   // 0 or 1
  int k = 0;                            // core MBFs apart
  int mode = 1;                         // 1 objective, 0 inside a Hessian (same kernels)
};

// Serial: the minimal-basis energy sum in *result; adds to the gradient
// tables.
void mbf_molbf_eval_molecule(double* result, const mbf_molbf_eval_args& a);

// Arguments of the optimiser; all per-molecule arrays over t.n_mol.
struct mbf_molbf_opt_args {
  double* e = nullptr;                   // errors out (master)
  const double* E = nullptr;             // references (master)
  mbf_block_table* U = nullptr;
  const double* const* F = nullptr;
  const double* const* S = nullptr;
  const mbf_training_set_rec* t = nullptr;
  const mbf_training_files* files = nullptr; // names (master)
  const int* owner = nullptr;
  double trust = 0.25, tolerance = 9.5367431640625e-07;
  int k = 0, numeric = 0, iterations = 32, print = 0;
};

// Collective: on return U holds the optimised blocks on every process and
// e the last errors on the master.
void mbf_molbf_optimize(const mbf_molbf_opt_args& a);

} // namespace talvero
