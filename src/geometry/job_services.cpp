#include "geometry/job_services.hpp"

#include "runtime/run.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {
opt_job_services installed;
} // namespace

opt_job_services opt_set_job_services(const opt_job_services& services) {
  const opt_job_services previous = installed;
  installed = services;
  return previous;
}

// The job layer installs every service before it runs a task: a missing one
// is a fault of the caller, which stops the run without a message.
void opt_job_evaluate(int mode) {
  if (installed.evaluate == nullptr) run_abort();
  installed.evaluate(mode);
}

int opt_job_state_count() {
  return installed.state_count != nullptr ? installed.state_count() : 0;
}

void opt_path_point_records(int save, int restore) {
  if (installed.point_records == nullptr) run_abort();
  installed.point_records(save, restore);
}

void opt_write_energy_group(record_name<double> energy, record_name<double> gradient, record_name<double> hessian,
                            record_name<double> dipole, record_name<double> polariz, record_name<double> dipole_deriv,
                            record_name<double> polariz_deriv, record_name<double> dispersion, int natom,
                            const char* tag, int number) {
  if (installed.write_energy_group == nullptr) run_abort();
  installed.write_energy_group(energy, gradient, hessian, dipole, polariz, dipole_deriv,
                               polariz_deriv, dispersion, natom, tag, number);
}

} // namespace talvero
