// Cost of the conjugate-gradient orbital solvers per outer iteration (one
// gradient, two Hessian-vector products and the line-search trials) for n
// orbitals over N = n functions in blocks of four, random symmetric F:
// the rotation solver (energy of n/2 orbitals, off-diagonal weight 1,
// group penalty 0.01) and the projector form of the coefficient solver
// (overlap weight 0.5). Tolerance 0, so every run does its full iteration
// count; the solvers' lines go to /dev/null; best of two runs.
//
//   mbfx_orbital_cg_bench              one process
//   mpiexec -n P mbfx_orbital_cg_bench the collective solvers
//
// Measured here (shared machine, ms per outer iteration for n = 52 / 100 /
// 200): one process rotation 12 / 21 / 103, projector 5.3 / 15 / 74; two
// processes rotation 9.2 / 21 / 112, projector 9.4 / 15 / 89 (the products
// are too small to gain from the split). At n = 200 an iteration takes
// about 0.1 s, so several hundred iterations fit in a minute.
#include "analysis/mbf_rotations/mbfx_orbital_cg.hpp"

#include "bench_support.hpp"
#include "orbital_objective_cases.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace talvero;

// Runs f with standard output sent to /dev/null.
template <class F>
void quietly(F&& f) {
  std::fflush(stdout);
  const int saved = dup(1), null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  f();
  std::fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const bool master = run_state.master != 0;
  constexpr int kIterations = 4;
  if (master)
    std::printf("P = %d, ms per outer iteration\n%6s %12s %12s\n", run_state.nproc, "n", "rotation",
                "projector");
  for (const int n : {52, 100, 200}) {
    const test::OrbitalCase oc0 = test::orbital_case(std::vector<int>(n / 4, 4), n, 17, true);
    double tr = 0.0, tp = 0.0;
    quietly([&] {
      tr = bench::collective_seconds(
          [&] {
            test::OrbitalCase oc = oc0;
            mbfx_rot_objective_cg(oc.F.data(), oc.X.data(), oc.offs.data(), oc.nb, oc.n, n / 2,
                                  kIterations, 1.0, 0.01, 0.0, 0.0, 0.0);
          },
          2);
      tp = bench::collective_seconds(
          [&] {
            test::OrbitalCase oc = oc0;
            mbfx_norm_objective_cg(oc.F.data(), oc.X.data(), nullptr, oc.offs.data(), oc.nb, n / 2,
                                   kIterations, 0.0, -1.0, 0.5, 0.0, 0.0, 0.0, 0.0);
          },
          2);
    });
    if (master) {
      std::printf("%6d %12.1f %12.1f\n", n, 1e3 * tr / kIterations, 1e3 * tp / kIterations);
      std::fflush(stdout);
    }
  }
  run_mpi_stop();
  return 0;
}
