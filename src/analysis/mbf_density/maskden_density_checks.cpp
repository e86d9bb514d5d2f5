// Masked density tests: report of the exact density and of the distance
// mask, purification inside the mask, and the solver of the sub-code.
#include "analysis/mbf_density/maskden_density_checks.hpp"

#include "analysis/mbf_density/blockden_purify.hpp"
#include "analysis/mbf_density/blockden_reports.hpp"
#include "analysis/mbf_density/maskden_purify.hpp"
#include "analysis/mbf_density/sparse_orb_far_density.hpp"
#include "analysis/mbf_density/sparse_orb_sqrt_fit.hpp"
#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Stays null where the process holds no buffer, so a chain of offsets never does arithmetic on a
// null pointer.
inline double* checks_at(double* p, i64 k) { return p ? p + k : nullptr; }

// One line per list: "|", width characters (a blank, '*' in the column of
// each entry) and "|".
void checks_print_neighbour_map(const int* entries, const int* offsets, int width, int count) {
  std::string line;
  for (int k = 0; k < count; ++k) {
    // The string is reused, so it is blanked for each list; otherwise the marks of the previous
    // one would remain.
    line.assign(static_cast<std::size_t>(width), ' ');
    for (int t = offsets[k]; t < offsets[k + 1]; ++t)
      if (entries[t] >= 0 && entries[t] < width) line[static_cast<std::size_t>(entries[t])] = '*';
    std::printf("|%s|\n", line.c_str());
  }
  std::fflush(stdout);
}

// Master: "D test" with E0 and the extreme orbital energies.
double checks_report_energies(const double* e, int n, int No) {
  // Relies on e ascending: the first No levels are summed once each and the two ends of the array
  // are printed as the extremes, so n must be at least 1.
  double E0 = 0.0;
  for (int k = 0; k < No; ++k) E0 += e[k];
  std::printf("\nD test\n");
  std::printf("E0=%16.10lf\n", E0);
  std::printf("emin=%13.10lf emax=%13.10lf\n", e[0], e[n - 1]);
  std::fflush(stdout);
  return E0;
}

// Master: the hard mask of the pairs not farther apart than r0 - w, its fill
// fraction and its block neighbour lists (into entries and offsets).
void checks_build_mask(double* mask, int* entries, int* offsets, const double* xyz,
                       const int* offs, int nblk, double r0, double w) {
  const int n = offs[nblk];
  const i64 len = i64{n} * (n + 1) / 2;
  mbfx_block_pair_switch(mask, xyz, offs, nblk, r0 - w, 0.0);
  // The fraction is taken over the packed triangle, where an off-diagonal pair counts once: n = 3
  // gives len = 6.
  std::printf(" s=%8.6lf\n", vec_sum(mask, len) / static_cast<double>(len));
  mbfx_block_pair_graph(nullptr, offsets, offs, mask, nblk, 0.0);
  // Mask and threshold must equal those of the call above, so that offsets and entries describe
  // the same graph.
  const int total = mbfx_block_pair_graph(entries, offsets, offs, mask, nblk, 0.0);
  std::printf("Nrr=%d\n", total);
  checks_print_neighbour_map(entries, offsets, nblk, nblk);
}

void checks_print_density(const double* P, const int* offs, int n) {
  std::printf("\nD:\n");
  out_print_partitioned_matrix(P, offs, offs, n, 0, 5);
}

} // namespace

void mbfx_density_test(const double* F, const double* xyz, const int* offs, int No, int nblk,
                       int k, double r0, double w) {
  const bool master = run_state.master != 0;
  const int n = offs[nblk];
  const i64 len = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  // One master block holds P0 and P1 (packed), V (n x n) and e (n). For n = 4 that is 10 + 10 + 16
  // + 4 = 40 doubles.
  double* P0 = mem_take_doubles_master(2 * len + nn + n);
  double* P1 = checks_at(P0, len);
  double* V = checks_at(P1, len);
  double* e = checks_at(V, nn);
  // Room for nblk * nblk entries, enough for every ordered pair of blocks, with nblk + 1 offsets
  // behind them: 9 + 4 = 13 ints for nblk = 3.
  int* entries = master ? static_cast<int*>(mem(nullptr, 4 * (i64{nblk} * (nblk + 1) + 1), 1))
                        : nullptr;
  int* offsets = master ? entries + i64{nblk} * nblk : nullptr;
  // The eigensolver gets a copy because the purification below starts again from F.
  if (master) vec_copy(P0, F, len);
  eig_sym_mpi(P0, V, e, n);
  double E0 = 0.0;
  if (master) {
    // E0 stays 0 on the other processes; the purification reads it on the master only.
    E0 = checks_report_energies(e, n, No);
    checks_build_mask(P1, entries, offsets, xyz, offs, nblk, r0, w);
  }
  if (k == 51) oos_far_density_suppress(V, e, P0, F, P1, offs, 1e-8, n, No, nblk);
  // Stands outside any master guard because its matrix products are collective. P1 still holds the
  // mask; P0 is overwritten with the density that the sub-codes work on.
  mbfx_masked_purification(P0, F, P1, n, No, E0, 1.0);
  switch (k) {
  case 1:
    if (master) checks_print_density(P0, offs, n);
    oos_idempotency_defect_print(P0, offs, nblk);
    oos_natural_orbital_print(P0, offs, No, nblk);
    break;
  case 3:
    if (master) {
      oos_purify_diagonal_blocks(P0, offs, nblk);
      std::printf("dN = %11.8lf\n", mat_trace(P0, n, 0) - No);
      std::fflush(stdout);
    }
    oos_idempotency_defect_print(P0, offs, nblk);
    break;
  case 5:
    // The neighbour lists exist on the master only, so this comparison runs there alone.
    run_master_only([&] { oos_local_occupied_overlaps(P0, offs, entries, offsets, nblk, 0.95); });
    break;
  case 10:
    oos_sqrt_density_fit(P0, F, P1, n, No, 0, 0);
    break;
  case 11:
    oos_sqrt_density_fit(P0, F, P1, n, No, 16, 8);
    if (master) checks_print_density(P0, offs, n);
    oos_natural_orbital_print(P0, offs, No, nblk);
    break;
  default:
    break;
  }
  // offsets points into the same allocation, so it is gone with entries.
  if (master) mem(entries, 0, -1);
  mem_give_master(P0);
}

} // namespace talvero
