// States of the closed-shell system with one electron removed: CISDI (the
// configuration-interaction Hamiltonian over one-hole and two-hole-one-
// particle configurations, several states by a subspace iteration) and
// CCSDI (one state of the similarity-transformed Hamiltonian of the CCSD
// ground state over the same space).
//
// Vectors: the one-hole part x(i) is replicated (o doubles, the first o of
// its record); the two-hole-one-particle part X(a; i, j) is dealt over the
// second hole j, block j holding o sub-blocks (first hole i) of v doubles,
// element a + v i. Overlaps, norms and subspace matrices use the metric
//   <x, X | y, Y> = sum_i x(i) y(i) + sum X(a; i, j) (2 Y(a; i, j) - Y(a; j, i)).
// Integral records as the conventional transformation writes them; "ci.eo"
// and "ci.ev" are the canonical orbital energies.
#pragma once

namespace talvero {

struct dcc_ionised_records {
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Fvo = nullptr;
  const char* oooo = nullptr;
  const char* vooo = nullptr;
  const char* vvoo = nullptr;
  const char* vovo = nullptr;
};

// Collective: (g, G) = (H - E_ref) (x, X) over the one-hole (x, g: o-vector
// records) and two-hole-one-particle parts (X, G: voo records, slot 0).
void dcc_cisdi_sigma(const dcc_ionised_records& r, const char* x, const char* X, const char* g,
                     const char* G, int o, int v);

struct dcc_cisdi_request {
  dcc_ionised_records ints;
  const char* work_o = nullptr;   // work one-hole record ("ci.Tvo"), at least o doubles
  const char* work_voo = nullptr; // work voo record ("ci.Tvvoo"), at least v o per block
  double threshold = 1e-6;        // residual norm of a converged state
  int n_states = 1;               // roots followed, at most o
  int target = 0;                 // the state whose energy is stored, below n_states
  int max_iter = 1;               // the subspace holds (max_iter + 1) n_states vectors
};

// Collective. Runs the subspace iteration for the lowest n_states roots and
// returns, on the master, eref + lambda of the target state (the total
// energy of the ionised state). The request must have been checked with
// dcc_cisdi_request_fits. A subspace that fills before the roots converge
// stops the run with a message (no energy is reported).
double dcc_cisdi_solver(const dcc_cisdi_request& q, double eref, int o, int v);

// False (after the master printed why) when the state count, the target or
// the iteration limit do not fit o occupied orbitals.
bool dcc_cisdi_request_fits(const char* word, int n_states, int target, int max_iter, int o);

struct dcc_ccsdi_request {
  dcc_ionised_records ints;
  const char* vvvo = nullptr; // "ci.Rvvvo"
  const char* T1 = nullptr;   // CCSD singles "ci.Tvo" (a + v i)
  const char* T2 = nullptr;   // CCSD coefficient-form doubles "ci.Tvvoo"
  double threshold = 1e-6;    // residual norm of the converged state
  int state = 0;              // started from the (state + 1)-th highest occupied orbital
  int max_iter = 128;
};

// Collective. The right eigenvector of exp(-T) (H - E_ref) exp(T) over the
// one-hole and two-hole-one-particle space on converged CCSD amplitudes,
// started from one occupied orbital and iterated with diagonal steps.
// Returns, on every process, eref + lambda (the total energy of the ionised
// state when eref is the reference energy); a state that does not converge
// within max_iter steps stops the run with a message. The operator is built
// on the master from the gathered blocks.
double dcc_ccsdi_solver(const dcc_ccsdi_request& q, double eref, int o, int v);

// False (after the master printed why) when the state (counted from 0) is
// not that of one of the o occupied orbitals.
bool dcc_ccsdi_request_fits(const char* word, int state, int o);

} // namespace talvero
