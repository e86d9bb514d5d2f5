// End-to-end DFT energy with the nonlocal VV10 correlation (rPW86-PBE plus
// the nonlocal term, self-consistent): the nonlocal term's share of the
// water energy against a peer program, the energy report's E6 and C6 line,
// and the C6 coefficient report (print option C6D).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace dft_nonlocal_e2e {
namespace dft_nonlocal_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string water(const char* functional, const char* print) {
  const std::string options = *print ? std::string(" print=") + print : "";
  return "$system memory=256 disk=-256 $end\n$control task=energy theory=dft basis=cc-pVDZ" +
         options + " $end\n$dft functional=" + functional +
         " $end\n$scf convergence=1e-8 $end\n" + molecule_group(kWater, 1);
}

TEST(DftNonlocal, WaterVv10AgainstPeerProgram) {
  // The nonlocal run, seven times the plain one, on both cores the test
  // reserves (its pair integral is dealt), then the plain one.
  const ChildResult vv = run(write_temp_file(water("rpw86pbevv", "C6D")), 2);
  const ChildResult plain = run(write_temp_file(water("rpw86pbe", "")), 2);
  const double e_vv = energy(vv.out), e_plain = energy(plain.out);
  ASSERT_TRUE(std::isfinite(e_vv)) << vv.out;
  ASSERT_TRUE(std::isfinite(e_plain)) << plain.out;
  // psi4 1.3.2, cc-pVDZ, exact integrals, (99, 590) grids for the
  // functional and the nonlocal term: VV10 -76.51165060248135, rPW86-PBE
  // -76.55528051340488. The fitted Coulomb and XC potentials of this
  // program shift each energy by about 1e-4; their difference agrees.
  EXPECT_NEAR(e_vv - e_plain, -76.51165060248135 - -76.55528051340488, 2e-5);
  // The nonlocal energy with the local term beta N (N = 10 electrons):
  // psi4's "VV10 Nonlocal Energy" 0.0436293513479358.
  const double e6 = number_after(vv.out, "\n  E6 = +(\\S+) ");
  const double c6 = number_after(vv.out, "  C6 = +(\\S+)\n");
  EXPECT_NEAR(e6 + 10 * 0.0049706472663956095, 0.0436293513479358, 2e-6);
  // Molecular C6 of the VV10 density, negative; water's dipole-oscillator-
  // strength value is 45.3 au (the model gives the same order).
  EXPECT_LT(c6, -30.0);
  EXPECT_GT(c6, -60.0);
  // The report: electron count on the grid and both model functionals.
  EXPECT_NEAR(number_after(vv.out, "\n S  = +(\\S+)\n"), 10.0, 1e-4);
  EXPECT_NE(vv.out.find(" C6: np = 2  nd = 1  ne = 1"), std::string::npos) << vv.out;
  const double d6 = number_after(vv.out, "\n D6 = +(\\S+)\n");
  EXPECT_GT(d6, 3.0);
}

}  // namespace dft_nonlocal_test
} // namespace
