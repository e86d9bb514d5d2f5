// Vector steps of the CIS-DFT excited-state iterations: state densities
// from trial amplitudes, residuals from the state Fock matrices, DIIS over
// a ring of trial/residual sets, and the preconditioned update.
//
// Amplitudes of one state: L = nocc*nvirt doubles, an nvirt x nocc matrix X
// (virtual index fastest), over the orbitals of the orbital record (nbf
// coefficients per orbital, the nocc occupied first). Trial, residual and
// history records hold one such vector per state, state after state.
#pragma once

#include <span>

namespace talvero {

// Collective. Writes 2*nstates + 1 packed matrices to record D: slot 0 the
// occupied density C_o C_o^T, slot 2k+1 the hole density -C_o X_k^T X_k
// C_o^T and slot 2k+2 the particle density C_v X_k X_k^T C_v^T of state k.
void scf_cis_state_densities(const char* D, const char* C, const char* T, int nbf, int nocc,
                             int nstates);

// Collective. Residual of state k from the Fock-type matrices of slots 2k+1
// (F_h) and 2k+2 (F_p) of record F: G_k = (C_v^T F_p C_v) X_k - X_k (C_o^T
// F_h C_o), made orthogonal to X_k and then to X_0 ... X_(k-1); written to
// slot k of record G. norms (master) receives |G_k|.
void scf_cis_residuals(const char* F, const char* C, const char* T, const char* G, double* norms,
                       int nbf, int nocc, int nstates);

// Master only. One DIIS step over a ring of K slots of n doubles in the
// history records TK and GK: stores the current contents of T and G in slot
// *slot, replaces them by the combination of the filled slots that minimises
// the residual, prints "diis:" and the weights, and advances *slot and
// *count (the number of filled slots). The n doubles are `parts` vectors of
// n / parts (the states), each combined with weights of its own (a row of
// the printed matrix): states that converge at different rates do not
// share one combination. depth (empty, or one count per part) holds part s
// to its newest depth[s] slots: at 1 (or less) its current trial and
// residual stay.
void scf_cis_diis(const char* T, const char* G, const char* TK, const char* GK, int* slot,
                  int* count, int K, int n, int parts = 1,
                  std::span<const int> depth = {});

// Every process; the master's work, inside run_master_only (its stop ends
// every process). X_k <- X_k - G_k / d_k, the denominators of state k
// d_k = max(|A - w_k|, 0.25) with w_k = sum A X_k^2 / |X_k|^2 the
// orbital-energy difference of the state (the step of a state at its own energy, none
// below 0.25 hartree), then Gram-Schmidt against the new lower states and
// normalisation. A vector that loses its length there ends the run with a
// message.
void scf_cis_update_vectors(const char* T, const char* G, const char* A, int nocc, int nvirt,
                            int nstates);

} // namespace talvero
