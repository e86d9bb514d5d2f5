// The masked density tests of the type codes 100 - 199 on a four-atom chain:
// E0 and the orbital energy range against a dense eigen-solver, the mask's
// fill fraction, neighbour count and picture for a mask of the diagonal
// blocks and for an empty one, and with the full mask the purified density
// (the projector onto the lowest orbitals), its defect and natural
// occupations (k = 1), the diagonal-block purification that keeps it
// (k = 3), the local occupied spaces (k = 5), the square-root fit's check
// and run inside the mask (k = 10, 11) and the far-density suppression
// before the purification (k = 51).
#include "analysis/mbf_density/maskden_density_checks.hpp"

#include "blockden_test_support.hpp"
#include "maskden_chain.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace maskden_density_checks_test {

using dvec = std::vector<double>;
using test::pk;

class MaskdenDensityChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
  const test::MaskdenChain ch;
  std::string run(int k, double r0, double w) const {
    return test::capture_stdout([&] {
      mbfx_density_test(ch.F.data(), ch.xyz.data(), ch.offs.data(), ch.No, ch.nblk, k, r0, w);
    });
  }
};

// The line after the first one that starts with prefix.
double value_on(const std::string& out, const std::string& prefix) {
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) return test::value_after(line, prefix);
  ADD_FAILURE() << "no " << prefix << " in\n" << out;
  return 0.0;
}

TEST_F(MaskdenDensityChecks, ReportAndMaskOfDiagonalBlocksOrNothing) {
  struct Case {
    const char* name;
    double r0, w;
    double s;      // fill fraction
    int nrr;       // neighbour count
    const char* map;
  };
  const Case cases[] = {
      // r0 - w = 1 below the 2 bohr between neighbours: the diagonal blocks.
      {"diagonal blocks", 1.5, 0.5, 22.0 / 55.0, 4, "|*   |\n| *  |\n|  * |\n|   *|\n"},
      // r0 - w < 0: not even the diagonal blocks.
      {"no pair", 0.5, 1.0, 0.0, 0, "|    |\n|    |\n|    |\n|    |\n"},
      // r0 - w = 4: neighbours and next neighbours, not the ends.
      {"up to 4 bohr", 5.0, 1.0, 54.0 / 55.0, 14, "|*** |\n|****|\n|****|\n| ***|\n"},
  };
  for (const Case& c : cases) {
    const std::string out = run(0, c.r0, c.w);
    EXPECT_EQ(out.rfind("\nD test\n", 0), 0u) << out;
    EXPECT_NEAR(value_on(out, "E0="), ch.lowest_sum(ch.No), 1e-9) << c.name;
    EXPECT_NEAR(value_on(out, "emin="), ch.w[0], 1e-9) << c.name;
    const std::size_t at = out.find("emax=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NEAR(std::strtod(out.c_str() + at + 5, nullptr), ch.w[ch.n - 1], 1e-9) << c.name;
    EXPECT_NEAR(value_on(out, " s="), c.s, 1e-6) << c.name;
    EXPECT_EQ(static_cast<int>(value_on(out, "Nrr=")), c.nrr) << c.name;
    EXPECT_NE(out.find(std::string("Nrr=") + std::to_string(c.nrr) + "\n" + c.map),
              std::string::npos)
        << c.name << "\n" << out;
    // The purification follows; nothing of a solver.
    EXPECT_NE(out.find("fm="), std::string::npos) << c.name;
    EXPECT_EQ(out.find("\nD:"), std::string::npos) << c.name;
  }
}

TEST_F(MaskdenDensityChecks, FullMaskPrintsTheProjectorItsDefectAndOccupations) {
  const std::string out = run(1, 25.0, 1.0);
  EXPECT_NEAR(value_on(out, " s="), 1.0, 1e-12);
  const dvec P = test::numbers_after(out, "\nD:\n", ch.F.size());
  const dvec Pref = ch.projector(ch.No);
  ASSERT_EQ(P.size(), Pref.size()) << out;
  for (std::size_t k = 0; k < P.size(); ++k) EXPECT_NEAR(P[k], Pref[k], 2e-5) << k;
  const dvec R = test::numbers_after(out, "D - DD:\n", ch.F.size());
  ASSERT_EQ(R.size(), ch.F.size());
  for (double x : R) EXPECT_LT(std::fabs(x), 1e-5);
  const dvec o = test::numbers_after(out, "\n\no:\n", ch.n);
  ASSERT_EQ(static_cast<int>(o.size()), ch.n);
  for (int k = 0; k < ch.n; ++k) EXPECT_NEAR(o[k], k < ch.No ? 1.0 : 0.0, 1e-5) << k;
}

TEST_F(MaskdenDensityChecks, DiagonalBlockPurificationKeepsAProjector) {
  const std::string out = run(3, 25.0, 1.0);
  EXPECT_NEAR(value_on(out, "dN = "), 0.0, 1e-8) << out;
  EXPECT_NE(out.find("D - DD:"), std::string::npos);
  EXPECT_NE(out.find("q(1)"), std::string::npos);
}

TEST_F(MaskdenDensityChecks, LocalOccupiedSpacesOfTheNeighbourhoods) {
  // Neighbours within 2 bohr: every atom's neighbourhood holds occupied
  // eigenvalues.
  const std::string out = run(5, 3.0, 1.0);
  EXPECT_EQ(test::count_of(out, "nc="), ch.nblk) << out;
  EXPECT_GE(test::count_of(out, "ij="), 1) << out;
}

TEST_F(MaskdenDensityChecks, SquareRootFitCheckAndRunInsideTheMask) {
  // Neighbours within 2 bohr: the end atoms are not coupled, not even
  // through a common neighbour.
  const std::string check = run(10, 3.0, 1.0);
  int Ld = 0, Lu = 0;
  const std::size_t at = check.find("\nLd=");
  ASSERT_NE(at, std::string::npos) << check;
  ASSERT_EQ(std::sscanf(check.c_str() + at, "\nLd=%d\nLu=%d", &Ld, &Lu), 2);
  EXPECT_EQ(Ld, 22 + 24);  // diagonal blocks and neighbour blocks
  EXPECT_EQ(Lu, 55 - 1);   // everything but the (4, 1) block
  int count = 0;
  for (const std::string& line : test::lines_of(check))
    if (line.rfind("g(", 0) == 0) {
      ++count;
      EXPECT_LT(std::fabs(test::parenthesised(line.substr(0, line.find("ymax")))), 1e-6) << line;
    }
  EXPECT_EQ(count, 2 * Ld + Lu + 1);
  // The purified density comes before the fit and is not printed again.
  EXPECT_LT(check.find("fm="), check.find("\nNN="));
  EXPECT_EQ(check.find("\nD:"), std::string::npos);

  const std::string fit = run(11, 1.5, 0.5);
  const std::size_t d = fit.rfind("\nD:\n");
  ASSERT_NE(d, std::string::npos) << fit;
  const dvec D = test::numbers_after(fit, "\nD:\n", ch.F.size(), d);
  ASSERT_EQ(D.size(), ch.F.size());
  // Only the diagonal blocks are kept: P and D = P P are block diagonal.
  for (int b = 0; b < ch.nblk; ++b)
    for (int c = 0; c < b; ++c)
      for (int i = ch.offs[b]; i < ch.offs[b + 1]; ++i)
        for (int j = ch.offs[c]; j < ch.offs[c + 1]; ++j) EXPECT_EQ(D[pk(i, j)], 0.0) << i << j;
  EXPECT_NE(fit.find("\n\no:\n", d), std::string::npos);
}

TEST_F(MaskdenDensityChecks, FarDensitySuppressionComesBeforeThePurification) {
  const std::string out = run(51, 3.0, 1.0);
  const std::size_t L = out.find("\nL =");
  ASSERT_NE(L, std::string::npos) << out;
  // The far elements: the blocks of the atom pairs 4 and 6 bohr apart,
  // (3,1), (4,2) and (4,1).
  EXPECT_EQ(static_cast<int>(test::numbers_after(out, "\nL =", 1)[0]), 4 + 4 + 1);
  EXPECT_LT(L, out.find(" dE ="));
  EXPECT_LT(out.find(" dE ="), out.find("fm="));
  EXPECT_NE(out.find("it= 0:"), std::string::npos);
}

} // namespace maskden_density_checks_test
} // namespace talvero
