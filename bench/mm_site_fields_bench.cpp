// Throughput of the undamped all-pairs field step of theory MM on a water
// box (O: moments to order 3, fields to order 4; H: moments to order 1,
// fields to order 2), with the pairs dealt by the owner of the higher atom
// (cyclic): the time of the slowest process and the spread of the pairs
// over the processes. Run: build/bench/mm_site_fields_bench [atoms], or
// under mpiexec -n P.
#include "models/mm_terms/mm_site_fields.hpp"
#include "models/mm0/mm0_tensors.hpp"
#include "runtime/run.hpp"

#include "bench_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace talvero;

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int waters = (argc > 1 ? std::atoi(argv[1]) : 3000) / 3;
  const int n = 3 * waters, P = run_state.nproc;
  if (!run_state.master && !std::freopen("/dev/null", "w", stdout)) return 1;
  // Waters on a cubic lattice of 5.9 bohr (liquid density), slightly shaken.
  const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(waters))));
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  std::vector<double> x;
  std::vector<int> F, K, owner;
  for (int w = 0; w < waters; ++w) {
    const double c[3] = {5.9 * (w % side) + u(rng), 5.9 * ((w / side) % side) + u(rng),
                         5.9 * (w / (side * side)) + u(rng)};
    const double d[3][3] = {{0, 0, 0}, {1.81, 0, 0.1}, {-0.45, 1.75, -0.05}};
    for (int a = 0; a < 3; ++a) {
      for (int k = 0; k < 3; ++k) x.push_back(c[k] + d[a][k]);
      K.push_back(a == 0 ? 3 : 1);
      F.push_back(a == 0 ? 4 : 2);
      owner.push_back(static_cast<int>(x.size() / 3 - 1) % P);
    }
  }
  std::size_t nf = 0, nm = 0;
  for (int i = 0; i < n; ++i) nf += mm0_cart_count(F[i]), nm += mm0_cart_count(K[i]);
  std::vector<double> M(nm), f(nf);
  for (std::size_t k = 0; k < nm; ++k) M[k] = 0.3 * std::sin(0.37 * k);
  // Pairs per process under the higher-atom deal.
  std::vector<double> pairs(P, 0.0);
  for (int i = 1; i < n; ++i) pairs[owner[i]] += i;
  const double most = *std::max_element(pairs.begin(), pairs.end());
  const double least = *std::min_element(pairs.begin(), pairs.end());
  const double t = bench::best_seconds(
      [&] {
        run_barrier();
        std::fill(f.begin(), f.end(), 0.0);
        mm_cartesian_site_fields(f.data(), M.data(), x.data(), F.data(), K.data(), owner.data(),
                                 n);
        run_barrier();
      },
      3);
  const double all = 0.5 * double(n) * double(n - 1);
  std::printf("MM all-pairs site fields, %d atoms, %.3g pairs, %d process(es)\n", n, all, P);
  std::printf("%-40s %12.4f s\n", "field step (slowest process)", t);
  std::printf("%-40s %12.3g pairs/s\n", "throughput", all / t);
  std::printf("%-40s %12.3f\n", "pairs of busiest / least busy process", most / least);
  run_mpi_stop();
  return 0;
}
