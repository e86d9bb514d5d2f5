// One evaluation of the parametrisation objective with gradient and
// Gauss-Newton Hessian over 50 small IM molecules (2 or 3 instances each,
// 3 parameters, reactions and functions), the molecules dealt out by their
// measured costs as the driver deals them. Prints the wall time of the
// evaluation, each process's busy time (the CPU seconds of its molecules)
// and the parallel efficiency sum(busy) / (P wall). Run:
// build/bench/fit_objective_bench [molecules], or under mpiexec -n P.
#include "models/model_fit/fit_helpers.hpp"
#include "models/model_fit/fit_objective.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include "bench_support.hpp"
#include "fit_im_case.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  using namespace talvero;
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  const int n = argc > 1 ? std::atoi(argv[1]) : 50;
  const int P = run_state.nproc;
  test::fit_im_case c = test::fit_im_make_case(n, 4, 2);
  test::fit_im_reference_at_x0(c);
  const std::vector<double> x1 = {c.x0[0] + 0.05, c.x0[1] - 0.04, c.x0[2] + 0.03};

  // Costs from one evaluation on the master, then the longest-first deal.
  test::fit_im_result first = test::fit_im_objective(c, x1, 2);
  std::vector<double> loads(P);
  if (run_state.master) qm_fit_balance(loads.data(), first.seconds.data(), c.owners.data(), n, P);
  message(c.owners.data(), n, MSG_INT, 0, 'b');

  test::fit_im_result r;
  const double wall = bench::collective_seconds([&] { r = test::fit_im_objective(c, x1, 2); }, 5);
  if (run_state.master) {
    std::vector<double> busy(P, 0.0);
    for (int k = 0; k < n; ++k) busy[c.owners[k]] += r.seconds[k];
    double sum = 0, top = 0;
    for (double b : busy) sum += b, top = std::max(top, b);
    std::printf(" objective with gradient and Hessian: %d IM molecules, %d processes\n", n, P);
    std::printf(" wall %.4f s (best of 5), F = %.10f\n", wall, r.F);
    for (int p = 0; p < P; ++p) std::printf(" process %d busy %.4f s\n", p, busy[p]);
    std::printf(" load balance max/mean %.3f, efficiency sum(busy)/(P wall) %.3f\n", top / (sum / P),
                sum / (P * wall));
  }
  run_mpi_stop();
  return 0;
}
