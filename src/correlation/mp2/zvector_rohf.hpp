// Orbital-response (Z-vector) equations of a restricted open-shell
// Hartree-Fock reference for its MP2 gradient: one orbital set with doubly
// occupied (core included), singly occupied and virtual spaces, the
// rotations open-doubly, virtual-doubly and virtual-open; Hessian products
// from the stored two-electron integrals and the MO blocks of the alpha and
// beta Fock matrices.
#pragma once

namespace talvero {

// Record names (read and written on the master).
struct mcscf_zvector_rohf_args {
  const char* D0a = nullptr;  // out: C_d C_d^T + C_s C_s^T
  const char* D0b = nullptr;  // out: C_d C_d^T
  const char* Da = nullptr;   // out: relaxed AO spin densities
  const char* Db = nullptr;
  const char* D = nullptr;    // in: unrelaxed spin-sum MO density; out: total relaxed AO density
  const char* W = nullptr;    // out: AO energy-weighted density (minus sign, reference included)
  const char* Ca = nullptr;
  const char* ea = nullptr;
  const char* Fa = nullptr;   // packed AO Fock matrices of the reference
  const char* Fb = nullptr;
  const char* Ya = nullptr;   // Lagrangian intermediate, N x N (mu, p) at mu + N p
  const char* lzab = nullptr; // N doubles: alpha minus beta diagonal of the unrelaxed density
  const char* integrals = nullptr;
  double threshold = 1e-6;    // on the largest residual element
  int nc = 0, na = 0, nb = 0, N = 0; // frozen core, active alpha and beta occupied
};

// Collective. Preconditioned conjugate gradients, at most 48 iterations,
// one line " iter %2d: g = %10.8lf" per iteration on the master.
void mcscf_zvector_solve_rohf(const mcscf_zvector_rohf_args& a);

} // namespace talvero
