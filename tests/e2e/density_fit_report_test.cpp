// Print options AFIT and DFIT of the executable on Hartree-Fock water, on
// one and two processes: the plain fit of the AFIT scan leaves a neutral
// molecule (fitted electrons = nuclear charges) and a non-negative Coulomb
// fit error; DFIT writes the fit basis and the three "dfit" groups.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

TEST(DensityFitReport, AfitAndDfitOfWaterOnOneAndTwoProcesses) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=6-31G print=afit+dfit $end\n"
    << "$scf convergence=1e-8 $end\n"
    << molecule_group(kWater, 1);
  const std::string input = write_temp_file(s.str());
  double err[2] = {0.0, 0.0};
  for (int np : {1, 2}) {
    const ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("\nL=3 Nr=3\n"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "\n w = "), 26);
    // First pass: the unpenalised fit.
    err[np - 1] = number_after(r.out, "\n w = 0\\.0+e\\+00: h = \\S+ \\S+; e = (\\S+);");
    EXPECT_GE(err[np - 1], 0.0);
    EXPECT_LT(err[np - 1], 1e-4);
    EXPECT_NEAR(number_after(r.out, "\n q = *(\\S+)\n"), 0.0, 1e-3);
    EXPECT_EQ(count_of(r.out, "\ndf>$dfit\n"), 3) << r.out;
    EXPECT_EQ(count_of(r.out, "\ndf>$ndf\n"), 1);
    EXPECT_EQ(count_of(r.out, "\ndf>$sdf\n"), 1);
  }
  EXPECT_NEAR(err[0], err[1], 1e-8);
}

} // namespace
