// Placeholder until the pseudospectral theories are built.
#include "input/pseudospectral.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will run Hartree-Fock with Coulomb and exchange on a pseudospectral grid.
void job_ps_theory(const char* theory, const char*, int, int mode) {
  char what[160];
  std::snprintf(what, sizeof what, "pseudospectral theory %.64s, mode %d (job_ps_theory)", theory,
                mode);
  run_not_available(what);
}

} // namespace talvero
