// The CC2 model of the closed-shell distributed family: singles and
// doubles in the fixed canonical orbitals, the doubles equations keeping the
// integral term, the orbital-energy coupling of the doubles and the terms
// linear in the singles, the singles equations linear in singles and
// doubles with the singles energy as renormalisation.
#pragma once

#include "correlation/coupled_cluster/amplitude_solvers.hpp"

namespace talvero {

struct dcc_cc2_request {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
  const char* vvvo = nullptr;
  const char* T1 = nullptr; // singles (V x N, replicated)
  const char* T2 = nullptr; // doubles
  const char* G1 = nullptr; // residuals, created and freed by the solver
  const char* G2 = nullptr;
  const char* A = nullptr; // doubles work record, created and freed by the solver
  double threshold = 0.0;
  const double* reference_energy = nullptr; // master
  double* total_energy = nullptr;           // master
  int N = 0;
  int V = 0;
  int iterations = 0;
};

// Collective: the residuals G1, G2 of the amplitudes T1, T2; returns the
// correlation energy <T1, F>1 + <T2, R>2 on the master (0 elsewhere).
double dcc_cc2_residual(const dcc_cc2_request& r);

// Collective: first-order start, then DIIS over five slots until the
// residual norm reaches the threshold or the iteration limit (at least 1).
dcc_solver_result dcc_cc2_solver(const dcc_cc2_request& r);

} // namespace talvero
