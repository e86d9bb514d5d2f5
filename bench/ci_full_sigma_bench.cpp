// Throughput of the full-space CI sigma vector: determinants times sigma
// steps per second, for random active integrals of water 6-31G size (13
// orbitals, 5 alpha and 5 beta electrons, 1656369 determinants) and a (12,12)
// active space (853776 determinants), with a dense random CI vector (no
// coefficient skipped). Best of a few calls.
// Run: build/bench/ci_full_sigma_bench [repeats]
//      mpiexec -n 4 build/bench/ci_full_sigma_bench
#include "correlation/ci_full_space.hpp"
#include "correlation/ci_strings.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;

int pack(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

void measure(int na, int nb, int n, int repeats) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  const int v = n * (n + 1) / 2;
  std::vector<double> h(v), g(static_cast<std::size_t>(v) * (v + 1) / 2);
  for (double& x : h) x = u(gen);
  for (double& x : g) x = u(gen);
  for (int i = 0; i < n; ++i) h[pack(i, i)] -= 2.0 - 0.2 * i;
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
  if (run_state.master)
    std::printf(" n=%2d na=%d nb=%d F=%9lld processes=%d  sigma %.3f s  %.3e determinants/s\n", n,
                na, nb, static_cast<long long>(F), run_state.nproc, best, double(F) / best);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  measure(5, 5, 13, repeats);
  measure(6, 6, 12, repeats);
  run_mpi_stop();
  return 0;
}
