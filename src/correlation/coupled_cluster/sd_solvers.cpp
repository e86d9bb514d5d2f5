/*
 * Solves the CCSD and CISD amplitude equations and prints the energies and amplitude norms. Each
 * solver opens a scope for its work records, sets first-order amplitudes, and hands
 * run_energy_iteration a callback that rebuilds G1 and G2 from the current T1 and T2. With the AO
 * ladder the callback adds the four-virtual term after the residual. The final analysis reads the
 * amplitudes the iteration leaves in T1 and T2.
 */
#include <cmath>
#include <cstdio>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/sd_residuals.hpp"
#include "correlation/coupled_cluster/solver_requests.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

constexpr const char* kSolverLine = " it.%3d: E = %14.10lf, T = %10.8lf, G = %12.10lf\n";

// Timers are found by these strings, so the spelling, padding blanks included, has to match
// wherever they are started and stopped.
const char* const kCcsdTimers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                   "vvoooo terms", "vvvooo terms", "vvvvoo terms"};
const char* const kCisdTimers[] = {"vvoo   terms", "vvoooo terms", "vvvooo terms", "vvvvoo terms"};

// Header with the orbital counts and vector lengths.
void start_singles_doubles(const char* method, int N, int V) {
  if (run_state.master) {
    // The cast on the first factor carries the whole product in 64 bits: N = 50 and V = 1000 give
    // 2500000000, beyond a 32-bit int.
    std::printf("\n\n %s:\n No=%2d, Nv=%3d, Nvo=%5d, Nvvoo=%9lld\n", method, N, V, N * V,
                static_cast<long long>(N) * N * V * V);
    std::fflush(stdout);
  }
}

// First-order amplitudes T1 = -Fvo / D1, T2 = -R / D and the second-order
// energy line.
double second_order(const char* eo, const char* ev, const char* Fvo, const char* vvoo,
                    const char* T1, const char* T2, int N, int V) {
  ccs::first_order(T2, vvoo, T1, Fvo, eo, ev, N, V);
  // The dot products stay outside the master test because the records are spread over the
  // processes; only the printing is the master's.
  const double e2 = ccs::dot_singles(T1, Fvo, N, V) + ccs::dot_doubles(T2, vvoo, N, V);
  if (run_state.master) {
    std::printf("     E(2)  = %14.10lf\n", e2);
    std::fflush(stdout);
  }
  return e2;
}

} // namespace

dcc_solver_result dcc_solve_ccsd(const dcc_ccsd_request& r) {
  ccs::check_settings(r.K, r.iterations);
  const int N = r.N, V = r.V;
  start_singles_doubles("CCSD", N, V);
  for (const char* t : kCcsdTimers) timer_op(t, '0');
  timer_op("CCSD Energy", '0');
  timer_op("CCSD Energy", '-');
  dcc_solver_result out;
  {
    // The enclosing block ends the scope of the work records before the timers are reported.
    ccs::record_scope records;
    ccs::create_ccsd_work(records, r);
    second_order(r.eo, r.ev, r.Fvo, r.vvoo, r.T1, r.T2, N, V);
    dcc_residual_records rr = ccs::residual_records_of(r);
    rr.T1 = r.T1;
    rr.T2 = r.T2;
    // The record list runs doubles first: T2, G2, T1, G1.
    const ccs::energy_iteration s =
        ccs::energy_iteration_of(r, {r.T2, r.G2, r.T1, r.G1}, r.K, "CCSD", kSolverLine);
    out = ccs::run_energy_iteration(s, [&] {
      dcc_residual_ccsd(rr);
      // Must follow the residual, which starts by overwriting G2. rr.vvvv has to be null in this
      // case, or the ladder would be counted twice.
      if (r.ao_ladder) dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.T2, r.G2, r.n, r.c0, N, V);
    });
    double eab = 0.0;
    // Splits the doubles energy by spin. With eR2 = -0.30 and eab = -0.22 the same-spin part
    // prints as 0.5 * (-0.08) = -0.04, and two of those plus eab give back -0.30. The singles part
    // ea is likewise half of its dot product, one share per spin.
    drec_dot_distributed(r.T2, r.vvoo, &eab, 0, 0, -1, N, V);
    const double ea = 0.5 * ccs::dot_singles(r.T1, r.Fvo, N, V);
    const double eR2 = ccs::dot_doubles(r.T2, r.vvoo, N, V);
    const double n1 = ccs::dot_singles(r.T1, r.T1, N, V);
    const double n2 = ccs::dot_doubles(r.T2, r.T2, N, V);
    if (run_state.master) {
      std::printf(" E(CCSD) = %17.10lf\n", *r.total_energy);
      std::printf(" E(c)   = %14.10lf\n", out.energy);
      std::printf(" E(c)a  = %14.10lf\n", ea);
      std::printf(" E(c)aa = %14.10lf\n", 0.5 * (eR2 - eab));
      std::printf(" E(c)ab = %14.10lf\n", eab);
      std::printf(" T1 = %12.10lf, T2 = %12.10lf\n", std::sqrt(n1), std::sqrt(n2));
      std::fflush(stdout);
    }
    dcc_list_largest_singles(r.T1, 0, N, V, 16, 0.1);
    dcc_list_largest_doubles(r.T2, 0, N, V, 32, 0.1);
  }
  for (const char* t : kCcsdTimers) timer_op(t, 'r');
  timer_op("CCSD Energy", '+');
  timer_op("CCSD Energy", 'r');
  return out;
}

dcc_solver_result dcc_solve_cisd(const dcc_cisd_request& r) {
  constexpr int K = 8; // CISD keeps eight passes whatever the input says
  ccs::check_settings(K, r.iterations);
  const int N = r.N, V = r.V;
  start_singles_doubles("CISD", N, V);
  for (const char* t : kCisdTimers) timer_op(t, '0');
  dcc_solver_result out;
  {
    ccs::record_scope records;
    records.create_replicated(rec::dcc_Gvo, V, N);
    records.create_doubles(rec::dcc_Gvvoo, N, V);
    second_order(r.eo, r.ev, r.Fvo, r.vvoo, r.T1, r.T2, N, V);
    dcc_residual_records rr = ccs::residual_records_of(r);
    rr.T1 = r.T1;
    rr.T2 = r.T2;
    // Unlike CCSD, which takes G1 and G2 from the request, CISD creates its residual records here
    // under fixed names, so rr must be pointed at them.
    rr.G1 = rec::dcc_Gvo;
    rr.G2 = rec::dcc_Gvvoo;
    ccs::energy_iteration s = ccs::energy_iteration_of(
        r, {r.T2, rec::dcc_Gvvoo, r.T1, rec::dcc_Gvo}, K, "CISD", kSolverLine);
    // Has to be set before the iteration starts, which is why s is not const here.
    s.ci = true;
    ccs::pass_figures last;
    out = ccs::run_energy_iteration(
        s,
        [&] {
          dcc_residual_cisd(rr, 1.0);
          if (r.ao_ladder)
            dcc_ladder_ao(r.eri, r.coef, r.Tao, r.Gao, r.T2, rec::dcc_Gvvoo, r.n, r.c0, N, V);
        },
        &last);
    const double n1 = ccs::dot_singles(r.T1, r.T1, N, V);
    const double n2 = ccs::dot_doubles(r.T2, r.T2, N, V);
    if (run_state.master) {
      std::printf(" E(CISD) = %17.10lf, E(corr)=%13.10lf\n", *r.total_energy, out.energy);
      std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(n1), std::sqrt(n2));
      std::fflush(stdout);
    }
    if (r.ao_ladder) {
      // Z becomes T2 scaled by 1 / (1 + nT), with nT from the last pass: nT = 0.25 gives 0.8. The
      // figure is read on the master only; the other processes pass 0.0.
      ccs::set_doubles(r.Z, r.T2, run_state.master ? 1.0 / (1.0 + last.nT) : 0.0, N, V);
      dcc_vv_blocks_to_ao(r.Z, r.Zao, r.coef, r.n, r.c0, N, V);
    }
  }
  // Starts at index 1, so the first timer of the list is reset above but gets no report here.
  for (int k = 1; k < 4; ++k) timer_op(kCisdTimers[k], 'r');
  return out;
}

} // namespace talvero
