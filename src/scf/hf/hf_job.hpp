// Hartree-Fock reference of the conventional correlated-method dispatcher,
// end to end: the work records of the reference and of the methods that
// follow it, the one-electron integrals with the nuclear moments, the
// overlap square roots ("S12"), the stored two-electron integrals, the HF
// loop (stored or integral-direct), <S^2> of unrestricted orbitals, the SCF
// summary with its energy and dipole records, and the orbitals file.
#pragma once

#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "scf/scf_data.hpp"
#include "runtime/record_name.hpp"

#include <functional>

namespace talvero {

struct ri_fit_tensor;
struct molecule_rec;
struct basis_rec;

// Collective: the Coulomb metric of the fit basis and the factor of its
// inverse in the `invert` mode of s (threshold vcut), computed on the
// master and broadcast to every process. Stops the run with a message when
// an atom with a nuclear charge has no fit functions.
ri_metric_factor_rec ri_metric_setup(const scf_data_rec& s, const molecule_rec* mol,
                                     const basis_rec* fit);

struct scf_hf_settings;

// The rotation loop's settings from the SCF data:
// thresholds convergence[0] and cutij[0], counts, restriction, iteration
// limit, with the nuclear repulsion e_nuc.
scf_hf_settings scf_hf_settings_of(const scf_data_rec& d, double e_nuc);

// The pair-fit arguments shared by the local-exchange setups: molecule,
// orbital and fit basis, atom owners and partners, thresholds cutij[0] and
// vcut[0], and the kept local records "ICmnn"/"Cmnn".
ri_fit_integrals_args ri_pair_fit_args(const scf_data_rec& s);

// What the reference needs from the dispatcher, the same on every process
// except field and scfsave (master only).
struct scf_hf_reference_input {
  scf_data_rec scf{};     // "scf_data": counts, cutij, iteration limit, restrict, four
  double threshold = 0.0; // convergence threshold on the orbital gradient
  int keep_virtuals = 0;  // nonzero: the loop keeps the virtual columns of "Ca" ("Cb")
  int states = 1;         // densities held by "DaN" and "DbN"
  int direct = 0;         // nonzero: integral-direct loop, no stored integrals
  int direct_if_needed = 0; // nonzero: integral-direct when the stored records would not fit
  int magnetic = 0;       // nonzero: magnetic one-electron ("Sh", "Hh") and stored integrals
  int v_typ = 0;          // type and algorithm of the stored-integral stage
  int v_alg = 0;
  int ri_gradient = 0;    // nonzero with fit: leave "VMM", "Kpr" and "Krr" for the gradient;
                          // 1 with stored integrals also "IMNN", "VMNN" and "PMM" (its
                          // intermediates), 2 instead the factor rows in the kept tensor
  int fit = 0;            // nonzero: density-fitted (RI) Coulomb and exchange over "Basis2"
  int local_exchange = 0; // with fit: Coulomb and exchange from the two-centre pair fit
                          // ("ICmnn", "Cmnn", the metric in the third block of "VMM");
                          // 2: the robust form with the stored integrals ("IMNN", "VMNN");
                          // 3: the robust form with the exchange built over localised
                          // orbitals (closed shells, "Sxyz" for the localisation)
  int ri_local = 0;       // with fit (not local_exchange): the exchange fitted over localised
                          // orbitals in local domains (second cutij value), over the stored
                          // "IMNN", "VMNN" and the inverse metric "VMM"
  int keep_local_fit = 0; // with local_exchange: those records stay for the correlated step,
                          // whose dispatcher frees them (newest first)
  ri_fit_tensor* keep_tensor = nullptr; // with fit (stored): receives the fitted tensor of
                                        // the loop, for the correlated step that follows;
                                        // integral-direct: built once after the loop
  int keep_factor_only = 0; // integral-direct with keep_tensor: only the sizes and the factor of
                            // the inverse metric, for a correlated step that recomputes the
                            // three-centre integrals
  double field[3] = {0.0, 0.0, 0.0}; // homogeneous electric field
  char scfsave[128] = {};            // path of the orbitals file
  // Called by every process right after the one-electron integrals, with
  // the nuclear repulsion (the master's value counts; it is broadcast
  // afterwards): external terms added to "H" and to that energy.
  std::function<void(double* enuc)> after_one_electron;
};

// What the reference leaves to the dispatcher. The stored-integral records
// stay for the correlated methods; the dispatcher frees them, magnetic
// first, when it is done (null: not created).
struct scf_hf_reference_result {
  double e_total = 0.0;               // converged total energy, every process
  double e_nuc = 0.0;                 // nuclear repulsion (with external terms), every process
  record_name<mixed_layout> eri{};          // "VNNNN", every process's own record (null: direct)
  record_name<mixed_layout> magnetic_eri{}; // "VhNNNN"
};

// Collective. Records read: "Molecule", "Basis", "Basis2" (fit), the starting orbitals "Ca"
// (and "Cb"), "ECP" when scf.necp != 0. Records written besides those of the
// integral stages and the loop (master): the work records, "S12", "ESCF",
// "Energy", "ET", "Ev", "EJ", "Ex", "Dipole" (nine moments; "Ec" is created
// and left to the methods). A reference that does not converge, or whose
// converged orbitals still break aufbau after the loop's re-occupations, is
// never reported: the run stops through run_abort after saying so.
scf_hf_reference_result scf_hf_run_reference(const scf_hf_reference_input& in);

} // namespace talvero
