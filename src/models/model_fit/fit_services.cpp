// The input-layer services installed for the parametrisation.
#include "models/model_fit/fit_services.hpp"

#include "runtime/run.hpp"


namespace talvero {

namespace {
fit_input_services fit_services_installed;
}

fit_input_services qm_fit_set_input_services(const fit_input_services& services) {
  const fit_input_services old = fit_services_installed;
  fit_services_installed = services;
  return old;
}

const fit_input_services& qm_fit_input_services() { return fit_services_installed; }

void qm_fit_require_service(bool present, const char*) {
  // The job layer installs every service before a parametrisation runs.
  if (!present) run_abort();
}

} // namespace talvero
