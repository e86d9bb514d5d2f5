// COMPARE: the Coulomb measure of two density differences against the closed
// form for Gaussian charge distributions on two centres, with the identities
// of equal states, swapped states and closed-shell pairs.
#include "analysis/density/compare_job.hpp"

#include "../../scf/xc_for_densities_support.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace compare_job_test {
namespace {

struct Measure {
  double raa, rbb, rab;
};

// Runs the job on the four packed 2 x 2 densities; rab from the printed line.
Measure compare(const std::vector<double>& a0, const std::vector<double>& b0,
                const std::vector<double>& a1, const std::vector<double>& b1) {
  test::write_doubles(rec::Da_0, a0);
  test::write_doubles(rec::Db_0, b0);
  test::write_doubles(rec::Da_1, a1);
  test::write_doubles(rec::Db_1, b1);
  double r[2] = {-1.0, -1.0};
  const std::string out = test::capture_stdout(
      [&] { prop_compare_densities(rec::Molecule, rec::Basis, rec::Da_0, rec::Db_0, rec::Da_1, rec::Db_1, r); });
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m,
                                std::regex(" raa=(\\S+)\n rbb=(\\S+)\n rab=(\\S+)\n")))
      << out;
  EXPECT_NEAR(std::stod(m[1]), r[0], 1e-10);
  EXPECT_NEAR(std::stod(m[2]), r[1], 1e-10);
  return {r[0], r[1], std::stod(m[3])};
}

TEST(CompareDensities, GaussianChargesOnTwoCentresAndIdentities) {
  test::init_runtime(16, 16);
  // One normalised s function per centre: chi^2 is a unit Gaussian charge
  // of exponent 2a, and two such charges interact by erf(sqrt(mu) R) / R,
  // mu = p q / (p + q), which tends to 2 sqrt(mu / pi) at R = 0.
  const double a = 0.9, b = 0.35, R = 1.7;
  xc_density_test::store_system({0.0, 0.0, 0.0, 0.0, 0.0, R}, {{{0, {{a, 1.0}}}}, {{0, {{b, 1.0}}}}},
                                4, 26, 1.0);
  const double pi = std::numbers::pi;
  const double p = 2 * a, q = 2 * b, mu = p * q / (p + q);
  const double Jaa = 2 * std::sqrt(p / 2 / pi), Jbb = 2 * std::sqrt(q / 2 / pi);
  const double Jab = std::erf(std::sqrt(mu) * R) / R;
  // Packed (D00, D10, D11), diagonal densities.
  const std::vector<double> a0 = {0.8, 0.0, 0.3}, a1 = {0.2, 0.0, 0.5};
  const std::vector<double> b0 = {0.5, 0.0, 0.1}, b1 = {0.5, 0.0, 0.4};
  // dA = (0.6, -0.2), dB = (0, -0.3).
  const double raa = 0.5 * (0.36 * Jaa + 0.04 * Jbb - 2 * 0.12 * Jab);
  const double rbb = 0.5 * 0.09 * Jbb;
  const double rab = 0.5 * (-0.18 * Jab + 0.06 * Jbb);
  const Measure m = compare(a0, b0, a1, b1);
  EXPECT_NEAR(m.raa, raa, 1e-10);
  EXPECT_NEAR(m.rbb, rbb, 1e-10);
  EXPECT_NEAR(m.rab, rab, 1e-10);

  // Swapped states give the same numbers; equal states give zero; a
  // closed-shell pair (alpha = beta in both states) gives three equal ones.
  const Measure swapped = compare(a1, b1, a0, b0);
  EXPECT_NEAR(swapped.raa, m.raa, 1e-12);
  EXPECT_NEAR(swapped.rbb, m.rbb, 1e-12);
  EXPECT_NEAR(swapped.rab, m.rab, 1e-12);
  const std::vector<double> full = {0.8, 0.15, 0.3};
  const Measure same = compare(full, b0, full, b0);
  EXPECT_EQ(same.raa, 0.0);
  EXPECT_EQ(same.rbb, 0.0);
  EXPECT_EQ(same.rab, 0.0);
  const std::vector<double> other = {0.1, -0.2, 0.6};
  const Measure closed = compare(full, full, other, other);
  EXPECT_GT(closed.raa, 0.0);
  EXPECT_NEAR(closed.rbb, closed.raa, 1e-14);
  EXPECT_NEAR(closed.rab, closed.raa, 1e-10);  // rab as printed
}

TEST(CompareDensities, MatrixOfAnotherBasisStops) {
  test::init_runtime(16, 16);
  xc_density_test::store_system({0.0, 0.0, 0.0}, {{{0, {{1.0, 1.0}}}, {0, {{0.3, 1.0}}}}}, 4, 26,
                                1.0);
  for (const char* name : {rec::Da_0, rec::Db_0, rec::Da_1, rec::Db_1})
    test::write_doubles(name, {1.0});
  const test::ChildResult r = test::run_in_child([] {
    prop_compare_densities(rec::Molecule, rec::Basis, rec::Da_0, rec::Db_0, rec::Da_1, rec::Db_1, nullptr);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("size('Da_0')"), std::string::npos) << r.out;
}

} // namespace
}  // namespace compare_job_test
} // namespace talvero
