/*
 * Turns half-transformed integral blocks into the closed-shell second-order energy in three steps
 * that must run in this order. pair_blocks fills the record rec::Ronon, lri_local_mp2_pair_blocks
 * sorts it into rec::Rnono, and mcscf_mp2_energy_pair_blocks sums the pair energies from there.
 * Both entry points follow this path, hand data from step to step through those two records, and
 * free them before returning. They differ in the screening threshold and in whether timers run and
 * block counts are printed.
 */
#include "correlation/mp2/mp2_direct.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/mp2/half_transformed_stage.hpp"
#include "correlation/mp2/mp2_pair_energies.hpp"
#include "correlation/mp2/pair_block_sort.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kPairTimer = "Integral Transformation (ij)";
constexpr const char* kEnergyTimer = "Integral Transformation (ab)";

// The blocks of the correlated occupied orbitals into "Ronon", then sorted
// into "Rnono"; the counts per process and in total.
void pair_blocks(const lri_mp2_direct_args& a, double threshold, std::vector<i64>& blocks,
                 std::vector<i64>& values) {
  half_transformed_args h;
  h.molecule = a.molecule;
  h.basis = a.basis;
  h.output = rec::Ronon;
  h.coefficients = a.Ca;
  h.estimates = a.estimates;
  h.blocks = blocks.data();
  h.values = values.data();
  h.threshold = threshold;
  h.first = a.ncore;
  h.n = a.no;
  mcscf_half_transformed_integrals_stage(h);
}

} // namespace

double lri_mp2_direct_pairs(const lri_mp2_direct_args& a) {
  const int P = run_state.nproc;
  if (run_state.master) std::printf("\n\n Second Order Correlation Energy:\n");
  timer_op(kPairTimer, '0');
  timer_op(kPairTimer, '-');
  // One entry per process plus the total at index P: with P = 4 the vectors hold five entries and
  // blocks[4] feeds the total line.
  std::vector<i64> blocks(P + 1), values(P + 1);
  // A screening of 1e-6 alone leaves errors of about 1e-6 in E2; a tighter
  // integral threshold of the run applies here too.
  pair_blocks(a, std::min(1e-6, a.threshold), blocks, values);
  if (run_state.master) {
    if (P > 1)
      for (int p = 0; p < P; ++p)
        std::printf(" %11lld blocks, %12lld integrals on node %2d\n", (long long)blocks[p],
                    (long long)values[p], p);
    std::printf(" %11lld blocks, %12lld integrals total\n", (long long)blocks[P],
                (long long)values[P]);
  }
  timer_op(kPairTimer, '+');
  timer_op(kPairTimer, 'r');
  lri_local_mp2_pair_blocks(rec::Rnono, rec::Ronon, a.no);
  timer_op(kEnergyTimer, '0');
  timer_op(kEnergyTimer, '-');
  double e2 = 0.0;
  mcscf_mp2_energy_pair_blocks(rec::Rnono, a.Ca, a.ea, &e2, a.ncore, a.no);
  timer_op(kEnergyTimer, '+');
  timer_op(kEnergyTimer, 'r');
  // a.energy is dereferenced on the master alone, so other processes need not set it.
  if (run_state.master) {
    *a.energy += e2;
    std::printf("\n E2 = %15.8lf\n E  = %15.8lf\n\n", e2, *a.energy);
    std::fflush(stdout);
  }
  rec_free(rec::Rnono);
  rec_free(rec::Ronon);
  return e2;
}

double lri_lmp2_direct_pairs(const lri_mp2_direct_args& a) {
  const int P = run_state.nproc;
  std::vector<i64> blocks(P + 1), values(P + 1);
  // The caller's value is used as it is: 1e-5 screens at 1e-5 here, while the MP2 entry would
  // lower it to 1e-6.
  pair_blocks(a, a.threshold, blocks, values);
  lri_local_mp2_pair_blocks(rec::Rnono, rec::Ronon, a.no);
  double e2 = 0.0;
  mcscf_mp2_energy_pair_blocks(rec::Rnono, a.Ca, a.ea, &e2, a.ncore, a.no);
  if (run_state.master) {
    *a.energy += e2;
    std::printf("\n E2 = %15.8lf\n E  = %15.8lf\n\n", e2, *a.energy);
    std::fflush(stdout);
  }
  rec_free(rec::Rnono);
  rec_free(rec::Ronon);
  return e2;
}

} // namespace talvero
