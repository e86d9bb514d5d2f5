// RITEST on one hydrogen atom whose fit basis holds every orbital product
// (s Gaussians of the summed exponents): the errors vanish and the diagonal
// integrals of the single primitives are the closed form sqrt(4a/pi); on
// water in 6-31G with its JK fit basis every error is small and never
// negative. The denominator scaling against a direct formula; the gradient
// of the exponent penalty against central differences.
#include "scf/ri/ri_tests.hpp"

#include "../../analysis/density_analysis_support.hpp"
#include "exact_fit_support.hpp"
#include "input/basis_input.hpp"
#include "molecule/basis_record.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace ri_tests_test {
namespace {

struct Line {
  int j, i;
  double exact, error;
};

std::vector<Line> run_ritest() {
  const std::string out = test::capture_stdout([] { ri_test_diagonal_errors(); });
  std::istringstream in(out);
  std::vector<Line> v;
  Line l{};
  while (in >> l.j >> l.i >> l.exact >> l.error) v.push_back(l);
  return v;
}

void read_fit(const std::string& file) {
  test::capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr, 0,
                   1, 1, -1);
  });
}

TEST(RiTest, ExactFitOfOneAtomHasNoError) {
  test::init_runtime(16, 16);
  test::read_one_hydrogen_exact_fit();
  const std::vector<Line> v = run_ritest();
  ASSERT_EQ(v.size(), 3u);
  for (const Line& l : v) EXPECT_NEAR(l.error, 0.0, 1e-8) << l.j << " " << l.i;
  // Shells by input order: exponent 1 first, then 0.25.
  EXPECT_NEAR(v[0].exact, std::sqrt(4.0 / std::numbers::pi), 1e-8);
  EXPECT_NEAR(v[2].exact, std::sqrt(1.0 / std::numbers::pi), 1e-8);
}

TEST(RiTest, WaterErrorsAreSmallAndNonNegative) {
  test::init_runtime(64, 64);
  test::store_stage_inputs(test::hf::to_bohr(test::hf::water()), "6-31G");
  read_fit(test::source_dir() + "/data/basis/6-31G");
  const std::vector<Line> v = run_ritest();
  ASSERT_EQ(v.size(), 13u * 14u / 2u);
  for (const Line& l : v) {
    EXPECT_GE(l.error, -1e-12) << l.j << " " << l.i;
    EXPECT_LT(l.error, 1e-4) << l.j << " " << l.i;
    EXPECT_GT(l.exact, 0.0);
  }
}

TEST(RiTest, DenominatorScaling) {
  const std::vector<double> A = {1.0, 9.0, 9.0, 2.0}, B = {3.0, 9.0, 9.0, 5.0};
  std::vector<double> Y(8), X(8);
  for (int k = 0; k < 8; ++k) Y[k] = k + 1.0;
  ri_scale_by_denominators(A.data(), B.data(), X.data(), Y.data(), 2, 2, 2);
  const double a[2] = {1.0, 2.0}, b[2] = {3.0, 5.0};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const int e = 4 * i + 2 * j + k;
        EXPECT_DOUBLE_EQ(X[e], Y[e] / std::sqrt(2.0 * (b[k] - a[j])));
      }
}

// The exponent penalty's gradient against central differences of its sum.
TEST(RiTest, ExponentPenaltyGradient) {
  test::init_runtime(16, 16);
  test::store_stage_inputs(test::hf::to_bohr(test::hf::water()), "STO-3G");
  read_fit(test::source_dir() + "/data/basis/STO-3G");
  test::dens::Loaded in;
  basis_rec* fit = bas_load(1, rec::Basis2, in.mol);
  int total = 0;
  for (int a = 0; a < fit->natom; ++a) total += fit->sets[a]->ne;
  std::vector<double> g(total, 0.0), dummy(total);
  const double w = -0.0001;
  const double p0 = ri_fit_exponent_penalty(fit, g.data(), w);
  EXPECT_LT(p0, 0.0);
  int k = 0;
  for (int a = 0; a < fit->natom; ++a)
    for (int e = 0; e < fit->sets[a]->ne; ++e, ++k) {
      double& x = fit->sets[a]->exponent[e];
      const double x0 = x, h = 1e-5 * x0;
      x = x0 + h;
      const double pp = ri_fit_exponent_penalty(fit, dummy.data(), w);
      x = x0 - h;
      const double pm = ri_fit_exponent_penalty(fit, dummy.data(), w);
      x = x0;
      EXPECT_NEAR(g[k], (pp - pm) / (2 * h), 1e-8 * std::fabs(w) / x0 + 1e-12) << a << " " << e;
    }
}

} // namespace
}  // namespace ri_tests_test
} // namespace talvero
