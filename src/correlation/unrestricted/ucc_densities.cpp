/*
 * Contracts each two-particle density record with the integral record of the same block and sums
 * the results, holding one pair of blocks in memory at a time.
 */
#include "correlation/unrestricted/ucc_densities.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>

namespace talvero {

double ucc_energy_from_densities(const ucc_dims& d) {
  const ucc_record_set& r = ucc_records();
  std::int64_t largest = 1;
  // Both buffers are reused for every block, so they take the size of the largest; starting from 1
  // keeps them non-empty when there are no orbitals.
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s)
      largest = std::max(largest, ucc_block_elements(d, ucc_class(c), ucc_spin(s)));
  MemDoubles P(largest), R(largest);
  // In the family's order: oooo, vvvv, vvoo, then vovo, vooo and vvvo with
  // their mixed blocks first.
  struct Term {
    ucc_class c;
    ucc_spin s;
  };
  using C = ucc_class;
  using S = ucc_spin;
  // The order affects only the rounding of the sum, so rearranging it can move the last digits.
  constexpr Term order[] = {
      {C::oooo, S::aa}, {C::oooo, S::bb}, {C::oooo, S::ab}, {C::vvvv, S::aa}, {C::vvvv, S::bb},
      {C::vvvv, S::ab}, {C::vvoo, S::aa}, {C::vvoo, S::bb}, {C::vvoo, S::ab}, {C::vovo, S::ab},
      {C::vovo, S::ba}, {C::vovo, S::aa}, {C::vovo, S::bb}, {C::vooo, S::ab}, {C::vooo, S::ba},
      {C::vooo, S::aa}, {C::vooo, S::bb}, {C::vvvo, S::ab}, {C::vvvo, S::ba}, {C::vvvo, S::aa},
      {C::vvvo, S::bb}};
  double e = 0.0;
  for (const Term& t : order) {
    const int c = int(t.c), s = int(t.s);
    const std::int64_t n = ucc_block_elements(d, t.c, t.s);
    rec_read_as(r.P[c][s], P.data(), n);
    rec_read_as(r.R[c][s], R.data(), n);
    // A dot product of 0.3 adds 1.2 for the mixed vvoo block but 0.3 for a vovo block.
    const bool quarter = t.s == S::ab && (t.c == C::oooo || t.c == C::vvoo || t.c == C::vvvv);
    e += (quarter ? 4.0 : 1.0) * vec_dot(P.data(), R.data(), n);
  }
  return e;
}

} // namespace talvero
