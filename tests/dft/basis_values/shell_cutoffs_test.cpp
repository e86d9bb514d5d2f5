/*
 * Checks the cut-off radii and extreme exponents of small hand-built shell sets against closed
 * forms. A primitive with unit coefficient falls to the threshold t at the squared radius -ln(t) /
 * alpha, so the smallest exponent of a set decides how far its atoms reach. The radii are written
 * into the records themselves, and a later call with another threshold replaces them, so values to
 * be compared across calls are copied first. The tests start the runtime before any record is
 * built.
 */
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace talvero {
namespace shell_cutoffs_test {
namespace {

shell_set_rec* make_set(const std::vector<std::pair<int, std::vector<double>>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].first;
    in[k].n = static_cast<int>(shells[k].second.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].second[p];
      in[k].coef[0][p] = 1.0;
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

TEST(ShellCutoffs, RadiiOfOneAtom) {
  test::init_runtime(16, 4);
  shell_set_rec* set = make_set({{0, {2.0, 0.5}}});
  double coords[3] = {0, 0, 0};
  const shell_set_rec* const sets[1] = {set};
  const int index[1] = {0};
  basis_rec* b = bas_build(1, index, sets, coords);
  EXPECT_NEAR(bfg_shell_cutoff_radii(b, 1e-14), 8.029469634031459, 1e-14);
  const shell_set_rec* s = b->sets[0];
  // Entry 0 belongs to the exponent 0.5 although 2.0 was passed first: -ln(1e-14) = 32.236, so
  // 32.236 / 0.5 = 64.472 and 32.236 / 2.0 = 16.118.
  EXPECT_NEAR(s->exp_radius2[0], 64.47238260383328, 1e-13);
  EXPECT_NEAR(s->exp_radius2[1], 16.11809565095832, 1e-13);
  EXPECT_EQ(b->atom_radius2[0], s->exp_radius2[0]);
  // The value of each primitive at its radius is the threshold.
  for (double t : {1e-14, 1e-20, std::ldexp(1.0, -64)}) {
    bfg_shell_cutoff_radii(b, t);
    for (int j = 0; j < 2; ++j)
      EXPECT_NEAR(std::exp(-s->exponent[j] * s->exp_radius2[j]) / t, 1.0, 1e-13);
  }
  // Halving t adds ln 2 / alpha.
  bfg_shell_cutoff_radii(b, 1e-14);
  const double r0 = s->exp_radius2[0], r1 = s->exp_radius2[1];
  bfg_shell_cutoff_radii(b, 0.5e-14);
  EXPECT_NEAR(s->exp_radius2[0] - r0, std::log(2.0) / 0.5, 1e-12);
  EXPECT_NEAR(s->exp_radius2[1] - r1, std::log(2.0) / 2.0, 1e-12);
  mem(set, 0, -1);
}

TEST(ShellCutoffs, SeveralAtomsAndEmptyBasis) {
  test::init_runtime(16, 4);
  shell_set_rec* a = make_set({{0, {3.0, 0.8}}, {1, {1.1}}});
  shell_set_rec* c = make_set({{0, {4.0, 0.2}}});
  std::vector<double> coords(9, 0.0);
  const shell_set_rec* const sets[2] = {a, c};
  const int index[3] = {0, 1, 0};
  basis_rec* b = bas_build(3, index, sets, coords.data());
  const double q = -std::log(1e-10);
  // The largest radius comes from exponent 0.2 of the middle atom: q = 23.026, so sqrt(23.026 /
  // 0.2) = 10.73.
  EXPECT_NEAR(bfg_shell_cutoff_radii(b, 1e-10), std::sqrt(q / 0.2), 1e-13);
  EXPECT_EQ(b->atom_radius2[0], b->atom_radius2[2]);
  EXPECT_NEAR(b->atom_radius2[0], q / 0.8, 1e-13);
  std::vector<double> mins(3);
  bfg_shell_min_exponents(mins.data(), b);
  EXPECT_EQ(mins, (std::vector<double>{0.8, 0.2, 0.8}));
  EXPECT_EQ(bfg_set_min_exponent(b->sets[1]), 0.2);
  EXPECT_EQ(bfg_set_max_exponent(b->sets[0]), 3.0);

  basis_rec* empty = bas_build(0, index, sets, coords.data());
  EXPECT_EQ(bfg_shell_cutoff_radii(empty, 1e-10), 0.0);
  mem(a, 0, -1);
}

TEST(ShellCutoffs, ExponentsServingAnAngularMomentum) {
  test::init_runtime(16, 4);
  // Exponent 2.0 stands in an L = 0 and an L = 1 shell and must count for both, while the two L =
  // 2 shells are searched together (0.4 and 1.5). An L without a shell, or a negative one, gives 0
  // for both limits.
  shell_set_rec* s = make_set({{0, {9.0, 2.0}}, {1, {2.0, 0.7}}, {2, {1.5}}, {2, {0.4}}});
  struct Case {
    int L;
    double lo, hi;
  } cases[] = {{0, 2.0, 9.0}, {1, 0.7, 2.0}, {2, 0.4, 1.5}, {3, 0.0, 0.0}, {-1, 0.0, 0.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(bfg_min_exponent_of_l(s, c.L), c.lo) << c.L;
    EXPECT_EQ(bfg_max_exponent_of_l(s, c.L), c.hi) << c.L;
  }
  mem(s, 0, -1);
}

} // namespace
}  // namespace shell_cutoffs_test
} // namespace talvero
