/*
 * Checks that rotating vector sets by a table of angles on several processes gives the same bits
 * as the serial blocked rotation. All processes enter the parallel routine, but the operands and
 * the result matter on the master alone, where a copy rotated serially serves as reference. One
 * test passes arrays directly, the other goes through the record store.
 */
#include "numeric/linear_algebra/plane_rotations.hpp"

#include "random_data.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace plane_rotations_mpi_test {
namespace {

using Vec = std::vector<double>;
using test::random_vec;

// Comparing bit patterns rejects even a rounding difference in the last place. The sizes are
// tested first, so the loop cannot run past the end of b.
void expect_same_bits(const Vec& a, const Vec& b, const char* what, int n) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
        << what << " n=" << n << " at " << i;
}

TEST(RotateByAnglesMpi, MasterResultEqualsSerialRotation) {
  // Includes n below the process count (empty later chunks), several passes
  // (n = 1000: f = 334, h = 3, l = 112 with three processes).
  for (int n : {1, 2, 3, 5, 129, 1000}) {
    for (bool one : {true, false}) {
      const int d = 7, c = one ? 1 : 5;
      std::mt19937_64 rng(n * 2 + one);
      // One set of 7 vectors needs an angle per pair, 7 * 6 / 2 = 21; two sets need one per
      // combination, 7 * 5 = 35.
      const std::size_t e = one ? d * (d - 1) / 2 : d * c;
      const Vec th = random_vec(rng, e);
      Vec A = random_vec(rng, static_cast<std::size_t>(n) * d);
      Vec B = random_vec(rng, static_cast<std::size_t>(n) * c);
      // The rotations work in place, so the reference copies have to be taken before either one
      // runs.
      Vec As = A, Bs = B;
      if (run_state.master) {
        // For one set the second pointer repeats the first, on the workers too, where both are
        // null.
        mat_rotate_by_angles(A.data(), one ? A.data() : B.data(), th.data(), n, d, c);
        vec_rotate_blocked_angles(As.data(), one ? As.data() : Bs.data(), th.data(), n, d,
                                  one ? d : c);
        expect_same_bits(A, As, one ? "one set" : "first set", n);
        if (!one) expect_same_bits(B, Bs, "second set", n);
      } else {
        // Workers' operands are not used.
        mat_rotate_by_angles(nullptr, one ? nullptr : B.data(), nullptr, n, d, c);
      }
    }
  }
}

TEST(RotateByAnglesMpi, RecordWrapper) {
  // Vectors 1 to 3 and 5 to 6 are rotated; 0, 4, 7 and 8 belong to neither block.
  const int n = 150, nvec = 9, k1 = 1, k2 = 5, d = 3, c = 2;
  std::mt19937_64 rng(77);
  const Vec th = random_vec(rng, c * d);
  const Vec V = random_vec(rng, static_cast<std::size_t>(n) * nvec);
  if (run_state.master) {
    // Record lengths are in bytes, 8 for each double.
    rec_write(rec::test::RotTestAngles, 0, th.data(), static_cast<std::int64_t>(th.size()) * 8);
    rec_write(rec::test::RotTestVectors, 0, V.data(), static_cast<std::int64_t>(V.size()) * 8);
  }
  mat_rotate_records_by_angles(rec::test::RotTestAngles, rec::test::RotTestVectors, n, k1, k2, d, c);
  if (run_state.master) {
    Vec got(V.size());
    rec_read(rec::test::RotTestVectors, 0, got.data(), static_cast<std::int64_t>(got.size()) * 8);
    // Block at k2 (c vectors) is the first set, block at k1 (d vectors) the second.
    Vec first(V.begin() + k2 * n, V.begin() + (k2 + c) * n);
    Vec second(V.begin() + k1 * n, V.begin() + (k1 + d) * n);
    // The set at k2 comes first, so the counts are passed as c, d; swapping them would read the
    // angle table in the wrong layout.
    vec_rotate_blocked_angles(first.data(), second.data(), th.data(), n, c, d);
    Vec want = V;
    std::copy(first.begin(), first.end(), want.begin() + k2 * n);
    std::copy(second.begin(), second.end(), want.begin() + k1 * n);
    // The whole record is compared, so vectors outside the two blocks must also be unchanged.
    expect_same_bits(got, want, "record", n);
    rec_free(rec::test::RotTestVectors);
    rec_free(rec::test::RotTestAngles);
  }
}

} // namespace
}  // namespace plane_rotations_mpi_test
} // namespace talvero
