// Pair densities: for one atom pair (A, B) and its list of primitive pairs,
// the Hermite expansion of each primitive pair's share of a set of matrices
// over the contracted functions of A and B.
//
// Matrices: nfA x nfB (functions of A by functions of B), column-major with
// leading dimension nfA, stored one after another. Hermite vectors hold
// ncomp(Lsum) doubles in the global triple order; the pair prefactor K is not
// applied to them, so K p^(3/2) / (2 pi^(5/2)) times the expansion is the
// density share of the pair and K/(2 pi) times entry 0 its integral.
//
// Primitive block table: 100 pointers indexed lB*10 + lA; entry (lB, lA)
// holds one (2lA+1) x (2lB+1) spherical sub-block per matrix (A index
// fastest), the sub-blocks of the matrices one after another.
//
// Every kernel takes its scratch from the memory stack and releases it before
// returning. Shell angular momenta must not exceed 9 and Lsum must not exceed
// 22; no checks are made.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// Carves the block table out of the scratch area at table[0]: for lB = 0 ... Lb
// (outer) and lA = 0 ... La (inner) sets table[lB*10 + lA] to the next free
// place, zeroes (2lB+1)(2lA+1)m doubles there and advances. Nothing when La or
// Lb is negative.
void gint_prim_block_table(double** table, int La, int Lb, int m);

// Adds the shell blocks of the c*n matrices into the primitive blocks:
// matrix k is weighted by coefA1[j] coefB1[i] when k is a multiple of n and by
// coefA2[j] coefB2[i] otherwise (j a shell of A, i one of B). A shell pair is
// skipped when both coefficients of either side are zero.
void gint_gather_prim_blocks(double* const* table, const double* mats, int nfA, int nfB, int c,
                             const double* coefA1, const double* coefB1, const double* coefA2,
                             const double* coefB2, const int* lA_of_shell, const int* lB_of_shell,
                             int nshA, int nshB, int n);

// Gradient-operator densities: c sets of n matrices (n = 2 or 5), matrix 0 of
// a set with the first coefficient matrices and the others with the second.
// Each pair buffer receives c Hermite vectors, the operators of a set summed
// (product, grad a . grad b, (grad a x grad b)_z, _x, _y). Zeroes each
// buffer, sets buf2 = buf and links the next record's buf behind it; with mats
// null only that is done. charge (optional, c doubles) += K/(2 pi) times entry
// 0 of each vector.
void gint_prim_1e_stl(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                      const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                      int npairs, int n, int c);

// First centre derivatives (6 vectors per set: Ax, Ay, Az, Bx, By, Bz) of the
// densities of a sets of two matrices (product and grad a . grad b); with
// second = 0 the second matrix uses the first coefficient matrices too.
// charge (optional) has 6a entries.
void gint_prim_1e_stl_grad(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                           const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                           int npairs, int a, int second);

// Second centre derivatives (21 vectors per set, pair order AA xx, xy, yy, xz,
// yz, zz; BB the same; A-B with B outer); charge (optional) has 21a entries.
void gint_prim_1e_stl_hess(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                           const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                           int npairs, int a, int second);

// Product densities of c matrices (first coefficient matrices only). The
// buffer layout comes from the list builder: set s, component q at
// buf + (s*ncomp + q)*len. After each pair its magnitude field holds
// max(1, largest |entry| of the pair buffer). charge (optional, c entries)
// += K/(2 pi) times entry 0 of each vector.
void gint_prim_2c_value(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                        const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                        int npairs, int c);

// Centre derivatives of the product densities: 6 components per set (Ax ...
// Bz), or with flag != 0 seven (the value first). charge (optional) += over
// the first 6a vectors.
void gint_prim_2c_grad(prim_pair_rec* pairs, double* charge, const double* A, const double* B,
                       const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                       int npairs, int a, int flag);

// Second centre derivatives: 21 components per set, or with flag != 0 28
// (value, six first derivatives, 21 second derivatives).
void gint_prim_2c_hess(prim_pair_rec* pairs, const double* A, const double* B,
                       const shell_set_rec* setA, const shell_set_rec* setB, const double* mats,
                       int npairs, int a, int flag);

// Block kernels of one (lB, lA) block: block = table entry (lB, lA), dst =
// first vector written in set 0 (set s at dst + s*ncomp*len), E/A/B/AA/BB/AB
// the whole one-dimensional tables of the three axes (A on the row index, B
// on the plane index), lookup and comps from gint_cart_tables.
void gint_prim_2c_value_block(const double* block, double* dst, const xyz_tables& E,
                              const int* lookup, const int* const* comps, int len, int lA, int lB,
                              int ncomp, int sets);
void gint_prim_2c_grad_block(const double* block, double* dst, const xyz_tables& E,
                             const xyz_tables& A, const xyz_tables& B, const int* lookup,
                             const int* const* comps, int len, int lA, int lB, int ncomp, int sets);
void gint_prim_2c_hess_block(const double* block, double* dst, const xyz_tables& E,
                             const xyz_tables& A, const xyz_tables& B, const xyz_tables& AA,
                             const xyz_tables& BB, const xyz_tables& AB, const int* lookup,
                             const int* const* comps, int len, int lA, int lB, int ncomp, int sets);

} // namespace talvero
