// The one- and two-particle density of the spin-blocked CCSD Lagrangian
// from the amplitudes T and the E1(CCSD) response amplitudes Z, written over
// the records that held the MO integrals (or, for the triples words, added
// to the records that hold the triples contributions).
#pragma once

#include "correlation/spin_blocked/doubles_densities.hpp"
#include "correlation/spin_blocked/residual_builders.hpp"

namespace talvero {

struct sbcc_ccsd_density_records {
  // The doubles targets (one-particle blocks, or with full clear their
  // diagonals; oooo, vvoo, vovo and, or null, vvvv blocks) with T2 in C2.
  sbcc_doubles_density_records g;
  // The vo blocks, the vooo and vvvo targets and T1 in C1.
  sbcc_singles_density_records s;
  const char *Z1a, *Z1b;
  sbcc_pair_set Z2;
  // Work records, created and freed here.
  sbcc_pair_set A;
  const char *Q4aa, *Q4bb, *Q4ab, *Q4ba;
  const char *Q3aa, *Q3bb, *Q3ab, *Q3ba;
  const char *Raaaa, *Rbbbb, *Raabb, *Rbbaa, *Rabab, *Rbaba;
  const char *Qooa, *Qoob, *Qvoa, *Qvob, *Qvva, *Qvvb;
};

// Collective. full: the full one-particle blocks (else the diagonals);
// acc: the first term of every target but the vo and the mixed vovo blocks
// adds to it and the reference constant is 0 (else overwrites, constant 1).
// T2.ba and Z2.ba are rebuilt from their ab blocks.
void sbcc_ccsd_density(const sbcc_ccsd_density_records& r, const sbcc_counts& n, bool full,
                       bool acc);

} // namespace talvero
