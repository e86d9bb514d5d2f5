// Per-atom helpers of the MPBF analysis: the atom-level expansion of
// per-l radial blocks, the squared norms of metric projections onto a
// span, the maximum-overlap symmetric orthonormalisation of an atom's
// polarised functions against its shell functions, the printed overlaps
// of both, the core ordering of the polarised functions and the gathering
// of block columns into one AO matrix. Dense matrices column-major.
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/polarised_blocks.hpp"

#include <vector>

namespace talvero {

// One atom's per-l tables.
struct mbf_atom_shell_counts {
  const int* n_l = nullptr;
  const int* c_l = nullptr;
  const int* o_l = nullptr;
  int lmax = -1;
};

// M (n x n, n the atom's AO count) from the per-l square blocks X_l of entry
// `atom`: the core columns (c_l per l), then the valence ones (o_l), then
// the rest, each expanded over its 2l+1 components (rows in the AO order).
void mbf_expand_basis_matrix(double* M, const mbf_block_table& X, int atom,
                             const mbf_atom_shell_counts& t);

// Collective (data on the master). out_k = v_k^T S Q (Q^T S Q)^-1 Q^T S v_k
// for the na columns of V (a x na), Q (a x b), S packed a x a.
void mbf_projection_norms(double* out, const double* S, const double* Q, const double* V, int a,
                          int b, int na);

// Serial. With M the expansion of T_l = S_l Cat_l: for the kept columns
// of X (n x (c + v)) together (flag 0) or core and valence apart (flag set),
// G = M_block^T X_block, Y = G (G^T G)^(-1/2), weight_j = sum_k G_jk Y_jk
// and X_block := X_block Y^T.
void mbf_atom_orthonormalize(double* X, double* weights, const mbf_block_table& Cat,
                             const mbf_block_table& S, int atom, const mbf_atom_shell_counts& t,
                             int flag);
// Prints "s %2d:" (1-based) and, per atom, M^T B over the atom's core and
// valence shell functions (rows) and its AO-space columns.
void mbf_print_atom_overlaps(const std::vector<double*>& B, const mbf_block_table& Cat,
                             const mbf_block_table& S, const std::vector<mbf_atom_shell_counts>& t);

// Serial. One atom: Y = -B_m^T X X^T B_m for the first m columns B_m of B
// (n x n, column-major) and X (n x kx, the atom's rows of S phi_k); B_m is
// rotated into the eigenvectors of Y and eps[0..m) = the weights
// sum_k <b|phi_k>^2 of the new columns, in descending order. Columns m..n-1
// and eps[m..] are left alone.
void mbf_atom_core_order(double* B, double* eps, const double* X, int n, int m, int kx);

// Serial. Per atom: X_i (n_i x 2k) the atom's rows of Qa beside those of Qb
// (N x k each); Y = -B_m^T X X^T B_m; the first m_i columns of B_i rotated
// into its eigenvectors, eps_i[0..m_i) = the weights (descending).
void mbf_core_order(const std::vector<double*>& B, const std::vector<double*>& eps,
                    const double* Qa, const double* Qb, const mbf_polar_counts& k, int kcols);

// Serial. M (N x sum counts, zeroed): atom i contributes the columns
// first_i .. first_i + counts_i - 1 of B_i (first null: 0) at its AO rows.
void mbf_block_gather_columns(double* M, const std::vector<double*>& B, const int* n,
                              const int* first, const int* counts, int natoms);

} // namespace talvero
