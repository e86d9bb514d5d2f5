// Placeholders until the SCF, density-fitting and RI drivers are built.
#include "scf/scf_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will fit the density to the auxiliary basis and print the fit section.
void scf_d1fit_task() { run_not_available("density fit (scf_d1fit_task)"); }

// Will report the errors of the fitted diagonal two-electron integrals.
void ri_test_diagonal_errors() { run_not_available("fit test (ri_test_diagonal_errors)"); }

// Will optimise the exponents of the auxiliary basis.
void ri_opt_task() { run_not_available("auxiliary basis optimisation (ri_opt_task)"); }

} // namespace talvero
