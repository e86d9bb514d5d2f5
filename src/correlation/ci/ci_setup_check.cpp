/*
 * Dry-runs the set-up stage of the level-blocked CI: it sizes the determinant space, creates the
 * CI records, fills or surveys them, and frees them again. The level tables supply the dimension
 * NK and largest block MT, which fix the record sizes and the copy's piece length. A zero source
 * flag sends all processes through the diagonal survey, whose result is discarded; any other value
 * makes the master copy trial vectors. Records and large arrays exist on the master only, yet the
 * other processes must still enter the survey because its block kernel is called on each of them.
 */
#include "correlation/ci/ci_setup_check.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "correlation/record_names.hpp"
#include "correlation/uci/uci_diagonal.hpp"
#include "correlation/uci/uci_space.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>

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
      // The last piece is cut to what remains of the root: NK = 10 and MT = 4 give pieces of 4, 4
      // and 2 doubles.
      const i64 piece = std::min(MT, NK - done);
      // Record offsets and lengths are in bytes, hence the factor 8 per double.
      rec_copy(rec::ci_TL, source, 8 * (NK * i + done), 8 * (NK * i + done), 8 * piece);
    }
}

// Master: n doubles of a record (none elsewhere).
std::vector<double> read_master(record_name<double> name, i64 n) {
  std::vector<double> v;
  if (!run_state.master) return v;
  v.resize(static_cast<std::size_t>(n));
  rec_read_as(name, v.data(), n);
  return v;
}

} // namespace

dci_survey_result mcscf_dci_diagonal_survey(const dci_survey_integrals& in, int na, int nb, int n,
                                            int K, int count) {
  // L counts orbital pairs: n = 4 gives L = 10, so 55 doubles each for gaa and gbb but 100 for
  // gab, which has no pair-exchange symmetry to pack.
  const i64 L = i64(n) * (n + 1) / 2;
  const std::vector<double> ha = read_master(in.h_alpha, L), hb = read_master(in.h_beta, L),
                            gaa = read_master(in.g_aa, L * (L + 1) / 2),
                            gbb = read_master(in.g_bb, L * (L + 1) / 2),
                            gab = read_master(in.g_ab, L * L);
  dci_survey_result r;
  std::vector<double> fa(run_state.master ? static_cast<std::size_t>(L) : 0),
      fb(fa.size());
  if (run_state.master)
    uci_reference_fock_diagonals(fa.data(), fb.data(), &r.E0, ha.data(), hb.data(), gaa.data(),
                                 gbb.data(), gab.data(), na, nb, n);
  // The unrestricted block layout is that of the level-blocked vectors.
  const uci_space_rec sp = uci_space(na, nb, n - na, n - nb, K);
  std::vector<double> d(run_state.master ? static_cast<std::size_t>(sp.NK) : 0);
  // Every process runs the same block sequence, so the master test sits inside the argument and
  // not around the loop. Level 2 visits (2,0), (1,1), (0,2).
  for (int level = 0; level <= K; ++level)
    for (int q = 0; q <= level; ++q)
      uci_diagonal_block(run_state.master ? d.data() + sp.block(level - q, q) : nullptr, fa.data(),
                         fb.data(), gaa.data(), gbb.data(), gab.data(), na, nb, n, level - q, q);
  if (!run_state.master) return r;
  std::vector<i64> order(static_cast<std::size_t>(sp.NK));
  std::iota(order.begin(), order.end(), i64{0});
  // Clamping to 0..NK keeps the partial sort's middle iterator within the range.
  const i64 keep = std::min<i64>(sp.NK, std::max(count, 0));
  // partial_sort is not stable, so equal values are ordered explicitly by position.
  std::partial_sort(order.begin(), order.begin() + keep, order.end(), [&](i64 x, i64 y) {
    return d[x] < d[y] || (d[x] == d[y] && x < y);
  });
  r.lowest.assign(order.begin(), order.begin() + keep);
  for (i64 x : r.lowest) r.values.push_back(d[x]);
  return r;
}

void corr_dci_setup_check(const dci_setup_check_args& a) {
  const dci_level_tables_rec t = dci_level_space_tables(a.na, a.nb, a.n, a.K);
  const bool master = run_state.master;
  const i64 NK = t.dimension, MT = t.largest_block, M = a.M;
  // Widening m before the product avoids int overflow. With NK = 10, m = 3 and M = 4, the 12
  // requested vectors are capped at 10.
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
    // The test uses only arguments and table sizes, so all processes reach this stop together.
    run_abort();
  }
  if (master) {
    rec_alloc(rec::ci_G, 8 * NK * M);
    rec_alloc(rec::ci_X, 8 * NK * M);
    rec_alloc(rec::ci_TL, 8 * NK * Mt);
    rec_alloc(rec::ci_GL, 8 * Mt * NK);
  }
  // The survey ranks the lowest diagonal elements (8 per root) and keeps
  // nothing of them.
  if (a.source_flag == 0)
    mcscf_dci_diagonal_survey(a.integrals, a.na, a.nb, a.n, a.K, 8 * a.M);
  else if (master)
    copy_trial_vectors(a.source, NK, MT, a.M);
  // Freed in the reverse order of creation.
  if (master) {
    rec_free(rec::ci_GL);
    rec_free(rec::ci_TL);
    rec_free(rec::ci_X);
    rec_free(rec::ci_G);
  }
}

} // namespace talvero
