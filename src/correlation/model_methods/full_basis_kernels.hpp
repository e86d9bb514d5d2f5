// Contraction kernels over full arrays of all n basis functions: the
// Coulomb and exchange contractions of a density with the integral array
// V[p][q][r][s] = (pq|rs) (all eight copies stored), orbital blocks X M Y^T
// of basis-set matrices, the four-index transformation of V to orbital
// blocks, and the adjoints of these (derivatives of a scalar built from a
// forward result and a weight with respect to V or to the matrix).
//
// Arrays are row-major doubles; a coefficient set of d orbitals has extents
// (d, n), orbital i in row i. Element offsets are 64-bit, so the size is
// bounded by memory only. Kernels that add never clear their outputs;
// outputs must not share storage with inputs.
#pragma once

#include <span>

#include <cstdint>

namespace talvero {

// P (c x b) = X M Y^T: P[i][l] = sum_kj X[i][k] M[k][j] Y[l][j]; X c x a,
// M a x a, Y b x a. acc == 0 overwrites P, otherwise adds.
void mcm_matrix_triple_product(double* P, const double* M, const double* Y, const double* X,
                               int a, int b, int c, int acc);
// P (a x a) += B^T X A (X c x b, A b x a, B c x a), then every pair of P is
// replaced by its mean (the previous content included).
void mcm_symmetric_product_add(const double* X, double* P, const double* A, const double* B,
                               int a, int b, int c);
// P (b x a) += X^T B M and Q (c x a) += X A M^T: the derivatives of
// sum_il X[i][l] (B M A^T)[i][l] with respect to A and B.
void mcm_triple_product_gradient(const double* X, const double* M, const double* A,
                                 const double* B, double* P, double* Q, int a, int b, int c);
// J[i][j] += x sum_kl D[k][l] V[k][l][i][j].
void mcm_coulomb_contract(double* J, const double* D, const double* V, int n, double x);
// K[i][j] -= x sum_kl V[i][l][k][j] D[k][l].
void mcm_exchange_contract(double* K, const double* D, const double* V, int n, double x);
// P[k][l][i][j] += (x/2) (D1[k][l] D2[i][j] + D1[i][j] D2[k][l]).
void mcm_coulomb_density_add(const double* D1, const double* D2, double* P, int n, double x);
// P[i][l][k][j] -= (x/2) (D1[k][l] D2[i][j] + D1[i][j] D2[k][l]).
void mcm_exchange_density_add(const double* D1, const double* D2, double* P, int n, double x);

// T (extents d4, d3, d2, d1): with W(p,q,r,s) = V[p][q][r][s], or
// V[p][q][r][s] - V[p][s][r][q] when flags bit 0 is set,
//   bit 1 clear: T[i4][i3][i2][i1] = sum W(p,q,r,s) C4[i4][p] C2[i2][q] C3[i3][r] C1[i1][s]
//                (the block <i4 i3|i2 i1>);
//   bit 1 set:   the same with C3 on q and C2 on r (the block (i4 i3|i2 i1)).
// acc == 0 overwrites T, otherwise adds. Work space n^3 + n^2 + n doubles.
void mcm_transform_4index(double* T, const double* V, const double* C1, const double* C2,
                          const double* C3, const double* C4, int n, int d1, int d2, int d3,
                          int d4, int flags, int acc);
// Several blocks of mcm_transform_4index (acc 0) that share C4, d4 and the
// flags: the first contraction, n^4 per row of C4 and the bulk of the
// cost, is formed once for all of them, as a blocked matrix product (the
// sums in another order than mcm_transform_4index's). Each target: T, C1,
// C2, C3 and their extents.
struct mcm_transform_target {
  double* T;
  const double *C1, *C2, *C3;
  int d1, d2, d3;
};
void mcm_transform_4index_shared(std::span<const mcm_transform_target> targets, const double* V,
                                 const double* C4, int n, int d4, int flags);
// P (n^4) += the adjoint of mcm_transform_4index applied to the weight T
// (same flags), then every element of P is set to the mean over its orbit
// under the eight permutations of (pq|rs); with flags bit 2 set P is left
// unsymmetrised (a caller that adds several blocks symmetrises once, with
// mcm_symmetrise_eightfold, after the last).
void mcm_back_transform_4index(const double* T, double* P, const double* C1, const double* C2,
                               const double* C3, const double* C4, int n, int d1, int d2,
                               int d3, int d4, int flags);
// G1 .. G4 (extents of C1 .. C4) += the derivatives of
// E = sum T . mcm_transform_4index(V, C1, C2, C3, C4, flags) with respect to
// the coefficients. Work space 2n^3 + 2n^2 + 2n doubles.
void mcm_transform_4index_gradient(const double* T, const double* V, const double* C1,
                                   const double* C2, const double* C3, const double* C4,
                                   double* G1, double* G2, double* G3, double* G4, int n, int d1,
                                   int d2, int d3, int d4, int flags);
// Sets every element of the n^4 array to the mean over the eight
// permutations of (pq|rs).
void mcm_symmetrise_eightfold(double* P, int n);

} // namespace talvero
