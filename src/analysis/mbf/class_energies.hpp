// Energies that measure how well an MBF basis reproduces the SCF: the
// second-order estimate of the coupling between its classes (core, valence,
// virtual) and the frozen-core solution of the Fock problem in the basis.
// A coupling whose orbital-energy gap is below mbf_zero_gap in magnitude has
// no second-order estimate: it is left out of the sum and the number left
// out is printed (" E2: %d couplings of zero energy gap left out").
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_transforms.hpp"

namespace talvero {

constexpr double mbf_zero_gap = 1e-10;

// Collective (data on the master). F, S packed in a class-ordered basis of
// nc + no + nv functions; w the occupation weights. E = sum_{i<nocc} w_i e_i
// of the class-canonical orbital energies plus the couplings " E2oc", " E2vc",
// " E2vo" and their sum " E2", which are printed. Requires nc <= nocc.
void mbf_class_pt2_energy(double* E, const double* F, const double* S, const double* w, int nc,
                          int no, int nv, int nocc);
// The same with one Fock matrix for both spins and two occupied counts.
void mbf_class_pt2_energy_spins(double* E, const double* F, const double* S, const double* w,
                                int nc, int no, int nv, int na, int nb);

// Arguments of mbf_class_pt2_analysis.
struct mbf_class_pt2_args {
  const double* Fa = nullptr; // packed AO Fock matrices (Fb used with two_spin)
  const double* Fb = nullptr;
  const double* S = nullptr;  // packed AO overlap
  const mbf_block_table* X = nullptr; // per-atom MBF coefficient blocks
  const double* wa = nullptr; // occupation weights (class order)
  const double* wb = nullptr;
  const int* const* n_l = nullptr;
  const int* const* c = nullptr;
  const int* const* o = nullptr;
  const int* const* v = nullptr;
  const int* lmax = nullptr;
  const int* order = nullptr; // atom order or null
  int count = 0;
  int na = 0, nb = 0;
  int two_spin = 0;
  int split = 1; // 0: the core counted into the valence class
};
// Collective. Transforms the AO matrices into the MBF basis and returns the
// energy of mbf_class_pt2_energy (two spins) or of the spins routine.
void mbf_class_pt2_analysis(double* E, const mbf_class_pt2_args& a);

// Serial, for one training molecule: F, S are its packed AO matrices,
// transformed over U into its nc core, no valence and nv virtual MBFs; E =
// the Na plus Nb lowest class-canonical orbital energies plus the second-
// order couplings of the occupied core (E2c) and occupied valence (E2o)
// orbitals with the empty ones; print: " E2c", " E2o", "e:" and "C:".
void mbf_class_pt2_energy_molecule(double* E, const double* F, const double* S,
                                   const mbf_block_table& U, const mbf_molecule& mol, int nc, int no,
                                   int nv, int na, int nb, int print);

// Collective. Fock problem in the function set (F, S packed n x n) with the
// first nc functions frozen: *E (in: reference sum; out: error plus the
// second-order core-virtual coupling), D the packed density of the nocc
// orbitals weighted by occ, SD = S D (dense n x n). Prints " E =", " E2=",
// " E =" (and "e:", "C:", "Hvc:" with print).
void mbf_frozen_core_energy(double* E, double* D, double* SD, const double* F, const double* S,
                            const double* occ, int n, int nc, int nocc, int print);

} // namespace talvero
