// MM0_N2 energy plus gradient for water boxes of 1,000 to 10,000 atoms
// (strong scaling: run under mpiexec -n P), and the tree Coulomb sum of the
// self-test against the all-pairs sum of the same charges on one process
// (the crossover, up to twice the largest size), with the synthetic
// parameter set of the tests. Records times only; no goal is asserted.
// Recorded on the 15-core development machine (synthetic water boxes):
//   energy + gradient at 9,999 atoms: 0.398 s on 1 process, 0.203 s on 2,
//   0.161 s on 3, 0.107 s on 4 (parallel efficiency 93 % on 4);
//   tree sum against all pairs (energy and gradient, one process): 0.094 s
//   against 0.075 s at 4,998 points, 0.332 s against 0.307 s at 9,999, 1.07 s
//   against 1.19 s at 19,998: in these compact boxes the tree overtakes the
//   all-pairs sum at about 15,000 points; relative energy errors 1e-11 and
//   below; one order-16 translation costs as much as 105,000 direct pairs,
//   n/m = 0.32 to 0.34 from order 10 up (the cost test assumes 0.25).
// Run: build/bench/mm0_n2_bench [largest atom count], or
//      mpiexec -n 4 build/bench/mm0_n2_bench
#include "models/mm0/mm0_n2.hpp"
#include "models/mm0/mm0_tree.hpp"
#include "models/mm0/mm0_tree_diagnostics.hpp"
#include "runtime/run.hpp"

#include "bench_support.hpp"
#include "mm0_n2_fixtures.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace talvero;

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int largest = argc > 1 ? std::atoi(argv[1]) : 10000;
  test::init_runtime(512, 16);
  if (!run_state.master && !std::freopen("/dev/null", "w", stdout)) return 1;
  const auto p = test::mm0_n2_params();
  std::printf("MM0_N2 energy and gradient, %d process(es)\n", run_state.nproc);
  std::printf("%8s %12s\n", "atoms", "seconds");
  const int sizes[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
  for (const int atoms : sizes) {
    if (atoms > largest) break;
    const test::mm0_n2_molecule m = test::mm0_n2_water_box(atoms / 3);
    mm0_n2_input in;
    in.coords = m.x.data();
    in.z = m.z.data();
    in.klist = m.klist.data();
    in.kmult = m.kmult.data();
    in.params = p.get();
    in.K = m.K;
    in.n = m.n();
    std::vector<double> g(3 * m.n());
    double E = 0.0;
    const double t = bench::collective_seconds([&] { mm0_n2_driver(&E, g.data(), in); }, 2);
    std::printf("%8d %12.4f\n", m.n(), t);
    std::fflush(stdout);
  }
  if (run_state.nproc == 1) {
    std::printf("\ntree sum (order 16, f = 0.25) against all pairs, energy and gradient\n");
    std::printf("%8s %12s %12s %12s\n", "points", "tree s", "pairs s", "rel dE");
    for (const int atoms : sizes) {
      if (atoms > 2 * largest) break;
      const test::mm0_n2_molecule m = test::mm0_n2_water_box(atoms / 3);
      std::vector<double> q(m.n());
      for (int i = 0; i < m.n(); ++i) q[i] = m.z[i] == 8 ? -0.8 : 0.4;
      mm0_tree_test_result r;
      const double t_tree = bench::best_seconds(
          [&] {
            test::capture_stdout([&] { r = mm0_n2_fast_coulomb_test(q.data(), m.x.data(), m.n()); });
          },
          1);
      std::vector<double> g(3 * m.n(), 0.0);
      const double t_pairs = bench::best_seconds(
          [&] {
            double E = 0.0;
            mm0_coulomb_direct_within(&E, g.data(), m.x.data(), q.data(), m.n());
          },
          2);
      // The test's time holds the direct sum too.
      std::printf("%8d %12.4f %12.4f %12.2e\n", m.n(), t_tree - t_pairs, t_pairs,
                  (r.E - r.E0) / r.E0);
      std::fflush(stdout);
    }
  }
  if (run_state.nproc == 1) {
    // Cost of a two-way translation in direct pair interactions: the n/m
    // column is the measured counterpart of the cost factor 0.25.
    std::printf("\ntranslation cost against direct pairs (clusters of 200 points)\n");
    const test::mm0_n2_molecule a = test::mm0_n2_water_box(67), b = test::mm0_n2_water_box(67);
    std::vector<double> xb = b.x, qa(a.n()), qb(b.n());
    for (std::size_t k = 0; k < xb.size(); k += 3) xb[k] += 200.0;
    for (int i = 0; i < a.n(); ++i) qa[i] = qb[i] = a.z[i] == 8 ? -0.8 : 0.4;
    mm0_tree_bench_costs(qa.data(), qb.data(), a.x.data(), xb.data(), mm0_tree_max_order, a.n(),
                         b.n());
  }
  run_mpi_stop();
  return 0;
}
