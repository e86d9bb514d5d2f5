// Throughput of the multipole interaction tensors: the standard-layout
// tensor per order 0..8 (radial series included) and the spherical
// interaction blocks with second derivatives, in tensors or blocks per
// second over a set of random separations, best of several batches.
// Run: build/bench/multipole_tensor_bench
#include "bench_support.hpp"
#include "models/mm0/mm0_tensors.hpp"

#include <cstdio>
#include <random>
#include <vector>

namespace {
volatile double sink = 0.0;
}

int main() {
  using namespace talvero;
  constexpr int kPoints = 20000;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  std::vector<double> R(3 * kPoints);
  for (double& x : R) x = u(rng);
  for (int i = 0; i < kPoints; ++i) R[3 * i] += 6.0; // away from the origin

  std::printf(" order   tensors/s\n");
  for (int L = 0; L <= 8; ++L) {
    double T[729];
    double series[9];
    const double t = bench::best_seconds(
        [&] {
          double acc = 0.0;
          for (int i = 0; i < kPoints; ++i) {
            const double* r = &R[3 * i];
            mm0_coulomb_radial_series(series, L, r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
            mm0_coulomb_tensor(T, series, r, L);
            acc += T[L];
          }
          sink = sink + acc;
        },
        5);
    std::printf(" %5d %11.3e\n", L, kPoints / t);
  }

  std::printf(" lA lB  blocks(d=2)/s\n");
  for (int l = 0; l <= 3; ++l) {
    double out[490];
    const double t = bench::best_seconds(
        [&] {
          double acc = 0.0;
          for (int i = 0; i < kPoints; ++i) {
            mm0_multipole_interaction_block(out, &R[3 * i], l, l, 2);
            acc += out[0];
          }
          sink = sink + acc;
        },
        5);
    std::printf(" %2d %2d %14.3e\n", l, l, kPoints / t);
  }
  return 0;
}
