#include "correlation/ci/ci_setup_check.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

void print_sizes(const dci_level_tables_rec& t, int K) {
  std::printf(" Configuration Interaction:\n");
  for (int k = 0; k <= K; ++k)
    std::printf(" K=%2d: NTa=%6d, NTb=%6d, NT=%8d\n", k, t.alpha_count()[k], t.beta_count()[k],
                t.dets_per_level()[k]);
  std::printf(" NK=%9d, MT=%6d\n", t.dimension, t.largest_block);
}

// Roots i = 0..M-1 of the source record into "ci.TL" at the same offsets,
// in pieces of at most MT doubles.
void copy_trial_vectors(record_name<double> source, i64 NK, i64 MT, int M) {
  for (i64 i = 0; i < M; ++i)
    for (i64 done = 0; done < NK; done += MT) {
      const i64 piece = std::min(MT, NK - done);
      rec_copy(rec::ci_TL, source, 8 * (NK * i + done), 8 * (NK * i + done), 8 * piece);
    }
}

} // namespace

void corr_dci_setup_check(const dci_setup_check_args& a) {
  const dci_level_tables_rec t = dci_level_space_tables(a.na, a.nb, a.n, a.K);
  const bool master = run_state.master;
  const i64 NK = t.dimension, MT = t.largest_block, M = a.M;
  const i64 Mt = std::min(NK, i64(a.m) * M);
  if (master && a.print) print_sizes(t, a.K);
  // The copy writes M vectors into "ci.TL", which holds Mt: it must not run
  // past the record.
  if (a.source_flag != 0 && Mt < M) {
    if (master)
      std::printf("\n CI set-up: %lld trial vectors do not fit in %lld slots (%d per root,"
                  " %lld determinants)\n",
                  static_cast<long long>(M), static_cast<long long>(std::max<i64>(Mt, 0)), a.m,
                  static_cast<long long>(NK));
    run_abort();
  }
  if (a.source_flag == 0)
    run_not_available("diagonal survey of the determinant CI (mcscf_dci_diagonal_survey)");
  if (master) {
    rec_alloc(rec::ci_G, 8 * NK * M);
    rec_alloc(rec::ci_X, 8 * NK * M);
    rec_alloc(rec::ci_TL, 8 * NK * Mt);
    rec_alloc(rec::ci_GL, 8 * Mt * NK);
  }
  if (master) copy_trial_vectors(a.source, NK, MT, a.M);
  if (master) {
    rec_free(rec::ci_GL);
    rec_free(rec::ci_TL);
    rec_free(rec::ci_X);
    rec_free(rec::ci_G);
  }
}

} // namespace talvero
