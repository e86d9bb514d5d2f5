// The closed-shell method dispatcher of the distributed coupled-cluster, CI
// and perturbation family: the method's properties, its records (created
// in a fixed order, freed in exactly the reverse order), the conventional
// integral transformation, the method block of the word, and the tails of
// the derivative step.
#pragma once

#include <string>
#include <vector>

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "methods/method_table.hpp"

namespace talvero {

// One call. Record names are the caller's; every process passes the same
// values (energies exists on the master only: K + 1 doubles).
struct dcc_dispatch_args {
  const char* ao_eri = nullptr;   // stored AO two-electron integrals
  const char* hcore = nullptr;    // core Hamiltonian ("H")
  const char* fock = nullptr;     // packed AO Fock matrix ("Fa")
  const char* density = nullptr;  // AO density ("D")
  const char* wdensity = nullptr; // energy-weighted density ("W")
  const char* coef = nullptr;     // MO coefficients ("Ca")
  double eps_pair = 0.0;          // orbital-energy threshold of the pair-response blocks
  const char* orb_energy = nullptr; // orbital energies ("ea")
  const char* dipole = nullptr;     // dipole integrals ("Sxyz")
  const double* nuc_repulsion = nullptr;
  const double* ref_energy = nullptr; // the reference energy (master)
  double* energies = nullptr;         // E[0] the ground state, E[k] state k (master)
  dcc_method method = dcc_method::none;
  const char* word = "";              // the theory word, for the report
  int n_core = 0, n_occ = 0, n_virt = 0, n_orb = 0;
  int n_states = 1, state_a = 0, state_b = 0;
  // 1: the relaxed densities "D", "W" and the AO two-particle density over
  // the integral record (a gradient); 2: the relaxed densities only, the
  // integrals kept; 0: the energy.
  int derivatives = 0;
  int max_iter = 0;         // `ci` iterations
  int max_iter_given = 1;   // 0: the key not given, max_iter its default (the SCF limit)
  int diis_size = 5;        // `ci` ndiis, first value
  int diis_size_states = dcc_diis_states; // `ci` ndiis, second value
  int store_vvvv = 0;       // `ci` v4
  double thresholds[2] = {1e-6, 1e-6}; // [0] CIS step and orbital response, [1] amplitudes
};

// The properties the method word fixes.
struct dcc_method_properties {
  bool ladder = false;     // a method with a particle-particle ladder
  int full_set = 1;        // singles-related integral and amplitude records
  int level = 4;           // depth of the integral transformation
  int ao_ladder = 0;       // the ladder through the stored AO integrals
  int pair_set = -1;       // AO pair records: -1 none, 0, 1 or 2
  int triples = 0;         // the triples response records
  int diag_density = 0;    // oo and vv density blocks as diagonals first
};
dcc_method_properties dcc_properties(dcc_method m, int store_vvvv);

// One record the dispatcher creates: name and the five layout counts.
struct dcc_record_plan {
  std::string name;
  int dim_a, dim_b, dim_c, dealt, slots;
};
// The creation calls in order (a name may repeat: a second creation of a
// record only checks its size).
std::vector<dcc_record_plan> dcc_dispatch_records(dcc_method m, int store_vvvv, int n, int c,
                                                  int o, int v, int n_states);

// Named timers the family may start (kernel terms and groups,
// transformation classes, solvers and triples), in one call and in all its
// calls of a run together. The timers a call creates are booked to the
// family's stage, so that a later call (the next evaluation of an
// optimisation, a Hessian or a path) counts only the rest as new.
inline constexpr int dcc_family_timers = 72;
inline constexpr const char* dcc_timer_stage = "closed-shell family";
inline constexpr const char* dcc_ri_timer_stage = "density-fitted closed-shell family";
// Master: whether the timer table has room for the timers the family may
// still start anew (those booked to stage by earlier calls are found again);
// false after a line naming theory word, counts and the table's limit.
bool dcc_timer_room_fits(const char* word, const char* stage);

// What runs in place of the analytic derivatives of a method whose relaxed
// density is not built (the energy, and words with gradients).
const char* dcc_gradient_instead(dcc_method m);
// Whether the method's relaxed density (and so its gradient) is built.
bool dcc_density_available(dcc_method m);

// The orbital spaces of a closed-shell correlated method: at least one
// correlated occupied and one virtual orbital, the counts adding up to the
// orbitals. False after the master printed what is wrong (a reference
// without a virtual orbital, or without a correlated occupied one, is named
// so).
bool dcc_orbital_spaces_fit(const char* word, int n_core, int n_occ, int n_virt, int n_orb);

// The `ci` settings the solvers of the method take: an iteration limit of
// at least 1 and a DIIS history of 1 to 8 (amplitude solvers only). False
// after the master printed what is wrong (no stop; every process gets the
// same answer from the same values).
bool dcc_settings_fit(const char* word, dcc_method m, int max_iter, int diis_size);

// The state count and selectors of the words of states: every selector in
// 0 .. K-1 and no more excited states than singles. False after the master
// printed what is wrong.
bool dcc_states_fit(const dcc_dispatch_args& a);

// Collective. Stops the run, before any record is created, for a word that
// no method block recognises, for derivatives of a word whose solver forms
// no gradient densities (naming that solver), and when the named timers of
// the run would pass the table's limit.
void dcc_closed_shell_dispatch(const dcc_dispatch_args& a);

} // namespace talvero
