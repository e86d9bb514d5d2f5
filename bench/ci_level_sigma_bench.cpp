// Truncated CI sigma: the level-blocked kernels over the CISD (K = 2) space
// against the full-space sigma applied to the same vector embedded in the
// full space (what truncated CI cost before), for random active integrals of
// water 6-31G size (13 orbitals, 5 + 5 electrons); and the level-blocked
// sigma alone for water cc-pVDZ size (24 orbitals), whose full space (1.8e9
// determinants) cannot be formed; and a (12,12) space truncated at four
// levels and taken whole. Best of a few calls; prints the ratio.
// Run: build/bench/ci_level_sigma_bench [repeats [level]] (level: skip the
//      full-space sigma)
//      mpiexec -n 4 build/bench/ci_level_sigma_bench
#include "bench_support.hpp"
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_level_sigma.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace talvero;

template <class F> double best_of(int repeats, F&& f) { return bench::best_seconds(f, repeats); }

void measure(int na, int nb, int n, int K, bool full, int repeats) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  const int v = n * (n + 1) / 2;
  bench::ModelIntegrals ints = bench::random_model_integrals(n, gen, u);
  std::vector<double>& h = ints.h, &g = ints.g;
  std::vector<double> Fa(v), Fb(v);
  double eref = 0.0;
  dci_reference_fock(Fa.data(), Fb.data(), &eref, h.data(), g.data(), na, nb, n);
  const int D = dci_level_space_tables(na, nb, n, K).dimension;
  std::vector<double> c(static_cast<std::size_t>(D)), s(c.size(), 0.0);
  for (double& x : c) x = u(gen);
  const double t_level = best_of(repeats, [&] {
    dci_level_sigma(s.data(), c.data(), Fa.data(), Fb.data(), g.data(), na, nb, n, K);
  });
  if (run_state.master)
    std::printf(" n=%2d na=%d nb=%d K=%d D=%8d processes=%d  level-blocked sigma %.4f s\n", n, na,
                nb, K, D, run_state.nproc, t_level);
  if (!full) return;
  const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
  const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  std::vector<double> xf(static_cast<std::size_t>(F)), sf(xf.size());
  const double t_full = best_of(repeats, [&] {
    std::fill(xf.begin(), xf.end(), 0.0);
    std::fill(sf.begin(), sf.end(), 0.0);
    for (int i = 0; i < D; ++i) xf[map.full_index[i]] = map.sign[i] * c[i];
    dci_full_sigma(sf.data(), xf.data(), h.data(), g.data(), na, nb, n);
    for (int i = 0; i < D; ++i) s[i] += map.sign[i] * sf[map.full_index[i]];
  });
  if (run_state.master)
    std::printf("   full-space sigma over F=%lld determinants %.4f s   ratio full/level %.1f\n",
                static_cast<long long>(F), t_full, t_full / t_level);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  const bool full = !(argc > 2 && std::string(argv[2]) == "level");
  measure(5, 5, 13, 2, full, repeats);
  measure(5, 5, 24, 2, false, repeats);
  // (12,12): four levels, and every level (the whole space in blocks).
  measure(6, 6, 12, 4, full, repeats);
  measure(6, 6, 12, 12, full, repeats);
  run_mpi_stop();
  return 0;
}
