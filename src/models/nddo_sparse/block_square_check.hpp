// Developer check of the distributed block-sparse product, called by hand:
// the spectrum of A A against the squared spectrum of A.
#pragma once

#include <vector>

namespace talvero {

class nddo_block_matrix;

// Eigenvalues of A and of Q = A A on the master.
struct block_square_spectra {
  std::vector<double> squares; // eigenvalues of A squared, ascending
  std::vector<double> product; // eigenvalues of Q, ascending
};

// A symmetric block-sparse A (both blocks of every mirror pair stored):
// prints "kaa:" with the block pattern of Q = A A (one quoted line per
// block row, '*' at its block columns), the eigenvalues of A, "h*h:" with
// their squares in ascending order and the eigenvalues of Q, which must
// agree with them. Collective (pattern, product, gathering and
// diagonalisation); the master prints and holds the spectra.
block_square_spectra test_block_sparse_square(const nddo_block_matrix& A);

} // namespace talvero
