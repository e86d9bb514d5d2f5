// Orbital response of a CI energy over closed-shell Hartree-Fock orbitals.
//
// A CI energy that is not invariant under orbital rotations (frozen core,
// or a space truncated by excitation level) depends on the rotations
// between the doubly occupied and the virtual orbitals and, with a frozen
// core, on those between core and correlated occupied orbitals. The
// Hartree-Fock conditions fix both (F_ai = 0 and, for canonical orbitals,
// F_ji = 0); their multipliers z solve the coupled-perturbed Hartree-Fock
// (Z-vector) equations
//   z_ji = w_ji / (e_j - e_i)        (j correlated occupied, i core),
//   (e_a - e_i) z_ai + sum_bk A_ai,bk z_bk = w_ai - sum_ji A_ai,ji z_ji,
// with w_pq = 2 (X_pq - X_qp) the orbital gradient of the CI energy and
// A_pq,rs = 4 (pq|rs) - (pr|qs) - (ps|qr). The gradient then gains
// -sum_pq z_pq dF_pq/dx at fixed orbitals (the density Z below in the one-
// electron term and paired with 2 C_o C_o^T in the two-electron term) and
// overlap terms (the addition to W).
#pragma once

#include <vector>

namespace talvero {

struct corr_ci_response_input {
  const char* integrals = nullptr; // every process's stored AO integral record
  int N = 0;                       // functions and orbitals
  int nc = 0;                      // frozen core orbitals (the first nc)
  int no = 0;                      // doubly occupied orbitals, core included
  double threshold = 1e-10;        // on the largest residual element
  // Master: orbitals (N x N, column k orbital k), AO core Hamiltonian
  // (N x N) and the CI orbital Lagrangian X (N x N MO, X_pq = sum_r h_pr
  // gamma_rq + sum_rst (pr|st) Gamma_qrst over all orbitals).
  const double* C = nullptr;
  const double* h = nullptr;
  const double* X = nullptr;
};

struct corr_ci_response {
  // Master, N x N AO matrices.
  std::vector<double> Z;  // C Z C^T, Z_pq = Z_qp = z_pq / 2: the relaxed density is D - Z
  std::vector<double> W;  // added to the energy-weighted density (gradient term + W S^x)
  std::vector<double> D0; // reference density C_o C_o^T
  int iterations = 0;
};

// Collective. Stops with a message when the equations do not converge or
// a core and a correlated occupied orbital are degenerate.
corr_ci_response corr_ci_orbital_response(const corr_ci_response_input& in);

} // namespace talvero
