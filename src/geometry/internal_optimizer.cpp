// Placeholder bodies until the implementation lands.
#include "geometry/internal_optimizer.hpp"

#include "runtime/run.hpp"

namespace talvero {

void opt_internal_step() { run_not_available("opt internal step (opt_internal_step)"); }

} // namespace talvero
