// Kernels of the full-spin-basis family over the spin-orbital blocks of
// so_records.hpp (first index fastest, doubles antisymmetric in both pairs).
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

namespace talvero {

// For a <= b, i <= j: x = R(a,b,i,j) + sum_c [T(a,c,i,j) Xvv(b,c) +
// Xvv(a,c) T(c,b,i,j)] - sum_k [Xoo(i,k) T(a,b,k,j) + T(a,b,i,k) Xoo(j,k)],
// zero when a = b or i = j, stored with its three signed copies. With R set
// to <ab||ij> and the Fock blocks it is the first-order doubles residual in
// non-canonical orbitals. Xoo and Xvv are used as passed (no symmetry
// assumed); R and T are distinct arrays.
void so_t2_add_oo_vv_terms(double* R, const double* T, const double* Xoo, const double* Xvv,
                           so_dims d);

// P (p x q) = A^T M B for A (n x p), M (n x n), B (n x q), first index
// fastest; work n*q doubles.
void so_nn_orbital_product(double* P, const double* A, const double* M, const double* B, int n,
                           int p, int q, double* work);

// The block <pq||rs> of the spin-AO integrals V (n^4, (ab|cd) at
// a + n (b + n (c + n d))) over the orbital sets C1 .. C4 (n x d1 .. d4),
// element (p, q, r, s) at p + d1 (q + d2 (r + d3 s)); an empty block does
// nothing.
void so_nn_antisymmetrised_block(double* T, const double* V, const double* C1, const double* C2,
                                 const double* C3, const double* C4, int n, int d1, int d2,
                                 int d3, int d4);

} // namespace talvero
