// The integral-kernel checks on small systems: the nuclear-attraction
// derivative matrices and the local-fit Coulomb Hessian against their own
// central differences (small on every printed line), the two-spinor
// four-centre quartet gradient against central differences of its trace,
// and the three-centre tensors, their two-operator form and their gradients by the exponent-pair
// kernels against the per-angular-momentum builders (equal to rounding),
// for distinct centres and for a product on one atom. The two-operator
// cases use shells with a second coefficient set, so that the second
// operator counts.
#include "selfcheck/integral_kernel_checks.hpp"

#include "coulomb_fit_check_cases.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "spinor_inputs.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace integral_kernel_checks_test {

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class NuclearAttractionDerivFd : public ::testing::TestWithParam<int> {};

TEST_P(NuclearAttractionDerivFd, EveryCoordinateLineSmall) {
  test::init_runtime(64, 16);
  // Water of the fit fixture with an s, p orbital basis on every atom.
  test::store_water_fit_basis();
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const std::vector<shell_input_rec> o = {test::shell_input(0, {5.0, 1.1}, {0.4, 0.7}),
                                          test::shell_input(1, {1.3, 0.4}, {0.5, 0.6})};
  const std::vector<shell_input_rec> h = {test::shell_input(0, {1.2, 0.3}, {0.5, 0.6}),
                                          test::shell_input(1, {0.8}, {1.0})};
  const shell_set_rec* sets[2] = {bas_shell_set_build(o.data(), 2, 0), bas_shell_set_build(h.data(), 2, 0)};
  const int index[3] = {0, 1, 1};
  bas_store(rec::Basis, bas_build(3, index, sets, mol->coords));
  mem(mol, 0, -1);
  if (GetParam()) test::make_stored_basis_relativistic();
  double worst = 1.0;
  const std::string out =
      test::capture_stdout([&] { worst = test_nuclear_attraction_deriv_fd(GetParam()); });
  EXPECT_LT(worst, 1e-6) << out;
  const std::regex line(R"(r\(\s*(\d+)\)=\s*([0-9.eE+-]+))");
  int k = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it, ++k) {
    EXPECT_EQ(std::stoi((*it)[1]), k);
    EXPECT_LT(std::stod((*it)[2]), 1e-6);
  }
  EXPECT_EQ(k, 9) << out;
}

INSTANTIATE_TEST_SUITE_P(Forms, NuclearAttractionDerivFd, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "relativistic" : "plain"; });

TEST(CoulombFitHessianFd, NumericalRowsMatchTheStoredHessian) {
  test::init_runtime(256, 64);
  const test::StoredCoulombFitHessian stored({.xyz = {0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9},
                                              .elements = {0, 1, 1},
                                              .z = {8, 1, 1},
                                              .owner = {0, 0, 0},
                                              .seed = 5u});
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_coulomb_fit_hessian_fd(stored.records); });
  // Central differences of step 1e-4 of a Hessian whose elements reach a
  // few hundred: about 1e-8 relative.
  EXPECT_LT(worst, 1e-5) << out;
  EXPECT_EQ(count_of(out, "H:\n"), 1);
  EXPECT_EQ(count_of(out, "num:\n"), 1);
  EXPECT_EQ(count_of(out, "diff:\n"), 1);
}

// Spinor shells (one primitive each): (L, exponent, large j-, small j-,
// large j+, small j+), s, p and d on every centre.
const shell_set_rec* quartet_set(double scale) {
  return test::spinor_set({{0, 2.2 * scale, 0.8, 0.6, 0.8, 0.6},
                           {1, 1.1 * scale, 0.7, 0.5, 0.9, -0.4},
                           {2, 0.9 * scale, 0.6, 0.3, 1.0, 0.8}});
}

struct QuartetCase {
  const char* name;
  int L[4];
};

class SpinorQuartetGradFd : public ::testing::TestWithParam<QuartetCase> {};

// The analytic derivatives of Re <D, block> equal central differences of
// the trace on every one of the 12 coordinates (step 1e-4: the difference
// error is about 1e-8 of the largest component), for a density of varied
// complex entries; the derivatives are not small and sum to zero
// (translation invariance) over the four centres.
TEST_P(SpinorQuartetGradFd, AnalyticGradientMatchesCentralDifferences) {
  test::init_runtime(64, 4);
  const shell_set_rec* a = quartet_set(1.0);
  const shell_set_rec* b = quartet_set(0.7);
  const double p[4][3] = {{0.1, -0.2, 0.3}, {0.6, 0.4, 1.0}, {-0.7, 0.5, -0.2}, {0.3, -0.8, 0.6}};
  const QuartetCase& k = GetParam();
  long long n = 2;
  for (int j = 0; j < 4; ++j) n *= 4 * k.L[j] + 2;
  std::vector<double> D(static_cast<std::size_t>(2 * n));
  for (std::size_t i = 0; i < D.size(); ++i) D[i] = std::cos(1.7 * double(i) + 0.3);
  spinor_quartet_check t;
  t.D = D.data();
  const shell_set_rec* sets[4] = {a, b, b, a};
  for (int j = 0; j < 4; ++j) {
    t.set[j] = sets[j];
    t.pos[j] = p[j];
    t.L[j] = k.L[j];
  }
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_spinor_quartet_grad_fd(t); });
  char head[64];
  std::snprintf(head, sizeof head, "L=%d,%d,%d,%d: g=", k.L[0], k.L[1], k.L[2], k.L[3]);
  ASSERT_NE(out.find(head), std::string::npos) << out;
  // The analytic row follows the head line.
  std::istringstream rows(out.substr(out.find('\n', out.find(head)) + 1));
  std::vector<double> g;
  for (double x; g.size() < 12 && rows >> x;) g.push_back(x);
  ASSERT_EQ(g.size(), 12u) << out;
  double largest = 0.0, sum[3] = {};
  for (int i = 0; i < 12; ++i) {
    largest = std::max(largest, std::fabs(g[i]));
    sum[i % 3] += g[i];
  }
  EXPECT_GT(largest, 1e-3) << out;
  EXPECT_LT(worst, 1e-6 * std::max(1.0, largest)) << out;
  for (const double s : sum) EXPECT_LT(std::fabs(s), 1e-6 * std::max(1.0, largest)) << out;
}

INSTANTIATE_TEST_SUITE_P(Shells, SpinorQuartetGradFd,
                         ::testing::Values(QuartetCase{"ssss", {0, 0, 0, 0}},
                                           QuartetCase{"pspp", {1, 0, 1, 1}},
                                           QuartetCase{"dpsd", {2, 1, 0, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One atom: three coordinates, three numerical rows and a packed 3 x 3
// difference; a term on one centre does not change when the atom moves.
TEST(CoulombFitHessianFd, OneAtomGivesThreeRowsOfZeros) {
  test::init_runtime(64, 16);
  const test::StoredCoulombFitHessian stored(
      {.xyz = {0.1, -0.2, 0.3}, .elements = {0}, .z = {8}, .owner = {0}, .seed = 6u});
  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_coulomb_fit_hessian_fd(stored.records); });
  EXPECT_LT(worst, 1e-10) << out;
  // "num:" is followed by three rows of three values, "diff:" by the
  // packed triangle (rows of 1, 2, 3 values).
  std::istringstream num(out.substr(out.find("num:\n") + 5));
  std::string line;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::getline(num, line)) << out;
    std::istringstream row(line);
    int values = 0;
    for (double x; row >> x;) ++values;
    EXPECT_EQ(values, 3) << line;
  }
  std::istringstream diff(out.substr(out.find("diff:\n") + 6));
  int values = 0;
  while (std::getline(diff, line)) {
    std::istringstream row(line);
    for (double x; row >> x;) ++values;
  }
  EXPECT_EQ(values, 6) << out;
}

struct RouteCase {
  const char* name;
  bool one_atom; // A and B the same atom
};

class ThreeCentreRoutes : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ThreeCentreRoutes, ExponentPairRouteEqualsTheBuilders) {
  test::init_runtime(64, 4);
  // Orbital shells s, p, d (the first coefficient set, and a second set of
  // other weights for the two-operator form), fit shells s, p, d.
  const std::vector<shell_input_rec> ao = {
      test::shell_input(0, {4.0, 0.9}, {0.5, 0.7}, {1.0, 0.6}),
      test::shell_input(1, {1.6, 0.5}, {0.4, 0.8}, {1.0, -0.9}),
      test::shell_input(2, {1.1}, {1.0}, {1.0, 0.45})};
  const std::vector<shell_input_rec> bo = {test::shell_input(0, {2.5, 0.6}, {0.6, 0.5}, {1.0, 0.8}),
                                           test::shell_input(1, {0.9}, {1.0}, {1.0, 1.3})};
  const std::vector<shell_input_rec> fo = {test::shell_input(0, {6.0, 1.5}, {0.5, 0.6}),
                                           test::shell_input(0, {0.4}, {1.0}),
                                           test::shell_input(1, {1.2}, {1.0}),
                                           test::shell_input(2, {0.8}, {1.0})};
  const shell_set_rec* sa = bas_shell_set_build(ao.data(), 3, 0);
  const shell_set_rec* sb = bas_shell_set_build(bo.data(), 2, 0);
  const shell_set_rec* sf = bas_shell_set_build(fo.data(), 4, 0);
  const double pa[3] = {0.1, -0.3, 0.2}, pb[3] = {0.9, 0.5, 1.4}, pf[3] = {-0.8, 1.1, 0.6};
  three_centre_atoms t;
  t.setF = sf;
  t.setA = sa;
  t.setB = GetParam().one_atom ? sa : sb;
  t.posF = pf;
  t.posA = pa;
  t.posB = GetParam().one_atom ? pa : pb;
  t.threshold = 0.0;
  double r[4] = {1, 1, 1, 1};
  const std::string out = test::capture_stdout([&] {
    r[0] = test_3c_block_routes(t);
    r[1] = test_3c_grad_routes(t);
    r[2] = test_3c_dual_block_routes(t);
    r[3] = test_3c_dual_grad_routes(t);
  });
  for (int k = 0; k < 4; ++k) EXPECT_LT(r[k], 1e-11) << k << "\n" << out;
  EXPECT_EQ(count_of(out, "rmax="), 5);
  EXPECT_EQ(count_of(out, "gkij:"), 1);
  EXPECT_EQ(count_of(out, "gijk:"), 1);
  // The compared gradients are not zero.
  std::istringstream g(out.substr(out.find("gkij:") + 6));
  double largest = 0.0, x = 0.0;
  for (int k = 0; k < 6 && g >> x; ++k) largest = std::max(largest, std::fabs(x));
  EXPECT_GT(largest, 1e-3) << out;
}

INSTANTIATE_TEST_SUITE_P(Centres, ThreeCentreRoutes,
                         ::testing::Values(RouteCase{"distinct", false}, RouteCase{"one_atom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace integral_kernel_checks_test
} // namespace talvero
