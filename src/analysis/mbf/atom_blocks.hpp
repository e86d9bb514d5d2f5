// Per-atom coefficient blocks of the MBF analyses: one block per atom and
// angular momentum l over the atom's n_l contracted shells of that l
// (square coefficient blocks, packed operator blocks or vectors, laid out as
// block tables of element_blocks.hpp with one entry per atom). Shell
// averaging between a packed AO matrix and per-l shell matrices, the
// diagonalisation of per-atom blocks, and the check and completion of
// coefficient blocks read from input. Serial.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

// Adds x/(2l+1) sum_mu A[(k,mu),(m,mu)] to the packed element (k, m) of the
// atom's l block for every l and shell pair k >= m (A packed, the atom's
// functions from offset); returns the next offset.
int mbf_shell_average_atom(const mbf_block_table& blocks, int atom, const double* A,
                           const int* n_l, int lmax, int offset, double x);
// The previous routine over the atoms 0..count-1, or over order[0..count-1].
void mbf_shell_average(const mbf_block_table& blocks, const double* A, const int* const* n_l,
                       const int* lmax, const int* order, int count, double x);
// Adjoint of the averaging with x = 1: A[(k,mu),(m,mu)] += B_l[k,m]/(2l+1).
int mbf_shell_spread_atom(double* A, const mbf_block_table& blocks, int atom, const int* n_l,
                          int lmax, int offset);

// Arguments of mbf_atom_natural_blocks.
struct mbf_natural_blocks_args {
  const mbf_block_table* X = nullptr; // coefficient blocks (out; the basis when B is null)
  const mbf_block_table* e = nullptr; // eigenvalue vectors (out) or null
  const mbf_block_table* A = nullptr; // packed operator blocks
  const mbf_block_table* B = nullptr; // packed metric blocks or null
  const int* const* n_l = nullptr;
  const int* const* c = nullptr;      // core counts or null (no classes)
  const int* const* o = nullptr;      // valence counts
  const int* lmax = nullptr;
  const double* weights = nullptr;    // per-atom weights or null
  int count = 0;
  int split = 0; // classes: core, valence, rest apart (else kept, rest)
  int bab = 0;   // A <- B A B and descending order
};
// Per atom and l: eigenvectors (in the metric B, or in the basis X) of A,
// by class groups when class counts are given.
void mbf_atom_natural_blocks(const mbf_natural_blocks_args& a);
// Every block of X becomes the identity (master only).
void mbf_set_identity_blocks(const mbf_block_table& X, const int* const* n_l, const int* lmax,
                             int count);
// Master only: the atomic natural orbitals (X) and occupations (e,
// descending) of the packed AO density A in the metric of the packed AO
// overlap B, both shell-averaged.
void mbf_atom_natural_orbitals(const mbf_block_table& X, const mbf_block_table* e, const double* A,
                               const double* B, const int* const* n_l, const int* lmax, int count);
// Checks the first c_l + o_l columns of X (orthonormal in S, the lowest
// eigenvectors of the model operator outside their own span), re-
// orthonormalises them and fills the other columns; e receives the diagonal
// energies. Prints "e(%d):", "C(%d):", "S(%d): max=" blocks and a
// "k=%d l=%d so=%5.0e!" line per failure; returns the number of failures.
int mbf_check_complete_blocks(const mbf_block_table& X, const mbf_block_table& e,
                              const mbf_block_table& A, const mbf_block_table& S,
                              const int* const* n_l, const int* const* c, const int* const* o,
                              const int* lmax, int count);

} // namespace talvero
