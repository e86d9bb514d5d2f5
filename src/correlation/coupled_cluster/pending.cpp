/*
 * Stubs for two excited-state CCSD entry points: each passes its own name to run_not_available and
 * reads no record.
 */
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "runtime/run.hpp"

namespace talvero {

void dcc_ccsdsd_residual(const dcc_state_records&) { run_not_available("dcc_ccsdsd_residual"); }
void dcc_ccsdsd_response_rhs(const dcc_state_records&) {
  run_not_available("dcc_ccsdsd_response_rhs");
}

} // namespace talvero
