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

#include "correlation/coupled_cluster/response_residuals.hpp"

#include <array>
#include <vector>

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

// The CCSD ionised-state operator exp(-T) (H - E_ref) exp(T) over the one-
// hole and two-hole-one-particle space, on the dealt records: the states
// are excitations into one more virtual orbital that has no integrals (the
// detached orbital, index v of an extended virtual set of v + 1), and the
// operator is the CCSD excited-state Jacobian over the extended set
// restricted to them. Construction (collective) creates the extended copies
// of the integral blocks and amplitudes of the request and the work records
// ("ci.ex" .. "ci.Axxoo"); destruction frees them in reverse order.
class dcc_ccsdi_operator {
public:
  dcc_ccsdi_operator(const dcc_ccsdi_request& q, int o, int v);
  ~dcc_ccsdi_operator();
  dcc_ccsdi_operator(const dcc_ccsdi_operator&) = delete;
  dcc_ccsdi_operator& operator=(const dcc_ccsdi_operator&) = delete;
  // Collective: (g, G) = the operator on (x, X), slot 0 of o-vector records
  // (x, g) and voo records (X, G; block i holds X(a; j, i) at a + v j).
  void apply(const char* x, const char* X, const char* g, const char* G);

private:
  void embed(const char* x, const char* X);
  void extract(const char* g, const char* G);
  void create(const char* name, int a, int b, int c, int dealt);
  void create_records();
  void pad_record(const char* src, const char* dst, const std::array<int, 3>& n,
                  const std::array<bool, 3>& virt, int dealt) const;

  int o_, v_, V_;
  std::vector<double> T1_;
  dcc_state_records s_;
  std::vector<const char*> created_;
};

// Collective. One ionised state of the CCSD ground state (the operator
// above), started from one occupied orbital and iterated with DIIS and
// diagonal steps over the vector records "ci.Xo", "ci.Xvoo" (slot 0 the
// vector, slots 1 .. 8 the DIIS history; the residuals in "ci.Yo",
// "ci.Yvoo"). Returns, on every process, eref + lambda (the total energy of
// the ionised state when eref is the reference energy); a state that does
// not converge within max_iter steps stops the run with a message.
double dcc_ccsdi_solver(const dcc_ccsdi_request& q, double eref, int o, int v);

// False (after the master printed why) when the state (counted from 0) is
// not that of one of the o occupied orbitals.
bool dcc_ccsdi_request_fits(const char* word, int state, int o);

} // namespace talvero
