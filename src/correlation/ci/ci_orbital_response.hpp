// Orbital response of a CI energy over restricted Hartree-Fock orbitals
// (closed shell, or restricted open shell with nb doubly occupied and
// na - nb singly occupied orbitals).
//
// A CI energy that is not invariant under orbital rotations (frozen core,
// or a space truncated by excitation level) depends on the rotations
// between the doubly occupied, open and virtual blocks and, with a frozen
// core, on those between core and the other doubly occupied orbitals. The
// Hartree-Fock conditions fix both: the orbital gradient of the reference
// energy vanishes, g_pq = 2 sum_s (n^s_q - n^s_p) f^s_pq = 0 (p > q in two
// blocks; f^a, f^b the MO Fock matrices of each spin, n^s the occupations),
// and the doubly occupied block is canonical, f^c_ji = 0 with
// f^c = (f^a + f^b) / 2. Their multipliers solve the coupled-perturbed
// (Z-vector) equations
//   z_ji = w_ji / (f^c_jj - f^c_ii)   (j doubly occupied, i core),
//   H z = w - (coupling of the canonical conditions) z_c,
// with w_pq = 2 (X_pq - X_qp) the orbital gradient of the CI energy and H
// the orbital Hessian of the reference energy. With the weights
// Phi = sum_s tr(Y^s f^s) of the conditions, the gradient gains
// -dPhi/dx at fixed orbitals: the density Z below in the one-electron
// term, Z paired with the reference density (and, for an open shell, an
// exchange pair) in the two-electron term, and overlap terms in W.
#pragma once

#include "runtime/record_name.hpp"

#include <vector>

namespace talvero {

struct corr_ci_response_input {
  record_name<mixed_layout> integrals{}; // every process's stored AO integral record
  int N = 0;                       // functions and orbitals
  int nc = 0;                      // frozen core orbitals (the first nc)
  int na = 0, nb = 0;              // alpha and beta occupied orbitals, core included
  double threshold = 1e-10;        // on the largest residual element
  // Master: orbitals (N x N, column k orbital k), AO core Hamiltonian
  // (N x N) and the CI orbital Lagrangian X (N x N MO, X_pq = sum_r h_pr
  // gamma_rq + sum_rst (pr|st) Gamma_qrst over all orbitals).
  const double* C = nullptr;
  const double* h = nullptr;
  const double* X = nullptr;
};

struct corr_ci_response {
  // Master, N x N AO matrices, with Y^a, Y^b the AO weights C Y^s C^T.
  std::vector<double> Z;  // Y^a + Y^b: the relaxed density is D - Z
  std::vector<double> D0; // D^a + D^b, the reference density paired with -Z
  // Open shell: the exchange pair (Y^a - Y^b) / 2 and D^a - D^b, whose
  // two-electron term is sum (mn|ls) X_ml Y_ns (empty for a closed shell).
  std::vector<double> Xs, Ds;
  std::vector<double> W;  // added to the energy-weighted density (gradient term + W S^x)
  int iterations = 0;
};

// Collective. Stops with a message when the equations do not converge or
// a core and another doubly occupied orbital are degenerate.
corr_ci_response corr_ci_orbital_response(const corr_ci_response_input& in);

} // namespace talvero
