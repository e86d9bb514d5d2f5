// Pair-local refit of three-index integrals: every orbital product of an
// atom pair is fitted with the fit functions of those two atoms only,
// optionally conserving its first moments.
#pragma once

namespace talvero {

// C and R: M packed N x N matrices, one per fit function (element (mu, nu)
// of matrix P at P N(N+1)/2 + mu(mu+1)/2 + nu). V: packed M x M metric.
// s: 4 packed N x N moment matrices of the orbital products (overlap, x,
// y, z); m: M x 4 fit-function moments (fit function fastest, same order).
// fit_off / bas_off: natoms + 1 first fit / orbital function of each atom.
// For atom pair (A, B), B <= A, the products mu on B, nu on A get
// Cf = I Vloc^-1 over the fit functions of B then A; with k > 0 a Lagrange
// correction makes sum_P Cf_P m_P,c = s_c for the first k moments (k is
// at most 4; moments the local set cannot carry are left unconstrained). C is
// zero outside each pair's local fit functions. One process, no messages.
void ri_pair_local_fit(double* C, const double* R, const double* V, const double* s,
                       const double* m, const int* fit_off, const int* bas_off, int natoms, int M,
                       int N, int k);

// Dense n x n (column-major) f(A) = sum_i f(lambda_i) u_i u_i^T of the
// packed symmetric A (destroyed) by threshold Jacobi: mode 1 |lambda|^-1
// (inverse), mode 2 |lambda|^-1/2 (inverse square root); eigenvalues below
// 1e-14 of the largest magnitude are left out. work: n doubles.
void ri_eigen_inverse_power(double* A, double* out, double* work, int n, int mode);

} // namespace talvero
