// Canonical purification inside a mask: with a full mask the projector onto
// the lowest orbitals of a dense eigen-solver, with vanishing dN, dE and Q,
// steps q in [0, 1] and the start bounds of Gershgorin; with a mask the
// density stays zero outside it and the loop ends when U stops falling;
// idempotent starts (no or all orbitals occupied, F a multiple of I) stop
// at once without NaN.
#include "analysis/mbf_density/maskden_purify.hpp"

#include "maskden_chain.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace maskden_purify_test {

using dvec = std::vector<double>;
using test::pk;

class MaskdenPurify : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// The values of the lines that start with prefix, in order.
dvec values_of(const std::string& out, const std::string& prefix) {
  dvec v;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) v.push_back(test::value_after(line, prefix));
  return v;
}

TEST_F(MaskdenPurify, FullMaskGivesTheProjectorOntoTheLowestOrbitals) {
  const test::MaskdenChain ch;
  ASSERT_GT(ch.w[ch.No] - ch.w[ch.No - 1], 0.1);
  const dvec mask(ch.F.size(), 1.0);
  dvec P(ch.F.size(), 0.0);
  const double E0 = ch.lowest_sum(ch.No);
  const std::string out = test::capture_stdout([&] {
    mbfx_masked_purification(P.data(), ch.F.data(), mask.data(), ch.n, ch.No, E0, 1.0);
  });
  const dvec Pref = ch.projector(ch.No);
  for (std::size_t k = 0; k < P.size(); ++k) EXPECT_NEAR(P[k], Pref[k], 1e-8) << k;
  for (const char* label : {"dN=", "dE=", "Q =", "dU="}) {
    const dvec v = values_of(out, label);
    ASSERT_FALSE(v.empty()) << label;
    EXPECT_NEAR(v.back(), 0.0, 1e-9) << label << "\n" << out;
  }
  const dvec q = values_of(out, "c=");
  ASSERT_FALSE(q.empty());
  for (double x : q) {
    EXPECT_GE(x, 0.0);
    EXPECT_LE(x, 1.0);
  }
  // The start's bounds: Gershgorin discs and the mean diagonal.
  double fmin = 1e300, fmax = -1e300, tr = 0.0;
  for (int i = 0; i < ch.n; ++i) {
    double r = 0.0;
    for (int j = 0; j < ch.n; ++j)
      if (j != i) r += std::fabs(ch.F[pk(i, j)]);
    fmin = std::min(fmin, ch.F[pk(i, i)] - r);
    fmax = std::max(fmax, ch.F[pk(i, i)] + r);
    tr += ch.F[pk(i, i)];
  }
  double fm[3] = {};
  ASSERT_EQ(std::sscanf(out.c_str(), "fm=%lf /%lf fn=%lf", &fm[0], &fm[1], &fm[2]), 3) << out;
  EXPECT_NEAR(fm[0], fmin, 1e-9);
  EXPECT_NEAR(fm[1], fmax, 1e-9);
  EXPECT_NEAR(fm[2], tr / ch.n, 1e-9);
}

TEST_F(MaskdenPurify, MaskedDensityStaysInsideTheMaskAndStopsWhenUStopsFalling) {
  // Only the diagonal blocks: the strong couplings of neighbouring atoms are
  // removed and no idempotent density fits the mask.
  const test::MaskdenChain ch;
  dvec mask(ch.F.size(), 0.0);
  for (int b = 0; b < ch.nblk; ++b)
    for (int i = ch.offs[b]; i < ch.offs[b + 1]; ++i)
      for (int j = ch.offs[b]; j <= i; ++j) mask[pk(i, j)] = 1.0;
  dvec P(ch.F.size(), 7.0);
  const std::string out = test::capture_stdout([&] {
    mbfx_masked_purification(P.data(), ch.F.data(), mask.data(), ch.n, ch.No, 0.0, 1.0);
  });
  for (std::size_t k = 0; k < P.size(); ++k) {
    if (mask[k] == 0.0) {
      EXPECT_EQ(P[k], 0.0) << k;
    }
  }
  const dvec dU = values_of(out, "dU="), Q = values_of(out, "Q =");
  const int its = test::count_of(out, "it=");
  ASSERT_GE(its, 2);
  ASSERT_LE(its, 32);
  // The update after the last report is not applied.
  EXPECT_EQ(test::count_of(out, "c="), its < 32 ? its - 1 : 32);
  if (its < 32) {
    EXPECT_GE(dU.back(), dU[dU.size() - 2]);
  }
  EXPECT_GT(Q.back(), 1e-4) << out;
}

TEST_F(MaskdenPurify, IdempotentStartsStopAtOnceWithoutNaN) {
  const test::MaskdenChain ch;
  const int n = ch.n;
  dvec scaled_unit(ch.F.size(), 0.0);
  for (int i = 0; i < n; ++i) scaled_unit[pk(i, i)] = 0.3;
  struct Case {
    const char* name;
    dvec F;
    int N;
    double diag;  // the density: diag times the identity
    int its;      // "it=" lines
  };
  const Case cases[] = {
      {"no occupied orbital", ch.F, 0, 0.0, 1},
      {"every orbital occupied", ch.F, n, 1.0, 1},
      // P = (3/10) I keeps its eigenvalue; U stays the same and ends the loop.
      {"F a multiple of I", scaled_unit, 3, 0.3, 2},
  };
  const dvec mask(ch.F.size(), 1.0);
  for (const Case& c : cases) {
    dvec P(ch.F.size(), 0.0);
    const std::string out = test::capture_stdout(
        [&] { mbfx_masked_purification(P.data(), c.F.data(), mask.data(), n, c.N, 0.0, 1.0); });
    EXPECT_EQ(out.find("nan"), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(test::count_of(out, "it="), c.its) << c.name << "\n" << out;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(P[pk(i, j)], i == j ? c.diag : 0.0, 1e-14) << c.name;
  }
}

} // namespace maskden_purify_test
} // namespace talvero
