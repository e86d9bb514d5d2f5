#include <cstdio>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/solver_requests.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

// The iteration line of the stored-vvvv CID and of CCD, CISD and CCSD.
constexpr const char* kLine = " it.%3d: E = %14.10lf, T = %10.8lf, G = %12.10lf\n";

const char* const kDoublesTimers[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};

void timers(char op) {
  for (const char* t : kDoublesTimers) timer_op(t, op);
}

// Header (orbital counts and the doubles length) and the timer reset.
void start_doubles(const char* header, int N, int V) {
  if (run_state.master) {
    std::printf(header, N, V, static_cast<long long>(N) * N * V * V);
    std::fflush(stdout);
  }
  timers('0');
}

// First-order amplitudes T = -R / D and their second-order energy line.
void second_order(const char* e2_line, const char* T, const char* vvoo, const char* eo,
                  const char* ev, int N, int V) {
  ccs::first_order(T, vvoo, nullptr, nullptr, eo, ev, N, V);
  const double e2 = ccs::dot_doubles(T, vvoo, N, V);
  if (run_state.master) {
    std::printf(e2_line, e2);
    std::fflush(stdout);
  }
}

} // namespace

dcc_solver_result dcc_solve_cid(const dcc_cid_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  start_doubles("\n\n CID:\n No=%d, Nv=%d, Nvvoo=%lld\n", N, V);
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_doubles(r.G, N, V);
    second_order("     E(2)  =%14.10lf\n", r.T, r.vvoo, r.eo, r.ev, N, V);
    ccs::energy_iteration s = ccs::energy_iteration_of(
        r, {r.T, r.G}, r.K, "CID", " it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n");
    s.ci = true;
    ccs::pass_figures last;
    out = ccs::run_energy_iteration(
        s,
        [&] {
          dcc_residual_cid(r.eo, r.ev, r.oooo, r.vvoo, r.vovo, nullptr, r.T, r.G, N, V);
          dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.T, r.G, r.n, r.c0, N, V);
        },
        &last);
    ccs::set_doubles(r.Z, r.T, run_state.master ? 1.0 / (1.0 + last.nT) : 0.0, N, V);
    dcc_vv_blocks_to_ao(r.Z, r.Zao, r.coef, r.n, r.c0, N, V);
    timers('r');
  }
  return out;
}

dcc_solver_result dcc_solve_cid_stored(const dcc_cid_stored_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  start_doubles("\n\n CID:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", N, V);
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_doubles(rec::dcc_Gvvoo, N, V);
    second_order("     E(2)  = %14.10lf\n", r.T, r.vvoo, r.eo, r.ev, N, V);
    ccs::energy_iteration s =
        ccs::energy_iteration_of(r, {r.T, rec::dcc_Gvvoo}, r.K, "CID", kLine);
    s.ci = true;
    out = ccs::run_energy_iteration(s, [&] {
      dcc_residual_cid(r.eo, r.ev, r.oooo, r.vvoo, r.vovo, r.vvvv, r.T, rec::dcc_Gvvoo, N, V);
    });
    timers('r');
  }
  return out;
}

dcc_solver_result dcc_solve_ccd(const dcc_ccd_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  start_doubles("\n\n CCD:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", N, V);
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_doubles(r.G, N, V);
    records.create_replicated(r.Xoo, N, N);
    records.create_replicated(r.Xvv, V, V);
    records.create(r.Woooo, N, N, N, N);
    records.create_doubles(r.Wvvoo, N, V);
    second_order("     E(2)  = %14.10lf\n", r.T, r.vvoo, r.eo, r.ev, N, V);
    dcc_residual_records rr = ccs::residual_records_of(r);
    rr.T2 = r.T;
    rr.G2 = r.G;
    rr.Qoo = r.Xoo;
    rr.Qvv = r.Xvv;
    rr.Qoooo = r.Woooo;
    rr.Qvvoo = r.Wvvoo;
    const ccs::energy_iteration s = ccs::energy_iteration_of(r, {r.T, r.G}, r.K, "CCD", kLine);
    out = ccs::run_energy_iteration(s, [&] {
      dcc_residual_ccd(rr);
      if (r.ao_ladder) dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.T, r.G, r.n, r.c0, N, V);
    });
    if (run_state.master) {
      std::printf(" E(CCD) = %17.10lf, E(corr)=%13.10lf\n", *r.total_energy, out.energy);
      std::fflush(stdout);
    }
    dcc_list_largest_doubles(r.T, 0, N, V, 32, 0.1);
    timers('r');
  }
  return out;
}

} // namespace talvero
