// The one verdict on whether the job's theory takes the outside electric
// field: the method table entry, for the models whose variants differ the
// model's own predicate over its stored parameter data, and for the other
// words the paths their settings choose.
#include "jobs/field_theory.hpp"

#include "input/record_names.hpp"
#include "jobs/control_words.hpp"
#include "methods/method_table.hpp"
#include "models/mm0/mm0_model.hpp"
#include "models/nddo_scf/serial_driver.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_scf/qm_density_models.hpp"
#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "scf/scf_data.hpp"

#include <cstdio>
#include <string>
#include <utility>

namespace talvero {

namespace {

// Formats through a 320-byte buffer, so a text longer than 319 characters is cut off at the end
// without notice. The values pass through C variadic arguments: they must be plain numbers or C
// strings matching the format, since a std::string cannot go through.
std::string format_field_theory(const char* format, auto... values) {
  char line[320];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// Fills theory_field_verdict by position, so the argument order must follow the member order of
// the struct. The functions below return {} for the opposite case, which leaves taken at its
// default of true.
theory_field_verdict not_taken_field_theory(std::string why, std::string derivatives_instead,
                                            std::string field_instead) {
  return {false, std::move(why), std::move(derivatives_instead), std::move(field_instead)};
}

// The QM set's model (its 'm' line).
theory_field_verdict qm_verdict_field_theory() {
  int model = 0;
  // The model number is tested only after qm_stored_model has delivered one. When it reports false
  // the verdict stays "taken", so this function does not refuse for an unreadable parameter set.
  if (!qm_stored_model(rec::qmdata.text, &model) || qm_model_reads_field(model)) return {};
  return not_taken_field_theory(
      format_field_theory("the QM parameter set is of model %d (its 'm' line), whose energy takes"
                          " no field and which has no dipole",
                          model),
      "a QM set of model 1 to 3 has them, or another theory",
      "a QM set of model -1 or 1 to 4, whose energy takes one");
}

// The MM0 record's model number.
theory_field_verdict mm0_verdict_field_theory() {
  int model = 0;
  if (!mm0_stored_model(&model) || mm0_model_reads_field(model)) return {};
  // The text names the bond orders for model 3 and the model Hessian for any other refused number,
  // so a further model without a field term would need its own wording here.
  return not_taken_field_theory(
      format_field_theory("the MM0 parameter set is of model %d (its 'model eq' line: %s),"
                          " without charges: its energy takes no field and it has no dipole",
                          model, model == 3 ? "the bond orders" : "the model Hessian"),
      "an MM0 set of model 8, 2 or the default model has them",
      "an MM0 set of model 8, 2 or the default model, whose energy takes one");
}

// The variant that the switches of the NDDO data file select (those of the
// first atom's element, which the driver reads).
theory_field_verdict nddo_verdict_field_theory() {
  if (!rec_exists(rec::Molecule)) return {};
  molecule_rec* mol = mol_load(0, rec::Molecule);
  // Only the first atom's element selects the switches; an empty molecule gives -1. The number is
  // copied out before the mem_stack call, after which mol is no longer used.
  const int z = mol->natom > 0 ? mol->z[0] : -1;
  mem_stack(mol, 0, -1);
  nddo_switches sw;
  // A combination that selects no variant stops in the driver, naming it.
  if (!nddo_stored_switches(z, &sw) || sw.variant == 0 || nddo_variant_reads_field(sw.variant))
    return {};
  // The phrase about the missing dipole is added only when the variant gives no moments, because a
  // variant may ignore the field and still have a dipole.
  return not_taken_field_theory(
      format_field_theory("the switches eq=%d vo=%d bf=%d nr=%d,%d s=%d of the NDDO data file"
                          " select model variant %d, whose energy takes no field%s",
                          sw.eq, sw.vo, sw.bf, sw.nr[0], sw.nr[1], sw.s, sw.variant,
                          nddo_variant_gives_moments(sw.variant) ? ""
                                                                  : " and which has no dipole"),
      "the SCFs over the Gaussian functions with the exact integrals (eq and s not 0, nr=4)"
      " have them",
      "the switches of an SCF over the Gaussian functions with the exact integrals (eq and s"
      " not 0, nr=4), whose energy takes one");
}

// The paths that the settings choose for a theory whose methods take a
// field elsewhere and whose one-electron stage has no field term there.
theory_field_verdict settings_verdict_field_theory(const method_entry& e) {
  // Without SCF settings there is no path to rule out, and the method table's answer stands.
  if (!rec_exists(rec::scf_data)) return {};
  scf_data_rec scf{};
  rec_read_as(rec::scf_data, &scf, 1);
  // Stays 0 when the record is absent, so the small-system test below then does not apply.
  int direct = 0;
  if (rec_exists(rec::direct)) rec_read_as(rec::direct, &direct, 1);
  const char* const other_hamiltonian = "four=0 or four=1, whose one-electron stages take one";
  switch (e.route) {
  case method_route::density_functional:
    // Tested before four, so a job that sets both ttype and four=2 is told about ttype only.
    if (scf.ttype != 0)
      return not_taken_field_theory(
          "the fractional-occupation SCF ($scf ttype) has no field term in its one-electron stage",
          "the SCF without ttype has them", "the SCF without ttype, which takes one");
    // Limited to the dft runner: another runner on this route with four=2 passes to the return
    // below and counts as taking the field.
    if (e.runner == method_runner::dft && scf.four >= 2)
      return not_taken_field_theory(
          "the Dirac-Coulomb Kohn-Sham SCF (four >= 2) has no field term in its one-electron"
          " stage",
          "four=0 and four=1 have them", other_hamiltonian);
    // Returning here keeps density functionals away from the tests after the switch, so
    // direct=-2047 does not refuse them.
    return {};
  // These routes are accepted whatever four and direct say.
  case method_route::model:
  case method_route::pseudospectral:
  case method_route::guess: return {};
  default: break;
  }
  // Reached only by routes not named in the switch. With four=2 and direct=-2047 together, this
  // reason is the one reported.
  if (scf.four >= 2)
    return not_taken_field_theory(
        "the two-spinor paths (four >= 2) have no field term in their one-electron integrals",
        "four=0 and four=1 have them", other_hamiltonian);
  if (direct == -2047)
    return not_taken_field_theory(
        "the small-system path ($integral direct=-2047) has no field term in its one-electron"
        " integrals",
        "the dispatchers' methods (direct=0) have them",
        "$integral direct=0, whose methods take one");
  return {};
}

} // namespace

// The table entry decides in three ways: reads goes on to the settings, by_model to the predicate
// of the runner's model, and anything else is refused. A word not in the table counts as taken, so
// no field message is printed for it.
theory_field_verdict job_theory_field_verdict(const std::string& theory) {
  const method_entry* e = method_find(theory);
  if (e && e->field == field_use::reads) return settings_verdict_field_theory(*e);
  if (!e) return {};
  if (e->field == field_use::by_model) {
    switch (e->runner) {
    case method_runner::qm: return qm_verdict_field_theory();
    case method_runner::mm0: return mm0_verdict_field_theory();
    case method_runner::nddo1: return nddo_verdict_field_theory();
    default: break; // a model without a variant predicate takes none
    }
  }
  // The stored orbitals' report has no energy at all.
  const bool energy = e->route != method_route::guess;
  return not_taken_field_theory("theory " + theory + " reads no field",
                                energy ? "task=energy gives its energy and any dipole of its charges"
                                       : "task=energy reports its orbitals and the analyses of"
                                         " their density",
                                "a theory whose energy takes one");
}

void job_refuse_field_not_taken(const char* theory) {
  int refused = 0;
  if (run_state.master && rec_exists(rec::field)) {
    double f[3] = {0.0, 0.0, 0.0};
    rec_read_as(rec::field, f, 3);
    // An exact comparison with zero: one small component, as in field=0,0,1e-6, is enough to ask
    // for the verdict, while 0,0,0 passes for any theory.
    if (f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0) {
      const theory_field_verdict v = job_theory_field_verdict(theory);
      if (!v.taken) {
        refused = 1;
        std::printf("\n field=%g,%g,%g: %s, so its results would be those without the field"
                    " (leave out the control key field, or choose %s)\n",
                    f[0], f[1], f[2], v.why.c_str(), v.field_instead.c_str());
        std::fflush(stdout);
      }
    }
  }
  // Only the master has read the records, so its decision is broadcast. Every process must reach
  // this call, also when nothing is refused; otherwise the others would wait or go on alone.
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) run_stop_all();
}

// Unlike job_refuse_field_not_taken, this does not look at the stored field: the calling task sets
// nonzero fields itself later, so a zero field now is no reason to pass.
void job_require_field_theory(const char* what) {
  int refused = 0;
  if (run_state.master) {
    // One byte more than the 64 read, so the zero from the initialisation still ends the string
    // when the record fills all 64.
    char task[65] = {};
    rec_read_as(rec::task, task, 64);
    const theory_field_verdict v = job_theory_field_verdict(job_stored_theory());
    if (!v.taken) {
      refused = 1;
      std::printf("\n %s differentiates %s with respect to an outside electric field: %s, so"
                  " it has no such derivatives (%s)\n",
                  task, what, v.why.c_str(), v.derivatives_instead.c_str());
      std::fflush(stdout);
    }
  }
  // Shares the master's decision before anyone stops, so that all processes leave together or all
  // continue to the first evaluation.
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused) run_stop_all();
}

} // namespace talvero
