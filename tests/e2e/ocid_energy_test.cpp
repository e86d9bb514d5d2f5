// End-to-end CID with an optimised virtual space (theory OCID): in STO-3G
// every virtual orbital of water is in the correlation space, so the energy
// is that of CID_OLD; in 6-31G the optimised space lies below the CID of the
// lowest virtuals it starts from, with the same energy on two and four
// processes; a gradient, an open-shell reference and integral-direct
// integrals stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ocid_energy_e2e {
namespace ocid_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& task, const std::string& basis,
                  const std::string& scf, const Geometry& g = kWater, int mult = 1,
                  const std::string& integral = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(OcidEnergy, EveryVirtualCorrelatedGivesCid) {
  const ChildResult cid = run(input("CID_OLD", "energy", "STO-3G", "core=0"));
  ASSERT_EQ(cid.status, 0) << cid.out;
  const ChildResult r = run(input("OCID", "energy", "STO-3G", "core=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), energy(cid.out), 1e-9);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

TEST(OcidEnergy, OptimisedSpaceLowersTheStartingEnergyOnOneTwoAndFourProcesses) {
  double e1 = 0.0;
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("OCID", "energy", "6-31G", "core=1"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const double first = number_after(r.out, "\n Total Energy = +(\\S+)");
    EXPECT_LT(energy(r.out), first - 1e-3);
    EXPECT_NE(r.out.find(" converged!"), std::string::npos);
    if (np == 1) e1 = energy(r.out);
    EXPECT_NEAR(energy(r.out), e1, 1e-9);
  }
}

TEST(OcidEnergy, StopsWithAMessage) {
  ChildResult r = run(input("OCID", "gradient", "STO-3G", "core=0"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("analytic derivatives for OCID: OCID gives energies (task=energy);"
                       " theory=cid has analytic gradients"),
            std::string::npos)
      << r.out;
  r = run(input("OCID", "energy", "STO-3G", "core=0", kHydroxyl, 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("an open-shell reference for OCID: OCID takes closed shells; theory=cid"),
            std::string::npos)
      << r.out;
  r = run(input("OCID", "energy", "STO-3G", "core=0", kWater, 1, "direct=1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("integral-direct integrals for OCID: the optimised virtual space reads"
                       " the stored integrals; use $integral direct=0"),
            std::string::npos)
      << r.out;
}

}  // namespace ocid_energy_test
} // namespace
