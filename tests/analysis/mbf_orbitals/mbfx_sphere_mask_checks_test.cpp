// The developer checks of the sphere masks on three atoms inside the
// switching zone: the fixed-centre weight derivatives formed from the mask
// switch alone agree with those of the centre routines; every printed
// analytic value agrees with its central difference, and every printed
// deviation and "max=" lies at the level of the step's square; with every
// atom deep inside the sphere all derivatives print as zero; hard masks
// (width 0) print finite values.
#include "analysis/mbf_orbitals/mbfx_sphere_mask_checks.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "printed_values.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_sphere_mask_checks_test {

using dvec = std::vector<double>;

// The numbers behind the last ':' of a line, parentheses ignored.
dvec values_of(const std::string& line) {
  std::string t = line.substr(line.rfind(':') + 1);
  std::replace(t.begin(), t.end(), '(', ' ');
  std::replace(t.begin(), t.end(), ')', ' ');
  return test::numbers_of(t);
}

// Largest |analytic - difference| over the lines starting with prefix
// whose values come as two halves.
double worst_pair(const std::string& out, const std::string& prefix, int* count) {
  double worst = 0.0;
  *count = 0;
  for (const std::string& line : test::lines_of(out)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const dvec v = values_of(line);
    const std::size_t h = v.size() / 2;
    for (std::size_t k = 0; k < h; ++k) worst = std::max(worst, std::fabs(v[k] - v[h + k]));
    ++*count;
  }
  return worst;
}

// Largest magnitude of the rows printed after every label line `label`.
double worst_rows_after(const std::string& out, const std::string& label, int rows) {
  const std::vector<std::string> lines = test::lines_of(out);
  double worst = 0.0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k] != label) continue;
    for (int r = 1; r <= rows && k + r < lines.size(); ++r)
      for (double x : test::numbers_of(lines[k + r])) worst = std::max(worst, std::fabs(x));
  }
  return worst;
}

double max_line(const std::string& out, const std::string& prefix) {
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) return test::value_after(line, prefix);
  ADD_FAILURE() << "no " << prefix << " in\n" << out;
  return 1.0;
}

class SphereMaskChecks : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
  // Three atoms 1.3 to 2 bohr apart; radius 2.5 and width 1.5 put them in
  // the switching zone of one another.
  const int m = 3;
  const dvec xyz{0.0, 0.0, 0.0, 1.3, 0.4, 0.0, -0.5, 1.6, 0.7};
  const dvec w{1.0, 0.5, 0.3};
  const double X[3] = {0.3, 0.4, 0.15};
  double a = 2.5, d = 1.5;
};

TEST_F(SphereMaskChecks, SwitchOnlyWeightDerivativesEqualTheCentreRoutines) {
  dvec f(m), g(3 * m), h(6 * m), rw(3 * m), rww(3 * m), f2(m), dJ(9 * m);
  dvec rw2(3 * m), rww2(3 * m), f22(m), dJ2(9 * m);
  mbfx_centre_weight_derivs(f.data(), g.data(), h.data(), rw.data(), rww.data(), f2.data(), a, d,
                            dJ.data(), X, xyz.data(), w.data(), m);
  mbfx_residual_weight_derivs(rw2.data(), rww2.data(), f22.data(), dJ2.data(), X, xyz.data(),
                              w.data(), a, d, m);
  for (int k = 0; k < 3 * m; ++k) {
    EXPECT_NEAR(rw2[k], rw[k], 1e-13);
    EXPECT_NEAR(rww2[k], rww[k], 1e-13);
  }
  for (int k = 0; k < m; ++k) EXPECT_NEAR(f22[k], f2[k], 1e-15);
  for (int k = 0; k < 9 * m; ++k) EXPECT_NEAR(dJ2[k], dJ[k], 1e-12) << k;
  // Some mask lies strictly inside the zone, so the derivatives are not
  // all zero.
  double big = 0.0;
  for (double x : dJ) big = std::max(big, std::fabs(x));
  EXPECT_GT(big, 1e-3);
}

TEST_F(SphereMaskChecks, ResidualChecksAgreeWithTheirDifferences) {
  const std::string r = test::capture_stdout(
      [&] { mbfx_check_centre_residual(X, xyz.data(), w.data(), m, a, d); });
  int n1 = 0, n2 = 0;
  // Step 1e-4: differences good to about 1e-8 times the third derivatives.
  EXPECT_LT(std::max(worst_pair(r, "x:", &n1), worst_pair(r, "yz:", &n2)), 1e-6) << r;
  double worst = 0.0;
  int lines = 0;
  for (const char* p : {"x:", "y:", "z:", "xx:", "xy:", "xz:", "yx:", "yy:", "yz:", "zx:", "zy:", "zz:"}) {
    int c = 0;
    worst = std::max(worst, worst_pair(r, p, &c));
    lines += c;
  }
  EXPECT_EQ(lines, 12) << r;
  EXPECT_LT(worst, 1e-6) << r;

  const std::string p = test::capture_stdout(
      [&] { mbfx_check_residual_weight_derivs(X, xyz.data(), w.data(), m, a, d); });
  int np = 0;
  EXPECT_LT(worst_pair(p, "p:", &np), 1e-7) << p;
  EXPECT_EQ(np, m);
  EXPECT_LT(worst_rows_after(p, "d:", 3), 1e-6) << p;

  const std::string pp = test::capture_stdout(
      [&] { mbfx_check_residual_weight_derivs2(X, xyz.data(), w.data(), m, a, d); });
  EXPECT_LT(max_line(pp, "max="), 1e-6) << pp;
  EXPECT_LT(worst_rows_after(pp, "d:", 3), 1e-6) << pp;
}

TEST_F(SphereMaskChecks, CentreWeightDerivativesAgreeWithResolvedCentres) {
  const std::string out = test::capture_stdout(
      [&] { mbfx_check_centre_weight_derivs(X, xyz.data(), w.data(), m, a, d); });
  int n = 0;
  // Step 1e-8 on the weights: rounding of about 1e-16/1e-8 limits the
  // differences.
  EXPECT_LT(worst_pair(out, "xp:", &n), 1e-6) << out;
  EXPECT_EQ(n, m);
  EXPECT_LT(max_line(out, "max="), 1e-6) << out;
  EXPECT_LT(worst_rows_after(out, "dxpp:", 3), 1e-4) << out;
}

TEST_F(SphereMaskChecks, OrbitalMaskColumnsAgreeWithDifferences) {
  const std::vector<int> offs{0, 4, 5, 6};
  const dvec s{0.7, 0.3, -0.2, 0.1, 0.5, -0.4};
  const std::string out = test::capture_stdout(
      [&] { mbfx_check_orbital_sphere_mask(s.data(), xyz.data(), X, offs.data(), m, a, d); });
  int n = 0;
  EXPECT_LT(worst_pair(out, "oc:", &n), 1e-7) << out;
  EXPECT_EQ(n, 6);
  EXPECT_LT(max_line(out, "ccmax="), 1e-6) << out;
  EXPECT_LT(max_line(out, "scmax="), 1e-6) << out;
  EXPECT_LT(max_line(out, "cxcmax="), 1e-5) << out;
}

TEST_F(SphereMaskChecks, DeepInsideEveryDerivativePrintsZero) {
  a = 25.0;
  d = 1.0;
  const std::string out = test::capture_stdout([&] {
    mbfx_check_centre_weight_derivs(X, xyz.data(), w.data(), m, a, d);
    mbfx_check_residual_weight_derivs2(X, xyz.data(), w.data(), m, a, d);
  });
  EXPECT_EQ(max_line(out, "max="), 0.0) << out;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("wp:", 0) == 0 || line.rfind("d:", 0) == 0) {
      for (double x : values_of(line)) EXPECT_EQ(std::fabs(x), 0.0) << line;
    }
}

TEST_F(SphereMaskChecks, HardMasksPrintFiniteValues) {
  // Width 0: masks are 0 or 1 with zero derivatives; nothing divides by it.
  d = 0.0;
  const std::vector<int> offs{0, 4, 5, 6};
  const dvec s{0.7, 0.3, -0.2, 0.1, 0.5, -0.4};
  const std::string out = test::capture_stdout([&] {
    mbfx_check_centre_residual(X, xyz.data(), w.data(), m, a, d);
    mbfx_check_centre_weight_derivs(X, xyz.data(), w.data(), m, a, d);
    mbfx_check_residual_weight_derivs(X, xyz.data(), w.data(), m, a, d);
    mbfx_check_residual_weight_derivs2(X, xyz.data(), w.data(), m, a, d);
    mbfx_check_orbital_sphere_mask(s.data(), xyz.data(), X, offs.data(), m, a, d);
  });
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  EXPECT_EQ(out.find("inf"), std::string::npos) << out;
  EXPECT_EQ(max_line(out, "ccmax="), 0.0) << out;
  EXPECT_EQ(max_line(out, "scmax="), 0.0) << out;
}

} // namespace mbfx_sphere_mask_checks_test
} // namespace talvero
