// The density records of the in-core solvers against central differences
// of their energies (the check stage over a random closed-shell system),
// and the scale-series fit against polynomials it must reproduce.
#include "correlation/incore/incore_checks.hpp"
#include "correlation/record_names.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace incore_checks_test {
namespace {

using namespace test::dense_incore;

TEST(IncoreChecks, DensitiesAreEnergyDerivatives) {
  using namespace icc_check;
  struct Case {
    const char* word;
    unsigned blocks;
  } cases[] = {
      {"MP2", doo | dvv | pvvoo},
      {"MP3", doo | dvv | pvvoo},
      {"MP4DQ", doo | dvv | pvvoo},
      // MP4(SDQ) leaves the derivative by the ov Fock block out.
      {"MP4SDQ", doo | dvv | pvvoo | pvooo | pvvvo},
      {"CCD", doo | dvv | pvvoo},
      {"CID", doo | dvv | pvvoo},
      {"SCCD", doo | dvv | pvvoo},
      // CCD4S leaves the derivative by the ov Fock block out.
      {"CCD4S", doo | dvv | pvvoo | pvooo | pvvvo},
      {"CISD", doo | dvv | pvvoo | pvooo | pvvvo},
      {"CIS", doo | dvv | pvvoo},
      {"CIS2", doo | dvv | pvvoo | pvooo | pvvvo},
      // The densities of the coupled-cluster functionals (left-hand
      // amplitudes); CCSD_1 keeps only its reference part.
      {"CCSD", doo | dvv | pvvoo | pvooo | pvvvo},
      {"QCISD", doo | dvv | pvvoo | pvooo | pvvvo},
      // The first excited state of CCSD: its densities and their response.
      {"CCSDSD", doo | dvv | pvvoo | pvooo | pvvvo},
  };
  test::init_runtime(16, 16);
  const System s = make_system(2, 2, 9, true, 0.5);
  const icc_record_set r = test::write_incore_records(s);
  // The perturbed records are restored: the same energy before and after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    double E[2] = {0.0, 0.0};
    icc_method_call call;
    call.records = r;
    call.word = c.word;
    call.energy = E;
    call.state = 1;
    ASSERT_TRUE(icc_run_method(call));
    const double before = E[0];
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const icc_check_result x = icc_check_stage(call, c.blocks);
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < 5; ++k) EXPECT_LT(x.max_diff[k], 1e-6) << k;
    ASSERT_TRUE(icc_run_method(call));
    EXPECT_EQ(E[0], before);
  }
  // MP4 forms no densities (it writes zeros): the stage shows its
  // derivatives as differences.
  double E[2] = {0.0, 0.0};
  icc_method_call call;
  call.records = r;
  call.word = "MP4";
  call.energy = E;
  testing::internal::CaptureStdout();
  const icc_check_result x = icc_check_stage(call, icc_check::doo | icc_check::pvvoo);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(x.max_diff[0], 1e-4);
  EXPECT_GT(x.max_diff[2], 1e-4);
  icc_free_records(r);
}

// As many coefficients as points reproduce the energies; one coefficient
// is their mean; a cubic through five points is found exactly.
TEST(IncoreChecks, ScaleSeriesFit) {
  test::init_runtime(4, 4);
  const double s[5] = {0.1, 0.2, 0.4, 0.7, 1.0};
  double E[5], c[5];
  for (int j = 0; j < 5; ++j) E[j] = 0.3 - 0.5 * s[j] * s[j] + 0.25 * s[j] * s[j] * s[j];
  testing::internal::CaptureStdout();
  icc_scale_series_fit(c, E, s, 5, 4);
  const double want[4] = {0.3, 0.0, -0.5, 0.25};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(c[k], want[k], 1e-10) << k;
  icc_scale_series_fit(c, E, s, 5, 1);
  EXPECT_NEAR(c[0], (E[0] + E[1] + E[2] + E[3] + E[4]) / 5, 1e-14);
  const double F[3] = {1.0, -2.0, 0.5};
  icc_scale_series_fit(c, F, s, 3, 3);
  for (int j = 0; j < 3; ++j)
    EXPECT_NEAR(c[0] + c[1] * s[j] + c[2] * s[j] * s[j], F[j], 1e-10);
  testing::internal::GetCapturedStdout();
}

} // namespace
}  // namespace incore_checks_test
} // namespace talvero
