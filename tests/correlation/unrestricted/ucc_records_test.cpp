// The record set of the unrestricted spin-orbital family: block shapes by
// index class and electron spins, and the two-particle energy of the
// density blocks against its weighted sum formed here.
#include "correlation/unrestricted/ucc_densities.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace talvero::ucc_records_tests {
namespace ucc_records_test {
namespace {

TEST(UccRecords, BlockShapesFollowTheElectronSpins) {
  const ucc_dims d{3, 2, 5, 7};
  using C = ucc_class;
  using S = ucc_spin;
  struct Case {
    C c;
    S s;
    std::array<int, 4> extents;
  } cases[] = {
      {C::oooo, S::ab, {3, 2, 3, 2}}, {C::oooo, S::ba, {2, 3, 2, 3}},
      {C::vooo, S::ab, {5, 2, 3, 2}}, {C::vooo, S::ba, {7, 3, 2, 3}},
      {C::vvoo, S::bb, {7, 7, 2, 2}}, {C::vovo, S::ba, {7, 3, 7, 3}},
      {C::vvvo, S::ab, {5, 7, 5, 2}}, {C::vvvv, S::ba, {7, 5, 7, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ucc_block_extents(d, c.c, c.s), c.extents);
    EXPECT_EQ(ucc_block_elements(d, c.c, c.s),
              std::int64_t(c.extents[0]) * c.extents[1] * c.extents[2] * c.extents[3]);
  }
  EXPECT_EQ(ucc_pair_elements(d, ucc_pair::vo, 1), 7 * 2);
  // The count of a large block does not wrap in 32 bits: v^4 at v = 300.
  EXPECT_EQ(ucc_block_elements({1, 1, 300, 300}, C::vvvv, S::aa), std::int64_t(81) * 100000000);
  // No two-particle density for the "ba" blocks of oooo, vvoo and vvvv.
  const ucc_record_set& r = ucc_records();
  for (C c : {C::oooo, C::vvoo, C::vvvv}) EXPECT_EQ(r.P[int(c)][int(S::ba)].text, nullptr);
  for (C c : {C::vooo, C::vovo, C::vvvo}) EXPECT_NE(r.P[int(c)][int(S::ba)].text, nullptr);
}

// Only the 21 density blocks and their integral blocks exist: the Fock and
// one-particle blocks are not read.
TEST(UccRecords, EnergyFromDensitiesWeightsTheMixedPairBlocks) {
  test::init_runtime(16, 16);
  const ucc_dims d{2, 1, 3, 4};
  const ucc_record_set& r = ucc_records();
  double expected = 0.0;
  unsigned seed = 5;
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s) {
      if (!r.P[c][s].text) continue;
      const std::size_t n = std::size_t(ucc_block_elements(d, ucc_class(c), ucc_spin(s)));
      const std::vector<double> P = test::random_vec(n, seed++), R = test::random_vec(n, seed++);
      test::write_values<double>(r.P[c][s], P);
      test::write_values<double>(r.R[c][s], R);
      const bool mixed_pair = ucc_spin(s) == ucc_spin::ab &&
                              (ucc_class(c) == ucc_class::oooo || ucc_class(c) == ucc_class::vvoo ||
                               ucc_class(c) == ucc_class::vvvv);
      double dot = 0.0;
      for (std::size_t k = 0; k < n; ++k) dot += P[k] * R[k];
      expected += (mixed_pair ? 4.0 : 1.0) * dot;
    }
  EXPECT_NEAR(ucc_energy_from_densities(d), expected, 1e-12);
}

} // namespace
}  // namespace ucc_records_test
} // namespace talvero::ucc_records_tests
