// End-to-end integral-direct Hartree-Fock: on request ($integral direct=1)
// and when the stored integrals would not fit into the scratch space, the
// energy equals that of the stored integrals at the default integral
// threshold, restricted and unrestricted, on one and several processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hf_direct_e2e {
namespace hf_direct_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.62757974, 0.62757974, 0.62757974},
                           {1, -0.62757974, -0.62757974, 0.62757974},
                           {1, -0.62757974, 0.62757974, -0.62757974},
                           {1, 0.62757974, -0.62757974, -0.62757974}};

std::string input(const Geometry& g, int mult, const std::string& extra, int disk = -64) {
  std::ostringstream s;
  s << "$system memory=64 disk=" << disk << " $end\n"
    << "$control task=energy theory=hf basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 $end\n"
    << extra << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(HfDirect, DirectEnergyEqualsStoredEnergy) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* scf;
    int np;
  } cases[] = {
      {"water RHF", &kWater, 1, "", 1},
      {"water RHF", &kWater, 1, "", 4},
      {"methane RHF", &kMethane, 1, "", 1},
      {"methane RHF", &kMethane, 1, "", 4},
      {"OH UHF", &kHydroxyl, 2, "", 2},
      {"OH ROHF", &kHydroxyl, 2, "$scf restrict=1 $end\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(c.np));
    const std::string stored_in = input(*c.g, c.mult, c.scf);
    const std::string direct_in =
        input(*c.g, c.mult, std::string(c.scf) + "$integral direct=1 $end\n");
    // Single-process pairs side by side on the two cores the test reserves.
    std::vector<ChildResult> both;
    if (c.np == 1) both = run_together({stored_in, direct_in});
    else both = {run(stored_in, c.np), run(direct_in, c.np)};
    const ChildResult &stored = both[0], &direct = both[1];
    ASSERT_EQ(stored.status, 0) << stored.out;
    ASSERT_EQ(direct.status, 0) << direct.out;
    EXPECT_NE(direct.out.find("gradient     change       time     integrals\n"), std::string::npos);
    EXPECT_EQ(direct.out.find("Two-Electron Integrals"), std::string::npos);
    EXPECT_NEAR(energy(direct.out), energy(stored.out), 1e-9);
  }
}

// A scratch space too small for the stored record (with a coarse grid, whose
// records would not fit either) turns the loop integral-direct.
TEST(HfDirect, TooLittleScratchSpaceTurnsTheLoopDirect) {
  const std::string grid = "$grid nradial(1)=4 nradial(6)=4 accuracy=1e-2 $end\n";
  const ChildResult stored = run(input(kMethane, 1, grid));
  const ChildResult small = run(input(kMethane, 1, grid, -3));
  ASSERT_EQ(stored.status, 0) << stored.out;
  ASSERT_EQ(small.status, 0) << small.out;
  EXPECT_NE(small.out.find(" stored integrals need 1.6 MiB on node 0, the scratch space has "),
            std::string::npos)
      << small.out;
  EXPECT_NE(small.out.find("MiB left: integral-direct Fock builds\n"), std::string::npos);
  EXPECT_NEAR(energy(small.out), energy(stored.out), 1e-9);
}

}  // namespace hf_direct_test
} // namespace
