// Penalised density model of the minimal-basis Fock analysis: for a
// multiplier K of the idempotency constraint and penalty weights V,
//   L2(Y) = Tr(F P) - mu (Tr P - N) + Tr(K (P^2 - P)) + ½ Tr((V∘Y) Y),
// P = Y∘W, with gradient G = W∘(F - mu I + K P + P K - K) + V∘Y and the
// Hessian L(X) = W∘(K X_W + X_W K) + V∘X; diagonally preconditioned
// conjugate-gradient solves of L X = -B and the stationary density with
// Tr Y = N. The model takes W with a unit diagonal (P = Y∘W keeps the
// diagonal of Y), as the analysis builds it.
//
// Collective: all processes call these together; matrices exist on the
// master. The solvers print "it=%4d: gn=%16.13lf gm=%16.13lf" at the first
// step, at convergence and at the last step.
#pragma once

namespace talvero {

// E = L2(Y) and its gradient G.
void oos_dual_lagrangian(double* E, double* G, const double* F, const double* Y, const double* K,
                         const double* W, double N, double mu, const double* V, int n);

// R = L(X) = W∘(K X_W + X_W K) + V∘X.
void oos_dual_hessian_product(double* R, const double* X, const double* K, const double* W,
                              const double* V, int n);

// Master only: Z_ii = (R_ii - sigma)/(2 d_i), Z_ij = R_ij W_ij/((d_i + d_j)
// W_ij^2 + V_ij) (i > j), d the diagonal of K; sigma = 0, or with
// flag != 0 the weighted mean that makes the diagonal of Z sum to zero. A
// zero denominator leaves its element unscaled (Z_ii = R_ii - sigma,
// Z_ij = R_ij W_ij; a zero weight sum gives the plain mean as sigma);
// returns how many such guards were used.
int oos_dual_precondition(double* Z, const double* R, const double* d, const double* W,
                          const double* V, int n, int flag);

// X with L X + B small (max|R| <= tol, or R = 0), at most maxit steps.
// Zero curvature, a zero preconditioned residual or a residual that is not
// finite end the solve with a message and the last X.
void oos_dual_pcg_solve(double* X, const double* B, const double* K, const double* W,
                        const double* V, int n, double tol, int maxit);

// As oos_dual_pcg_solve; flag != 0 works on traceless matrices.
void oos_dual_pcg_solve_traceless(double* X, const double* B, const double* K, const double* W,
                                  const double* V, int n, double tol, int flag, int maxit);

// Y = I/2 - L^-1 (F∘W - x I) with the trace multiplier x chosen so that
// Tr Y = N; mu (may be null) receives x.
void oos_dual_density(double* Y, double* mu, const double* F, const double* K, const double* W,
                      const double* V, double N, double tol, int n, int maxit);

// oos_dual_density with K replaced by K K + f I when f >= 0.
void oos_dual_density_shifted(double* Y, double* mu, const double* F, const double* K,
                              const double* W, const double* V, double N, double f, double tol,
                              int n, int maxit);

} // namespace talvero
