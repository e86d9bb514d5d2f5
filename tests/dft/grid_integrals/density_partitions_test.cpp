// Atomic partitions of the density: a single atom keeps its whole density
// (charge Z minus the integral of normalised Gaussians), the charges of a
// neutral molecule add up to zero and the "  total" line counts the
// electrons, spins follow alpha minus beta, a second density set is printed
// added to the first while its total stands alone, and points where the
// partition density is not positive are left out, and negative tails of
// the fitted atomic densities give no share.
#include "dft/grid_integrals/density_partitions.hpp"

#include "grid_records_support.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace density_partitions_test {
namespace {

using Vec = std::vector<double>;

// Coefficient of a normalised s Gaussian exp(-a r^2) carrying n electrons.
double gauss(double a, double n) { return n * std::pow(a / std::numbers::pi, 1.5); }

void write(const char* name, const Vec& v) {
  rec_write(name, 0, v.data(), static_cast<std::int64_t>(v.size()) * 8);
}

// The numbers of the table: per atom line and for "  total" all values
// after the atom number and symbol.
std::vector<Vec> table(const std::string& out) {
  std::vector<Vec> rows;
  std::istringstream in(out.substr(out.find("   atom    charge    spin\n") + 26));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string a, b;
    Vec row;
    f >> a;
    if (a != "total") f >> b;
    for (double x; f >> x;) row.push_back(x);
    rows.push_back(row);
    if (a == "total") break;
  }
  return rows;
}

TEST(DensityPartitions, SingleAtomKeepsItsDensity) {
  test::init_runtime(32, 16);
  // Helium-like: Z = 2, alpha 1.0 and beta 0.7 electrons.
  grid_test::store_records({0.1, 0.0, -0.2}, {2}, {{{0, {{2.5, 1.0}}}, {0, {{0.6, 1.0}}}}},
                           rec::Basis2, 60, 26, 5.0);
  write(rec::atomic_d, {gauss(2.5, 1.0), gauss(0.6, 1.0)});
  write(rec::da, {gauss(2.5, 0.6), gauss(0.6, 0.4)});
  write(rec::db, {gauss(2.5, 0.5), gauss(0.6, 0.2)});
  const std::string out = test::capture_stdout([] { grid_density_partitions(rec::atomic_d, rec::da, rec::db, 1); });
  EXPECT_NE(out.find("\n Atomic partitions of the density:\n   atom    charge    spin\n   1 He"),
            std::string::npos)
      << out;
  const std::vector<Vec> rows = table(out);
  ASSERT_EQ(rows.size(), 2u) << out;
  EXPECT_NEAR(rows[0][0], 0.3, 1e-4);
  EXPECT_NEAR(rows[0][1], 0.3, 1e-4);
  EXPECT_NEAR(rows[1][0], 1.7, 1e-4);
  EXPECT_NEAR(rows[1][1], 0.3, 1e-4);
}

TEST(DensityPartitions, NeutralMoleculeAndSecondSet) {
  test::init_runtime(32, 16);
  // Two one-electron atoms 1.4 bohr apart with different densities.
  grid_test::store_records({0.0, 0.0, 0.0, 0.0, 0.3, 1.37}, {1, 1},
                           {{{0, {{1.3, 1.0}}}, {0, {{0.4, 1.0}}}}}, rec::Basis2, 60, 110, 5.0);
  const Vec ref = {gauss(1.3, 0.7), gauss(0.4, 0.3), gauss(1.3, 0.7), gauss(0.4, 0.3)};
  write(rec::atomic_d, ref);
  // Set 0: a closed-shell density of one electron per spin, shifted towards
  // atom 1; set 1 a small perturbation that carries no net charge.
  write(rec::da, {gauss(1.3, 0.3), gauss(0.4, 0.1), gauss(1.3, 0.45), gauss(0.4, 0.15),
               gauss(1.3, 0.1), gauss(0.4, -0.1), 0.0, 0.0});
  write(rec::db, {gauss(1.3, 0.3), gauss(0.4, 0.1), gauss(1.3, 0.45), gauss(0.4, 0.15),
               gauss(1.3, 0.05), gauss(0.4, -0.05), 0.0, 0.0});
  const std::string out = test::capture_stdout([] { grid_density_partitions(rec::atomic_d, rec::da, rec::db, 2); });
  const std::vector<Vec> rows = table(out);
  ASSERT_EQ(rows.size(), 3u) << out;
  for (const Vec& r : rows) ASSERT_EQ(r.size(), 4u) << out;
  // Set 0: neutral, no spin, two electrons; atom 1 carries more.
  EXPECT_NEAR(rows[0][0] + rows[1][0], 0.0, 2e-4);
  EXPECT_NEAR(rows[0][1], 0.0, 1e-12);
  EXPECT_NEAR(rows[1][1], 0.0, 1e-12);
  EXPECT_GT(rows[0][0], rows[1][0] + 0.05);
  EXPECT_NEAR(rows[2][0], 2.0, 1e-4);
  EXPECT_NEAR(rows[2][1], 0.0, 1e-12);
  // Set 1 alone carries no electrons and a spin of 0.05 - 0.05 = 0 net, but
  // its alpha part sits more on atom 0: added to set 0 in the atom columns.
  EXPECT_NEAR(rows[2][2], 0.0, 1e-4);
  EXPECT_NEAR(rows[2][3], 0.0, 1e-4);
  EXPECT_NEAR(rows[0][2] + rows[1][2], 0.0, 2e-4);
  EXPECT_LT(rows[0][2], rows[0][0]);
  EXPECT_GT(rows[0][3], 0.0);
}

// A fitted atomic density that turns negative in its tail counts as zero
// there: the shares stay within [0, 1] and sum to 1, so the populations add
// up to the electrons even where the two atoms' parts nearly cancel.
TEST(DensityPartitions, NegativeAtomicTailsGiveNoShare) {
  test::init_runtime(32, 16);
  grid_test::store_records({0.0, 0.0, 0.0, 0.0, 0.3, 1.37}, {1, 1},
                           {{{0, {{1.3, 1.0}}}, {0, {{0.1, 1.0}}}}}, rec::Basis2, 60, 110, 5.0);
  write(rec::atomic_d, {gauss(1.3, 1.0), gauss(0.1, -0.05), gauss(1.3, 1.0), gauss(0.1, 0.02)});
  write(rec::da, {gauss(1.3, 0.5), 0.0, gauss(1.3, 0.5), 0.0});
  write(rec::db, {gauss(1.3, 0.5), 0.0, gauss(1.3, 0.5), 0.0});
  const std::string out =
      test::capture_stdout([] { grid_density_partitions(rec::atomic_d, rec::da, rec::db, 1); });
  const std::vector<Vec> rows = table(out);
  ASSERT_EQ(rows.size(), 3u) << out;
  EXPECT_NEAR(rows[2][0], 2.0, 1e-4) << out;
  EXPECT_NEAR(rows[0][0] + rows[1][0], 0.0, 1e-4) << out;
  for (int a = 0; a < 2; ++a) EXPECT_LT(std::fabs(rows[a][0]), 0.05) << out;
}

TEST(DensityPartitions, PointsWithoutPartitionDensityAreLeftOut) {
  test::init_runtime(32, 16);
  grid_test::store_records({0.0, 0.0, 0.0}, {1}, {{{0, {{1.0, 1.0}}}}}, rec::Basis2, 40, 26, 1.0);
  write(rec::da, {gauss(1.0, 1.0)});
  write(rec::db, {gauss(1.0, 1.0)});
  write(rec::atomic_d, {-1.0});
  const std::string out = test::capture_stdout([] { grid_density_partitions(rec::atomic_d, rec::da, rec::db, 1); });
  const std::vector<Vec> rows = table(out);
  ASSERT_EQ(rows.size(), 2u) << out;
  EXPECT_EQ(rows[0][0], 1.0);
  EXPECT_EQ(rows[1][0], 0.0);
}

} // namespace
}  // namespace density_partitions_test
} // namespace talvero
