// One call of the ionisation map of the unrestricted family's CCSD ionised
// states on random blocks with o occupied and v virtual orbitals of each
// spin, at (o, v) = (5, 20) and (10, 40): the call builds the amplitude-
// dependent elements (singles-dressed integrals over all spin orbitals and
// the doubles intermediates, what the state solver builds once) and forms
// one product; time per call, best of a few, and the doubles of the vector.
// Run: build/bench/ucc_ccsdsdi_sigma_bench [repeats]
#include "correlation/unrestricted/ucc_ccsdsdi.hpp"

#include "bench_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

using bench::random_block;

void measure(int o, int v, int repeats) {
  const ucc_dims d{o, o, v, v};
  std::vector<std::vector<double>> store;
  unsigned seed = 1;
  ucc_blocks b;
  b.d = d;
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) {
      store.push_back(random_block(ucc_pair_elements(d, ucc_pair(k), s), seed++));
      b.F[k][s] = store.back().data();
    }
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s) {
      store.push_back(random_block(ucc_block_elements(d, ucc_class(c), ucc_spin(s)), seed++));
      b.R[c][s] = store.back().data();
    }
  const std::vector<double> t = random_block(ucc_sd_sizes_of(d).total(), seed++);
  const i64 L = ucc_ip_sizes_of(d).total();
  const std::vector<double> y = random_block(L, seed++);
  std::vector<double> z(static_cast<std::size_t>(L));
  const double sec =
      bench::best_seconds([&] { ucc_ip_sigma(b, t.data(), y.data(), z.data()); }, repeats);
  std::printf("o=%3d v=%3d  ionisation-map product %9.4f s  (vector of %lld doubles)\n", o, v,
              sec, static_cast<long long>(L));
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  measure(5, 20, repeats);
  measure(10, 40, repeats);
  run_mpi_stop();
  return 0;
}
