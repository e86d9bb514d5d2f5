#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "runtime/run.hpp"

namespace talvero {

void dcc_ccd_response_residual(const dcc_residual_records&) {
  run_not_available("dcc_ccd_response_residual");
}
void dcc_ccsd_response_residual(const dcc_residual_records&) {
  run_not_available("dcc_ccsd_response_residual");
}
void dcc_ccd_two_space_residual(const dcc_two_space_records&) {
  run_not_available("dcc_ccd_two_space_residual");
}
void dcc_ccsdsd_residual(const dcc_state_records&) { run_not_available("dcc_ccsdsd_residual"); }
void dcc_ccsdsd_response_rhs(const dcc_state_records&) {
  run_not_available("dcc_ccsdsd_response_rhs");
}
dcc_solver_result dcc_solve_e1_ccd(const dcc_e1_ccd_request&) {
  run_not_available("dcc_solve_e1_ccd");
}
dcc_solver_result dcc_solve_e1_ccsd(const dcc_e1_ccsd_request&) {
  run_not_available("dcc_solve_e1_ccsd");
}

} // namespace talvero
