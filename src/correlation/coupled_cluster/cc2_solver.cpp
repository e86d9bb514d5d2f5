// The CC2 residual and its DIIS iteration.
#include "correlation/coupled_cluster/cc2_solver.hpp"

#include <cmath>
#include <cstdio>

#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/residual_blocks.hpp"
#include "correlation/coupled_cluster/residual_records.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

// The solver walks this list twice, passing each label to timer_op with '0' before the records
// exist and with 'r' after they are gone.
const char* const kCc2Timers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms"};
// One constant feeds both the settings check and the DIIS history, so the two cannot disagree.
constexpr int kCc2Slots = 5;

} // namespace

double dcc_cc2_residual(const dcc_cc2_request& r) {
  const int N = r.N, V = r.V;
  const double e1 = ccs::dot_singles(r.T1, r.Fvo, N, V);
  const double e2 = ccs::dot_doubles(r.T2, r.vvoo, N, V);
  // G1 = F - E1 T1, G2 = R, then the terms linear in T1 and T2.
  ccs::set_singles(r.G1, r.Fvo, 1.0, N, V);
  // Only the singles part e1 renormalises, and it enters G1 alone; e2 counts towards the returned
  // energy but in neither residual.
  ccs::add_singles(r.G1, r.T1, -e1, N, V);
  ccs::set_doubles(r.G2, r.vvoo, 1.0, N, V);
  dcc_residual_records q;
  q.eo = r.eo;
  q.ev = r.ev;
  q.Fvo = r.Fvo;
  q.oooo = r.oooo;
  q.vooo = r.vooo;
  q.vvoo = r.vvoo;
  q.vovo = r.vovo;
  q.vvvo = r.vvvo;
  q.G1 = r.G1;
  q.G2 = r.G2;
  q.No = N;
  q.Nv = V;
  ccs::singles_linear_terms(q, r.T1, r.T2);
  // Comes last because it works on the accumulated G2, after every doubles term has been added.
  drec_symmetrize_pairs(r.G2, N, V, 0);
  return run_state.master ? e1 + e2 : 0.0;
}

// T1 and T2 are overwritten by the first-order start, so amplitudes passed in are not a restart.
// On return they are the ones the reported energy and residual norm were computed from.
dcc_solver_result dcc_cc2_solver(const dcc_cc2_request& r) {
  ccs::check_settings(kCc2Slots, r.iterations);
  const int N = r.N, V = r.V;
  if (run_state.master) {
    std::printf("\n\n CC2:\n No=%2d, Nv=%3d, Nvo=%5d, Nvvoo=%9lld\n", N, V, N * V,
                static_cast<long long>(N) * N * V * V);
    std::fflush(stdout);
  }
  for (const char* t : kCc2Timers) timer_op(t, '0');
  dcc_solver_result out;
  {
    // The block bounds the lifetime of G1, G2 and A; the DIIS history is declared later and so is
    // destroyed before them.
    ccs::record_scope records;
    records.create_replicated(r.G1, V, N);
    records.create_doubles(r.G2, N, V);
    records.create_doubles(r.A, N, V);
    ccs::diis_history diis(N, V, kCc2Slots, true);
    ccs::first_order(r.T2, r.vvoo, r.T1, r.Fvo, r.eo, r.ev, N, V);
    const double e2 = ccs::dot_singles(r.T1, r.Fvo, N, V) + ccs::dot_doubles(r.T2, r.vvoo, N, V);
    if (run_state.master) {
      std::printf("     E(2)  = %14.10lf\n", e2);
      std::fflush(stdout);
    }
    const ccs::vector_parts v{r.T2, r.G2, r.T1, r.G1};
    double n1 = 0.0, n2 = 0.0;
    for (int n = 0; n < r.iterations; ++n) {
      const double ec = dcc_cc2_residual(r);
      n1 = ccs::dot_singles(r.T1, r.T1, N, V);
      n2 = ccs::dot_doubles(r.T2, r.T2, N, V);
      const double gnorm = std::sqrt(ccs::residual_norm2(v, N, V));
      int converged = 0;
      if (run_state.master) {
        *r.total_energy = *r.reference_energy + ec;
        std::printf(" it.%3d: E = %14.10lf, T = %10.8lf, G = %12.10lf\n", n, ec,
                    std::sqrt(n1 + n2), gnorm);
        std::fflush(stdout);
        // Equality counts as converged. A NaN norm compares false, so such a run goes on to the
        // iteration limit.
        converged = r.threshold >= gnorm ? 1 : 0;
      }
      // The master alone decides; every process needs the same flag to leave the loop on the same
      // pass, or the collective calls would no longer match.
      converged = ccs::broadcast(converged);
      out.passes = n + 1;
      // The residual call returned 0 off the master, hence the broadcast.
      out.energy = ccs::broadcast(ec);
      out.residual = ccs::broadcast(gnorm);
      out.converged = converged;
      // Leaving before the update keeps the amplitudes in step with the printed energy. With
      // iterations = 1 the residual is evaluated once, at n = 0, and T1 and T2 stay first-order.
      if (converged != 0 || n == r.iterations - 1) break;
      diis.extrapolate(v);
      ccs::denominator_step(v, r.eo, r.ev, N, V);
    }
    if (run_state.master) {
      std::printf(" E(CC2) = %17.10lf, E(corr)=%13.10lf\n", *r.total_energy, out.energy);
      std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(n1), std::sqrt(n2));
      std::fflush(stdout);
    }
    if (out.converged == 0) ccs::report_not_converged("CC2", out.passes, out.residual, r.threshold);
  }
  for (const char* t : kCc2Timers) timer_op(t, 'r');
  return out;
}

} // namespace talvero
