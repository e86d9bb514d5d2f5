// Cost of the Newton rotation solver of the block model per Gauss-Newton
// iteration, for chains of 5, 10, 20 and 40 atoms of four functions each
// (len = 10 per atom), on synthetic gapped input matrices with the block
// populations of their occupied projector as targets.
//
//   mbfx_rotation_solver_bench              serial twin: analytic Jacobian
//                                           (block targets) against Jacobian
//                                           columns (total target), ms per
//                                           iteration; then whole fits from
//                                           the usual start to 2^-24
//   mpiexec -n P mbfx_rotation_solver_bench the collective solver, analytic
//                                           (jac_mode 0) and columns (1)
//
// Iteration counts are fixed (tolerance 0) so that every run does the same
// work; best of three runs.
//
// Measured here (shared machine, ms per iteration for 5 / 10 / 20 / 40
// atoms): serial twin analytic 0.51 / 2.3 / 11 / 69, columns 1.9 / 10 / 64 /
// 435; collective on one process analytic 0.53 / 2.4 / 12 / 73, columns 2.6 /
// 15 / 104 / 774; on 4 processes (the same collective before the serial
// twin took the Householder solver) analytic 0.9 / 2.3 / 11 / 48. Whole
// serial fits from the usual start took 182 / 186 / 252 / 329 iterations
// and 0.09 / 0.42 / 2.9 / 22 s (with Jacobi sweeps for J^T J the serial
// twin took 353 ms per iteration and 189 s at 40 atoms). The 1/64 trust
// radius sets the iteration count, so a 40-atom fit stays well above one
// second; the eigen-decomposition of J^T J (order 400) is most of an
// iteration, the columns' directional derivatives most of the column form.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "bench_support.hpp"
#include "block_fit_reference.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace talvero;

// Seconds per iteration of `iterations` iterations from the start of p.
double per_iteration(const test::BlockFitProblem& p0, bool targets, int jac_mode, bool serial,
                     int iterations) {
  const double seconds = bench::collective_seconds(
      [&] {
        test::BlockFitProblem p = p0;
        const double* t = targets ? p.m.c.data() : nullptr;
        if (serial)
          oos_newton_rotation_solve_serial(p.R.data(), p.e.data(), p.m.F.data(), t,
                                           p.m.offs.data(), p.m.nblk, p.m.a, 0.0, 0.0, iterations,
                                           -1);
        else
          oos_newton_rotation_solve(p.R.data(), p.e.data(), p.m.F.data(), t, p.m.offs.data(),
                                    p.m.nblk, p.m.a, 0.0, 0.0, jac_mode, iterations, -1);
      },
      3);
  return seconds / iterations;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const bool master = run_state.master != 0;
  const int atoms[] = {5, 10, 20, 40};
  if (run_state.nproc == 1) {
    std::printf("serial twin, ms per iteration\n%6s %6s %12s %12s\n", "atoms", "len", "analytic",
                "columns");
    for (int n : atoms) {
      const test::BlockFitProblem p = test::block_fit_problem(std::vector<int>(n, 4), 2 * n, 31);
      const int it = n <= 10 ? 20 : 4;
      const double ta = per_iteration(p, true, 0, true, it);
      const double tc = per_iteration(p, false, 0, true, it);
      std::printf("%6d %6d %12.3f %12.3f\n", n, p.len, 1e3 * ta, 1e3 * tc);
      std::fflush(stdout);
    }
    std::printf("\nserial twin, whole fit to 2^-24 (analytic), s\n%6s %6s %6s %10s\n", "atoms",
                "len", "iters", "seconds");
    for (int n : atoms) {
      const test::BlockFitProblem p = test::block_fit_problem(std::vector<int>(n, 4), 2 * n, 31);
      auto fit = [&](int print) {
        test::BlockFitProblem q = p;
        return oos_newton_rotation_solve_serial(q.R.data(), q.e.data(), q.m.F.data(),
                                                q.m.c.data(), q.m.offs.data(), q.m.nblk, q.m.a,
                                                0.0, 5.960464477539063e-8, 1024, print);
      };
      // One timed run; its iteration lines give the count (the last one is
      // the evaluation after the converged step).
      int rc = 1;
      std::string out;
      const double seconds =
          bench::best_seconds([&] { out = test::capture_stdout([&] { rc = fit(0); }); }, 1);
      int lines = 0;
      for (std::size_t k = out.find("It="); k != std::string::npos; k = out.find("It=", k + 1))
        ++lines;
      std::printf("%6d %6d %6d %10.3f%s\n", n, p.len, rc == 0 ? lines - 1 : lines, seconds,
                  rc == 0 ? "" : "  (not converged)");
      std::fflush(stdout);
    }
  }
  if (master)
    std::printf("\ncollective solver on %d processes, ms per iteration\n%6s %6s %12s %12s\n",
                run_state.nproc, "atoms", "len", "analytic", "columns");
  for (int n : atoms) {
    const test::BlockFitProblem p = test::block_fit_problem(std::vector<int>(n, 4), 2 * n, 31);
    const int it = n <= 10 ? 20 : 4;
    const double ta = per_iteration(p, true, 0, false, it);
    const double tc = per_iteration(p, true, 1, false, it);
    if (master) std::printf("%6d %6d %12.3f %12.3f\n", n, p.len, 1e3 * ta, 1e3 * tc);
    std::fflush(stdout);
  }
  run_mpi_stop();
  return 0;
}
