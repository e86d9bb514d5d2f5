// Time of the one- and two-particle densities of one CI state as a ratio to
// one sigma step, for random active integrals and a dense random vector of a
// complete (12,12) active space (853776 determinants): the level-blocked state densities (vector in a record), the
// full-space densities and the full-space sigma. Best of a few calls.
// 2026-12-18, (12,12), 1 process: before, with the determinant-driven
// vector-pair kernels, sigma 0.339 s, level densities 7.02 s (20.7x),
// full-space densities 9.41 s (27.8x); after the string-driven full-space
// densities (which the level densities of a complete space now use):
// sigma 0.408 s, level densities 1.22 s (3.0x), full-space 1.00 s (2.5x);
// 4 processes: sigma 0.330 s, level 0.542 s (1.6x), full-space 0.387 s.
// Run: build/bench/ci_density_bench [repeats]
//      mpiexec -n 4 build/bench/ci_density_bench
#include "bench_support.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_state_densities.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

namespace {

using namespace talvero;

template <class F> double best_of(int repeats, F&& f) { return bench::best_seconds(f, repeats); }

void measure(int na, int nb, int n, int K, int repeats) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  const int v = n * (n + 1) / 2;
  bench::ModelIntegrals ints = bench::random_model_integrals(n, gen, u);
  std::vector<double>& h = ints.h, &g = ints.g;
  const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  const dci_level_tables_rec lt = dci_level_space_tables(na, nb, n, K);
  const std::int64_t NK = lt.dimension;
  std::vector<double> c, s, D1(v), D2(g.size());
  if (run_state.master) {
    c.resize(static_cast<std::size_t>(std::max(F, NK)));
    s.assign(static_cast<std::size_t>(F), 0.0);
    double norm = 0.0;
    for (double& x : c) {
      x = u(gen);
      norm += x * x;
    }
    for (double& x : c) x /= std::sqrt(norm);
    rec_alloc("bench.vec", 8 * NK);
    rec_write("bench.vec", 0, c.data(), 8 * NK);
  }
  const double sigma = best_of(repeats, [&] { dci_full_sigma(s.data(), c.data(), h.data(), g.data(), na, nb, n); });
  const double level = best_of(repeats, [&] {
    mcscf_dci_state_densities(1.0, 0.0, record_name<double>{"bench.vec"}, record_name<double>{"bench.da"}, record_name<double>{"bench.db"}, record_name<double>{"bench.d"}, record_name<double>{"bench.p"}, 0, 0,
                              na, nb, n, K);
  });
  const double full = best_of(repeats, [&] { dci_full_density(c.data(), c.data(), D1.data(), D2.data(), na, nb, n); });
  if (run_state.master) {
    std::printf(" n=%2d na=%d nb=%d K=%2d NK=%8lld F=%8lld processes=%d  sigma(full) %.3f s  level "
                "densities %.3f s (%.2fx)  full-space densities %.3f s (%.2fx)\n",
                n, na, nb, K, static_cast<long long>(NK), static_cast<long long>(F), run_state.nproc,
                sigma, level, level / sigma, full, full / sigma);
    for (const char* name : {"bench.d", "bench.p", "bench.db", "bench.da", "bench.vec"}) rec_free(name);
  }
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  rec_open("", -512);
  measure(6, 6, 12, 12, repeats);
  run_mpi_stop();
  return 0;
}
