// End-to-end fourth-order perturbation with its own zeroth-order orbital
// energies (PT4SDQ, PT4SDTQ) for water 6-31G, all electrons correlated:
// without an exchange-correlation functional the zeroth order is the
// canonical Fock operator and the energies are MP4(SDQ) and MP4 of an
// established program (psi4 1.3.2 run as a black box: rows
// water-631g-mp4sdq and water-631g-mp4 of reference/values2.tsv); with a
// functional the occupied density of the exchange-correlation matrix
// integrates to the ten electrons, and one and two processes agree.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace pt4_e2e {
namespace pt4_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& ci, const std::string& dft = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=6-31G $end\n"
    << "$scf convergence=1e-9 core=0 $end\n$integral cutij=1e-14 $end\n$ci " << ci << " $end\n";
  if (!dft.empty()) s << "$dft functional=" << dft << " $end\n";
  s << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(Pt4, WithoutFunctionalItIsMp4OfTheReferenceProgram) {
  const struct {
    const char* theory;
    const char* ci;
    int np;
    double total;
  } cases[] = {{"PT4SDQ", "v4=1", 1, -76.11861461696469},
               {"PT4SDTQ", "v4=0", 2, -76.11961921526924},
               {"PT4SDTQ", "v4=1", 1, -76.11961921526924}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, c.ci), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("no exchange-correlation functional"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
  }
}

TEST(Pt4, WithFunctionalTheOccupiedDensityHoldsTheElectrons) {
  const ChildResult one = run(input("PT4SDTQ", "v4=1", "BLYP"));
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_NEAR(number_after(one.out, "exchange-correlation matrix of the occupied density: (\\S+)"
                                    " electrons"),
              10.0, 1e-5);
  const ChildResult two = run(input("PT4SDTQ", "v4=0", "BLYP"), 2);
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NEAR(energy(two.out), energy(one.out), 1e-10);
}

}  // namespace pt4_test
} // namespace pt4_e2e
