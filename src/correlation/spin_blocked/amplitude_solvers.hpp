// The spin-blocked CCD and CID solvers: first-order amplitudes and the
// second-order energy, then the DIIS-accelerated Jacobi iteration on the
// shifted residual G - E T, with E = (<T,R> + <T,G>) / (1 + <T,T>) and the
// weights 1/4 (aa, bb) and 1 (ab) in every scalar product.
#pragma once

#include "correlation/spin_blocked/ao_ladder.hpp"
#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

struct sbcc_doubles_solve_request {
  // Integral, amplitude, residual and (CCD) intermediate records; the
  // residual and intermediate records are created by the solver.
  sbcc_doubles_records r;
  sbcc_counts n;
  double threshold;
  int iterations; // at least 1 (checked by the caller's settings)
  double e_ref;
  double* e_out; // master: e_ref plus the last correlation energy
  // Null: the builder forms the ladder from the Rvvvv records; else the
  // ladder comes from the stored AO integrals through these records.
  const sbcc_ao_ladder_records* ao_ladder = nullptr;
  int N = 0, N_core = 0;
  // The singles records (CISD): singles amplitudes, residuals, Fock blocks
  // and the integrals of the singles terms.
  const sbcc_singles_records* singles = nullptr;
  // The further work records of CCSD.
  const sbcc_ccsd_records* ccsd = nullptr;
};

// Whether the residual norm fell to the threshold; a run that reaches the
// iteration limit prints a not-converged line and returns false.
// Collective; the result is the same on every process.
bool sbcc_ccd_solve(const sbcc_doubles_solve_request& q);
bool sbcc_cid_solve(const sbcc_doubles_solve_request& q);
// CISD: the same iteration over singles and doubles (weights 1 for the
// singles); q.singles must be given.
bool sbcc_cisd_solve(const sbcc_doubles_solve_request& q);
// CCSD: q.singles and q.ccsd must be given.
bool sbcc_ccsd_solve(const sbcc_doubles_solve_request& q);

} // namespace talvero
