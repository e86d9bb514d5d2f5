// Orbital-response (Z-vector) equations of a closed-shell or unrestricted
// Hartree-Fock reference for a correlated energy: from the MO density
// correction and the Lagrangian intermediate Y of each spin, the relaxed
// AO densities and the energy-weighted density, with Hessian products from
// the stored two-electron integrals.
#pragma once

namespace talvero {

// Record names (every one read or written on the master). In closed-shell
// mode only the alpha names are used.
struct mcscf_zvector_args {
  const char* D0a = nullptr;  // out: reference density C_o C_o^T
  const char* D0b = nullptr;
  const char* Da = nullptr;   // in: MO density correction; out: relaxed AO spin density
  const char* Db = nullptr;
  const char* D = nullptr;    // out: total relaxed AO density
  const char* Wa = nullptr;   // out: MO energy-weighted density of the set-up
  const char* Wb = nullptr;
  const char* W = nullptr;    // out: total AO energy-weighted density (minus sign)
  const char* Ya = nullptr;   // in: Lagrangian intermediate, N x N (mu, p) at mu + N p
  const char* Yb = nullptr;
  const char* Ca = nullptr;
  const char* Cb = nullptr;
  const char* ea = nullptr;
  const char* eb = nullptr;
  const char* integrals = nullptr; // stored AO integral record
  double threshold = 1e-6;    // on the largest residual element
  int nc = 0, na = 0, nb = 0, N = 0;
  int closed = 1;
};

// Collective. Preconditioned conjugate gradients, at most 32 iterations,
// one line " iter %2d: g = %12.10lf" per iteration on the master.
void mcscf_zvector_solve(const mcscf_zvector_args& a);

} // namespace talvero
