// Services of the job layer that the optimisers and the other geometry jobs
// call: the evaluation routine and the "$Energy" section writer. The job
// layer sits above this folder, so it installs them all before it runs a
// task (a missing one stops the run without a message).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Evaluation of the current "Molecule": mode 0 energy, 1 gradient, 2 Hessian.
using opt_evaluate_fn = void (*)(int mode);
// The "$Energy" result section (record names, null leaves an item out).
using opt_energy_group_fn = void (*)(record_name<double> energy, record_name<double> gradient,
                                     record_name<double> hessian, record_name<double> dipole,
                                     record_name<double> polariz, record_name<double> dipole_deriv,
                                     record_name<double> polariz_deriv,
                                     record_name<double> dispersion, int natom, const char* tag,
                                     int number);

// Number of electronic states whose energies and gradients, and whose
// state-pair vectors, the evaluation gives (selected through "state"); 0
// when it gives no state-pair vectors.
using opt_state_count_fn = int (*)();

// Saves the working wave-function records into a path-point slot and
// restores another (negative: skipped); collective.
using opt_point_records_fn = void (*)(int save, int restore);

struct opt_job_services {
  opt_evaluate_fn evaluate = nullptr;
  opt_energy_group_fn write_energy_group = nullptr;
  // Null: the evaluation gives no state-pair vectors.
  opt_state_count_fn state_count = nullptr;
  opt_point_records_fn point_records = nullptr;
};

// Installs the services (on every process); returns the ones replaced.
opt_job_services opt_set_job_services(const opt_job_services& services);

// Collective: the installed evaluation routine.
void opt_job_evaluate(int mode);

// The number of states of the installed evaluation with their state-pair
// vectors (0 when it gives none).
int opt_job_state_count();

// Collective: the installed path-point slot swap.
void opt_path_point_records(int save, int restore);

// Master: the installed section writer.
void opt_write_energy_group(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                            record_name<double> dipole, record_name<double> polariz, record_name<double> dipole_deriv,
                            record_name<double> polariz_deriv, record_name<double> dispersion, int natom,
                            const char* tag, int number);

} // namespace talvero
