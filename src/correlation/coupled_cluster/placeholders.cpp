/*
 * Gives the linker bodies for the ladder, residual, response and solver entry points without
 * computing anything. Each body passes its own function name to run_not_available, and the
 * parameters stay unnamed because no record, size or energy is read. A parameter list here must
 * match its header declaration exactly, since C++ takes a different list as a separate overload
 * and leaves the declared function undefined.
 */
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/sd_residuals.hpp"
#include "runtime/run.hpp"

namespace talvero {

void dcc_ladder_ao(const char*, const char*, const char*, const char*, const char*, const char*,
                   int, int, int, int) {
  run_not_available("dcc_ladder_ao");
}
void dcc_residual_cid(const char*, const char*, const char*, const char*, const char*,
                      const char*, const char*, const char*, int, int) {
  run_not_available("dcc_residual_cid");
}
void dcc_residual_ccd(const dcc_residual_records&) { run_not_available("dcc_residual_ccd"); }
void dcc_residual_cisd(const dcc_residual_records&, double) {
  run_not_available("dcc_residual_cisd");
}
void dcc_residual_ccsd(const dcc_residual_records&) { run_not_available("dcc_residual_ccsd"); }
void dcc_ccd_response_residual(const dcc_residual_records&) {
  run_not_available("dcc_ccd_response_residual");
}
void dcc_ccsd_response_residual(const dcc_residual_records&) {
  run_not_available("dcc_ccsd_response_residual");
}
void dcc_ccd_two_space_residual(const dcc_two_space_records&) {
  run_not_available("dcc_ccd_two_space_residual");
}
// pending.cpp defines this function and dcc_ccsdsd_response_rhs as well, so one program can link
// only one definition of each.
void dcc_ccsdsd_residual(const dcc_state_records&) { run_not_available("dcc_ccsdsd_residual"); }
void dcc_ccsdsd_response_rhs(const dcc_state_records&) {
  run_not_available("dcc_ccsdsd_response_rhs");
}
// The solver stubs have no return statement, so they rely on run_not_available not returning:
// reaching the end of a function that must yield a dcc_solver_result is undefined behaviour.
dcc_solver_result dcc_solve_cid(const dcc_cid_request&) { run_not_available("dcc_solve_cid"); }
dcc_solver_result dcc_solve_cid_stored(const dcc_cid_stored_request&) {
  run_not_available("dcc_solve_cid_stored");
}
dcc_solver_result dcc_solve_ccd(const dcc_ccd_request&) { run_not_available("dcc_solve_ccd"); }
dcc_solver_result dcc_solve_ccsd(const dcc_ccsd_request&) { run_not_available("dcc_solve_ccsd"); }
dcc_solver_result dcc_solve_cisd(const dcc_cisd_request&) { run_not_available("dcc_solve_cisd"); }
dcc_solver_result dcc_solve_e1_ccd(const dcc_e1_ccd_request&) {
  run_not_available("dcc_solve_e1_ccd");
}
dcc_solver_result dcc_solve_e1_ccsd(const dcc_e1_ccsd_request&) {
  run_not_available("dcc_solve_e1_ccsd");
}

} // namespace talvero
