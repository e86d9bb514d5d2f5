// Density decay report: the printed bins, norms and counts against a dense
// computation (atoms of 1, 4 and 0 functions), the empty bins of two atoms
// 2.5 bohr apart, and the header alone for a single atom.
#include "models/qm_large/qm_terms_decay.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_terms_decay_test {

using Vec = std::vector<double>;

std::string report(const Vec& packed, const Vec& pos, const std::vector<int>& off) {
  return test::capture_stdout([&] {
    qm_density_decay_report(packed.data(), pos.data(), nullptr, off.data(), static_cast<int>(off.size()) - 1);
  });
}

std::string line(int bin, double norm, int count) {
  char b[64];
  std::snprintf(b, sizeof b, " %3d %12.10f %9d\n", bin, norm, count);
  return b;
}

TEST(QmTermsDecay, BinsAgainstADenseComputation) {
  // Atoms of 1, 4, 0 and 1 functions; distances 1.5 to 4.9 bohr.
  const std::vector<int> off = {0, 1, 5, 5, 6};
  const Vec pos = {0, 0, 0, 1.5, 0, 0, 0, 3.2, 0, 0, 0, -3.7};
  const int n = 6;
  const Vec packed = test::random_symmetric(n, 3);
  auto at = [&](int a, int b) { return packed[static_cast<std::size_t>(std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b))]; };
  int bins = 0;
  Vec largest(16, 0.0);
  std::vector<int> count(16, 0);
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < j; ++k) {
      double r = 0, s = 0;
      for (int x = 0; x < 3; ++x) r += std::pow(pos[static_cast<std::size_t>(3 * j + x)] - pos[static_cast<std::size_t>(3 * k + x)], 2);
      for (int a = off[static_cast<std::size_t>(j)]; a < off[static_cast<std::size_t>(j) + 1]; ++a)
        for (int b = off[static_cast<std::size_t>(k)]; b < off[static_cast<std::size_t>(k) + 1]; ++b) s += at(a, b) * at(b, a);
      const auto bin = static_cast<std::size_t>(std::floor(std::sqrt(r)));
      bins = std::max(bins, static_cast<int>(bin) + 1);
      largest[bin] = std::max(largest[bin], std::sqrt(s));
      ++count[bin];
    }
  std::string want = " Dmax(r):\n";
  for (int b = 0; b < bins; ++b) want += line(b, largest[static_cast<std::size_t>(b)], count[static_cast<std::size_t>(b)]);
  EXPECT_EQ(bins, 5);
  EXPECT_EQ(report(packed, pos, off), want);
  // The atom without functions is counted with norm 0: bin 3 (3.2 from atom 0).
  EXPECT_GE(count[3], 1);
}

TEST(QmTermsDecay, EmptyBinsAndSingleAtom) {
  const Vec packed = {1.0, 0.3, 0.8};
  const std::vector<int> off = {0, 1, 2};
  EXPECT_EQ(report(packed, {0, 0, 0, 0, 2.5, 0}, off), " Dmax(r):\n" + line(0, 0, 0) + line(1, 0, 0) + line(2, 0.3, 1));
  EXPECT_EQ(report(packed, {0, 0, 0}, {0, 2}), " Dmax(r):\n");
}

} // namespace qm_terms_decay_test
} // namespace talvero
