// Placeholders until the property task drivers are built.
#include "properties/property_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

void prop_numeric_orbitals_task() {
  run_not_available("numeric radial orbital fit (prop_numeric_orbitals_task)");
}

} // namespace talvero
