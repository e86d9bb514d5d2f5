// Energies, populations and bond table of a set of vectors over the atom
// blocks of a minimal-basis Fock matrix, and the rotation-sweep eigen
// analysis of the matrix.
//
// F: packed symmetric N x N Fock matrix (element (k, l), k >= l, at
// k(k+1)/2 + l), read on the master only. X: M vectors of length N, vector i
// at i*N. Block offsets r[0 .. nblk]: r[0] = 0, block b holds the functions
// r[b] .. r[b+1] - 1, N = r[nblk]. Every routine is collective: all
// processes call it with the same sizes; arrays are read and written on the
// master only.
#pragma once

namespace talvero {

// e_i = x_i^T F x_i for the M vectors, then the vectors and energies sorted
// ascending by energy, each vector's largest-magnitude component made
// positive.
void mbfx_vector_energies(const double* F, double* X, double* e, int N, int M);

// Prints "C:" (X, N x M), "p:" (block populations, nblk x M), "S:" (X^T X)
// and "F:" (X^T F X, both packed M x M), and "bond:" with the bond table
// B_ab = sum over k in a, l in b of D_kl^2 for the block pairs a > b,
// printed as a packed triangle of order nblk - 1. D = 2 X S^-1 X^T when
// inverse_overlap is nonzero (eigenvalues of S below 2^-40 times the
// largest are left out: the inverse on the span of the vectors), else
// D = 2 X X^T.
void mbfx_bond_analysis(const double* F, const double* X, const int* r, int nblk, int M,
                        int inverse_overlap);

// Runs the rotation-sweep eigen-solver on F for its printed iteration lines;
// the eigenpairs are discarded and F is unchanged.
void mbfx_jacobi_analysis(const double* F, int N);

} // namespace talvero
