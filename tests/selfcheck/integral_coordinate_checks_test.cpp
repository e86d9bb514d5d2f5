// The integral and fit checks on small systems: their printed differences
// are finite differences of the same routines' values, so they are small
// when the analytic derivatives are right; the grid integrals of a model
// density of normalised s Gaussians against its electron count and its
// closed-form Coulomb self-energy; the product-fit residual of a one-centre
// product that the fit basis holds exactly.
//
// The lattice pivot pattern: before the sweep the printed lower triangle is
// the neighbour pattern of the 5 x 5 x 5 lattice (seven entries in the full
// row of an interior point, four at a corner); the sweep is a symmetric
// exchange of indices, so the count of entries and the diagonal are kept.
#include "selfcheck/integral_coordinate_checks.hpp"

#include "coulomb_fit_check_cases.hpp"
#include "grid_fitted_coulomb_inputs.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace integral_coordinate_checks_test {

TEST(PivotPattern, LatticeNeighboursBeforeAndKeptEntriesAfterTheSweep) {
  test::init_runtime(16, 16);
  const std::string out = test::capture_stdout([] { test_pivot_pattern(); });
  std::vector<std::string> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line.front() == '|') rows.push_back(line.substr(1, line.size() - 2));
  constexpr int n = 125;
  ASSERT_EQ(rows.size(), 2u * n) << out;
  auto star = [&](int pass, int p, int q) {
    return rows[pass * n + (p >= q ? p : q)][p >= q ? q : p] == '*';
  };
  auto neighbours = [](int p, int q) {
    const int di = p / 25 - q / 25, dj = (p / 5) % 5 - (q / 5) % 5, dk = p % 5 - q % 5;
    return di * di + dj * dj + dk * dk <= 1;
  };
  int before = 0, after = 0;
  for (int p = 0; p < n; ++p) {
    ASSERT_EQ(int(rows[p].size()), p + 1);
    ASSERT_EQ(int(rows[n + p].size()), p + 1);
    for (int q = 0; q <= p; ++q) {
      EXPECT_EQ(star(0, p, q), neighbours(p, q)) << p << " " << q;
      before += star(0, p, q);
      after += star(1, p, q);
    }
    EXPECT_TRUE(star(1, p, p)) << p;
  }
  EXPECT_EQ(before, n + 3 * 4 * 25);
  EXPECT_EQ(after, before);
  auto full_row = [&](int p) {
    int c = 0;
    for (int q = 0; q < n; ++q) c += star(0, p, q);
    return c;
  };
  EXPECT_EQ(full_row(25 * 2 + 5 * 2 + 2), 7);
  EXPECT_EQ(full_row(0), 4);
  EXPECT_EQ(full_row(n - 1), 4);
}


class CoulombFitGradientCheck : public ::testing::TestWithParam<int> {};

TEST_P(CoulombFitGradientCheck, OneLinePerCoordinateWithSmallDifferences) {
  test::init_runtime(64, 16);
  const coulomb_fit_check_records r = test::store_coulomb_fit_gradient_case(GetParam());
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_coulomb_fit_gradient_check(r); });
  EXPECT_LT(worst, 1e-7) << out;
  // Two blocks of nine lines, numbered 1 .. 9, each difference small.
  const std::regex line(R"(Jx\(\s*(\d+)\) = \s*(-?[0-9.]+) \(\s*(-?[0-9.]+)\))");
  std::vector<int> numbers;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1]));
    EXPECT_LT(std::fabs(std::stod((*it)[3])), 1e-7) << (*it)[0];
  }
  ASSERT_EQ(numbers.size(), 18u) << out;
  for (int k = 0; k < 18; ++k) EXPECT_EQ(numbers[k], k % 9 + 1);
  for (const char* label : {"J = ", "Jx:\n"}) {
    int count = 0;
    for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) ++count;
    EXPECT_EQ(count, 2) << label;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, CoulombFitGradientCheck, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "relativistic" : "plain"; });

TEST(PairFitGradientCheck, DerivativeBlocksMatchCentralDifferences) {
  test::init_runtime(16, 4);
  const std::vector<shell_input_rec> a = {test::shell_input(0, {1.1, 0.3}, {0.6, 0.5}),
                                          test::shell_input(1, {0.8}, {1.0})};
  const std::vector<shell_input_rec> b = {test::shell_input(0, {0.7}, {1.0})};
  const std::vector<shell_input_rec> c = {test::shell_input(0, {2.0}, {1.0}),
                                          test::shell_input(0, {0.5}, {1.0}),
                                          test::shell_input(1, {1.2}, {1.0})};
  const std::vector<shell_input_rec> d = {test::shell_input(0, {1.4}, {1.0}),
                                          test::shell_input(1, {0.9}, {1.0})};
  const shell_set_rec* sa = bas_shell_set_build(a.data(), 2, 0);
  const shell_set_rec* sb = bas_shell_set_build(b.data(), 1, 0);
  const shell_set_rec* sc = bas_shell_set_build(c.data(), 3, 0);
  const shell_set_rec* sd = bas_shell_set_build(d.data(), 2, 0);
  double Ri[3] = {0.1, -0.2, 0.3};
  const double Rj[3] = {0.9, 0.4, 1.6};
  for (const int mode : {1, 3}) {
    pair_fit_settings s;
    s.mode = mode;
    double worst = 1.0;
    const std::string out =
        test::capture_stdout([&] { worst = test_pair_fit_gradient_check(sa, sb, sc, sd, Ri, Rj, s); });
    EXPECT_LT(worst, 1e-6) << mode << "\n" << out;
    EXPECT_NE(out.find("r="), std::string::npos);
    EXPECT_EQ(Ri[0], 0.1);
    EXPECT_EQ(Ri[2], 0.3);
  }
}

TEST(PairFitResidualBlocks, OneCentreProductHeldByTheFitBasisLeavesNoResidual) {
  test::init_runtime(16, 4);
  // H2: one s function of exponent 0.5 per atom, fit functions of exponent
  // 1.0: the one-centre product is itself a fit function.
  test::store_model_molecule({1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, 1.4});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const std::vector<shell_input_rec> o = {test::shell_input(0, {0.5}, {1.0})};
  const std::vector<shell_input_rec> f = {test::shell_input(0, {1.0}, {1.0})};
  const shell_set_rec* so = bas_shell_set_build(o.data(), 1, 0);
  const shell_set_rec* sf = bas_shell_set_build(f.data(), 1, 0);
  const int index[2] = {0, 0};
  bas_store(rec::Basis, bas_build(2, index, &so, mol->coords));
  bas_store(rec::Basis2, bas_build(2, index, &sf, mol->coords));
  mem(mol, 0, -1);
  const std::string out = test::capture_stdout([] { test_pair_fit_blocks(); });
  const std::size_t j0 = out.find(" jr=0:"), p01 = out.find(" ir,jr=0,1:"), j1 = out.find(" jr=1:");
  ASSERT_NE(j0, std::string::npos) << out;
  ASSERT_NE(p01, std::string::npos) << out;
  ASSERT_NE(j1, std::string::npos) << out;
  EXPECT_LT(j0, p01);
  EXPECT_LT(p01, j1);
  // Each one-centre block ends with the residual "Q:" of one value, zero.
  for (const std::size_t at : {p01, out.size()}) {
    const std::size_t q = out.rfind("Q:", at);
    ASSERT_NE(q, std::string::npos);
    EXPECT_NEAR(std::stod(out.substr(q + 2)), 0.0, 1e-12) << out;
  }
}

TEST(GridFittedCoulomb, ElectronCountAndClosedFormCoulombEnergy) {
  test::init_runtime(128, 32);
  test::GridFixture F(test::water_atoms(80, 60));
  test::store_grid_fitted_coulomb_inputs(F);
  grid_fitted_coulomb_result r;
  const std::string out = test::capture_stdout([&] { r = test_grid_fitted_coulomb(); });
  EXPECT_NE(out.find(" d0="), std::string::npos) << out;
  EXPECT_NEAR(r.d0, F.electrons(), 1e-6 * F.electrons());
  // (rho_a | rho_b) of normalised s Gaussians: q_a q_b erf(sqrt(g) R)/R,
  // g = ab/(a + b); 2 q_a q_b sqrt(g/pi) at R = 0.
  struct G {
    const double* at;
    double a, q;
  };
  std::vector<G> g;
  for (std::size_t i = 0; i < F.atoms.size(); ++i)
    for (const test::Gauss& s : F.atoms[i].density) g.push_back({F.coords.data() + 3 * i, s.exponent, s.electrons});
  double self = 0.0;
  for (const G& x : g)
    for (const G& y : g) {
      const double R = std::hypot(x.at[0] - y.at[0], x.at[1] - y.at[1], x.at[2] - y.at[2]);
      const double gam = x.a * y.a / (x.a + y.a);
      self += x.q * y.q * (R > 0 ? std::erf(std::sqrt(gam) * R) / R : 2.0 * std::sqrt(gam / std::numbers::pi));
    }
  EXPECT_NEAR(r.J, 2.0 * self, 1e-5 * self) << out;
}

} // namespace integral_coordinate_checks_test
} // namespace talvero
