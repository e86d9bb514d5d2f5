// End-to-end MP2 with an optimised virtual space (theory OMP2): in STO-3G
// every virtual orbital of water is in the correlation space, so the energy
// is the MP2 energy of the reference program (psi4 1.3.2, values.tsv
// water-sto3g-mp2); in cc-pVDZ the optimised space lies below the MP2 of the
// lowest virtuals it starts from; a gradient, several processes and an
// open-shell reference stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& task, const std::string& basis, const std::string& scf,
                  const Geometry& g = kWater, int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=OMP2 basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(Omp2Energy, EveryVirtualCorrelatedGivesMp2) {
  const ChildResult r = run(input("energy", "STO-3G", "core=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -74.9985687902129, 1e-8);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

TEST(Omp2Energy, OptimisedSpaceLowersTheStartingEnergy) {
  const ChildResult r = run(input("energy", "cc-pVDZ", "core=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  const double first = number_after(r.out, "Total Energy = +(\\S+)");
  EXPECT_LT(energy(r.out), first - 1e-3);
  EXPECT_NE(r.out.find(" converged!"), std::string::npos);
}

TEST(Omp2Energy, StopsWithAMessage) {
  ChildResult r = run(input("gradient", "STO-3G", "core=0"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("analytic derivatives for OMP2 (corr_omp2_driver)"), std::string::npos)
      << r.out;
  r = run(input("energy", "STO-3G", "core=0"), 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("on several processes for OMP2 (corr_omp2_driver)"), std::string::npos)
      << r.out;
  r = run(input("energy", "STO-3G", "core=0", kHydroxyl, 2));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("(corr_omp2_driver)"), std::string::npos) << r.out;
}

} // namespace
