// Throughput of the full-space CI sigma vector: determinants times sigma
// steps per second, for random active integrals of water 6-31G size (13
// orbitals, 5 alpha and 5 beta electrons, 1656369 determinants) and a (12,12)
// active space (853776 determinants), with a dense random CI vector (no
// coefficient skipped). Best of a few calls. Each line also gives the ratio
// to the rate of the earlier determinant-driven kernel (one walk of single
// and pair replacements per determinant), measured with this benchmark on
// this machine on 2026-12-17 right before the new one:
//   1 process:   2.16e5 (water 6-31G size), 3.14e5 ((12,12)) determinants/s
//   4 processes: 5.10e5, 5.64e5 determinants/s
// The string-driven kernel on the same machine, minutes later: 2.70e6,
// 3.25e6 (1 process) and 5.51e6, 7.66e6 (4 processes) determinants/s, 10 to
// 14 times the earlier rates. The machine is shared, so single runs scatter
// by a factor up to about 2.
// Peer for comparison (psi4 1.3.2 determinant full CI, run as a black box
// on this machine on 2026-12-17, one thread): water 6-31G full CI at the
// geometry and options of the water-631g-fci reference row (C1, 1656369
// determinants, r_convergence 1e-8), energy -76.120874345985. With its
// output time-stamped line by line: 17 Davidson iterations from 4.4 s to
// 37.4 s, 1.94 s per iteration (8.5e5 determinants per second per
// iteration, all of the iteration included); an earlier run under heavier
// load took 8.0 s per iteration. This program's job, time-stamped the same
// way minutes apart: 19 iterations from 9.2 s to 26.1 s, 0.89 s per
// iteration (1.9e6 determinants per second), energy -76.120874345986; on 4
// processes 0.56 s per iteration, the same energy.
// 2026-12-18, the string tables and sparse same-spin Hamiltonians kept
// between calls with the same space and integrals (best of 3 calls, so the
// tables are built once): before 0.892 s (1.86e6 determinants/s, water
// 6-31G size) and 0.379 s (2.25e6, (12,12)) on 1 process; after 0.696 s
// (2.38e6) and 0.271 s (3.15e6) on 1 process, 0.240 s (6.90e6) and 0.122 s
// (7.01e6) on 4 processes.
// The whole job "CI(10)" of water 6-31G (all electrons, the complete space
// through the record-based determinant CI solver), time-stamped lines,
// 1 process: with the level-blocked sigma kernels 7.8 s to the first
// iteration, 21 iterations of 4 to 5.5 s, densities 25.6 s, S^2 5.7 s,
// 140 s in all; with the complete space mapped onto the full-space sigma,
// S^2 and (string-driven) densities: 3.1 s to the first iteration, 21
// iterations of 1.3 s, densities 2.3 s, S^2 0.7 s, 33 s in all (the earlier
// full-space Davidson path took 42 s, 18 s of them in the densities);
// energy -76.120874345986 in every case (reference -76.12087434598557).
// Run: build/bench/ci_full_sigma_bench [repeats]
//      mpiexec -n 4 build/bench/ci_full_sigma_bench
#include "bench_support.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;

void measure(int na, int nb, int n, int repeats, const double earlier[2]) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  bench::ModelIntegrals ints = bench::random_model_integrals(n, gen, u);
  std::vector<double>& h = ints.h, &g = ints.g;
  const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  std::vector<double> c, s;
  if (run_state.master) {
    c.resize(static_cast<std::size_t>(F));
    s.assign(static_cast<std::size_t>(F), 0.0);
    for (double& x : c) x = u(gen);
  }
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    dci_full_sigma(s.data(), c.data(), h.data(), g.data(), na, nb, n);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  const double rate = double(F) / best;
  const double before = earlier[run_state.nproc == 4 ? 1 : 0];
  if (run_state.master) {
    std::printf(" n=%2d na=%d nb=%d F=%9lld processes=%d  sigma %.3f s  %.3e determinants/s", n,
                na, nb, static_cast<long long>(F), run_state.nproc, best, rate);
    if (run_state.nproc == 1 || run_state.nproc == 4)
      std::printf("  new/old %.1f", rate / before);
    std::printf("\n");
  }
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  // Earlier kernel's rates on 1 and 4 processes (see the top).
  const double water[2] = {2.16e5, 5.10e5}, cas12[2] = {3.14e5, 5.64e5};
  measure(5, 5, 13, repeats, water);
  measure(6, 6, 12, repeats, cas12);
  run_mpi_stop();
  return 0;
}
