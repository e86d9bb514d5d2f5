// The quartet kernel of the two-spinor Fock build: the 256-bit form (with its
// special cases for a first shell of two spinors and for blocks that
// coincide) gives the same bits as the two-lane form, for separate blocks
// and for the coinciding blocks of quartets with repeated shells.
#include "correlation/spinor/spinor_fock.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace talvero {
namespace spinor_fock_kernel_test {
namespace {

using i64 = std::int64_t;

struct KernelCase {
  std::array<int, 4> n;    // spinors of the four shells
  std::array<int, 6> slot; // block each of the six blocks lies in (equal: coinciding)
};

// Accumulator blocks after one kernel call from the same start, in the
// chosen form.
std::vector<double> run_kernel(const KernelCase& c, bool wide, const std::vector<double>& values) {
  const auto [n0, n1, n2, n3] = c.n;
  const std::array<i64, 6> size = {i64{n0} * n1, i64{n2} * n3, i64{n0} * n2,
                                   i64{n1} * n2, i64{n0} * n3, i64{n1} * n3};
  std::vector<double> dens, acc;
  std::array<i64, 6> at{};
  for (int b = 0; b < 6; ++b) {
    if (c.slot[b] != b) {
      at[b] = at[c.slot[b]];
      continue;
    }
    at[b] = static_cast<i64>(acc.size());
    const std::vector<double> d = test::random_vec(static_cast<std::size_t>(2 * size[b]), 11 + b);
    const std::vector<double> a = test::random_vec(static_cast<std::size_t>(2 * size[b]), 31 + b);
    dens.insert(dens.end(), d.begin(), d.end());
    acc.insert(acc.end(), a.begin(), a.end());
  }
  const double* D[6];
  double* A[6];
  for (int b = 0; b < 6; ++b) {
    D[b] = dens.data() + at[b];
    A[b] = acc.data() + at[b];
  }
  EXPECT_EQ(mcm_spinor_fock_wide(wide), wide);
  mcm_spinor_quartet_kernel(values.data(), D, A, n0, n1, n2, n3);
  mcm_spinor_fock_wide(true);
  return acc;
}

TEST(SpinorFockKernel, WideFormsGiveTheTwoLaneBits) {
  if (!mcm_spinor_fock_wide(true)) GTEST_SKIP() << "no 256-bit form on this processor";
  const std::vector<KernelCase> cases = {
      {{2, 2, 2, 2}, {0, 1, 2, 3, 4, 5}},   // all separate: first shell of two spinors
      {{2, 6, 10, 2}, {0, 1, 2, 3, 4, 5}},  //
      {{2, 6, 6, 14}, {0, 1, 0, 3, 4, 5}},  // (s0,s1) = (s0,s2)
      {{2, 6, 10, 10}, {0, 1, 2, 3, 2, 3}}, // (s0,s2) = (s0,s3), (s1,s2) = (s1,s3)
      {{2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}},   // one shell four times
      {{6, 2, 10, 6}, {0, 1, 2, 3, 4, 5}},  // wider first shells
      {{10, 6, 2, 2}, {0, 1, 2, 3, 2, 3}},
  };
  for (const KernelCase& c : cases) {
    const i64 count = 4 * i64{c.n[0]} * c.n[1] * c.n[2] * c.n[3];
    const std::vector<double> values = test::random_vec(static_cast<std::size_t>(count), 5);
    const std::vector<double> plain = run_kernel(c, false, values);
    const std::vector<double> wide = run_kernel(c, true, values);
    EXPECT_EQ(wide, plain) << c.n[0] << " " << c.n[1] << " " << c.n[2] << " " << c.n[3];
  }
}

} // namespace
} // namespace spinor_fock_kernel_test
} // namespace talvero
