// The block engine shared by the local-fit writers and the half-transform
// drivers: the three-centre integrals of one row atom (one L block of it,
// or all of it) with every function of its partner atoms and every fit
// function, in dense partner blocks, and the significance lists and the
// gathered listed block of each row shell.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

struct basis_rec;

struct local_fit_blocks {
  const basis_rec* orbital = nullptr;
  const basis_rec* fit = nullptr;
  const int* Krr = nullptr;
  int natom = 0, nS = 0, nF = 0, nbf = 0, nfit = 0;
  double thr = 0.0;      // the caller's threshold: row-shell masks
  double thr_e = 0.0;    // 0.001 thr: pair lists, kernels, block copies
  int dual = 0;
  int rows_max = 0;      // row functions a partner block can hold
  // Fit one-centre records of every atom by L (slot k * slots + L).
  int slots = 0;
  std::vector<prim_centre_rec*> fit_lists;
  std::vector<int> fit_counts;
  void* mark = nullptr;  // memory-stack mark below the fit records
  // Partner blocks of the current row atom: [row][function of j][fit].
  std::vector<double> buffer;
  std::vector<double*> block;
  std::vector<int> partners;
  int np = 0;
  // Current row shell: flags, lists, counts and the gathered G x TA x TB
  // block [row function][listed orbital function][listed fit function].
  std::vector<int> fitFlags, orbFlags, listA, listB;
  int nA = 0, nB = 0, TA = 0, TB = 0;
  std::vector<double> out;
};

// rows_max: the row functions one engine step covers at most (the widest L
// block for the L-block engine, the largest atom for the others). Builds
// the fit records on the memory stack; local_fit_blocks_release frees them.
void local_fit_blocks_setup(local_fit_blocks& e, const basis_rec* orbital, const basis_rec* fit,
                            const int* Krr, double thr, int dual, int rows_max);
void local_fit_blocks_release(local_fit_blocks& e);

// Widest L block (2l+1 times its shells) and largest atom of the basis.
int local_fit_widest_lblock(const basis_rec* b);

// Engine steps for row atom i: the L block lA (rows: its functions), the
// whole atom by L blocks, or the whole atom by atom triples (rows: all the
// atom's functions). Fill the partner blocks.
void local_fit_blocks_lblock(local_fit_blocks& e, int i, int lA);
void local_fit_blocks_atom(local_fit_blocks& e, int i);
void local_fit_blocks_atomtriple(local_fit_blocks& e, int i);

// Row shell s (global) whose first function is row a0 of the partner
// blocks: its flags, lists and counts, and with gather the listed block in
// e.out.
void local_fit_blocks_row(local_fit_blocks& e, int s, int a0, bool gather);

} // namespace talvero
