// Derivatives of 1/r at (0, 0, 1): the sequence and the low orders of the
// closed forms, d^v/dz^v (1/z) = (-1)^v v! on the axis, the vanishing
// Laplacian of every entry (1/r is harmonic), zeros at odd t or u; the
// gather-contract and gather-copy helpers.
#include "integrals/hermite/unit_axis_coulomb.hpp"

#include "integrals/hermite/hermite_coulomb.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace unit_axis_coulomb_test {
namespace {

// Packs a derivative order (t, u, v) into one flat index with strides 41 and 41 * 41 = 1681, so
// orders up to 40 never share a slot: (2, 0, 1) lands at 1683. The derivative tests fill the table
// and its starting sequence with one call, then read entries back through this index. The gather
// test builds its own small table of halves, whose sums are exact.
inline int code(int t, int u, int v) { return t + 41 * u + 1681 * v; }

TEST(UnitAxisCoulomb, LowOrdersAndSequence) {
  // The 7.0 fill shows that the zeros expected below are really stored, not left over from
  // allocation.
  std::vector<double> table(HERMITE_TABLE_DOUBLES, 7.0), seq(41, 7.0);
  irec_unit_z_coulomb_table(table.data(), seq.data(), 0);
  EXPECT_EQ(seq[0], 1.0);
  EXPECT_EQ(table[0], 1.0);
  irec_unit_z_coulomb_table(table.data(), seq.data(), 2);
  EXPECT_EQ(seq[1], -1.0);
  EXPECT_EQ(seq[2], 3.0);
  EXPECT_EQ(table[code(0, 0, 1)], -1.0);
  EXPECT_EQ(table[code(0, 0, 2)], 2.0);
  EXPECT_EQ(table[code(2, 0, 0)], -1.0);
  EXPECT_EQ(table[code(0, 2, 0)], -1.0);
  for (const int c : {code(1, 0, 0), code(0, 1, 0), code(1, 1, 0), code(1, 0, 1), code(0, 1, 1)})
    EXPECT_EQ(table[c], 0.0);
  // A negative order writes the first sequence value only.
  std::vector<double> s2(3, 7.0);
  irec_unit_z_coulomb_table(table.data(), s2.data(), -1);
  EXPECT_EQ(s2[0], 1.0);
  EXPECT_EQ(s2[1], 7.0);
}

TEST(UnitAxisCoulomb, ClosedFormsAndHarmonicity) {
  const int n = 16;
  std::vector<double> table(HERMITE_TABLE_DOUBLES), seq(41);
  irec_unit_z_coulomb_table(table.data(), seq.data(), n);
  // The values run 1, -1, 3, -15; at m = 16 the product passes 2^53, so equality there relies on
  // the same single rounding.
  for (int m = 1; m <= n; ++m) EXPECT_EQ(seq[m], -(2.0 * m - 1.0) * seq[m - 1]);
  double fact = 1.0;
  for (int v = 0; v <= n; ++v) {
    if (v > 0) fact *= v;
    EXPECT_NEAR(table[code(0, 0, v)], (v % 2 ? -1.0 : 1.0) * fact, 1e-12 * fact);
  }
  EXPECT_EQ(table[code(2, 0, 1)], 3.0);
  EXPECT_EQ(table[code(2, 2, 0)], 3.0);
  EXPECT_EQ(table[code(4, 0, 0)], 9.0);
  EXPECT_EQ(table[code(2, 0, 2)], -12.0);
  // Each term raises one index by two, so the sum stops at n - 2 to stay within the computed
  // orders. For (2, 0, 0) it is 9 + 3 - 12 = 0.
  for (int t = 0; t <= n - 2; ++t)
    for (int u = 0; t + u <= n - 2; ++u)
      for (int v = 0; t + u + v <= n - 2; ++v) {
        const double lap =
            table[code(t + 2, u, v)] + table[code(t, u + 2, v)] + table[code(t, u, v + 2)];
        // Entries grow like factorials, so the tolerance follows the z term; the added 1.0 keeps
        // it nonzero where that term vanishes.
        const double scale = std::fabs(table[code(t, u, v + 2)]) + 1.0;
        EXPECT_NEAR(lap, 0.0, 1e-12 * scale) << t << u << v;
        if (t % 2 || u % 2) {
          EXPECT_EQ(table[code(t, u, v)], 0.0);
        }
      }
}

TEST(UnitAxisCoulomb, GatherHelpers) {
  std::vector<double> table(100);
  for (int i = 0; i < 100; ++i) table[i] = 0.5 * i;
  const int rows[3] = {0, 10, 20}, terms[2] = {1, 5};
  const double w[2] = {2.0, -1.0};
  double out[3] = {9.0, 9.0, 9.0};
  irec_gather_dot_set(out, table.data(), w, rows, terms, 3, 2);
  // Row and term offsets add up: row 1 reads entries 11 and 15, giving 2 * 5.5 - 7.5 = 3.5.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], 2.0 * table[rows[i] + 1] - table[rows[i] + 5]);
  // With no terms the empty sum is still stored, replacing the earlier values in the two rows
  // requested.
  irec_gather_dot_set(out, table.data(), w, rows, terms, 2, 0);
  EXPECT_EQ(out[0], 0.0);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 2.0 * table[21] - table[25]); // count 2 left it alone
  irec_gather_dot_set(out, table.data(), w, rows, terms, 0, 2);
  const int idx[2] = {3, 1}, offsets[2] = {0, 40};
  double dst[4] = {};
  // The index list runs fastest within each offset, so dst[2] is entry 40 + 3.
  irec_gather_copy(dst, table.data(), idx, offsets, 2, 2);
  EXPECT_EQ(dst[0], table[3]);
  EXPECT_EQ(dst[1], table[1]);
  EXPECT_EQ(dst[2], table[43]);
  EXPECT_EQ(dst[3], table[41]);
  double keep[2] = {5.0, 5.0};
  irec_gather_copy(keep, table.data(), idx, offsets, 2, 0);
  EXPECT_EQ(keep[0], 5.0);
}

} // namespace
}  // namespace unit_axis_coulomb_test
} // namespace talvero
