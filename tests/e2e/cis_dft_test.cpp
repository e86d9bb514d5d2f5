// End-to-end CIS-DFT excited states of water (cc-pVDZ, PBE, the default fit
// set): the same states on one and on two processes, and how far the model
// lies from linear-response TDA. The model takes each state's energy from
// the densities of an alpha-excited and a triplet determinant built from
// its amplitudes (2 E_mixed - E_triplet), without the transition-density
// coupling of linear response, so its excitation energies lie above the
// TDA-PBE ones: here by 0.038 to 0.079 hartree.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace cis_dft_e2e {
namespace cis_dft_test {

using namespace talvero::test::e2e;
using talvero::test::write_temp_file;

// TDA-PBE singlet excitation energies of water/cc-pVDZ, psi4 1.3.2
// (reference/values2.tsv, case water-ccpvdz-tda-pbe).
const double kTdaPbe[5] = {0.27073889793312217, 0.3394333343815039, 0.3561642536508543,
                           0.43006266270264815, 0.5119536869512599};

std::string input() {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=dfcis basis=cc-pVDZ state=0,5 $end\n"
    << "$dft functional=pbe $end\n$scf convergence=1e-7 $end\n$integral invert=0 $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(CisDftJob, WaterStatesOnOneAndTwoProcessesAndTheirDistanceFromTda) {
  const std::string in = input();
  const talvero::test::ChildResult one = run(in, 1), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(one.out.find("not converged"), std::string::npos) << one.out;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i + 1);
    const std::string pattern = " state  " + std::to_string(i + 1) + ": E = +\\S+, DE = +(\\S+)\n";
    const double de = number_after(one.out, pattern);
    EXPECT_NEAR(number_after(two.out, pattern), de, 2e-7);
    EXPECT_GT(de - kTdaPbe[i], 0.03);
    EXPECT_LT(de - kTdaPbe[i], 0.09);
  }
}

}  // namespace cis_dft_test
} // namespace
