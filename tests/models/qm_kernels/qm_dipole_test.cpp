// Dipole operator of the QM model against its closed form on small atoms:
// an s-only atom is -pos times the unit matrix; an s,p atom adds
// -sqrt(3) mu(0,1) between s and the p component of each axis, and no other
// moment is read; blocks between atoms stay zero; the mixed and second-set
// blocks of an atom with a second s set.
#include "models/qm_kernels/qm_dipole.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_dipole_test {
namespace {

const char* const DIPOLE_SECTION = R"($qmdata
m 0 0 0 0
n 1 0 -1 1
n 6 1 0 2 2
qa 6 0 1 1 0.37
qa 6 1 1 2 0.9
q1a 6 0 1 1 0.25
$end
)";

std::size_t pk(int i, int j) {
  const int hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi + 1) / 2 + lo);
}

TEST(QmDipole, ClosedFormsOfSmallAtoms) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(DIPOLE_SECTION);
  // H at a, C at b: first set H s | C s pz px py, second set C s.
  const std::vector<int> z = {1, 6};
  const std::vector<double> pos = {0.3, -0.7, 1.1, -0.4, 0.5, 2.0};
  const int n = 6, T = n * (n + 1) / 2;
  std::vector<double> X(3 * T, 7.0);
  qm_dipole_matrices(X.data(), pos.data(), z.data(), q, 2);
  const double m01 = std::sqrt(3.0) * 0.37, mix = std::sqrt(3.0) * 0.25;
  const int p_of_axis[3] = {3, 4, 2};  // C's px, py, pz in the first set
  for (int k = 0; k < 3; ++k) {
    const double* x = X.data() + k * T;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double want = 0.0;
        if (i == j) want = -pos[3 * (i == 0 ? 0 : 1) + k];
        if (j == 1 && i == p_of_axis[k]) want = -m01;  // C s with its p
        if (i == 5 && j == p_of_axis[k]) want = -mix;   // second-set s with first-set p
        EXPECT_NEAR(x[pk(i, j)], want, 1e-15) << k << ": " << i << "," << j;
      }
  }
  // The rectangular mixed form: one row (C's second s) by five columns.
  std::vector<double> R(3 * 5, 0.0);
  qm_dipole_mixed(R.data(), pos.data(), z.data(), q, 0, 2, 1);
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 5; ++c) EXPECT_EQ(R[static_cast<std::size_t>(5 * k + c)], c == p_of_axis[k] ? -mix : 0.0);
}

} // namespace
}  // namespace qm_dipole_test
} // namespace talvero
