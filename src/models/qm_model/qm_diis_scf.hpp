// The DIIS self-consistent field of the QM model: one basis, the Coulomb-
// type two-electron term of the block tensor (and an optional third-order
// one-centre term), DIIS extrapolation of the Fock matrix over a circular
// history, and, when smearing is on, occupations smeared over the levels by
// a polynomial Fermi-like step of fixed width. The Fock matrix does not
// depend on the spin, so one orbital set serves both spins; with two
// occupation vectors (alpha, beta) the density is their sum.
#pragma once

namespace talvero {

struct qm_diis_args {
  double smear_width = 0.25;
  double electron_offset = 0.0;      // removed before smearing
  double tolerance = 1e-8;           // on the largest change of the Fock matrix
  double* energy = nullptr;          // in: constant part E0; out: total energy
  double* orbitals = nullptr;        // n x n (in: start when the limit is 0; out: last diagonalisation)
  double* orbital_energies = nullptr;  // n
  double* occupations = nullptr;     // n per spin vector, each in [0, 1]; in: fixed, out: last smeared
  double* density = nullptr;         // np; out: delta density D - diag(D0) of the last build
  double* fock = nullptr;            // np; out
  const double* core = nullptr;      // np
  const double* coulomb = nullptr;   // block tensor
  const double* cubic = nullptr;     // third-order one-centre tensors, or null
  const double* reference = nullptr; // D0, n values
  const int* pattern = nullptr;      // atom block starts, 2 natoms + 1 entries
  int* status = nullptr;             // 0 converged, 1 not (or null)
  double electrons = 0;              // alpha + beta
  double alpha_electrons = 0;        // two spin vectors only
  int n = 0;
  int natoms = 0;
  int smear = 0;                     // > 0: smeared occupations
  int history = 5;                   // K
  int max_iter = 32;                 // 0: one build of the given orbitals and occupations
  int spins = 1;                     // 1: pair occupations (D = 2 sum o c c^T); 2: alpha and beta vectors
  int print = 0;
};

void qm_diis_scf(const qm_diis_args& a);

// Slot of the k-th stored vector (k = 0, 1, ...) in a circular history of K.
int qm_diis_slot(int k, int K);

} // namespace talvero
