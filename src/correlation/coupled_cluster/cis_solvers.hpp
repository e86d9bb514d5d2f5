// CI singles excited states of the closed-shell reference over the
// transformed integral records of the family. Singles vectors are
// replicated v x o records (element (a, i) at a + v i) kept on the master.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "correlation/cc_kernels/cis2_sigma.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

// Collective Davidson iteration for the nstates lowest singlet states:
// their vectors (normalised so that 2 <x|x> = 1) into slots 0 .. nstates-1
// of U1, their excitation energies (relative to the reference) into
// energies[0 .. nstates-1] on the master. threshold bounds the residual
// norms. The work records "cis.Evo", "cis.TK", "cis.GK" and "cis.H" are
// created on entry and freed on exit. nstates must lie in 1 .. o v.
void dcc_cis_solver(const char* eo, const char* ev, const char* Rvvoo, const char* Rvovo,
                    const char* U1, double* energies, double threshold, int o, int v,
                    int nstates);

// Collective: sigma vectors of the trial vectors first .. first+count-1,
// sigma(b, j) = (e_b - e_j) x(b, j) + sum_(a,i) [2 (bj|ai) - (ba|ji)] x(a, i),
// written into the same slots of the sigma record (master).
void dcc_cis_sigma(const char* Rvvoo, const char* Rvovo, const char* eo, const char* ev,
                   const char* trial, const char* sigma, int first, int count, int o, int v);

// The records of the AO densities of a CI singles transition.
struct dcc_cis0_ao_density_records {
  const char* D2 = nullptr;   // packed N x N: the AO transition density (written)
  const char* W = nullptr;    // packed N x N: its energy-weighted matrix (written)
  const char* Dvo = nullptr;  // v x o MO transition density ("ci.Dvo", a + v i)
  const char* coef = nullptr; // MO coefficients, N x N, AO rows, core, occupied, virtual
  const char* D0 = nullptr;   // packed: the reference density Ko Ko^T (written)
  const char* D1 = nullptr;   // packed: the density of the two-electron derivative (written)
  const char* fock = nullptr; // packed AO Fock matrix
  const char* F1 = nullptr;   // packed: G of the half transition density (written)
  const char* eri = nullptr;  // the stored AO integrals
};

// Collective. For the coupling sum Dvo(a, i) F(a, i) of the reference with a
// singles vector at fixed orbital coefficients: D2 its derivative by the
// core Hamiltonian, 2 D1 with D1 = sym(Co T^T), T = Cv Dvo / 2; W = -K Q K^T
// with Q = sym(K^T Z) its derivative by the overlap through the
// orthonormality of the orbitals (Z: the Fock matrix times the transition
// columns and 2 G(D1) Ko on the occupied columns); on return D1 holds
// D1 + D0 / 2, the pair with D0 of the two-electron derivative step.
void dcc_cis0_ao_densities(const dcc_cis0_ao_density_records& r, int N, int nc, int o);

} // namespace talvero

namespace talvero {

// The records of the second-order corrected CI singles states: those of
// the sigma step (the transformed integrals and orbital energies of the
// family, the work matrices "ci.Qoo" (o x o), "ci.Qvv" (v x v) and "ci.Qvo"
// (v x o), created by the solver, single v x o work vectors Tvo and Yvo,
// distributed doubles Tvvoo and Yvvoo), the reference weights U0 (one per
// state) and the state vectors U1 (one v x o slot per state).
struct dcc_cis2_records : dcc_cis2_sigma_records {
  const char* U0;
  const char* U1;
};

// Collective: the sigma vector of one subspace vector (its singles part in
// Tvo; h = 1 for the reference vector, 0 otherwise) under the second-order
// Hamiltonian of singles and the reference, into Yvo; *out (master) its
// coupling to the reference through its first-order doubles. index 0 also
// builds the symmetrised "ci.Qoo" and "ci.Qvv" of the reference's
// second-order amplitudes, which remain in Tvvoo afterwards.
void dcc_cis2_state_step(const dcc_cis2_records& r, double* out, int h, int o, int v, int index);

// The roots the second-order solver of nstates states converges: the
// nstates asked and a margin above them (corr_davidson_roots over the
// reference and the o v singles), so that a state whose CIS parent lies
// above the nstates - 1 lowest CIS states is not left out. Its start takes
// the reference and that many CIS states less one; U1 holds as many slots.
int dcc_cis2_roots(int nstates, int o, int v);

// Collective: the nstates lowest states of the second-order Hamiltonian over
// the reference and the single excitations, started from the reference and
// the CIS states in slots 0 .. R-2 of U1 (R = dcc_cis2_roots), converging R
// roots. couple = 1 couples the reference to the excited vectors (CIS2), 0
// removes that coupling (CIS2X). energies[0 .. nstates-1] (master) receive
// the total energies of the nstates lowest (*eref the reference energy), U0
// their reference weights and U1 slots 0 .. nstates-1 their singles parts.
// The subspace holds at most o v + 1 vectors when o v < f R, else f R.
// Returns false (on every process) when the residuals stay above threshold
// with the subspace full before the whole singles space is spanned.
bool dcc_cis2_solver(const dcc_cis2_records& r, double threshold, const double* eref,
                     double* energies, int o, int v, int couple, int nstates, int f);

} // namespace talvero

namespace talvero {

struct dcc_density_targets;

// The records of the second-order CI singles densities: the one-particle
// blocks "ci.Doo", "ci.Dvv", "ci.Dvo"; the integrals and orbital energies;
// the work matrices Qoo (o x o), Qvv (v x o here) and Qvo (v x v here),
// created and freed inside each function; the singles parts U (Tvo) and V
// (Uvo) of the two states, their first-order doubles (Tvvoo, Uvvoo), the
// second-order response doubles (Zvvoo), the reference's first-order
// doubles (Vvvoo) and a work record (Yvvoo); the reference weights U0 and
// the state vectors U1 of the solver.
struct dcc_cis2_density_records {
  const char* Doo;
  const char* Dvv;
  const char* Dvo;
  const char* eo;
  const char* ev;
  const char* Fvo;
  const char* Rvooo;
  const char* Rvvoo;
  const char* Rvvvo;
  const char* Qoo;
  const char* Qvv;
  const char* Qvo;
  const char* Tvo;
  const char* Uvo;
  const char* Tvvoo;
  const char* Uvvoo;
  const char* Zvvoo;
  const char* Vvvoo;
  const char* Yvvoo;
  const char* U0;
  const char* U1;
};

// What the pairs of a transition-moment table over the states in slots
// 0 .. nstates-1 share, formed once for the table: the reference weights,
// the reference doubles T0 (in Vvvoo, which the caller leaves alone
// meanwhile) and, when the memory stack of every process has room for all
// of them, the first-order doubles of each state, kept from the pair that
// first forms them. Without that room they are formed again in each pair,
// except those of the lower state while it stays the same; both ways give
// the same bits. Each state's ring factor R~ W (v x o, on every process) is
// kept from the pair that first forms it. The caller does not change Uvo
// and Uvvoo between pairs.
class dcc_cis2_pair_table {
public:
  // Collective: forms T0 and takes the room for the kept doubles on top of
  // the memory stack (released with the object). keep = false never keeps
  // them (the way taken without room).
  dcc_cis2_pair_table(const dcc_cis2_density_records& r, int o, int v, int nstates,
                      bool keep = true);
  dcc_cis2_pair_table(const dcc_cis2_pair_table&) = delete;
  dcc_cis2_pair_table& operator=(const dcc_cis2_pair_table&) = delete;
  // Whether the states' doubles are kept.
  bool keeps() const { return kept_.has_value(); }

private:
  friend void dcc_cis2_pair_transition_density(const dcc_cis2_density_records&, int, int, int,
                                               int, dcc_cis2_pair_table*);
  std::int64_t share_; // doubles of this process's share of one doubles record
  std::vector<double> weights_;
  std::optional<MemDoubles> kept_; // one share per state
  std::vector<char> formed_;       // per state: its kept share holds its doubles
  std::vector<double> ring_;       // per state W: R~ W (v x o), on every process
  std::vector<char> ring_formed_;  // per state: its ring_ part holds it
  int lower_ = -1;                 // the state in Uvo and Uvvoo
};

// Collective: the one-particle transition density (Doo, Dvv, Dvo) between
// the states in slots su and sv; leaves state sv in Uvo and its first-order
// doubles in Uvvoo. Alone it forms everything it needs; with the table of
// the pairs it is one of, it takes what they share from there.
void dcc_cis2_pair_transition_density(const dcc_cis2_density_records& r, int o, int v, int su,
                                      int sv, dcc_cis2_pair_table* table = nullptr);

// Collective: one- and two-particle transition density between the states
// in slots su (U, in Tvo) and sv (V, in Uvo), symmetric in the two states;
// Zvvoo holds the response doubles, Vvvoo the reference doubles. With
// su = sv it is the state density.
void dcc_cis2_transition_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                                 int o, int v, int su, int sv);
// Collective: one- and two-particle density of the state in slot s (Uvvoo
// holds the response doubles, Zvvoo the reference doubles; Uvo is unused).
void dcc_cis2_state_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                            int o, int v, int s);

} // namespace talvero
