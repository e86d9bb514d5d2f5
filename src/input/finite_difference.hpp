// Finite-difference second derivatives and the NSS_NUM parameter loop.
#pragma once

namespace talvero {

// HESSIAN task: numeric or analytic second derivatives. 0 when the
// derivatives are complete, 1 when only part of the steps was run.
int job_finite_difference();
// NSS_NUM task: energy differences with respect to an announced parameter.
void job_nss_loop();

} // namespace talvero
