// Fitted-density block gather and scatter of many vectors: the single-vector
// kernels called per vector against the many-vector kernels, on a synthetic
// block of n fit functions with values and gradients (time per block).
// Run: build/bench/fit_blocks_bench [n] [vectors]
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/grid_integrals/xc_integration.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvero;

// Times four variants in turn on the same synthetic arrays: gather one vector per call, gather all
// vectors in one call, then scatter in the same two ways. Each pair handles the same nvec vectors,
// so its two times compare directly.
int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 300;
  const int nvec = argc > 2 ? std::atoi(argv[2]) : 10;
  constexpr int NB = BFG_BLOCK;
  const int m = 4, nfit = 2 * n;
  // Spacing of consecutive vectors in u and X: NB points for each of the m = 4 components, so this
  // factor must follow m.
  const std::int64_t Q = 4 * NB;
  std::vector<double> values(static_cast<std::size_t>(m) * n * NB), coef(nvec * nfit),
      u(nvec * Q), X(nvec * Q), out(nvec * nfit, 0.0);
  std::vector<int> index(n);
  for (std::size_t q = 0; q < values.size(); ++q) values[q] = std::sin(0.37 * q);
  // Gives 0, 3, 4, 7, 8, ...: distinct, rising, with gaps, and at most 2n - 1, so each index stays
  // below nfit.
  for (int i = 0; i < n; ++i) index[i] = 2 * i + (i % 2);
  for (std::size_t k = 0; k < coef.size(); ++k) coef[k] = std::cos(0.1 * k);
  for (std::size_t k = 0; k < u.size(); ++k) u[k] = std::sin(0.2 * k);
  const int reps = 2000;
  // Mean over all repetitions, the first one with cold caches included.
  auto time = [&](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / reps;
  };
  const double g1 = time([&] {
    for (int k = 0; k < nvec; ++k)
      grid_fit_density_block(X.data() + k * Q, coef.data() + k * nfit, values.data(),
                             index.data(), m, n);
  });
  const double gm = time([&] {
    grid_fit_density_blocks(X.data(), Q, coef.data(), nfit, nvec, values.data(), index.data(), m,
                            n);
  });
  const double s1 = time([&] {
    for (int k = 0; k < nvec; ++k)
      grid_fit_potential_block(u.data() + k * Q, out.data() + k * nfit, values.data(),
                               index.data(), m, n);
  });
  const double sm = time([&] {
    grid_fit_potential_blocks(u.data(), Q, out.data(), nfit, nvec, values.data(), index.data(), m,
                              n);
  });
  // One multiplication and one addition per stored value and vector; the defaults n = 300 and nvec
  // = 10 give 24000 NB operations.
  const double flops = 2.0 * nvec * n * m * NB;
  std::printf("n = %d, vectors = %d (microseconds per block, GFlop/s)\n", n, nvec);
  std::printf(" gather  single %8.2f %6.2f   many %8.2f %6.2f\n", 1e6 * g1, flops / g1 * 1e-9,
              1e6 * gm, flops / gm * 1e-9);
  std::printf(" scatter single %8.2f %6.2f   many %8.2f %6.2f\n", 1e6 * s1, flops / s1 * 1e-9,
              1e6 * sm, flops / sm * 1e-9);
  // Reading both results keeps the timed work observable to the optimiser.
  return X[5] + out[7] > 1e300 ? 1 : 0;
}
