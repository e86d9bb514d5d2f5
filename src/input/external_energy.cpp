// Placeholder until the external energy program interface is built.
#include "input/external_energy.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will write the geometry for the command named by the environment, run it
// and store the energy and derivatives it returns.
void job_external_energy(int mode) {
  char what[96];
  std::snprintf(what, sizeof what, "external energy program, mode %d (job_external_energy)", mode);
  run_not_available(what);
}

} // namespace talvero
