// Task entry points of the SCF and density-fitting drivers.
#include "scf/scf_jobs.hpp"

#include "scf/ri/ri_opt.hpp"

namespace talvero {

void ri_opt_task() { ri_fit_basis_optimise(); }

} // namespace talvero
