// The masked density tests of the type codes 100 - 199 on a four-atom chain:
// E0 and the orbital energy range against a dense eigen-solver, the mask's
// fill fraction, neighbour count and picture for a mask of the diagonal
// blocks and for an empty one, and with the full mask the purified density
// (the projector onto the lowest orbitals), its defect and natural
// occupations (k = 1), the diagonal-block purification that keeps it
// (k = 3), the local occupied spaces (k = 5) and a sub-code without solver.
#include "analysis/mbf_density/maskden_density_checks.hpp"

#include "blockden_test_support.hpp"
#include "maskden_chain.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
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

} // namespace maskden_density_checks_test
} // namespace talvero
