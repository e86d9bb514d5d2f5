// Shared parts of the two correlated-method dispatchers: the settings of one
// call, the plan that the theory word's method-table entry makes of them,
// the stops for what no step computes, the point charges of the potential
// map, the active space of the `mcscf` group, the moments of the correlated
// density and the passes of the local correlation potential.
#pragma once

#include "methods/derivative_order.hpp"
#include "methods/method_table.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/scf_data.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace talvero::correlated {

using i64 = std::int64_t;

// Master: bytes of a record at an offset, or the given defaults when the
// record does not exist.
void read_or_keep(const char* name, i64 offset, void* out, i64 bytes);

constexpr int kPrintBytes = 128;

// Settings of one call, the same on every process after the broadcast
// (field and the first-fragment atom count are the master's).
struct Settings {
  scf_data_rec s{};
  // Integers, broadcast together.
  int state[3] = {0, 0, 1};  // first and second state index, number of states
  int dual = 0, nbasis1 = 0, na1 = 0, nb1 = 0, ncore1 = 0, nactive = 0;
  int esp_n = 0, esp_na = 0, v_typ = 0, v_alg = 0, direct = 0, magnetic = 0;
  int ci_niter = 0, ci_ndiis[2] = {5, 8}, ci_v4 = 0; // `ci` group (its reader's defaults)
  int ci_niter_given = 0; // 1 when `ci` iterations was given (else ci_niter is the SCF limit)
  // Doubles, broadcast together.
  double esp_d[2] = {0.0, 0.0};
  double ci_ecut = 1e-8;
  // Master only.
  int natom1 = 0;
  double field[3] = {0.0, 0.0, 0.0};
  char print[kPrintBytes] = {};
  char scfsave[128] = {};
};

// What the call computes, decided on every process from the broadcast
// settings.
struct Plan {
  std::string word;
  const method_entry* e = nullptr;  // the entry of word, null for a word of no entry
  method_runner runner = method_runner::other_path;
  reference_kind kind = reference_kind::hartree_fock;
  bool R = false, CS = false, RCS = false;
  int first_state = 0, second_state = 0, nst = 1;
  double c1 = 0.0;
};

// The active space and settings of the `mcscf` group (records written by its
// reader), the same on every process.
struct CasSettings {
  int nc = 0, nd = 0, na = 0, nb = 0, no = 0, K = 0, prog = 0, diag = 1, Niter = 32;
  int escape = 1; // 0: a saddle point of the orbital rotations is kept
  double conv = 1e-6, conv2 = 1e-6; // orbital and CI thresholds
};

// The master reads the settings and broadcasts them.
Settings read_settings(const method_entry* entry);

Plan make_plan(const char* theory, const Settings& c);

// The run stops with "not available in this version: <what> for <word>:
// <instead>", instead saying what runs in its place (a theory, task or
// setting).
[[noreturn]] void stop_missing(const std::string& word, const char* what, const char* instead);

// The stop the entry names for the reference of the plan; an unrestricted
// reference of a closed shell is also told to leave out restrict=0.
[[noreturn]] void stop_missing(const Plan& p, const method_stop& stop);

// The stop the entry names for the reference of this call, on the
// dispatcher of its route (null: none).
const method_stop* reference_stop(const Plan& p, method_route route);

// The derivatives of the energy do not hold the forces of the point charges
// of the potential map: a gradient or Hessian with charges placed stops.
void check_point_charges(const Plan& p, const Settings& c, derivative_order mode);

// The point charges of the potential map (esp_n > 0) in "H" and in the
// nuclear repulsion.
void place_point_charges(scf_hf_reference_input& in, const Settings& c);

// With a second basis ("dual" and Nbasis1 > 0), before the reference: the
// master makes "proj_Sfp" (N x Nbasis1, the overlaps of the orbital basis
// with the second one) and "proj_Spp" (the packed overlap of the second
// basis), of the kind of "S" (metric-type with four = 1), which stay for
// the methods that read them.
void second_basis_projections(const Settings& c);

// After the density: the isodensity points of the potential map when they
// are still to be made (their count is then stored), and the potential at
// the points into "esp_v".
void potential_at_points(const Settings& c);

CasSettings read_cas_settings();

// Active-space determinants of the reference.
std::int64_t gci_reference_count(const CasSettings& g);

// What the Hartree-Fock reference takes from the settings and the plan.
scf_hf_reference_input reference_input(const Settings& c, const Plan& p);

// Master: the total energy and the correlation energy of a correlated step.
void write_correlated_energy(double total, double correlation);

// One packed matrix of a density given as a sum: slot `slot` of the
// record.
struct density_term {
  const char* record;
  int slot = 0;
};

// The moments of the correlated total density "D" (the relaxed one after a
// correlated gradient), or of the sum of the terms given: kinetic energy,
// dipole and quadrupole (nuclear minus electronic) printed and stored in
// "ET" and "Dipole". With the stored integrals (conventional) the electron
// count and the potential energy Tr(D H) - ET are printed too and "Ev"
// stored.
void correlated_density_moments(int nbf, bool conventional);
void correlated_density_moments(int nbf, bool conventional, std::span<const density_term> terms);

// Master: the operations of the molecule's point group (its geometry within
// 1e-5 bohr) that keep the outside field (3 values) and that the total
// density "D" of a CAS-SCF or MCSCF solution breaks, each with its largest
// measure above 1e-4 au: the dipole component
// it reverses (about the centroid of the atoms), else the largest change of
// the second moments, else the difference of the Mulliken populations of
// two atoms it exchanges. Prints nothing for a solution that keeps the
// group.
void report_broken_symmetry(const char* word, int nbf, const double* field);

// The summary's T, V and dipole are the reference's until a method puts
// the moments of its own density there; the orbitals and orbital energies
// are the reference's until the method writes its own.
void mark_reference_summary();

// The E2r6 analysis of the reference orbitals, for a closed shell when the
// print options name E2DIPOLE.
void e2r6_if_asked(const Settings& c, const Plan& p);

// The target of the local correlation potential from the relaxed total
// density "D" of a closed shell: half of it in each of "Da" and "Db".
void closed_shell_target_from_total(int n);

// The passes of the local correlation potential of the target densities
// "Da", "Db" over the stored integrals "eri" or, when fitted, over the
// stored three-index integrals, for the growing weights of the `scf` key wv
// (mode -5: exchange in the model, a correlation potential; -4: none, an
// exchange-correlation potential). Each pass starts from the orbitals the
// previous one left; the stored-integral passes report the kinetic energy
// of their densities, which they leave for it.
void local_potential_passes(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double e_nuc,
                            derivative_order mode, bool fitted);

// Conventional dispatcher: stops the run, before any integral is computed,
// when this call asks for what no step computes; the fatal conditions of
// those steps stop it the same way.
void check_available(const Plan& p, const Settings& c, derivative_order mode);

// Conventional dispatcher: the method of the plan after the Hartree-Fock
// reference (its energy in E[0], the state weights after the energies).
void run_conventional_method(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                             double* E, derivative_order mode);

// The magnetic step of the closed-shell reference over its stored magnetic
// integrals: first-order Fock matrices, response and shieldings.
void job_magnetic_fock_stored(const Settings& c, const scf_hf_reference_result& ref);

// The gradient over the stored integrals "eri" after a method left its
// densities: "D" and "W" in the one-electron terms (with the nuclear
// repulsion when asked, and the field when `field`), the two-particle
// density that replaced the values of "eri" in the two-electron term; the
// integral families of the Hamiltonian of the settings.
void stored_density_gradient(const Settings& c, record_name<mixed_layout> eri, bool repulsion,
                             bool field = true);

// The Hartree-Fock gradient over the stored integrals "eri": their values
// become the two-particle density of "Da" and "Db", then the gradient above.
void hf_stored_gradient(const Settings& c, const Plan& p, record_name<mixed_layout> eri);

// The analytic second derivatives of the Hartree-Fock energy over the
// four-centre integrals "eri".
void hf_second_derivatives(const scf_data_rec& s, record_name<mixed_layout> eri);

} // namespace talvero::correlated
