// The developer tasks on several processes: the parallel MULTIPLY product
// sums to the naive triple loop, the eigen-solver benchmark keeps its
// residual and orthonormality at rounding level with the distributed
// reduction, the TEST_VINV factors and inverses stay at rounding level,
// TEST_V converges and TEST_V44BBA's differences stay small, whatever the
// process count.
#include "selfcheck/linear_algebra_benchmarks.hpp"
#include "selfcheck/selfcheck_jobs.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "spinor_inputs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace task_word_tests_mpi_test {
namespace {

// The values after each `key` in out.
std::vector<double> values_after(const std::string& out, const std::string& key) {
  std::vector<double> v;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    v.push_back(std::stod(out.substr(at + key.size())));
  return v;
}

TEST(DeveloperTasksMpi, MultiplyAndEigenSolverBenchmarks) {
  test::set_input("$multiply nabc=40,70,30 nnn=1 parallel=0 $end\n$test n=140 $end\n");
  const std::string out = test::capture_stdout([] {
    test_multiply_benchmark();
    test_diagonalization_benchmark();
  });
  if (!run_state.master) return;
  double ref = 0;
  for (int i = 0; i < 40; ++i)
    for (int l = 0; l < 30; ++l)
      for (int k = 0; k < 70; ++k) ref += 1.0 / (i + 1.0 + k * k) / (k * k + 1.0 + l);
  const std::vector<double> sum = values_after(out, " sum=");
  ASSERT_EQ(sum.size(), 1u) << out;
  EXPECT_NEAR(sum[0], ref, 1e-10 * ref);  // printed to 11 digits
  const std::vector<double> rmax = values_after(out, "rmax=");
  ASSERT_EQ(rmax.size(), 2u) << out;
  EXPECT_LT(rmax[0], 1e-13) << out;
  EXPECT_LT(rmax[1], 1e-13) << out;
  const std::size_t t = out.find("trace=");
  ASSERT_NE(t, std::string::npos) << out;
  EXPECT_LT(std::fabs(std::stod(out.substr(out.find('(', t) + 1))), 1e-11) << out;
}

TEST(DeveloperTasksMpi, MetricConjugateGradientsAndSpinorGradientChecks) {
  const std::vector<double> xyz = {0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0};
  test::store_spinor_inputs(xyz);
  if (run_state.master) {
    using test::shell_input;
    molecule_rec* mol = mol_load(0, rec::Molecule);
    std::vector<shell_input_rec> heavy = {shell_input(0, {4.0}, {1.0}),
                                          shell_input(1, {0.8}, {1.0})};
    std::vector<shell_input_rec> light = {shell_input(0, {0.9}, {1.0})};
    const shell_set_rec* sets[2] = {bas_shell_set_build(heavy.data(), 2, 0),
                                    bas_shell_set_build(light.data(), 1, 0)};
    const int index[3] = {0, 1, 1};
    bas_store(rec::Basis2, bas_build(3, index, sets, mol->coords));
    mem(mol, 0, -1);
  }
  const std::string out = test::capture_stdout([] {
    test_v_metric_cg(rec::Molecule.text, rec::Basis2.text);
    test_task_word_run("TEST_V44BBA");
  });
  if (!run_state.master) return;
  const std::vector<double> g = values_after(out, ": g=");
  ASSERT_FALSE(g.empty()) << out;
  EXPECT_LE(g.back(), 1e-10) << out;
  EXPECT_LE(g.size(), 6u) << out;  // 4 + 1 + 1 fit functions
  std::istringstream in(out);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    if (line.rfind(" g(", 0) != 0) continue;
    const double a = std::stod(line.substr(line.find('=') + 1));
    const double diff = std::stod(line.substr(line.find('(', 4) + 1));
    EXPECT_LT(std::fabs(diff), 1e-6 * (1.0 + std::fabs(a))) << line;
    ++count;
  }
  EXPECT_EQ(count, 18) << out;
}

TEST(DeveloperTasksMpi, MetricInversionTestsWithTheCollectiveKernels) {
  // The collective LDL^T factor equals the serial ones, and the inverses
  // through it and through the distributed tridiagonal reduction reproduce
  // the identity, whatever the process count.
  test::store_water_fit_basis();
  const std::string out = test::capture_stdout([] {
    for (int n : {-3, 3, 1, -1}) test_vinv_metric_inverse(rec::Molecule.text, rec::Basis2.text, n);
  });
  if (!run_state.master) return;
  const std::vector<double> d = values_after(out, "\nd="), mx = values_after(out, "\nmax="),
                            solve = values_after(out, "solv3: max="),
                            orth = values_after(out, "1: max=");
  ASSERT_EQ(d.size(), 2u) << out;
  ASSERT_EQ(mx.size(), 3u) << out;  // modes 3, 1 and -1
  ASSERT_EQ(solve.size(), 1u) << out;
  ASSERT_EQ(orth.size(), 1u) << out;
  for (double x : d) EXPECT_LE(x, 1e-12) << out;
  EXPECT_LE(mx[0], 1e-12) << out;
  EXPECT_LE(mx[1], 1e-12) << out;
  EXPECT_LE(mx[2], 1e-13) << out;
  EXPECT_LE(solve[0], 1e-13) << out;
  EXPECT_LE(orth[0], 1e-14) << out;
}

} // namespace
}  // namespace task_word_tests_mpi_test
} // namespace talvero
