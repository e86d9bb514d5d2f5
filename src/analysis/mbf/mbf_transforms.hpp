// Moves matrices of a molecule between its AO basis and its MBF basis, shell
// by shell, without forming the AO-to-MBF matrix; with the adjoints that turn
// MBF-basis gradients into gradients over the blocks U(Z,l).
//
// A molecule is an atom list (table entry per atom; null: atom i is entry i)
// over count tables (element_blocks.hpp). AO order: atom by atom, l
// ascending, radial function by function, 2l+1 components each. MBF (class)
// order: all core MBFs, then all valence MBFs, then (with nv) all virtual
// MBFs; inside a class atom by atom, l ascending, U column by column, 2l+1
// components each.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

struct mbf_molecule {
  mbf_count_tables tables;
  const int* atoms = nullptr;
  int natom = 0;
};

// Totals of a molecule: AO functions and the three class sizes.
struct mbf_class_sizes {
  int nf = 0, nc = 0, no = 0, nv = 0;
  int total() const { return nc + no + nv; }
};
mbf_class_sizes mbf_molecule_sizes(const mbf_molecule& mol);

// M (packed, class order) = U^T A U of the packed AO matrix A; with dU the
// first-order change U^T A dU + dU^T A U instead. Nothing when the no table
// is absent or there are no atoms.
void mbf_transform_sym(double* M, const double* A, const mbf_block_table& U,
                       const mbf_block_table* dU, const mbf_molecule& mol);
// G(z,l) += d/dU(z,l) of sum_ij W_ij (U^T A U)_ij (W packed symmetric, class
// order).
void mbf_transform_sym_grad(const mbf_block_table& G, const double* W, const double* A,
                            const mbf_block_table& U, const mbf_molecule& mol);
// Y (MBF x k, leading dimension the MBF count) = U^T X for the dense AO x k
// matrix X (leading dimension the AO count).
void mbf_transform_rows(double* Y, const double* X, const mbf_block_table& U,
                        const mbf_molecule& mol, int k);
// G(z,l) += the reduction of X[AO rows of the shell] Y'[class rows]^T.
void mbf_transform_rows_grad(const mbf_block_table& G, const double* Yg, const double* X,
                             const mbf_block_table& U, const mbf_molecule& mol, int k);

// Columns of one AO x MBF matrix (ld the AO count), see mbf_build_ao_mbf_matrix.
struct mbf_column_choice {
  const int* const* first_a = nullptr; // columns skipped: first_a + first_b
  const int* const* first_b = nullptr;
  const int* const* columns = nullptr; // columns taken (null: n)
};
// Dense AO x MBF matrix B (AO rows, zeroed first): for each atom and l, the
// chosen columns of U (unit columns without U), expanded over their
// components. Returns the number of columns written.
int mbf_build_ao_mbf_matrix(double* B, const mbf_block_table* U, const mbf_molecule& mol,
                            const mbf_column_choice& choice);
// Per atom and shell, 1/value for each of its count values from the offset
// on, repeated over the 2l+1 components; returns the number written.
int mbf_inverse_component_scales(double* out, const mbf_block_table& values,
                                 const int* const* offsets, const int* const* counts,
                                 const mbf_molecule& mol);

} // namespace talvero
