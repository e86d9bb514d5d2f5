// Polarisable gas model of the property report (print option PGMODEL) for
// HF/STO-3G water: the box and shell volumes add up to the sphere of rb,
// the energy outside rb is that of the molecule's dipole field,
// -4 pi mu^2 / (3 rb^3), and one and two processes agree. With the
// scalar-relativistic Hamiltonian (four=1) the density and the field hold
// the small components; with the speed of light scaled up the model gives
// the non-relativistic numbers.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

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

TEST(PolarizableGasModelReport, ScalarRelativisticLimitIsTheNonRelativisticModel) {
  const std::vector<std::pair<int, std::vector<SShell>>> elements = {
      {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}},
           {{0.3, 1.0}}}},
      {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}},
           {{0.5, 1.0}}}}};
  auto input = [&](bool relativistic) {
    const std::string lib =
        s_shell_library(relativistic ? "c137 = 1e6\n nuc = 0" : "", relativistic, elements);
    return write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf"
                           " print=pgmodel basis=" + lib +
                           (relativistic ? " four=1 a137=1e6" : "") +
                           " $end\n$scf convergence=1e-10 $end\n$molecule units=b\n cartesian\n"
                           " 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n$end\n");
  };
  const ChildResult nr = run(input(false)), sr = run(input(true));
  ASSERT_EQ(nr.status, 0) << nr.out;
  ASSERT_EQ(sr.status, 0) << sr.out;
  for (const char* k : {"Exclusion Volume", "Polarization Energy \\(1\\)",
                        "Polarization Energy \\(2\\)", "Polarization Energy \\(3\\)"}) {
    const std::string p = std::string(k) + " = *(\\S+)\n";
    EXPECT_NEAR(number_after(sr.out, p), number_after(nr.out, p), 1e-8) << k;
  }
}

}  // namespace polarizable_gas_model_test
} // namespace
