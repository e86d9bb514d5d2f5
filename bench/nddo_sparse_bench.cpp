// Distributed block-sparse products and density-matrix minimisation of the
// sparse NDDO path against box count and process count: a chain of boxes of
// six functions whose matrix couples each box with the boxes at most two
// away (a fixed cut-off), so that the work per product should grow linearly
// with the number of boxes. The minimisation ends with a dense check on the
// master (cubic in the dimension), timed with it; its printed passes are
// discarded. A second table times the set-up of the drivers over a chain of
// atoms at 1.5 bohr (neighbour lists, screened pair table, pair work and
// pair blocks, box pattern) with the ints they keep per atom, which should
// stay flat as the chain grows.
// Run: mpiexec -n P build/bench/nddo_sparse_bench [largest box count]
//
// Figures of 2026-12-31 (shared machine, load average 10 on 15 cores, cores
// 7-10), multiply ms at 64 / 128 / 256 boxes and minimise s at 16 / 32 / 64:
//   1 process:  0.27 0.58 1.16   0.34 1.96 12.2
//   2 processes: 0.19 0.31 0.60  0.66 2.16 10.3
//   4 processes: 0.13 0.20 0.34  1.08 1.95  8.63
// The product grows linearly in boxes at the fixed cut-off and speeds up
// 1.9x on 2 and 3.4x on 4 processes at 256 boxes. The minimisation grows
// about 6x per doubling and hardly with processes: its dense refinement and
// matrix print on the master are cubic and serial. The driver set-up stays
// linear (0.6 ms at 250 atoms, 5 ms at 4000) at 56-59 ints per atom.
#include "bench_support.hpp"
#include "models/nddo_sparse/density_minimize.hpp"
#include "models/nddo_sparse/drivers.hpp"
#include "runtime/message.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using namespace talvero;

nddo_block_pattern chain(int nbox) {
  std::vector<int> size(nbox, 6), owner;
  std::vector<std::vector<int>> rows(nbox);
  for (int i = 0; i < nbox; ++i) {
    owner.push_back(i * run_state.nproc / nbox);
    for (int j = std::max(0, i - 2); j <= std::min(nbox - 1, i + 2); ++j) rows[i].push_back(j);
  }
  return nddo_block_pattern::from_rows(size, owner, rows);
}

// A symmetric matrix with box levels spread over [-2, 2] and weak couplings.
void fill(nddo_block_matrix& H) {
  const nddo_block_pattern& p = H.pattern();
  for (int i = 0; i < p.n(); ++i) {
    if (!H.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      double* b = H.block(i, k);
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
          const int R = 6 * i + r, C = 6 * j + c;
          b[r * 6 + c] = R == C ? 2.0 * std::sin(0.7 * R) : 0.05 * std::cos(0.3 * (R + C)) / (1 + std::abs(R - C));
        }
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const int largest = argc > 1 ? std::atoi(argv[1]) : 256;
  // The minimisation reports its passes on standard output; the figures go
  // to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  if (run_state.master)
    std::fprintf(stderr, "%d process(es)\n%8s %8s %14s %14s\n", run_state.nproc, "boxes", "blocks", "multiply s",
                 "minimise s");
  for (int nbox = 16; nbox <= largest; nbox *= 2) {
    const nddo_block_pattern p = chain(nbox);
    nddo_block_matrix A(p), B(p), C(p);
    fill(A);
    fill(B);
    const double tm = bench::collective_seconds([&] { nddo_dist_block_multiply(B, A, C, 1.0, 0.0); }, 5);
    double tmin = 0;
    if (nbox <= 64) {
      std::vector<int> electrons(nbox, 6);
      tmin = bench::collective_seconds([&] { nddo_density_minimize(A, electrons, 3 * nbox); }, 1);
    }
    if (run_state.master)
      std::fprintf(stderr, "%8d %8lld %14.5f %14.4f\n", nbox, nddo_dist_block_counts(p).total_blocks, tm, tmin);
  }
  if (run_state.master)
    std::fprintf(stderr, "\n%8s %14s %14s\n", "atoms", "set-up s", "ints/atom");
  const nddo_pair_estimate estimate = [](const double* a, const double* b, int, int) {
    return std::exp(-std::fabs(a[0] - b[0]));
  };
  for (int N = 250; N <= 16 * largest; N *= 2) {
    std::vector<double> xyz;
    for (int i = 0; i < N; ++i)
      for (double c : {1.5 * i, 0.2 * (i % 2), 0.0}) xyz.push_back(c);
    std::vector<int> o(N + 1), v(N + 1, 0);
    for (int i = 0; i <= N; ++i) o[i] = 4 * i;
    std::size_t ints = 0;
    const double t = bench::collective_seconds(
        [&] {
          const nddo_pair_screen pairs = nddo_pair_screen_table(xyz, estimate, 1e-6);
          const nddo_pair_work w = nddo_pair_work_estimate(o, v, pairs);
          const nddo_pair_blocks blocks = nddo_balance_pair_blocks(pairs, o);
          const nddo_box_grid g = nddo_box_grid_build(xyz, 8.0);
          const std::vector<std::vector<int>> rows =
              nddo_box_pair_pattern(pairs, nddo_box_assign(g, xyz), g.boxes());
          ints = pairs.entries.size() + 3 * w.work.size() + 2 * blocks.size.size();
          for (const auto& r : rows) ints += r.size();
        },
        1);
    if (run_state.master) std::fprintf(stderr, "%8d %14.4f %14.1f\n", N, t, static_cast<double>(ints) / N);
  }
  run_mpi_stop();
  return 0;
}
