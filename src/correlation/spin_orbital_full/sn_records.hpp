// The record set of the full-spin-basis family (theory words "SN_..."):
// every quantity is a dense array over the n = 2N spin basis functions
// (function mu < N is basis function mu with alpha spin, N + mu the same
// function with beta spin), first index fastest.
//
//   ci_Cno   n x n   spin orbitals, column p = orbital p over the spin basis:
//                    alpha core, beta core, alpha occupied, beta occupied,
//                    alpha virtual, beta virtual
//   ci_Snn   n x n   spin-blocked overlap
//   ci_Hnn   n x n   spin-blocked core Hamiltonian
//   ci_Vnnnn n^4     (ab|cd) when a, b share a spin and c, d share a spin
//   ci_Wnn   n x n   reserved
//   ci_Dnn   n x n   AO one-particle density of the method (CC02, CC02C;
//                    kept after the run)
//   ci_Pnnnn n^4     AO two-particle density: E = E_nuc + sum H D + sum V P
//                    (CC02, CC02C; kept after the run)
//   ci_Snm   n x m   overlap with the second basis (only with one)
//   ci_Smm   m x m   spin-blocked overlap of the second basis
//   ci_Wnm, ci_Wmm   reserved
#pragma once

#include "correlation/record_names.hpp"

#include <cstdint>

namespace talvero {

// The spatial counts of a run and the spin-orbital counts formed from them.
struct so_nn_counts {
  int N = 0;  // basis functions of the main basis
  int M = 0;  // basis functions of the second basis (0 without one)
  int Nc = 0; // core spatial orbitals
  int Na = 0, Nb = 0; // alpha and beta occupied orbitals above the core
  int n() const { return 2 * N; }
  int m() const { return 2 * M; }
  int nc() const { return 2 * Nc; }
  int No() const { return Na + Nb; }
  int Nv() const { return n() - nc() - No(); }
};

struct so_nn_record_set {
  record_name<double> Cno, Snn, Hnn, Vnnnn, Wnn, Dnn, Pnnnn, Snm, Smm, Wnm, Wmm;
};

// The family's names ("ci_Cno" ... "ci_Wmm").
so_nn_record_set so_nn_default_records();

// The records the set-up reads (outside the set).
struct so_nn_sources {
  record_name<double> S, H;              // packed AO overlap and core Hamiltonian
  record_name<mixed_layout> eri;         // the stored AO two-electron integrals
  record_name<double> Sfp, Spp;          // N x M mixed and packed second-basis overlap
  record_name<double> Ca, Cb;            // N x N orbitals of each spin
};

// Creates the work records of the set with their sizes (the second-basis
// ones only when M > 0), and frees them in the reverse order. ci_Dnn and
// ci_Pnnnn are not among them: they hold a method's result and outlive
// the run.
void so_nn_create_records(const so_nn_record_set& r, const so_nn_counts& c);
void so_nn_free_records(const so_nn_record_set& r, const so_nn_counts& c);

// Creates ci_Dnn and ci_Pnnnn (kept when they exist with these sizes).
// Called before the work records, so that freeing those leaves them.
// Kept densities of another size are freed when they lie on top of the
// store; under newer records they stop the run with a message.
void so_nn_create_density_records(const so_nn_record_set& r, const so_nn_counts& c);

// Frees densities an earlier run kept (ci_Pnnnn the newest record, ci_Dnn
// just under it), so that a new run that makes records of these names
// makes its own. True when none are left; false when they lie under newer
// records.
bool so_nn_release_kept_densities(const so_nn_record_set& r);

// Bytes of the work records, plus those of the two densities when asked.
double so_nn_record_bytes(const so_nn_counts& c, bool densities);

// Fills ci_Snn, ci_Hnn, ci_Vnnnn, ci_Cno (and ci_Snm, ci_Smm when M > 0)
// from the SCF records. The records must exist with their sizes. One
// process (the integral loader is collective over the record's processes).
void so_nn_setup_records(const so_nn_record_set& r, const so_nn_sources& in,
                         const so_nn_counts& c);

} // namespace talvero
