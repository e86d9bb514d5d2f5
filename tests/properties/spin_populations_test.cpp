// Orbital populations per atom, orbital domains and the population
// ordering of local orbitals, on synthetic overlap and orbital records with
// closed-form answers.
#include "properties/spin_populations.hpp"

#include "../scf/spin_squared_test_support.hpp"
#include "input/record_names.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace spin_populations_test {
namespace {

using test::capture_stdout;
using test::orbitals::make_metric;
using test::orbitals::Matrix;
using test::orbitals::Metric;
using test::orbitals::packed;
using test::orbitals::write;

class SpinPopulationsTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(SpinPopulationsTest, MullikenPopulationsOfNormalisedOrbitalsSumToOne) {
  const Metric g = make_metric(6, 5);
  write(rec::S, packed(g.S, g.m));
  write(rec::qm_C, g.C);
  const std::vector<int> first = {0, 2, 3, 6};  // three atoms
  rec_write(rec::n_basis, 0, first.data(), 16);
  std::vector<double> P(3 * 4);
  const std::string out =
      capture_stdout([] { prop_orbital_atom_populations(rec::S, rec::qm_C, rec::n_basis, 3, 6, 1, 4, 0); });
  ASSERT_EQ(out.rfind("pop:\n", 0), 0u) << out;
  // Recompute with the kernel and check the sums and the printed table.
  std::vector<double> SX(6 * 4);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 6; ++i) {
      double s = 0.0;
      for (int j = 0; j < 6; ++j) s += g.S[i + j * 6] * g.C[(k + 1) * 6 + j];
      SX[k * 6 + i] = s;
    }
  prop_atom_populations_kernel(P.data(), SX.data(), &g.C[6], first.data(), 6, 4, 3);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(P[3 * k] + P[3 * k + 1] + P[3 * k + 2], 1.0, 1e-12);
  char line[64];
  std::snprintf(line, sizeof line, " %11.8lf", P[0]);
  EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(SpinPopulationsTest, SquaredProjectionsWithUnitMetricAreSumsOfSquares) {
  const int m = 4;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write(rec::S, packed(I, m));
  const std::vector<double> X = {0.1, 0.2, 0.3, 0.4, 1.0, -2.0, 0.5, 0.0};
  const std::vector<int> first = {0, 1, 4};
  std::vector<double> P(4);
  prop_atom_populations_kernel(P.data(), X.data(), X.data(), first.data(), m, 2, 2);
  EXPECT_NEAR(P[0], 0.01, 1e-15);
  EXPECT_NEAR(P[1], 0.04 + 0.09 + 0.16, 1e-15);
  EXPECT_NEAR(P[2], 1.0, 1e-15);
  EXPECT_NEAR(P[3], 4.25, 1e-15);
}

TEST_F(SpinPopulationsTest, DomainsSelectTheAtomsOfSignificantProjection) {
  const int m = 4, nat = 3;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write(rec::S, packed(I, m));
  // Orbital 0 on atom 1 alone; orbital 1 zero everywhere; orbital 2 mostly
  // on atom 2 with a tail of squared weight 0.09 / 1 on atom 0 (below 0.1).
  const std::vector<double> X = {0, 1, 0, 0, 0, 0, 0, 0, 0.3, 0, 0, 1};
  write(rec::X, X);
  const std::vector<int> first = {0, 1, 3, 4};
  rec_write(rec::n_basis, 0, first.data(), 16);
  const std::string out =
      capture_stdout([] { prop_orbital_atom_domains(rec::S, rec::X, rec::n_basis, rec::test::dom, 4, 0, 3, 3, 0.1); });
  std::vector<int> d(3 + 3 * nat);
  rec_read(rec::test::dom, 0, d.data(), static_cast<std::int64_t>(d.size()) * 4);
  EXPECT_EQ(d, (std::vector<int>{1, 3, 1, 1, 0, 0, 0, 1, 2, 2, 0, 0}));
  EXPECT_NE(out.find("Qro:\n"), std::string::npos);
  EXPECT_NE(out.find("kro:\n"), std::string::npos);
}

TEST_F(SpinPopulationsTest, LocalOrbitalsAreOrderedByPopulationOnTheFirstFunctions) {
  const int m = 3;
  Matrix I(m * m, 0.0);
  for (int i = 0; i < m; ++i) I[i * m + i] = 1.0;
  write(rec::S, packed(I, m));
  // Populations on the first 2 functions: 0.25, 1.0, 0.25 (equal pair), 0.5.
  const std::vector<double> X = {9, 9, 9,  0.5, 0, 1,  1, 0, 0,  0, 0.5, 1,  0.5, 0.5, 0};
  write(rec::X, X);
  std::vector<double> populations;
  const std::string out = capture_stdout(
      [&] { populations = prop_local_orbital_populations(rec::S, rec::X, 3, 2, 1, 4); });
  EXPECT_EQ(populations, (std::vector<double>{1.0, 0.5, 0.25, 0.25}));
  std::vector<double> Y(X.size());
  rec_read(rec::X, 0, Y.data(), static_cast<std::int64_t>(Y.size()) * 8);
  // Column 0 is outside the block; of the equal pair the later one comes first.
  const std::vector<double> expect = {9, 9, 9,  1, 0, 0,  0.5, 0.5, 0,  0, 0.5, 1,  0.5, 0, 1};
  EXPECT_EQ(Y, expect);
  EXPECT_EQ(out.rfind("N=3, M=2\npop:\n", 0), 0u) << out;

  // A single orbital is written back unchanged.
  capture_stdout([] { prop_local_orbital_populations(rec::S, rec::X, 3, 2, 2, 1); });
  rec_read(rec::X, 0, Y.data(), static_cast<std::int64_t>(Y.size()) * 8);
  EXPECT_EQ(Y, expect);
}

} // namespace
}  // namespace spin_populations_test
} // namespace talvero
