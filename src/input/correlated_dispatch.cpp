// Placeholders until the correlated-method dispatchers are built.
#include "input/correlated_dispatch.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will compute conventional integrals, run the reference SCF and the method.
void job_dispatch_conventional(const char* theory, int mode) {
  char what[160];
  std::snprintf(what, sizeof what,
                "conventional correlated methods for %.64s, mode %d (job_dispatch_conventional)",
                theory, mode);
  run_not_available(what);
}

// Will compute density-fitted integrals, run the reference SCF and the method.
void job_dispatch_ri(const char* theory, int mode) {
  char what[160];
  std::snprintf(what, sizeof what,
                "density-fitted correlated methods for %.64s, mode %d (job_dispatch_ri)", theory,
                mode);
  run_not_available(what);
}

} // namespace talvero
