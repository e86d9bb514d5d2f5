/*
 * Checks integrals of basis functions over all space, first for one shell set and then for a whole
 * basis. Only s functions can give a non-zero result, because the angular part of p and d
 * functions integrates to zero. The expected s values come from the cube of a line integral or
 * from the closed form (pi/a)^(3/2). Output vectors start at 9.0, so an entry that is not written
 * fails the comparison with zero.
 */
#include "integrals/one_electron/radial_integrals.hpp"

#include "../estimate_test_support.hpp"
#include "../long_double_quadrature.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace function_integrals_test {
namespace {

using test::make_shell_set;

class FunctionIntegrals : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

// Integral over the line of exp(-a x^2), by quadrature.
double line_integral(double a) {
  // The smallest exponent used here is 0.5, so the integrand at x = 15 is exp(-112.5), about
  // 1e-49, and cutting the line there costs nothing in double precision.
  const auto g = test::gauss_legendre(40);
  return static_cast<double>(
      test::integrate(g, [&](long double x) { return std::exp(-a * x * x); }, -15.0L, 15.0L, 30));
}

TEST_F(FunctionIntegrals, SFunctionsCarryTheIntegralOthersZero) {
  // Shells sorted by L in the set: s (contracted), s, p, d.
  shell_set_rec* set = make_shell_set({{1, {{0.8, 1.0}}},
                                       {0, {{2.0, 0.3}, {0.5, 0.6}}},
                                       {2, {{0.8, 2.0}}},
                                       {0, {{0.5, -1.5}}}});
  std::vector<double> out(set->nf, 9.0);
  int1e_function_integrals(set, out.data());
  // exp(-a r^2) factors into x, y and z, hence the cube. After sorting, out[0] belongs to the
  // shell listed second and out[1] to the one listed fourth.
  const double s1 = 0.3 * std::pow(line_integral(2.0), 3) + 0.6 * std::pow(line_integral(0.5), 3);
  const double s2 = -1.5 * std::pow(line_integral(0.5), 3);
  ASSERT_EQ(set->nf, 1 + 1 + 3 + 5);
  EXPECT_NEAR(out[0], s1, 1e-14 * std::fabs(s1));
  EXPECT_NEAR(out[1], s2, 1e-14 * std::fabs(s2));
  for (int f = 2; f < set->nf; ++f) EXPECT_EQ(out[f], 0.0) << f;
  mem(set, 0, -1);
}

TEST_F(FunctionIntegrals, BasisPlacesEachAtomAtItsFirstFunction) {
  shell_set_rec* a = make_shell_set({{0, {{1.0, 2.0}}}, {1, {{1.0, 1.0}}}});
  shell_set_rec* b = make_shell_set({{1, {{0.7, 1.0}}}, {2, {{0.4, 1.0}}}}); // no s shell
  std::vector<double> xyz = {0, 0, 0, 0, 0, 1.5, 1.0, 0, 0};
  // Atoms 0 and 2 share set a (4 functions) and atom 1 has set b (8), so the functions run 0-3,
  // 4-11 and 12-15, with s functions at 0 and 12.
  const int index[3] = {0, 1, 0};
  const shell_set_rec* sets[2] = {a, b};
  basis_rec* basis = bas_build(3, index, sets, xyz.data());
  std::vector<double> out(basis->nf, 9.0);
  int1e_basis_function_integrals(basis, out.data());
  const double s = 2.0 * std::pow(3.141592653589793, 1.5);
  for (int f = 0; f < basis->nf; ++f) {
    const bool is_s = f == basis->atom_first[0] || f == basis->atom_first[2];
    if (is_s) {
      EXPECT_NEAR(out[f], s, 1e-14 * s) << f;
    } else {
      EXPECT_EQ(out[f], 0.0) << f;
    }
  }

  std::vector<double> untouched(basis->nf, 9.0);
  // run_state is global, so the flag is put back before the checks; later tests would otherwise
  // run as a non-master process.
  const int saved = run_state.master;
  run_state.master = 0;
  int1e_basis_function_integrals(basis, untouched.data());
  run_state.master = saved;
  for (double v : untouched) EXPECT_EQ(v, 9.0);
  mem(a, 0, -1);
}

} // namespace
}  // namespace function_integrals_test
} // namespace talvero
