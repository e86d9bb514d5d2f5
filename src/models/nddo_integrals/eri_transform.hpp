// Four-index transformations of an NDDO two-electron supermatrix (pair
// packed, eight-fold symmetric: pair index p(p+1)/2 + q, p >= q, element
// (P, R) at P(P+1)/2 + R, P >= R) with a dense N x N matrix Q.
#pragma once

namespace talvero {

// A <- A' with (pq|rs)' = sum Q_ip Q_jq Q_kr Q_ls (ij|kl).
void nddo_eri_transform(double* A, const double* Q, int N);
// A <- A' and dA <- the derivative of A' along (dA, dQ).
void nddo_eri_transform_deriv(double* A, double* dA, const double* Q, const double* dQ, int N);
// For E = sum Gamma_pqrs (pq|rs)' over all index quadruples: Gamma <- its
// back-transform sum Q_ip Q_jq Q_kr Q_ls Gamma_pqrs (so that E = sum
// Gamma_ao A), and G (dense N x N) += dE/dQ.
void nddo_eri_transform_adjoint(double* Gamma, const double* A, const double* Q, double* G, int N);

// The dense N^4 array (first index fastest) of a supermatrix, and back
// (the canonical element of each symmetry class is stored).
void nddo_eri_to_dense(double* X, const double* A, int N);
void nddo_eri_from_dense(double* A, const double* X, int N);

} // namespace talvero
