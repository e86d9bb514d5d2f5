// The orbital-relaxed doubles words: CCD in Brueckner orbitals (CC0D), the
// doubles of the full CCD residual with orbitals rotated until the singles
// residual and the occupied-core and virtual-core Fock blocks vanish; and
// CC02, first-order doubles with occupied-virtual rotations that make the
// singles residual vanish (core orbitals fixed). Every pass rebuilds the
// Fock matrix of the current orbitals and transforms the integrals again.
#pragma once

#include "correlation/coupled_cluster/amplitude_solvers.hpp"

namespace talvero {

struct dcc_cc0d_request {
  const char* ao_eri = nullptr; // stored AO integrals
  const char* hcore = nullptr;  // "H"
  const char* fock = nullptr;   // "Fa", overwritten
  const char* coef = nullptr;   // "Ca", overwritten by the relaxed orbitals
  const char* orb_energy = nullptr; // "ea", overwritten
  double threshold = 0.0;
  const double* nuc_repulsion = nullptr;
  double* reference_energy = nullptr; // master: E0 of the last orbitals
  double* total_energy = nullptr;     // master
  int n = 0, nc = 0, no = 0, nv = 0;
  int iterations = 0; // at least 16 from the dispatcher
  int K = 0;          // DIIS history length
};

// Collective. Returns the figures of the last pass; converged when the
// combined residual norm reached the threshold before the final pass.
dcc_solver_result dcc_cc0d_solver(const dcc_cc0d_request& r);

// Collective; the same request. Converged when the singles residual norm
// reached the threshold.
dcc_solver_result dcc_cc02_solver(const dcc_cc0d_request& r);

} // namespace talvero
