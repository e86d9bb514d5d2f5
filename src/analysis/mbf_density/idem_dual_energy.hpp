// Dual energy of the penalised density model (idem_dual_model.hpp): with
// Delta = Y(K) - I/2 from the stationary density of trace N and
// Delta_W = Delta∘W,
//   E(K) = -½<Delta∘V, Delta> - <F, Delta_W> - ½ Tr F + <I/4 - Delta_W^2, K>,
// the negative of the model's Lagrangian at its stationary density (penalty
// on Delta). By stationarity its gradient in K is G = I/4 - Delta_W^2, the
// negative idempotency residual -(P^2 - P), P = Delta_W + I/2. W has a unit
// diagonal.
//
// Collective: all processes call these together; E, G and g_mu are valid
// on the master. tol and maxit go to the preconditioned solvers.
#pragma once

namespace talvero {

// E and G = dE/dK with Delta from the traceless solver (started from
// (N/n) I).
void oos_dual_energy(double* E, double* G, const double* F, const double* K, const double* W,
                     const double* V, double N, double tol, int n, int maxit);

// f < 0: oos_dual_energy at K = S; f >= 0: E at K = S S + f I and G = dE/dS.
void oos_dual_energy_sq(double* E, double* G, const double* F, const double* S, const double* W,
                        const double* V, double N, double f, double tol, int n, int maxit);

// As oos_dual_energy, Delta from two plain solves and an explicit trace
// multiplier.
void oos_dual_energy_direct(double* E, double* G, const double* F, const double* K,
                            const double* W, const double* V, double N, double tol, int n,
                            int maxit);

// E for the fixed trace multiplier mu (no trace constraint), G = dE/dK and
// g_mu = dE/dmu = Tr P - N; at the mu that makes g_mu = 0, E and G equal
// those of oos_dual_energy_direct.
void oos_dual_energy_mu(double* E, double* G, double* g_mu, const double* F, const double* K,
                        const double* W, double mu, double N, double tol, const double* V, int n,
                        int maxit);

} // namespace talvero
