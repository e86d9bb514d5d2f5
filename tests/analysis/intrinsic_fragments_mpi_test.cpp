// Intrinsic atomic fragments across processes: the shells dealt over any
// number of processes give the sum rule and the molecular dipole.
#include "analysis/fragment_report.hpp"
#include "analysis/intrinsic_fragments.hpp"
#include "fragment_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace talvero {
namespace {

TEST(IntrinsicFragmentsMpi, SumRuleAndDipoleOnEveryProcessCount) {
  test::init_runtime(64, 64);
  const int n = test::frag::closed_shell_density(test::kStageWater, "STO-3G", 5);
  iaf_result r;
  test::capture_stdout([&] { prop_iaf_density_analysis("Molecule", "Basis", "D", &r); });
  const std::array<double, 3> ref = test::frag::molecular_dipole(n);
  if (!run_state.master) return;
  ASSERT_EQ(r.multipoles.size(), 27u);
  double q = 0.0, d[3] = {};
  for (int a = 0; a < 3; ++a) {
    double c[9];
    prop_fragment_cartesian(c, r.multipoles.data() + 9 * a);
    const test::StageAtom& A = test::kStageWater[a];
    const double R[3] = {A.x, A.y, A.z_coord};
    q += c[0];
    for (int i = 0; i < 3; ++i) d[i] += c[0] * R[i] + c[1 + i];
  }
  EXPECT_NEAR(q, 0.0, 2e-6);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], ref[i], 2e-5) << i;
}

} // namespace
} // namespace talvero
