// Orthonormalisation of function sets in an AO metric for the MBF analyses:
// a leading group by Loewdin with the group projected out of the trailing
// vectors, a whole (optionally weighted) set by Loewdin, the per-block
// transformation of a two-class set, and the per-block maximum-overlap
// rotation. Dense matrices are column-major, vector sets are columns,
// metrics packed symmetric. Inverse square roots take |w| of every
// eigenvalue; no eigenvalue is tested.
#pragma once

namespace talvero {

// Collective (data on the master). X (n x m, may be P) = P with its first k
// columns Loewdin-orthonormalised in S and projected out of the others; with
// the block list R (count blocks of the trailing m - k vectors) the trailing
// vectors are then orthonormalised block by block.
void mbf_orthonormalize_partitioned(double* X, const double* P, const double* S, const int* R,
                                    int count, int n, int m, int k);
// Collective. X = P D (D P^T S P D)^(-1/2), D = diag(d) (d null: X = P (P^T
// S P)^(-1/2)). X may be P.
void mbf_orthonormalize_weighted(double* X, const double* P, const double* d, const double* S,
                                 int n, int m);
// Serial. T (b x b, dense) such that X T orthonormalises every block of a
// two-class set with packed metric G: first-class functions of block i by
// Loewdin, its second-class functions made orthogonal to them (Schmidt) and
// then Loewdin-orthonormalised. c (first-class counts) may be null.
void mbf_block_orthonormalizer(double* T, const double* G, const int* c, const int* s, int count);
// Serial. Per block of W (dense a x a, a = sum of sizes): R_b = (B^T
// B)^(-1/2) B^T of the diagonal block B, stored as the block-diagonal R (R
// may be W).
void mbf_block_polar_rotation(double* R, const double* W, const int* sizes, int count);

// Collective. Out (packed k x k, master) = |M|^(-1/2) of the packed k x k M
// (not changed), through the eigenpairs of eig_sym_mpi.
void mbf_inverse_sqrt_collective(double* out, const double* M, int k);
// Serial. Out (dense n x n) = |M|^(-1/2) of the packed M by the Jacobi solver.
void mbf_inverse_sqrt_jacobi(double* out, const double* M, int n);

} // namespace talvero
