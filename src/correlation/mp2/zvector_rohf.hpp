// Orbital-response (Z-vector) equations of a restricted open-shell
// Hartree-Fock reference for its MP2 gradient: one orbital set with doubly
// occupied (core included), singly occupied and virtual spaces, the
// rotations open-doubly, virtual-doubly and virtual-open; Hessian products
// from the stored two-electron integrals and the MO blocks of the alpha and
// beta Fock matrices.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// Record names (read and written on the master).
struct mcscf_zvector_rohf_args {
  record_name<double> D0a{};  // out: C_d C_d^T + C_s C_s^T
  record_name<double> D0b{};  // out: C_d C_d^T
  record_name<double> Da{};   // out: relaxed AO spin densities
  record_name<double> Db{};
  record_name<double> D{};    // in: unrelaxed spin-sum MO density; out: total relaxed AO density
  record_name<double> W{};    // out: AO energy-weighted density (minus sign, reference included)
  record_name<double> Ca{};
  record_name<double> ea{};
  record_name<double> Fa{};   // packed AO Fock matrices of the reference
  record_name<double> Fb{};
  record_name<double> Ya{};   // Lagrangian intermediate, N x N (mu, p) at mu + N p
  record_name<double> lzab{}; // N doubles: alpha minus beta diagonal of the unrelaxed density
  record_name<mixed_layout> integrals{};
  double threshold = 1e-6;    // on the largest residual element
  int nc = 0, na = 0, nb = 0, N = 0; // frozen core, active alpha and beta occupied
};

// Collective. Preconditioned conjugate gradients, at most 48 iterations,
// one line " iter %2d: g = %10.8lf" per iteration on the master; an end at
// the limit stops the run with status 1 and no result.
void mcscf_zvector_solve_rohf(const mcscf_zvector_rohf_args& a);

} // namespace talvero
