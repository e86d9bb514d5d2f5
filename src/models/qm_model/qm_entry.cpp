// Entry of the QM model for one evaluation of the current geometry: loads
// the molecule, the parameter set and the run options, supplies start
// orbitals (the previous evaluation's, or a save target's at the first),
// runs the energy driver in its normal mode and stores "Energy",
// "Gradient", "Dipole" and the orbital records, and in second-derivative
// evaluations "Hessian", "DipoleX" and "Polariz" (the polarizability of
// models 1 to 3, zero for the others). An energy evaluation of task
// POLARIZABILITY writes "Polariz" too and refuses the models without one.
// Model 0 always gives its gradient; the self-consistent and core-orbital
// models store none in an energy evaluation and give it in a gradient
// evaluation (model 4 refuses it inside the driver); the DIIS SCF is a
// driver mode of the driver's other callers, not of this entry. With `scf`
// print 7 an energy evaluation runs the finite-difference check of the
// energy derivatives instead and ends the run. Theory QM runs on the
// master; QM_N2 runs the large-system SCF on every process (qm_scf_large)
// and QM_N3 the open-shell SCF; for both, print 101 in an energy
// evaluation runs the sparse-build check instead and ends the run.
#include "models/model_jobs.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_energy_check.hpp"
#include "models/qm_model/qm_run_records.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_open/qm_open_entry.hpp"
#include "models/qm_open/qm_sparse_check.hpp"
#include "models/qm_scale/qm_scf_large.hpp"
#include "models/qm_scf/qm_density_models.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/message.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf/initial_guess.hpp"
#include "scf/record_names.hpp"


#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

[[noreturn]] void entry_stop(const char* text) {
  std::printf("\n QM model: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// Returns true when the run's derivative check ran in place of the
// evaluation.
bool qm_entry_master(molecule_rec* mol, const qmdata_rec* q, int mode, int neval) {
  const int n = mol->natom;
  qm_run_options options = qm_read_run_options();
  double* const field = options.field;
  qmctrl_rec& ctrl = options.ctrl;
  const char* const save = options.save;
  const std::string save_fault = qm_save_target_fault(save);
  if (!save_fault.empty()) entry_stop(save_fault.c_str());
  const int charge = mol->frag_charge[0], mult = mol->frag_mult[0];
  const int closed = qm_restricted(ctrl, mult) ? 1 : 0;
  if (!qm_model_gives_energy(q->options.model)) {
    char text[160];
    std::snprintf(text, sizeof text, "model %d gives charges or a density but no energy (model -16 does)",
                  q->options.model);
    entry_stop(text);
  }
  if (mode == 0 && ctrl.print == 7) {
    // The derivative check at zero field, in place of the energy.
    qm_energy_check_args c;
    c.z = mol->z;
    c.coords = mol->coords;
    c.q = q;
    c.ctrl = &ctrl;
    c.natoms = n;
    c.charge = charge;
    c.multiplicity = mult;
    c.closed = closed;
    oos_qm_energy_fd_check(c);
    return true;
  }
  // The static polarizability of an energy evaluation (task
  // POLARIZABILITY) and of every second-derivative evaluation.
  int polariz_task = 0;
  if (mode == 0 && rec_exists(rec::polariz.text)) rec_read(rec::polariz.text, 0, &polariz_task, sizeof polariz_task);
  if (polariz_task != 0 && !qm_has_analytic_polarizability(q)) {
    char text[120];
    std::snprintf(text, sizeof text, "model %d gives no polarizability (models 1 to 3 do)", q->options.model);
    entry_stop(text);
  }
  const bool with_polariz = (polariz_task != 0 || mode >= 2) && qm_has_analytic_polarizability(q);
  const int nb = qm_count_functions(mol->z, q, n);
  const int sets = closed ? 1 : 2;
  const std::size_t nn = static_cast<std::size_t>(nb) * nb;
  const record_name<double> cb = closed ? rec::Ca : rec::Cb, eb = closed ? rec::ea : rec::eb;
  std::vector<double> orbitals(sets * nn, 0.0), energies(static_cast<std::size_t>(sets) * nb, 0.0);
  const int have_start = qm_start_orbitals(orbitals, energies, nb, closed, save, neval);
  // Model 1 with a second set: the primary block alone, completed by the
  // identity on the second set, can lead the SCF of a displaced structure
  // to another solution. A later evaluation of the run starts from the
  // whole orbital space of the last one when its primary block is the
  // start read above (a path point that restored its own keeps that).
  const int nall = qm_orbital_space_size(mol->z, q, n);
  const std::size_t nna = static_cast<std::size_t>(nall) * nall;
  std::vector<double> orbitals_all(nall > nb ? sets * nna : 0, 0.0);
  bool have_all = false;
  if (!orbitals_all.empty() && have_start && neval > 0 && rec_exists(rec::qm_orbitals_all.text) &&
      rec_size(rec::qm_orbitals_all.text) == static_cast<std::int64_t>(8 * orbitals_all.size())) {
    rec_read_as(rec::qm_orbitals_all, orbitals_all.data(), static_cast<std::int64_t>(orbitals_all.size()));
    have_all = true;
    for (int sp = 0; sp < sets && have_all; ++sp)
      for (int j = 0; j < nb && have_all; ++j)
        for (int i = 0; i < nb; ++i)
          if (orbitals_all[sp * nna + i + static_cast<std::size_t>(j) * nall] !=
              orbitals[sp * nn + i + static_cast<std::size_t>(j) * nb]) {
            have_all = false;
            break;
          }
  }
  double energy = 0.0, dipole[3] = {0, 0, 0};
  int status = 0;
  std::vector<double> gradient(3 * static_cast<std::size_t>(n), 0.0);
  // Second-derivative evaluations: the Hessian and the dipole derivatives
  // (the driver refuses them for the models without).
  const bool second = mode >= 2;
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  std::vector<double> hessian(second ? n3 * (n3 + 1) / 2 : 0, 0.0), dipole_x(second ? 3 * n3 : 0, 0.0);
  qm_energy_args a;
  a.energy = &energy;
  // The self-consistent models give a gradient in gradient evaluations
  // only (model 4 refuses it inside the driver).
  const bool with_gradient = q->options.model == 0 || mode >= 1;
  a.gradient = with_gradient ? gradient.data() : nullptr;
  a.status = &status;
  a.hessian = second ? hessian.data() : nullptr;
  a.dipole_derivs = second ? dipole_x.data() : nullptr;
  // "Polariz": the field block of the energy's second derivatives, in front
  // of a zero third-order tensor.
  double polariz[33] = {};
  a.polarizability = with_polariz ? polariz : nullptr;
  a.driver_mode = 0;
  a.dipole = dipole;
  a.orbital_energies = energies.data();
  a.start_orbitals = have_start ? orbitals.data() : nullptr;
  a.orbitals_out = orbitals.data();
  a.start_orbitals_all = have_all ? orbitals_all.data() : nullptr;
  a.orbitals_out_all = orbitals_all.empty() ? nullptr : orbitals_all.data();
  a.coords = mol->coords;
  a.field = field;
  a.z = mol->z;
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = n;
  a.charge = charge;
  a.multiplicity = mult;
  a.closed = closed;
  a.print = ctrl.print;
  qm_energy(a);
  if (status != 0) entry_stop("the SCF did not converge");
  // A model without molecular orbitals stores none: no stale start.
  if (!qm_model_gives_orbitals(q->options.model)) {
    std::fill(orbitals.begin(), orbitals.end(), 0.0);
    std::fill(energies.begin(), energies.end(), 0.0);
  }
  qm_write_orbital_records(orbitals, energies, nb, closed);
  if (!orbitals_all.empty())
    rec_write_as(rec::qm_orbitals_all, orbitals_all.data(), static_cast<std::int64_t>(orbitals_all.size()));
  if (qm_model_gives_orbitals(q->options.model)) out_write_orbitals(save, rec::Ca.text, cb.text, rec::ea.text, eb.text, nb);
  rec_write_as(rec::Energy, &energy, 1);
  if (with_gradient) rec_write_as(rec::Gradient, gradient.data(), 3LL * n);
  // A model without a dipole term leaves its dipole and dipole derivatives
  // zero: they are not stored as results.
  const bool dipole_term = qm_model_gives_dipole(q->options.model);
  if (dipole_term) rec_write_as(rec::Dipole, dipole, 3);
  if (second) {
    rec_write(rec::Hessian, 0, hessian.data(), static_cast<std::int64_t>(8 * hessian.size()));
    if (dipole_term)
      rec_write(rec::DipoleX, 0, dipole_x.data(), static_cast<std::int64_t>(8 * dipole_x.size()));
  }
  // Only a polarisability the model computed: a Hessian evaluation without
  // the field response leaves "Polariz" as it was.
  if (with_polariz) rec_write_as(rec::Polariz, polariz, 33);
  return false;
}

} // namespace

// Theory QM_N2: every process runs the large-system SCF with its own start
// record "C"; the master stores the energy and the gradient.
void qm_entry_large(int mode, int neval) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  qmdata_rec* q = qm_load_param_blob(rec::qmdata.text);
  qmctrl_rec ctrl{};
  if (run_state.master) rec_read(rec::qmctrl.text, 0, &ctrl, sizeof ctrl);
  message(&ctrl, static_cast<int>(sizeof ctrl), MSG_CHAR, 0, 'b');
  if (mode == 0 && ctrl.print == 101) {
    qm_check_sparse_builds(mol->coords, mol->z, q, mol->natom, mol->frag_charge[0], mol->frag_mult[0]);
    run_finish();
  }
  if (ctrl.direct < 0) ctrl.direct = 1;
  const int n = mol->natom, mult = mol->frag_mult[0];
  const int open_shell = qm_restricted(ctrl, mult) ? 0 : 1;
  double energy = 0.0, dipole[3] = {0, 0, 0};
  std::vector<double> gradient(3 * static_cast<std::size_t>(n), 0.0);
  const bool converged = qm_scf_large(&energy, gradient.data(), dipole, mol->coords, mol->z, q, ctrl,
                                      rec::qm_start.text, n, mol->frag_charge[0], mult, open_shell, neval > 0 ? 1 : 0);
  // The last evaluation of an SCF stopped by its iteration limit is no
  // result: nothing is stored and the run ends with status 1.
  if (!converged) {
    if (run_state.master)
      std::printf("\n QM_N2: the SCF did not converge in %d evaluations: no energy is reported (raise the scf key "
                  "iterations)\n",
                  ctrl.iterations[0]);
    run_stop_all();
  }
  if (run_state.master) {
    rec_write_as(rec::Energy, &energy, 1);
    if (mode >= 1) rec_write_as(rec::Gradient, gradient.data(), 3LL * n);
    if (qm_model_gives_dipole(q->options.model)) rec_write_as(rec::Dipole, dipole, 3);
  }
  mem(q, 0, -1);
  mem(mol, 0, -1);
}

void qm_entry(int mode, int variant, int neval) {
  if (variant == 2) {
    qm_entry_large(mode, neval);
    return;
  }
  if (variant == 3) {
    qm_entry_open(mode, neval);
    return;
  }
  // The method table binds the variants 0, 2 and 3 only.
  if (variant != 0) run_abort();
  // The model is serial: every process loads the molecule and the
  // parameters, the master alone evaluates and writes the records.
  molecule_rec* mol = mol_load(1, rec::Molecule);
  qmdata_rec* q = qm_load_param_blob(rec::qmdata.text);
  // A stop of the master's evaluation ends the waiting processes with it.
  run_master_alone();
  int checked = 0;
  if (run_state.master) checked = qm_entry_master(mol, q, mode, neval) ? 1 : 0;
  run_master_done();
  message(&checked, 1, MSG_INT, 0, 'b');
  // After the derivative check the run ends normally, storing no energy.
  if (checked) run_finish();
  mem(q, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
