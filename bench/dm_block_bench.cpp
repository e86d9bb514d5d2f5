// The density-matrix block kernels of the grid loops (grid_density_block_dm,
// grid_vxc_matrix_block) on one block of BFG_BLOCK points with n listed
// functions (default 60, 120, 200) and a random packed density matrix of
// 250 functions, with value and gradient components (GGA, ncomp 4): the
// build with vectors of eight doubles (AVX-512, where the processor has it)
// and the one with vectors of four in the same run, microseconds per block
// (fastest of several timed batches), their ratio, and whether the two give
// the same bits.
// Run: build/bench/dm_block_bench [n ...]
#include "bench_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace talvero;
using namespace talvero::bench;

int main(int argc, char** argv) {
  constexpr int NB = BFG_BLOCK, nbf = 250, m = 4, ncomp = 4;
  std::vector<int> sizes;
  for (int k = 1; k < argc; ++k) sizes.push_back(std::atoi(argv[k]));
  if (sizes.empty()) sizes = {60, 120, 200};
  const std::vector<double> D = random_block(static_cast<std::int64_t>(nbf) * (nbf + 1) / 2, 7);
  const std::vector<double> u = random_block(5 * NB, 8);
  const bool wide = grid_dm_block_wide(true);
  std::printf("block of %d points, GGA components; AVX-512 build %s\n", NB,
              wide ? "available" : "not available (both rows use vectors of four)");
  std::printf("%5s %12s %12s %7s %12s %12s %7s  %s\n", "n", "density w8", "density w4", "ratio",
              "matrix w8", "matrix w4", "ratio", "same bits");
  for (int n : sizes) {
    if (n > nbf) continue;
    const std::vector<double> values = random_block(static_cast<std::int64_t>(m) * n * NB, 9);
    std::vector<int> idx(n);
    for (int i = 0; i < n; ++i) idx[i] = (i * nbf) / n;
    std::vector<double> work(grid_dm_block_work(n)), out[2], F[2];
    double td[2], tm[2];
    const int reps = 200000 / n;
    for (int w = 0; w < 2; ++w) {
      grid_dm_block_wide(w == 0);
      out[w].assign(5 * NB, 0.0);
      F[w].assign(D.size(), 0.0);
      td[w] = best_seconds(
          [&] {
            for (int r = 0; r < reps; ++r)
              grid_density_block_dm(out[w].data(), D.data(), values.data(), idx.data(), m, n,
                                    ncomp, work.data());
          },
          5) / reps * 1e6;
      tm[w] = best_seconds(
          [&] {
            for (int r = 0; r < reps; ++r)
              grid_vxc_matrix_block(F[w].data(), u.data(), values.data(), idx.data(), m, n,
                                    ncomp, work.data());
          },
          5) / reps * 1e6;
    }
    grid_dm_block_wide(true);
    // The matrices summed the same number of blocks in both builds.
    const bool same = out[0] == out[1] && F[0] == F[1];
    std::printf("%5d %12.2f %12.2f %7.3f %12.2f %12.2f %7.3f  %s\n", n, td[0], td[1],
                td[0] / td[1], tm[0], tm[1], tm[0] / tm[1], same ? "yes" : "NO");
  }
  return 0;
}
