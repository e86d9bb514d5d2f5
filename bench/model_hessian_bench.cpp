// Model Hessian on water clusters (molecules on a cubic lattice of 3.1
// Angstrom, about the density of the liquid): the packed matrix on the
// master, one matrix-free product (H + lambda I) x over the processes and a
// conjugate-gradient step, wall seconds (best of three) by atom count.
// Run: mpiexec -n P build/bench/model_hessian_bench
#include "bench_support.hpp"
#include "geometry/model_hessian/model_hessian.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <vector>

int main(int argc, char** argv) {
  using namespace talvero;
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  const bool master = run_state.master != 0;
  if (master)
    std::printf("model Hessian, %d processes (the solver prints its last iteration)\n%8s %12s "
                "%12s %12s\n",
                run_state.nproc, "atoms", "packed (s)", "apply (s)", "solve (s)");
  constexpr double kBohr = 1.8897259885789233;
  for (int side : {2, 5, 8}) {
    std::vector<double> x;
    std::vector<int> z;
    for (int i = 0; i < side; ++i)
      for (int j = 0; j < side; ++j)
        for (int k = 0; k < side; ++k) {
          const double o[3] = {3.1 * i, 3.1 * j, 3.1 * k};
          const double t = 0.7 * (i + 2 * j + 3 * k);  // turn each molecule differently
          const double h[2][3] = {{0.7572 * std::cos(t), 0.7572 * std::sin(t), -0.5865},
                                  {-0.7572 * std::cos(t), -0.7572 * std::sin(t), -0.5865}};
          z.push_back(8);
          for (int c = 0; c < 3; ++c) x.push_back(o[c] * kBohr);
          for (const auto& hh : h) {
            z.push_back(1);
            for (int c = 0; c < 3; ++c) x.push_back((o[c] + hh[c]) * kBohr);
          }
        }
    const int n = static_cast<int>(z.size());
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(n);
    double packed = 0.0;
    if (master) {
      std::vector<double> H(n3 * (n3 + 1) / 2);
      packed = bench::best_seconds([&] { path_model_hessian(H.data(), x.data(), z.data(), n); }, 3);
    }
    std::vector<double> v(n3), y(n3), g(n3);
    for (std::int64_t i = 0; i < n3; ++i) v[i] = g[i] = 0.01 * std::sin(0.37 * i);
    const double apply = bench::best_seconds(
        [&] { path_model_hessian_apply(y.data(), v.data(), x.data(), z.data(), n, 1, 0x1p-10); }, 3);
    const double solve = bench::best_seconds(
        [&] {
          path_model_hessian_solve(y.data(), g.data(), x.data(), z.data(), n, 256, 0x1p-10, 1e-6);
        },
        1);
    if (master) std::printf("%8d %12.4f %12.4f %12.4f\n", n, packed, apply, solve);
  }
  run_mpi_stop();
  return 0;
}
