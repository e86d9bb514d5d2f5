// The first-order (E1) response equations of the spin-blocked CCSD: the
// transposed Jacobian of the CCSD residual at the converged amplitudes T
// applied to singles and doubles unknowns Z, with a right-hand side B,
// solved by the DIIS-accelerated Jacobi iteration on the orbital-energy
// denominators.
#pragma once

#include "correlation/spin_blocked/ao_ladder.hpp"
#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

// The records of the E1(CCSD) residual: those of the CCSD residual (the
// converged T, Fock blocks, integrals, residual and work records; T.ba is
// rewritten), the mixed vvoo integrals swapped ("ci.Rvvooba", rewritten),
// the pair intermediates U and the unknowns (Z.ba rewritten).
struct sbcc_e1_ccsd_records {
  sbcc_doubles_records d;
  sbcc_singles_records s;
  sbcc_ccsd_records c;
  const char* Vba;
  const char *Uaa, *Ubb, *Uab;
  const char *Z1a, *Z1b;
  sbcc_pair_set Z;
};

// Collective. G1 and G2 (on entry the right-hand side) receive the
// Z-dependent terms: the transposed Jacobian of the CCSD residual at T
// applied to Z, less the disconnected part <Z, T>_w (F1, V); with ladder set
// the particle-particle ladder from the Rvvvv records. The work records
// must exist.
void sbcc_e1_ccsd_residual(const sbcc_e1_ccsd_records& e, const sbcc_counts& n, int ladder);

struct sbcc_e1_ccsd_request {
  sbcc_e1_ccsd_records e;
  const char *B1a, *B1b; // the right-hand side
  sbcc_pair_set B;       // (aa, bb, ab)
  sbcc_counts n;
  double threshold;
  int iterations;        // at least 1
  // 0: Z starts from T / (1 + <T, T>_w); 1: from -B / D.
  int start_mode = 0;
  // Null: the ladder from the Rvvvv records; else from the stored AO
  // integrals through these records (Z and G pair records as amplitudes
  // and residual).
  const sbcc_ao_ladder_records* ao_ladder = nullptr;
  int N = 0, N_core = 0;
};

// Collective. Creates the work records, iterates and frees them in reverse
// order. Whether the residual norm fell to the threshold (an iteration
// limit reached prints a not-converged line; Z holds the last iterate).
bool sbcc_e1_ccsd_solve(const sbcc_e1_ccsd_request& q);

} // namespace talvero
