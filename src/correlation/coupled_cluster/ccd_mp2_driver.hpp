// The dual-basis CCD&MP2 method of the closed-shell distributed family: the
// virtual orbitals of the large basis are split into those that the small
// (projection) basis spans, which carry the CCD terms, and the rest, which
// enter non-canonical MP2 only; the energy functional <T | R~> over all
// virtuals is iterated to self-consistency with DIIS.
#pragma once

#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"

namespace talvero {

// Master data, collective call. out := the a occupied columns of `orbitals`
// unchanged, then the N - a virtual columns rotated so that the e - a
// combinations that the small basis spans come first: with S_pp^(-1/2) of
// the packed small-basis overlap and the mixed overlap S_fp (N x e, large
// by small, column-major), d = V^T S_fp S_pp^(-1/2); the e - a leading
// eigenvectors of d^T d give the orthonormal set P = d y / sqrt(lambda);
// the virtual Fock block, decoupled between P and its complement, is
// diagonalised and its eigenvectors with a weight of at least 0.5 in P are
// placed first (each group in eigenvalue order). Stops the run with a
// message when the counts do not allow e - a >= 1 spanned virtuals.
void mat_dual_basis_orbitals(const char* out, const char* orbitals, const char* fock,
                             const char* mixed_overlap, const char* small_overlap, int a, int N,
                             int e);

struct dcc_ccd_mp2_args {
  dcc_dispatch_args base;               // records, energies, counts and settings
  const char* mixed_overlap = nullptr;  // "proj_Sfp": N x e
  const char* small_overlap = nullptr;  // "proj_Spp": packed e
  int n_small = 0;                      // e: basis functions of the small basis
};

// Collective. E[0] (master) receives the total energy; the returned value
// is the correlation energy (every process). A small basis that spans no
// virtual orbital (e <= Nc + o) or is larger than the large one stops the
// run with a message.
double dcc_run_ccd_mp2(const dcc_ccd_mp2_args& a);

} // namespace talvero
