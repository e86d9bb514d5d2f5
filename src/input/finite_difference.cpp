// Placeholders until the finite-difference drivers are built.
#include "input/finite_difference.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will displace every Cartesian coordinate, evaluate gradients and dipoles
// and build the Hessian and dipole derivatives by central differences.
int job_finite_difference() {
  run_not_available("finite-difference second derivatives (job_finite_difference)");
}

// Will run n + 1 energy evaluations and difference the energy and "ns_v".
void job_nss_loop() { run_not_available("parameter finite differences (job_nss_loop)"); }

} // namespace talvero
