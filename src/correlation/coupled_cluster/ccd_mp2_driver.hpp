// The dual-basis CCD&MP2 method of the closed-shell distributed family: the
// virtual orbitals of the large basis are split into those that the small
// (projection) basis spans, which carry the CCD terms, and the rest, which
// enter non-canonical MP2 only; the energy functional <T | R~> over all
// virtuals is iterated to self-consistency with DIIS.
#pragma once

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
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

// The records of the CCD&MP2 amplitude equations: o occupied, u virtual
// orbitals (all of the large basis) and the leading v of them spanned by
// the small basis. The solver creates and frees the work records Guuoo ..
// Qvvoo and a DIIS history of `diis` slots.
struct dcc_ccd_mp2_solve_args {
  const char* Foo = nullptr;
  const char* Fuu = nullptr;
  const char* eo = nullptr;
  const char* eu = nullptr;
  const char* Ruuoo = nullptr; // all-virtual exchange integrals: the MP2 right-hand side
  const char* Roooo = nullptr;
  const char* Rvvoo = nullptr; // the small-space integrals of the CCD terms
  const char* Rvovo = nullptr;
  const char* Rvvvv = nullptr;
  const char* Tuuoo = nullptr; // all amplitudes
  const char* Tvvoo = nullptr; // their spanned block
  const char* Guuoo = nullptr;
  const char* Gvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvvoo = nullptr;
  double threshold = 0.0;
  const double* reference_energy = nullptr; // master
  double* total_energy = nullptr;           // master: reference + the energy of the last pass
  int o = 0;
  int v = 0;
  int u = 0;
  int iterations = 0; // 0 or less: the non-canonical MP2 energy alone
  int diis = 5;       // 1 .. dcc_max_diis
};

// Collective. Guuoo = the CCD&MP2 residual of Tuuoo: non-canonical MP2 over
// all virtuals, plus in the spanned block the CCD terms of Tvvoo (its copy)
// less E(CCD) Tvvoo, pair-symmetrised.
void dcc_residual_ccd_mp2(const dcc_ccd_mp2_solve_args& s);

// Collective. From the non-canonical MP2 amplitudes, DIIS iterations of
// Tuuoo = Tuuoo - G / D until sqrt(<G | G~>) <= threshold or the limit;
// the energy is <Tuuoo | Ruuoo~>.
dcc_solver_result dcc_solve_ccd_mp2(const dcc_ccd_mp2_solve_args& s);

// Collective. E[0] (master) receives the total energy; the returned value
// is the correlation energy (every process). A small basis that spans no
// virtual orbital (e <= Nc + o) or is larger than the large one stops the
// run with a message.
double dcc_run_ccd_mp2(const dcc_ccd_mp2_args& a);

} // namespace talvero
