// Second-order energy of the QM model's secondary set over orbitals of the
// primary set (model 4). The m = min(Na, Nb) doubly and d = |Na - Nb|
// singly occupied primary orbitals (first columns of C, nb x nb,
// column-major) are embedded in the n = nb + ns functions of both sets;
// with Dd = 2 C_d C_d^T + C_s C_s^T, Ds = C_s C_s^T and dD = Dd - diag(D0),
// the Fock matrix is F = H + J(dD) + F3(dD, dD)/2 and the spin term K =
// J1(Ds). The occupied blocks and the secondary-secondary block of F are
// diagonalised (levels e_d, e_s, e_v, virtual orbitals V in the secondary
// rows); with X_d = V^T F C_d, X_s = V^T (F + K) C_s and T = X/(e_o - e_v)
// the correction is Eo + Es = 2 sum T_d X_d + sum T_s X_s.
//
// Derivatives (when Y is given): Y (nb x nb, column-major) = dE/dC, P
// (packed over n) = dE/dF, which is dE/dH, and Q (packed over n) = dE/dK.
#pragma once

#include <functional>

namespace talvero {

// The Fock-type builds of the correction over packed matrices of the n
// functions, each adding into F: the Coulomb-type term J(P), the
// one-centre term of a spin density, and the third-order term F3(P, R)
// (R = P when null).
struct qm_second_order_fock {
  std::function<void(double* F, const double* P)> coulomb;
  std::function<void(double* F, const double* S)> spin;
  std::function<void(double* F, const double* P, const double* R)> cubic;
};

// energy += Eo + Es. Y null: no derivatives (P and Q untouched). print != 0
// prints the levels and the energies. status (may be null) += 2 when the
// lowest secondary level is not above the highest occupied one. ns = 0
// changes nothing (derivatives zero). Returns Eo + Es.
double qm_second_order_terms(const qm_second_order_fock& fock, double* energy, double* Y, double* P, double* Q,
                             const double* C, const double* H, const double* D0, int* status, int na, int nbeta,
                             int nb, int ns, int print);

// The kernel form: the combined-set block tensor and one-centre tensors,
// the cubic tensors (or null) and the block starts of both sets (2 N + 1).
void qm_second_order_correction(double* energy, double* Y, double* P, double* Q, const double* C, const double* H,
                                const double* coulomb, const double* onecentre, const double* cubic,
                                const double* D0, const int* pattern, int* status, int na, int nbeta, int nb, int ns,
                                int natoms, int print);
// The correction alone: no prints, no status, no derivatives.
double qm_second_order_energy(const double* C, const double* H, const double* coulomb, const double* onecentre,
                              const double* cubic, const double* D0, const int* pattern, int na, int nbeta, int nb,
                              int ns, int natoms);

// Developer self-test: the analytic Y and P against central differences
// (step 1e-4) of the correction in every orbital coefficient and every
// primary element of H, one line each; returns the largest difference.
double qm_second_order_check_terms(const qm_second_order_fock& fock, const double* C, const double* H,
                                   const double* D0, int na, int nbeta, int nb, int ns);
void qm_second_order_check(const double* C, const double* H, const double* coulomb, const double* onecentre,
                           const double* cubic, const double* D0, const int* pattern, int na, int nbeta, int nb,
                           int ns, int natoms);

} // namespace talvero
