// Packed-block model of the minimal-basis Fock analysis: one symmetric
// positive matrix A_b per atom block replaces the block eigenbasis, and the
// denominator of a block pair (j, i) becomes the Sylvester operator
// X -> A_j X + X A_i.
//
// Storage. A (m x m) and B (n x n) are packed symmetric (element (p, q),
// p >= q, at p(p+1)/2 + q). Q, X, Y and dX are m x n column-major (element
// (p, i) at i m + p): exactly the block (j, i) of a larger symmetric matrix as
// `mat_block_copy` hands it out. The Kronecker sum M = I_n (x) A + B (x) I_m
// is packed symmetric of order a = m n over the combined index i m + p; M
// applied to the column vector of X gives A X + X B. Packed parameters: the
// cA = m(m+1)/2 entries of A in packed order, then the cB = n(n+1)/2 entries
// of B; one vector of a values belongs to each. An off-diagonal packed
// parameter moves both mirror entries.
//
// Every kernel does nothing when m <= 0 or n <= 0. The solves factor M by
// LDL^T without pivoting (positive A and B make M positive definite) and stop
// the run with a message on a zero or non-finite pivot.
#pragma once

namespace talvero {

// M += I_n (x) A + B (x) I_m (M packed of order m n).
void mbfx_packed_kronecker_sum_add(double* M, const double* A, const double* B, int m, int n);

// Adjoint of the previous kernel for packed symmetric H of order m n:
// A_pq += sum_i H[(i m + p), (i m + q)], B_jk += sum_p H[(j m + p), (k m + p)].
void oos_kronecker_sum_partial_traces(const double* H, double* A, double* B, int m, int n);

// Adds to JA (cA vectors of m n values) and JB (cB vectors) the derivative of
// A X + X B with respect to every packed parameter; A and B are not read.
void oos_kronecker_sum_jacobian(double* JA, double* JB, const double* X, const double* A,
                                const double* B, int m, int n);

// X = -M^-1 Q: the solution of A X + X B = -Q. X may not alias Q.
void oos_sylvester_solve(double* X, const double* Q, const double* A, const double* B, int m,
                         int n);

// dX = M^-1 dM M^-1 Q, dM = I_n (x) dA + dB (x) I_m: the derivative of the
// solve along (dA, dB) (packed like A and B).
void oos_sylvester_solve_deriv(double* dX, const double* Q, const double* A, const double* B,
                               const double* dA, const double* dB, int m, int n);

// X as oos_sylvester_solve and its derivative with respect to every packed
// parameter: JA cA vectors, JB cB vectors of m n values each (overwritten).
void oos_sylvester_solve_jacobian(double* X, double* JA, double* JB, const double* Q,
                                  const double* A, const double* B, int m, int n);

// Adds into the packed gA (order m) and gB (order n) the gradient of
// L = <Y, X>, X = -M^-1 Q, as the symmetric G with dL = sum over the full
// index pairs of G_pq dA_pq (the derivative by an off-diagonal packed
// parameter is 2 G_pq).
void oos_sylvester_solve_adjoint(double* gA, double* gB, const double* Q, const double* Y,
                                 const double* A, const double* B, int m, int n);

// Prints, for every packed parameter k (from 1), "%3d:" with the Jacobian
// vector, then "max=%5.0e" of its difference from the directional derivative
// along the unit direction and the difference itself.
void oos_sylvester_derivative_check(const double* Q, const double* A, const double* B, int m,
                                    int n);

// Density of the packed-block model for the packed n x n matrix F (n =
// offs[G]) and the packed block matrices Dq (block by block the packed
// triangle of A_b): D_ji = X solving A_j X + X A_i = -F_ji off the diagonal,
// D_bb = S_b(F_bb) (+ I/2 when flag = 1) + mu S_b(I) with S_b the solve of
// block b with itself, and the one multiplier mu fixing Tr D = N (flag 1) or
// the total trace of the diagonal blocks at 0 (flag 0). D packed, overwritten;
// mu_out, when given, receives mu. Serial. A model without blocks or whose
// identity responses have zero total trace stops the run with a message.
void oos_packed_block_density(double* D, const double* F, const double* Dq, double* mu_out,
                              const int* offs, int G, double N, int flag);

} // namespace talvero
