// Energy model over the denominator model density: for a packed symmetric
// n x n matrix F the denominators e are solved (Gauss-Newton fit of the
// diagonal idempotency residual, constraint type ctype), D = V o X(F, e) is
// formed, and
//   E = Tr(H D) + wQ Tr(Q Qt) - Tr(H M) + wa sum_a (e_a - 1/2)^2
//       + 1/2 Tr(X (U o X)) + (wq/n)(N + Tr F)^2,
// Q = D^2 - D, Qt = V o Q when level is odd and Q when even, M = Qt D + D Qt
// - Qt; the Q term is present for level >= 1, the M term for level >= 3.
// With every V entry 1, Tr(H D) - Tr(H M) = Tr(H (3D^2 - 2D^3)).
//
// n = offsets[count]; F, H, G, Dout, S and out are packed symmetric; e is
// an n-vector; V, U are the block-pair factors and shifts (packed over the
// blocks; null V: v = 1 and u = 0; null U: u = 0). Gradients are matrix
// gradients: G_ij = dE/dF_ij with F_ij and F_ji separate elements.
//
// Collective: every process calls them with the same offsets, count, ctype,
// level, maxit and print; E, G, Dout and out are set on the master only.
// print 0 is silent, print >= 1 prints "E0=", "EQ=", "E3=", "Ea=", "Ez=",
// "Eq=" (the terms present, in this order), print >= 2 also "Q:" and Q.
#pragma once

namespace talvero {

// E and G = dE/dF (including the dependence of e on F); e is re-solved in
// place (tolerance tol, at most maxit iterations, silent). Dout (may be
// null) receives D (level < 3) or D - M (level >= 3). Returns 0 when the
// denominators reached the tolerance, 1 when the iteration limit ended the
// solve (the same on every process); E and G are then those of the last e.
int oos_denominator_energy(double* Dout, double* E, double* G, const double* F, const double* H,
                           double* e, double N, double wQ, double wq, double wa, double tol,
                           const double* V, const double* U, const int* offsets, int count,
                           int ctype, int level, int maxit, int print);

// The same without Dout and with the solve limited to 1024 iterations.
int oos_denominator_energy_basic(double* E, double* G, const double* F, const double* H, double* e,
                                 double N, double wQ, double wq, double wa, double tol,
                                 const double* V, const double* U, const int* offsets, int count,
                                 int ctype, int level, int print);

// out = (d2E/dF2) S, the derivative along S of the gradient above; e must
// hold the denominators solved for F (they are not solved here).
void oos_denominator_energy_hessian_vector(double* out, const double* F, const double* S,
                                           const double* H, double* e, const double* V, double N,
                                           double wQ, double wq, double wa, const double* U,
                                           const int* offsets, int count, int ctype, int level);

} // namespace talvero
