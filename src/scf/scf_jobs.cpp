// Placeholders until the SCF, density-fitting and RI drivers are built.
#include "scf/scf_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will optimise the exponents of the auxiliary basis.
void ri_opt_task() { run_not_available("auxiliary basis optimisation (ri_opt_task)"); }

} // namespace talvero
