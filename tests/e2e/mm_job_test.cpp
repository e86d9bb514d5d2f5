// Theories MM and MM_1 through the job input, on a parameter set of our
// own (no physical MM parameter set ships): the MM gradient the same on one,
// two and three processes and equal to the serial MM_1 one while the MM_1-
// only fields are off; the MM_1 finite-difference check (task ETEST); the
// analytic MM_1 Hessian and dipole derivatives against numeric ones;
// OPTIMIZE with MM; theory MM refuses analytic second derivatives.
#include "energy_job_support.hpp"
#include "mm_driver_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace mm_job_e2e {
namespace mm_job_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// The library path is given in full: no "basis" directory is prefixed.
ChildResult run_job(const std::string& input, int np = 1) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + input);
}

std::string job(const std::string& control, const std::string& params,
                const std::string& molecule, const std::string& extra = "") {
  const std::string lib = write_temp_file(params, "mm.lib");
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                             " print=energy basis=" + lib + " $end\n" + extra + molecule,
                         "mm.inp");
}

TEST(MmJob, GradientSameOnOneTwoAndThreeProcessesAndEqualToMm_1) {
  const std::string params = talvero::test::mm_driver_params();
  const std::string mol = talvero::test::mm_driver_methanol_water().group();
  const ChildResult one = run_job(job("task=gradient theory=mm", params, mol));
  ASSERT_EQ(one.status, 0) << one.out;
  const std::vector<double> g = talvero::test::e2e::gradient_of(one.out);
  ASSERT_EQ(g.size(), 27u) << one.out;
  for (int np : {2, 3})
    talvero::test::e2e::expect_same_energy_and_gradient(
        one, run_job(job("task=gradient theory=mm", params, mol), np), 1e-10, 1e-10, 27);
  talvero::test::e2e::expect_same_energy_and_gradient(
      one, run_job(job("task=gradient theory=mm_1", params, mol)), 1e-10, 1e-10, 27);
}

TEST(MmJob, Mm_1CheckAndAnalyticHessianAgainstDifferences) {
  // Every kind on, with the MM_1-only fields.
  const std::string params = talvero::test::mm_driver_params("all");
  const std::string mol = talvero::test::mm_driver_methanol_water().group();
  const ChildResult check = run_job(job("task=etest theory=mm_1", params, mol));
  ASSERT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(talvero::test::count_of(check.out, " g"), 30) << check.out;
  double gmax = 1.0, hmax = 1.0;
  const std::size_t at = check.out.find("gmax=");
  ASSERT_NE(at, std::string::npos) << check.out;
  ASSERT_EQ(std::sscanf(check.out.c_str() + at, "gmax=%lf\nhmax=%lf", &gmax, &hmax), 2);
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 1e-6);

  // Numeric second derivatives from gradients and dipoles, on the common
  // set (the full one is too stiff for these steps).
  const std::string common = talvero::test::mm_driver_params();
  const ChildResult a = run_job(job("task=hessian theory=mm_1", common, mol));
  const ChildResult n = run_job(job("task=hessian theory=mm_1 derivative=numeric", common, mol,
                                    "$d2edr2 length=0.0003 displace=2 $end\n"));
  talvero::test::e2e::expect_second_derivatives_match(a, n, 9, 0, "methanol and water");
}

// A water molecule with bond stretches and charges relaxes; theory MM has
// no analytic Hessian and says so.
TEST(MmJob, OptimizeWithMmAndNoAnalyticHessian) {
  const std::string params = R"($mmdata
ta
  1 H
  8 O
ea { e } H -0.5 O -75.0
fa { s r0 } H 1 6.0 O 2 6.5
qa { q a b c6 u1 u2 } H 0.35 1.1 0.6 1.5 0.05 0.4 O -0.7 1.3 1.0 2.4 0.08 0.5
pa { L L1 a1 a2 a3 a10 a1l v1 v2 v3 h } O 1 1 1.2 0.9 0.8 1.4 1.0 0.7 0.6 0.5 6.0
 H 1 1 1.5 1.1 1.0 1.6 1.3 0.9 0.4 0.3 2.4
eb { b0 b1 o mv m } O 1 H 0 0.5 1.8 1 -1
pb { c1 a o k } O 1 H 0.1 1.0 1.8 1 H 1 O 0.05 1.0 1.8 1
$end
)";
  const std::string water = "$molecule units=b\n cartesian\n 8 0 0 0.1 type=O k=2(1),3(1)\n"
                            " 1 1.5 0.1 1.2 type=H k=1(1)\n 1 -1.4 0 1.0 type=H k=1(1)\n$end\n";
  const ChildResult opt = run_job(job("task=optimize theory=mm", params, water));
  ASSERT_EQ(opt.status, 0) << opt.out;
  EXPECT_NE(opt.out.find("OPTIMIZATION CONVERGED"), std::string::npos) << opt.out;
  const ChildResult h = run_job(job("task=hessian theory=mm derivative=analytic", params, water));
  EXPECT_EQ(h.status, 1) << h.out;
  EXPECT_NE(h.out.find("no second derivatives"), std::string::npos) << h.out;
}

}  // namespace mm_job_test
} // namespace mm_job_e2e
