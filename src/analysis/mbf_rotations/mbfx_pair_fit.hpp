// Pair fit of overlapping function classes. The basis functions are grouped
// by the set of atom blocks each reaches through the Fock matrix (rows of a
// block coupling table); for every pair of classes whose block sets overlap,
// the combinations of each class's vectors that live only on the shared
// blocks are found by a rank-revealing Givens reduction, the Fock matrix is
// rediagonalised over them, and the resulting vectors are handed back to the
// two classes according to how strongly each couples to the rest of either
// class. Serial; runs on the calling process and prints there.
#pragma once

namespace talvero {

// A holds n rows of length m (row i at i m) and is reduced in place to
// echelon form by plane rotations of row pairs (entries of magnitude at most
// 2^-40 count as zero); Q (n x n, row i at i n) receives the accumulated
// rotations, so that Q times the input A is the reduced A. Returns the rank
// (0 when n <= 0 or m <= 0).
int mbfx_givens_echelon(double* A, double* Q, int m, int n);

// F: packed N x N Fock matrix over the blocks r (nblk blocks); X: N vectors
// of length N (vector i at i N), the identity on entry, changed pair by
// pair; table: N rows of nblk ints, row i the block mask of vector i. Prints
// the class report, one report per class and per class pair.
void mbfx_pair_fit(const double* F, double* X, const int* r, const int* table, int nblk, int N);

} // namespace talvero
