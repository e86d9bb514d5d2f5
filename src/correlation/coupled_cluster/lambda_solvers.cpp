/*
 * Solves the left-hand (multiplier) equations that belong to given CCD or CCSD amplitudes. Both
 * solvers go the same way: create the work records, write starting multipliers into the Z records,
 * bind integrals, amplitudes and work records to one residual argument, and hand the shared
 * iteration driver a callback that evaluates the residual. The correlation energy of the
 * amplitudes goes into the iteration state before the driver starts.
 */
#include <cstdio>

#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/solver_requests.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

dcc_solver_result dcc_solve_e1_ccd(const dcc_e1_ccd_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  const char* const timers[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};
  // The cast widens the product before it is formed: 100 occupied and 500 virtual orbitals give
  // 2500000000, beyond a 32-bit int.
  if (run_state.master) {
    std::printf("\n\n E1(CCD):\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", N, V,
                static_cast<long long>(N) * N * V * V);
    std::fflush(stdout);
  }
  for (const char* t : timers) timer_op(t, '0');
  dcc_solver_result out;
  {
    // Z2 is not created here, so its record must exist on entry.
    ccs::record_scope records;
    records.create_doubles(r.G2, N, V);
    records.create_replicated(r.Xoo, N, N);
    records.create_replicated(r.Xvv, V, V);
    records.create(r.Woooo, N, N, N, N);
    records.create_doubles(r.Wvvoo, N, V);
    // The null arguments are the singles, which CCD lacks.
    ccs::first_order(r.Z2, r.Y2, nullptr, nullptr, r.eo, r.ev, N, V);
    dcc_residual_records rr = ccs::residual_records_of(r);
    rr.T2 = r.T2;
    rr.Z2 = r.Z2;
    rr.G2 = r.G2;
    rr.Qoo = r.Xoo;
    rr.Qvv = r.Xvv;
    rr.Qoooo = r.Woooo;
    rr.Qvvoo = r.Wvvoo;
    ccs::response_iteration s = ccs::response_iteration_of(r, {r.Z2, r.G2}, "E1(CCD)");
    s.ec = ccs::dot_doubles(r.vvoo, r.T2, N, V);
    out = ccs::run_response_iteration(s, [&] {
      dcc_ccd_response_residual(rr);
      if (r.ao_ladder) dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.Z2, r.G2, r.n, r.c0, N, V);
    });
  }
  for (const char* t : timers) timer_op(t, 'r');
  return out;
}

dcc_solver_result dcc_solve_e1_ccsd(const dcc_e1_ccsd_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  const char* const timers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                "vvoooo terms", "vvvooo terms", "vvvvoo terms"};
  if (run_state.master) {
    std::printf("\n\n E1(CCSD):\n No=%2d, Nv=%3d, Nvo=%5d, Nvvoo=%9lld\n", N, V, N * V,
                static_cast<long long>(N) * N * V * V);
    std::fflush(stdout);
  }
  for (const char* t : timers) timer_op(t, '0');
  timer_op("CCSD Response", '0');
  // Paired with the '+' after the block, so this timer also covers creating the work records and
  // the starting vector.
  timer_op("CCSD Response", '-');
  dcc_solver_result out;
  {
    ccs::record_scope records;
    ccs::create_ccsd_work(records, r);
    // The null slots are where the response iteration below names its residual records; the
    // amplitudes have none.
    const ccs::vector_parts T{r.T2, nullptr, r.T1, nullptr};
    if (r.start) {
      ccs::first_order(r.Z2, r.Y2, r.Z1, r.Y1, r.eo, r.ev, N, V);
    } else {
      // Without r.start the multipliers begin as T scaled by 1 / (1 + nT): nT = 0.25 gives w =
      // 0.8. The norm is called on every process, but only the master forms the weight; the others
      // pass 0.
      const double nT = ccs::norm2(T, N, V);
      const double w = run_state.master ? 1.0 / (1.0 + nT) : 0.0;
      ccs::set_singles(r.Z1, r.T1, w, N, V);
      ccs::set_doubles(r.Z2, r.T2, w, N, V);
    }
    dcc_residual_records rr = ccs::residual_records_of(r);
    rr.T1 = r.T1;
    rr.T2 = r.T2;
    rr.Z1 = r.Z1;
    rr.Z2 = r.Z2;
    ccs::response_iteration s = ccs::response_iteration_of(r, {r.Z2, r.G2, r.Z1, r.G1}, "E1(CCSD)");
    // The energy of the amplitudes, singles included: the left-hand
    // equations are then the stationarity of the Lagrangian also when Fvo
    // is not zero (for Hartree-Fock orbitals the singles part vanishes).
    s.ec = ccs::inhomogeneity_product(T, r.Fvo, r.vvoo, N, V);
    out = ccs::run_response_iteration(s, [&] {
      dcc_ccsd_response_residual(rr);
      if (r.ao_ladder) dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.Z2, r.G2, r.n, r.c0, N, V);
    });
  }
  for (const char* t : timers) timer_op(t, 'r');
  timer_op("CCSD Response", '+');
  timer_op("CCSD Response", 'r');
  return out;
}

} // namespace talvero
