// Orbital-response (Z-vector) equations of a closed-shell or unrestricted
// Hartree-Fock reference for a correlated energy: from the MO density
// correction and the Lagrangian intermediate Y of each spin, the relaxed
// AO densities and the energy-weighted density, with Hessian products from
// the stored two-electron integrals.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// Record names (every one read or written on the master). In closed-shell
// mode only the alpha names are used.
struct mcscf_zvector_args {
  record_name<double> D0a{};  // out: reference density C_o C_o^T
  record_name<double> D0b{};
  record_name<double> Da{};   // in: MO density correction; out: relaxed AO spin density
  record_name<double> Db{};
  record_name<double> D{};    // out: total relaxed AO density
  record_name<double> Wa{};   // out: MO energy-weighted density of the set-up
  record_name<double> Wb{};
  record_name<double> W{};    // out: total AO energy-weighted density (minus sign)
  record_name<double> Ya{};   // in: Lagrangian intermediate, N x N (mu, p) at mu + N p
  record_name<double> Yb{};
  record_name<double> Ca{};
  record_name<double> Cb{};
  record_name<double> ea{};
  record_name<double> eb{};
  record_name<mixed_layout> integrals{}; // stored AO integral record
  double threshold = 1e-6;    // on the largest residual element
  int nc = 0, na = 0, nb = 0, N = 0;
  int closed = 1;
};

// Collective. Preconditioned conjugate gradients, at most 32 iterations,
// one line " iter %2d: g = %12.10lf" per iteration on the master; an end at
// the limit stops the run with status 1 and no result.
void mcscf_zvector_solve(const mcscf_zvector_args& a);

} // namespace talvero
