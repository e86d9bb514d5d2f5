// OPT_N1 on closed-form surfaces evaluated in the test: a frozen fragment
// stays in place, a step limited by the trust length moves exactly that
// far, and the function mode finds a saddle point.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "input/molecule_group.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace function_optimizer_test {
namespace {

using Vec = std::vector<double>;

std::function<double(const Vec&, Vec&)> g_surface;
int g_evaluations = 0;

void evaluate_surface(int) {
  ++g_evaluations;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  Vec g(x.size(), 0.0);
  test::write_doubles(rec::Energy, {g_surface(x, g)});
  test::write_doubles(rec::Gradient, g);
}

Vec run(const std::string& input, std::string* out) {
  test::init_runtime(16, 16);
  test::set_input(input);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  g_evaluations = 0;
  opt_set_job_services({evaluate_surface, nullptr});
  *out = test::capture_stdout([] { opt_function_optimizer(); });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  const Vec x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

// Each coordinate pulled towards its own target with curvature c_i.
double separable(const Vec& x, Vec& g, const Vec& target, const Vec& c) {
  double e = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    g[i] = c[i] * (x[i] - target[i]);
    e += 0.5 * c[i] * (x[i] - target[i]) * (x[i] - target[i]);
  }
  return e;
}

TEST(FunctionOptimizer, FrozenFragmentStaysAndTheRestConverges) {
  const Vec target = {0.3, -0.2, 0.1, 1.0, 2.0, 3.0};
  const Vec c = {1.0, 2.0, 3.0, 1.5, 1.5, 1.5};
  g_surface = [&](const Vec& x, Vec& g) { return separable(x, g, target, c); };
  std::string out;
  const Vec x = run("$molecule units=B cartesian\n 2 0 0 0\n /\n 2 0.5 0.5 0.5\n$end\n"
                    "$optimize fragment=2 tolerance=1e-8 print=0 $end\n",
                    &out);
  ASSERT_NE(out.find("\n CONVERGED in "), std::string::npos) << out;
  EXPECT_NE(out.find(" i0=2,2\n"), std::string::npos) << out;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], target[i], 1e-8);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(x[i], 0.5);
}

TEST(FunctionOptimizer, TrustLimitsTheLineStep) {
  // One atom on a shallow slope along x: the first secant step with h0 = 1
  // would move 3 bohr; the trust length cuts it to 0.25.
  g_surface = [](const Vec& x, Vec& g) {
    g = {-3.0 + 0.01 * x[0], 0.0, 0.0};
    return -3.0 * x[0] + 0.005 * x[0] * x[0];
  };
  // The direction is the unit gradient (-1, 0, 0), so the step along it is
  // negative.
  std::string out;
  const Vec x = run(
      "$molecule units=B cartesian\n 2 0 0 0\n$end\n$optimize trust=0.25 steps=1,2 print=0 $end\n",
      &out);
  EXPECT_NE(out.find("gs= 3.00000000 hs= 1.00000000 ds=-0.25000000\n"), std::string::npos) << out;
  EXPECT_EQ(g_evaluations, 2);
  EXPECT_EQ(x[0], 0.25);
}

TEST(FunctionOptimizer, FunctionModeFindsASaddlePoint) {
  // E = (x^2 - y^2)/2 + z^2 about (0.2, -0.1, 0.3): the gradient norm has
  // its minimum at the saddle point.
  const Vec t = {0.2, -0.1, 0.3};
  g_surface = [&](const Vec& x, Vec& g) {
    g = {x[0] - t[0], -(x[1] - t[1]), 2.0 * (x[2] - t[2])};
    return 0.5 * (x[0] - t[0]) * (x[0] - t[0]) - 0.5 * (x[1] - t[1]) * (x[1] - t[1]) +
           (x[2] - t[2]) * (x[2] - t[2]);
  };
  std::string out;
  const Vec x = run("$molecule units=B cartesian\n 2 0.1 0.05 0.2\n$end\n"
                    "$optimize function=1 tolerance=1e-9 print=0 $end\n",
                    &out);
  ASSERT_NE(out.find("\n CONVERGED in "), std::string::npos) << out;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], t[i], 1e-8);
}

TEST(FunctionOptimizer, FixedBondHoldsWhileTheRestRelaxes) {
  // Three atoms pulled to targets; the bond 1-2 held at 1.2 angstrom.
  const Vec target = {0.0, 0.0, 0.0, 1.5, 0.2, 0.0, -0.4, 1.7, 0.3};
  const Vec c(9, 1.0);
  g_surface = [&](const Vec& x, Vec& g) { return separable(x, g, target, c); };
  std::string out;
  const Vec x = run("$molecule units=B cartesian\n 2 0 0 0\n 2 1.9 0 0\n 2 0 1.6 0\n$end\n"
                    "$geometry fix=1,1,2,0,0 value=1.2 $end\n"
                    "$optimize tolerance=1e-7 print=0 $end\n",
                    &out);
  ASSERT_NE(out.find("\n CONVERGED in "), std::string::npos) << out;
  const double r = std::sqrt((x[3] - x[0]) * (x[3] - x[0]) + (x[4] - x[1]) * (x[4] - x[1]) +
                             (x[5] - x[2]) * (x[5] - x[2]));
  EXPECT_NEAR(r, 1.2 * 1.8897259885789233, 1e-8);
  // The free atom reaches its target.
  for (int i = 6; i < 9; ++i) EXPECT_NEAR(x[i], target[i], 1e-6);
}

} // namespace
}  // namespace function_optimizer_test
} // namespace talvero
