// Closed-shell ionised-state products: the action of the Hamiltonian, and of
// its similarity transform by the ground-state singles and doubles, on a
// vector of one-hole amplitudes X1h[i] (o) and two-hole-one-particle
// amplitudes X2h1p[i][j][a] (o, o, v; the electron removed from i with the
// other hole j coupled to the particle a).
//
// Block layouts as in the other in-core kernels: Foo[i][j], Fvo[i][a],
// Fvv[a][b], Roooo[i][j][k][l] = (ik|jl), Rvooo[i][j][k][a] = (ik|ja),
// Rvvoo[i][j][a][b] = (ia|jb), Rvovo[i][a][j][b] = (ij|ab),
// Rvvvo[i][a][b][c] = (ib|ac). All products add into their outputs.
#pragma once

namespace talvero {

// P[i(i+1)/2 + j] = -M[i][j] for j <= i (packed lower triangle).
void ick_1h_matrix_packed(double* P, const double* M, int o);

// R1h[i] -= sum_j M[i][j] X1h[j].
void ick_1h_residual_1h(double* R1h, const double* X1h, const double* M, int o);
// The 1h rows from the 2h1p amplitudes: Fvo and (ki|je) with the hole-
// exchanged combination 2 X[k][j][e] - X[j][k][e].
void ick_1h_residual_from_2h1p(double* R1h, const double* X2h1p, const double* Fvo,
                               const double* Rvooo, int o, int v);
// The 2h1p rows from the 1h amplitudes: X1h[i] Fvo[j][e] - (il|je) X1h[l].
void ick_2h1p_residual_from_1h(double* R2h1p, const double* X1h, const double* Fvo,
                               const double* Rvooo, int o, int v);
// The 2h1p rows from the 2h1p amplitudes: Fock, ring, exchange and hole-hole
// ladder terms.
void ick_2h1p_residual_2h1p_linear(double* R2h1p, const double* X2h1p, const double* Foo,
                                   const double* Fvv, const double* Roooo, const double* Rvovo,
                                   const double* Rvvoo, int o, int v);

// Terms through the ground-state amplitudes (scale s). Together with the
// configuration-interaction blocks above they are exp(-T2) (H - E0) exp(T2)
// for doubles without singles only; the CCSD ionised-state solver does not
// use them (its operator, exact with singles, is the excited-state operator
// over a detached orbital).
// The 1h rows from the 2h1p amplitudes through the singles A and the
// integrals Y = (ia|jb).
void ick_1h_residual_from_2h1p_t1(double* R1h, const double* A, const double* X2h1p,
                                  const double* Y, int o, int v, double s);
// The 1h rows from the 1h amplitudes through the doubles B and Y = (ia|jb).
void ick_1h_residual_1h_t2(double* R1h, const double* B, const double* X1h, const double* Y,
                           int o, int v, double s);
// The 2h1p rows from the 2h1p amplitudes through the singles A and the
// integral blocks F = Fvo, U = Rvooo, W = Rvvvo: the Fock products and the
// vvvo block contracted with A. The terms of U are not among them (U is
// taken but enters nothing), so together with the other singles kernels
// this is not yet the transformed Hamiltonian when A is not zero.
void ick_2h1p_residual_2h1p_t1(double* R2h1p, const double* A, const double* X2h1p,
                               const double* F, const double* U, const double* W, int o, int v,
                               double s);

// The 2h1p rows from the 1h amplitudes y through the doubles X and the
// blocks Z1 = Fvo, U = Rvooo, A = Rvvvo. With the 1h_1h_t2 and 2h1p_t2
// products and the configuration-interaction blocks this is exp(-T2)
// (H - E0) exp(T2) over the ionised space for doubles X without singles.
void ick_2h1p_residual_from_1h_t2(double* R, const double* X, const double* y, const double* Z1,
                                  const double* U, const double* A, int o, int v, double s);
// The 2h1p rows bilinear in the doubles X and the 2h1p amplitudes Y,
// through Z = (ia|jb).
void ick_2h1p_residual_2h1p_t2(double* R, const double* X, const double* Y, const double* Z,
                               int o, int v, double s);
// The 2h1p rows from the 1h amplitudes y through the products of the
// singles T, through Z = (ia|jb).
void ick_2h1p_residual_from_1h_t1t1(double* R, const double* T, const double* y,
                                    const double* Z, int o, int v, double s);

} // namespace talvero
