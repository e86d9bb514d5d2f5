// Theory QM_N3 for one evaluation: every process loads the molecule and the
// parameters and receives the control record and the field; the master
// supplies the start orbitals (the previous evaluation's, or a save
// target's at the first), the open-shell SCF runs on all processes, and
// the master stores "Energy", "Gradient", "Dipole" and the orbital records
// ("Ca", "Cb", "ea", "eb" and "C", alpha then beta). Print 101 in an
// energy evaluation runs the sparse-build check instead and ends the run.
// An SCF that does not converge stores nothing and ends the run with
// status 1.
#include "models/qm_open/qm_open_entry.hpp"

#include "models/qm_model/qm_run_records.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_open/qm_scf_open.hpp"
#include "models/qm_open/qm_sparse_check.hpp"
#include "models/qm_scf/qm_density_models.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

void qm_entry_open(int mode, int neval) {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  qmdata_rec* q = qm_load_param_blob(rec::qmdata.text);
  const bool master = run_state.master != 0;
  qm_run_options options;
  if (master) options = qm_read_run_options();
  double* const field = options.field;
  qmctrl_rec& ctrl = options.ctrl;
  const char* const save = options.save;
  message(&ctrl, static_cast<int>(sizeof ctrl), MSG_CHAR, 0, 'b');
  message(field, 3, MSG_DOUBLE, 0, 'b');
  // A save target that cannot take the orbitals stops the run before it
  // starts, not after its SCF.
  const std::string save_fault = master ? qm_save_target_fault(save) : std::string();
  int refused = save_fault.empty() ? 0 : 1;
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) {
    if (master) std::printf("\n QM_N3: %s\n", save_fault.c_str());
    run_stop_all();
  }
  if (mode > 1) {
    if (master)
      std::printf("\n QM_N3: the open-shell SCF gives energies and gradients only, no Hessian;"
                  " derivative=numeric\n takes differences of its gradients\n");
    run_stop_all();
  }
  // The open-shell SCF solves for orbitals: a density or charge model of the
  // parameter set would be run as an orbital model without a word.
  if (!qm_model_gives_orbitals(q->options.model)) {
    if (master)
      std::printf("\n QM_N3: the parameter set's model %d (its 'm' line) is a density or charge model;"
                  " the open-shell SCF takes the orbital models -1 to 4 (use theory QM)\n",
                  q->options.model);
    run_stop_all();
  }
  if (mode == 0 && ctrl.print == 101) {
    qm_check_sparse_builds(mol->coords, mol->z, q, mol->natom, mol->frag_charge[0], mol->frag_mult[0]);
    run_finish();
  }
  if (ctrl.direct < 0) ctrl.direct = 0;
  const int n = mol->natom, charge = mol->frag_charge[0], mult = mol->frag_mult[0];
  const int closed = qm_restricted(ctrl, mult) ? 1 : 0;
  const int nb = qm_count_functions(mol->z, q, n);
  const int sets = closed ? 1 : 2;
  const std::size_t nn = static_cast<std::size_t>(nb) * nb;
  const record_name<double> cb = closed ? rec::Ca : rec::Cb, eb = closed ? rec::ea : rec::eb;
  std::vector<double> orbitals, energies, gradient;
  int have_start = neval > 0 ? 1 : 0;
  if (master) {
    orbitals.assign(sets * nn, 0.0);
    energies.assign(static_cast<std::size_t>(sets) * nb, 0.0);
    gradient.assign(3 * static_cast<std::size_t>(n), 0.0);
    // Later evaluations start from "C" (which a path point may have
    // restored), the first from "Ca"/"Cb" (a save target's orbitals).
    if (neval > 0 && rec_exists(rec::qm_C.text))
      rec_read_as(rec::qm_C, orbitals.data(), static_cast<std::int64_t>(sets * nn));
    else
      have_start = qm_start_orbitals(orbitals, energies, nb, closed, save, neval);
  }
  message(&have_start, 1, MSG_INT, 0, 'b');
  double energy = 0.0, dipole[3] = {0, 0, 0};
  const bool converged =
      qm_scf_open(&energy, master ? gradient.data() : nullptr, dipole, master ? orbitals.data() : nullptr,
                  master ? energies.data() : nullptr, mol->coords, field, mol->z, q, &ctrl, n, charge, mult, closed,
                  have_start);
  // The last pass of an SCF stopped by its iteration limit is no result:
  // nothing is stored and the run ends with status 1.
  if (!converged) {
    if (master)
      std::printf("\n QM_N3: the SCF did not converge in %d iterations: no energy is reported (raise the scf key "
                  "iterations)\n",
                  ctrl.iterations[0]);
    run_stop_all();
  }
  // The results on the master while the others wait: an orbital file that
  // cannot be written stops every process.
  run_master_only([&] {
    qm_write_orbital_records(orbitals, energies, nb, closed);
    rec_write_as(rec::qm_C, orbitals.data(), static_cast<std::int64_t>(sets * nn));
    out_write_orbitals(save, rec::Ca.text, cb.text, rec::ea.text, eb.text, nb);
    rec_write_as(rec::Energy, &energy, 1);
    rec_write_as(rec::Gradient, gradient.data(), 3LL * n);
    rec_write_as(rec::Dipole, dipole, 3);
  });
  mem(q, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
