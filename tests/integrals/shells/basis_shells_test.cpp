// Shell sets of the basis record: normalisation (overlap and Coulomb
// metrics) against closed forms, and the printout of a set.
#include "integrals/shells/basis_shells.hpp"

#include "molecule/basis_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "spherical_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace basis_shells_test {
namespace {

using test::gaussian_coulomb_integral;
using test::gaussian_radial_integral;

constexpr double kPi = std::numbers::pi;

// Coefficient sets c, 2c, -c and c/2.
shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  return test::shell_input(L, a, c, {1.0, 2.0, -1.0, 0.5});
}

// Coefficients are stored by exponent, one row of ns shells each. The result is a reference into
// the set itself, not a copy.
double& c1(shell_set_rec* s, int e, int shell) { return s->c1[e * s->ns + shell]; }

class BasisShellsTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 16); }
};

// Deterministic pseudo-random exponents and coefficients.
std::vector<shell_input_rec> random_shells(int seed) {
  std::vector<shell_input_rec> out;
  // Unsigned arithmetic wraps around by definition, so the generator needs no overflow guard and a
  // seed gives the same shells on every run. next() takes 16 bits and returns a value in [0, 1).
  unsigned x = 12345u + 7u * static_cast<unsigned>(seed);
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    return static_cast<double>((x >> 8) & 0xffff) / 65536.0;
  };
  for (int L = 0; L <= BAS_MAX_L; ++L) {
    std::vector<double> a, c;
    // Contraction lengths cycle through 1 to 4: L = 2 with seed 1 gives 1 + 3 % 4 = 4 primitives.
    const int n = 1 + (L + seed) % 4;
    for (int p = 0; p < n; ++p) {
      // The ranges for successive p do not touch, [0.05, 0.1) and then [0.3, 0.6), so the
      // exponents of a shell are distinct and ascending.
      a.push_back(0.05 * std::pow(6.0, p) * (1.0 + next()));
      // Values lie in [-0.3, 0.7), so contractions with mixed signs occur too.
      c.push_back(next() - 0.3);
    }
    out.push_back(make_shell(L, a, c));
  }
  return out;
}

TEST_F(BasisShellsTest, NormalisedShellsHaveUnitNorm) {
  for (int coulomb = 0; coulomb <= 1; ++coulomb) {
    auto in = random_shells(coulomb);
    shell_set_rec* s = bas_shell_set_build(in.data(), static_cast<int>(in.size()), 2);
    // Normalisation works in place, so the old coefficients have to be copied first for the ratio
    // test below.
    std::vector<double> before(s->c2, s->c2 + s->ne * s->ns), before1(s->c1, s->c1 + s->ne * s->ns);
    bas_shell_normalize(s, coulomb);
    for (int k = 0; k < s->ns; ++k) {
      const int L = s->shell_l[k];
      double norm = 0.0;
      for (int i = 0; i < s->ne; ++i)
        for (int j = 0; j < s->ne; ++j) {
          const double a = s->exponent[i], b = s->exponent[j];
          // Overlap metric: the two r^L factors and the volume element r^2 give the power 2L + 2,
          // and the exponents add. Both metrics are summed over all exponents of the set, where a
          // zero coefficient contributes nothing.
          norm += c1(s, i, k) * c1(s, j, k) *
                  (coulomb ? gaussian_coulomb_integral(L, a, b)
                           : gaussian_radial_integral(2 * L + 2, a + b));
        }
      EXPECT_NEAR(norm, 1.0, 1e-12) << "L=" << L << " coulomb=" << coulomb;
      // The other matrices are scaled by the same factor.
      for (int e = 0; e < s->ne; ++e) {
        const int idx = e * s->ns + k;
        // A zero coefficient has no ratio to compare.
        if (before1[idx] == 0.0) continue;
        // c2/c1 stays the same only if both matrices were multiplied by the same factor.
        EXPECT_NEAR(s->c2[idx] / s->c1[idx], before[idx] / before1[idx], 1e-14);
      }
    }
    mem(s, 0, -1);
  }
}

TEST_F(BasisShellsTest, CoulombNormalisedSPrimitiveHasClosedForm) {
  for (double a : {0.1, 1.0, 37.5}) {
    for (double c : {1.0, 0.25, -3.0}) {
      auto in = std::vector<shell_input_rec>{make_shell(0, {a}, {c})};
      shell_set_rec* s = bas_shell_set_build(in.data(), 1, 0);
      bas_shell_normalize(s, 1);
      // The Coulomb self-energy of exp(-a r^2) is 2 pi^2.5 / (a^2.5 sqrt(2)), and the coefficient
      // is one over its root. For a = 1 this is 1 / sqrt(24.74) = 0.201. The input c cancels apart
      // from its sign, which the check below expects to survive.
      const double closed =
          std::sqrt(std::pow(a, 2.5) / (2.0 * std::pow(kPi, 2.5) * std::pow(2.0, -0.5)));
      EXPECT_NEAR(std::fabs(s->c1[0]), closed, 1e-14 * closed);
      EXPECT_EQ(std::signbit(s->c1[0]), std::signbit(c));
      mem(s, 0, -1);
    }
  }
}

TEST_F(BasisShellsTest, ShellWithoutCoefficientsStaysZero) {
  auto in = std::vector<shell_input_rec>{make_shell(1, {1.0, 2.0}, {0.0, 0.0})};
  shell_set_rec* s = bas_shell_set_build(in.data(), 1, 0);
  // The norm is zero here, so scaling by its inverse root would produce NaN, which the comparisons
  // with 0.0 would catch.
  bas_shell_normalize(s, 0);
  EXPECT_EQ(s->c1[0], 0.0);
  EXPECT_EQ(s->c1[1], 0.0);
  EXPECT_EQ(s->exp_nshell[0], 0);
  EXPECT_EQ(s->exp_lmin[0], 0);
  mem(s, 0, -1);
}

TEST_F(BasisShellsTest, ShellSetPrintout) {
  // Both shells have the exponent 1.0, so the set holds it once and the printout has a single line
  // serving L=0,1.
  auto in = std::vector<shell_input_rec>{make_shell(0, {1.0}, {1.0}), make_shell(1, {1.0}, {1.0})};
  shell_set_rec* s = bas_shell_set_build(in.data(), 2, 0);
  bas_shell_normalize(s, 0);
  const std::string out = test::capture_stdout([&] { bas_shell_set_print(s, 1, 2.0); });
  // Pads each shell heading to 18 characters, the width of the two 9-character coefficient columns
  // beneath it.
  const std::string nine(9, ' ');
  const std::string want = "\n Lmax = 1, na =  1, nc =  2, nL =  1, 1\n"
                           "                L=       " +
                           ("    0    " + nine) + ("    1    " + nine) +
                           "\n a=1.00000e+00, L=0,1, c=  1.00000  4.00000  1.00000  4.00000\n";
  // The whole text is compared, so any change to spacing or number format in the printout has to
  // be repeated in want.
  EXPECT_EQ(out, want);
  mem(s, 0, -1);
}

} // namespace
}  // namespace basis_shells_test
} // namespace talvero
