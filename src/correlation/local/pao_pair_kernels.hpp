// Serial kernels and the pair layout of the local MP2 over projected
// atomic orbitals, whose domains are lists of atoms (segments of the
// function offset table off: atom A holds off[A] .. off[A+1]-1).
//
// Pair layout ("Innoo", int32, every process its own): N_o, N_local,
// W = number of atoms, the function offsets (W + 1), items[N_local],
// domain sizes[N_o] (atoms), domain lists[N_o x W] (ascending atoms),
// block offsets[N_o N_local + 1] in doubles, then room for the N_o N_local
// non-redundant counts of the pair-canonical bases (block order). A block
// (i, items[p]) is n_ij x n_ij over the functions of the union of the two
// atom lists, in ascending order.
#pragma once

#include <cstdint>
#include <vector>

#include "correlation/local/local_mp2_pairs.hpp"

namespace talvero {

struct lri_pao_pair_layout {
  int No = 0, Nl = 0, W = 0;
  std::vector<int> aoff, items, dsize, dlist, counts;
  std::vector<std::int64_t> off;
  int nbf() const { return aoff.empty() ? 0 : aoff[W]; }
  // Atoms of the pair domain of (i, j) into atoms (room for W); returns
  // their number.
  int pair_atoms(int i, int j, int* atoms) const;
  // The same layout over single functions (W = nbf, domain lists of
  // functions): the block walk of the orthogonal form serves it unchanged.
  lri_pair_layout functions() const;
};

// Reads the layout (with the counts, zero until they are written).
lri_pao_pair_layout lri_read_pao_pair_layout(const char* name);
// Writes the layout record (with room for the counts).
void lri_write_pao_pair_layout(const char* name, const lri_pao_pair_layout& L);
// Writes the counts behind the block offsets of an existing layout record.
void lri_write_pao_pair_counts(const char* name, const lri_pao_pair_layout& L,
                               const std::vector<int>& counts);

// out[t m + s] := the packed symmetric element (f_t, g_s), f_t the t-th
// function of row_blocks and g_s the s-th of col_blocks (m of them): the
// column-major m x (row functions) matrix over (col functions, row
// functions). The two lists may overlap.
void lri_packed_submatrix_by_shell_pairs(const double* packed, double* out, const int* off,
                                         const int* col_blocks, const int* row_blocks, int ncol,
                                         int nrow);

// Y (square over the functions of the ascending segment list sy, ny
// segments) += c X (square over those of sx, nx segments) for every pair of
// segments present in both lists; nothing else of Y changes. Also known as
// ri_project_add_block_by_atoms.
void ri_block_matrix_add_segments(double* Y, const double* X, const int* off, const int* sy,
                                  const int* sx, int ny, double c, int nx);

// The amplitude combination T~ = 2 T - T^T of the n x n block T into Tt
// (resized to n x n).
void lri_pao_amplitude_combination(const double* T, int n, std::vector<double>& Tt);

} // namespace talvero
