// Polarisable gas model of the property report (print option PGMODEL) for
// HF/STO-3G water: the box and shell volumes add up to the sphere of rb,
// the energy outside rb is that of the molecule's dipole field,
// -4 pi mu^2 / (3 rb^3), and one and two processes agree. Skipped while the
// build has no density-potential integrals (the run then says so).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace polarizable_gas_model_e2e {
namespace polarizable_gas_model_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

TEST(PolarizableGasModelReport, WaterVolumesDipoleTailAndProcessCounts) {
  const std::string file = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=hf basis=STO-3G print=pgmodel $end\n"
      "$scf convergence=1e-9 $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.221664\n"
      " 1 0.0 1.430901 -0.886665\n 1 0.0 -1.430901 -0.886665\n$end\n");
  const ChildResult r1 = run(file);
  const ChildResult r2 = run(file, 2);
  ASSERT_EQ(r1.status, 0) << r1.out;
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r1.out.find("\n Polarizable Gas Model\n"), std::string::npos);
  const double rb = number_after(r1.out, "\n rb= *(\\S+)\n");
  const double V = number_after(r1.out, "\n V = *(\\S+)\n");
  EXPECT_NEAR(V, 4.0 * M_PI / 3.0 * rb * rb * rb, 1e-6 * V);
  const auto mu = dipole(r1.out);
  ASSERT_EQ(mu.size(), 3u);
  const double m2 = mu[0] * mu[0] + mu[1] * mu[1] + mu[2] * mu[2];
  const double e3 = number_after(r1.out, "Polarization Energy \\(3\\) = *(\\S+)\n");
  EXPECT_NEAR(e3, -4.0 * M_PI * m2 / (3.0 * rb * rb * rb), 0.02 * std::fabs(e3));
  for (const char* k : {"\\(1\\)", "\\(2\\)", "\\(3\\)"}) {
    const std::string p = std::string("Polarization Energy ") + k + " = *(\\S+)\n";
    EXPECT_NEAR(number_after(r1.out, p), number_after(r2.out, p), 1e-9) << k;
  }
}

}  // namespace polarizable_gas_model_test
} // namespace
