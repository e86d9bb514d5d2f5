// The first-order (E1) response equations of the spin-blocked CCD: the
// transposed Jacobian of the CCD residual at the converged amplitudes T
// applied to the response amplitudes Z, with a right-hand side B, solved by
// the DIIS-accelerated Jacobi iteration on the orbital-energy denominators.
#pragma once

#include "correlation/spin_blocked/ao_ladder.hpp"
#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

struct sbcc_e1_ccd_request {
  // r: orbital energies, integrals (Rvvoo as V), the converged T (T.ba
  // rewritten), the residual G and the work records (created here).
  sbcc_doubles_records r;
  sbcc_pair_set Z;  // the unknowns (Z.ba rewritten)
  sbcc_pair_set B;  // the right-hand side (aa, bb, ab)
  sbcc_counts n;
  double threshold;
  int iterations;   // at least 1
  // Null: the ladder from the Rvvvv records; else from the stored AO
  // integrals through these records (the Z and G pair records as
  // amplitudes and residual, AO-pair work records "ci.Znnoo", "ci.Ynnoo").
  const sbcc_ao_ladder_records* ao_ladder = nullptr;
  int N = 0, N_core = 0;
};

// Collective. G (on entry B) receives the Z-dependent terms: the transposed
// Jacobian of the CCD residual at T applied to Z, the particle-particle
// ladder from the Rvvvv records when ladder is set. The work records of r
// must exist.
void sbcc_e1_ccd_residual(const sbcc_doubles_records& r, const sbcc_pair_set& Z,
                          const sbcc_counts& n, int ladder);

// Collective. Whether the residual norm
// fell to the threshold (an iteration limit reached prints a not-converged
// line; Z holds the last iterate).
bool sbcc_e1_ccd_solve(const sbcc_e1_ccd_request& q);

} // namespace talvero
