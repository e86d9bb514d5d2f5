// Placeholders until the property task drivers are built.
#include "properties/property_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

void prop_potential_task() {
  run_not_available("electrostatic potential fit (prop_potential_task)");
}

} // namespace talvero
