// Derivatives of functionals of the denominator model density through the
// implicit dependence of the denominators on the matrix.
//
// The model density X(F, e) (diagonal blocks I/2 - (F + mu I)/(e_a + e_b)
// with Tr X = N, off-diagonal blocks -v F/(v^2 (e_a + e_b) + u), built by
// mbfx_block_denominator_fixed_trace) depends on the packed symmetric F
// directly and through the denominators e, which the Gauss-Newton fit fixes
// so that the reduced diagonal idempotency residual Gamma g(e; F) vanishes
// (Gamma: the L x n averaging constraints of type ctype, e in the span of
// their rows). With the reduced Jacobian Hr = Gamma J Gamma^T (J = dg/de)
// and the regularised inverse P of Hr^T Hr (eigenvalues below the floor
// tau = 2^-36 sigma_max, or 2^-72 when sigma_max < 2^-36, raised to tau):
//   de = -Gamma^T P Hr^T Gamma (dg/dF) S      (the response to F + S),
//   lambda = -Gamma^T Hr P Gamma dL/de       (the adjoint multipliers).
//
// n = offsets[count]; F, A, S and the matrix outputs are packed symmetric
// n x n; e, a, de are n-vectors; V, U are the block-pair factors and shifts
// (V null: v = 1, u = 0). Gradients by F are matrix gradients (dL = <G, dF>
// over the full symmetric matrix: each packed entry holds the derivative by
// one element F_ij of the full matrix).
//
// Collective: every process calls them with the same offsets, count and
// ctype; the other arguments matter on the master only, where the outputs
// are formed (other processes leave them untouched). e is replaced by its
// constraint average on the master (no change when it already lies in the
// span). Nothing is computed when there is no function.
#pragma once

namespace talvero {

// G = dL/dF of L(F) = Tr(A X(F, e(F))) + a.e(F), A and a fixed; a may be
// null (no a term).
void oos_denominator_total_gradient(double* G, double* e, const double* a, const double* A,
                                    const double* F, const double* V, double N, const double* U,
                                    const int* offsets, int count, int ctype);
// The same computation under a second name (the derivative check of the
// total gradient differences this entry).
void oos_denominator_total_gradient2(double* G, double* e, const double* a, const double* A,
                                     const double* F, const double* V, double N, const double* U,
                                     const int* offsets, int count, int ctype);

// dX = (dX/dF) S + (dX/de) de, the first-order change of X for F + S with e
// re-solved; de (may be null) receives the change of e.
void oos_denominator_response(double* dX, double* de, double* e, const double* S, const double* F,
                              const double* V, double N, const double* U, const int* offsets,
                              int count, int ctype);

// out = the derivative along S of oos_denominator_total_gradient at fixed A
// and a (second-order adjoint; the eigenvalue floor held fixed).
void oos_denominator_total_gradient_deriv(double* out, double* e, const double* a, const double* A,
                                          const double* F, const double* S, double N,
                                          const double* V, const double* U, const int* offsets,
                                          int count, int ctype);

} // namespace talvero
