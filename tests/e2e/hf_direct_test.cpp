// End-to-end integral-direct Hartree-Fock: on request ($integral direct=1)
// and when the stored integrals would not fit into the scratch space, the
// energy equals that of the stored integrals at the default integral
// threshold, restricted and unrestricted, on one and several processes, and
// at tight convergence thresholds (HF and the MP2 reference).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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

// Tight thresholds: HF converged to 1e-12, and MP2 at convergence=1e-10,
// whose reference is converged a hundredfold tighter. The matrices of the
// density change, added between full builds, must not hold the orbital
// gradient above the threshold; the energy is that of stored integrals.
std::string input_631g(const Geometry& g, int mult, const char* theory, const char* convergence,
                       int direct) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=6-31G $end\n"
    << "$scf convergence=" << convergence << " $end\n"
    << "$integral direct=" << direct << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(HfDirect, TightThresholdsGiveTheStoredEnergy) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* theory;
    const char* convergence;
    int np;
  } cases[] = {
      {"water RHF", &kWater, 1, "hf", "1e-12", 1},
      {"water RHF", &kWater, 1, "hf", "1e-12", 2},
      {"OH UHF", &kHydroxyl, 2, "hf", "1e-12", 2},
      {"water MP2", &kWater, 1, "mp2", "1e-10", 1},
      {"water MP2", &kWater, 1, "mp2", "1e-10", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + c.convergence + " on " + std::to_string(c.np));
    const ChildResult stored = run_bounded(input_631g(*c.g, c.mult, c.theory, c.convergence, 0), c.np);
    const ChildResult direct = run_bounded(input_631g(*c.g, c.mult, c.theory, c.convergence, 1), c.np);
    ASSERT_EQ(stored.status, 0) << stored.out;
    ASSERT_EQ(direct.status, 0) << direct.out;
    EXPECT_NE(direct.out.find("gradient     change       time     integrals\n"), std::string::npos);
    EXPECT_EQ(direct.out.find("SCF not converged"), std::string::npos);
    EXPECT_NEAR(energy(direct.out), energy(stored.out), 1e-9);
  }
}

// Benzene (the reference geometry, angstrom).
const Geometry kReferenceBenzene = {
    {6, 1.3914, 0.0, 0.0},          {6, 0.6957, 1.20498775, 0.0},
    {6, -0.6957, 1.20498775, 0.0},  {6, -1.3914, 0.0, 0.0},
    {6, -0.6957, -1.20498775, 0.0}, {6, 0.6957, -1.20498775, 0.0},
    {1, 2.4716, 0.0, 0.0},          {1, 1.2358, 2.14046839, 0.0},
    {1, -1.2358, 2.14046839, 0.0},  {1, -2.4716, 0.0, 0.0},
    {1, -1.2358, -2.14046839, 0.0}, {1, 1.2358, -2.14046839, 0.0}};

// The integral-direct builds chosen when the stored integrals do not fit
// reach the tight threshold too (benzene 6-31G at convergence=1e-10).
TEST(HfDirect, TooLittleScratchSpaceReachesATightThreshold) {
  const auto benzene = [](int disk) {
    std::ostringstream s;
    s << "$system memory=64 disk=" << disk << " $end\n"
      << "$control task=energy theory=hf basis=6-31G $end\n"
      << "$scf convergence=1e-10 $end\n"
      << "$grid nradial(1)=4 nradial(6)=4 accuracy=1e-2 $end\n"
      << molecule_group(kReferenceBenzene, 1);
    return write_temp_file(s.str());
  };
  const ChildResult stored = run(benzene(-64));
  const ChildResult small = run_bounded(benzene(-12), 1);
  ASSERT_EQ(stored.status, 0) << stored.out;
  ASSERT_EQ(small.status, 0) << small.out;
  EXPECT_NE(small.out.find("MiB left: integral-direct Fock builds\n"), std::string::npos);
  EXPECT_NEAR(energy(small.out), energy(stored.out), 1e-9);
}

// The gradient column of the last iteration row of the direct loop's table
// (-1 without one).
double last_row_gradient(const std::string& out) {
  const std::size_t table = out.rfind("time     integrals\n");
  if (table == std::string::npos) return -1.0;
  std::istringstream in(out.substr(table));
  std::string line;
  double g = -1.0;
  while (std::getline(in, line)) {
    int it = 0;
    double e = 0, de = 0, gi = 0;
    if (line.find(" time: ") == 0) break;
    if (std::sscanf(line.c_str(), " %d%lf%lf%lf", &it, &e, &de, &gi) == 4) g = gi;
  }
  return g;
}

// With a coarse integral threshold the full builds move the gradient far
// (benzene 6-31G, cutij=1e-6: from 3e-5 to 1.3e-4): the threshold met on
// the matrices of a density change does not end the loop while the full
// build of the last iteration misses it, and the iterations go on.
TEST(HfDirect, ConvergenceHoldsForTheFullBuildOfTheLastIteration) {
  std::ostringstream s;
  s << "$system memory=64 disk=-256 $end\n"
    << "$control task=energy theory=hf basis=6-31G $end\n"
    << "$scf convergence=5e-5 $end\n"
    << "$integral direct=1 cutij=1e-6 $end\n"
    << molecule_group(kReferenceBenzene, 1);
  const ChildResult direct = run_bounded(write_temp_file(s.str()), 1);
  ASSERT_EQ(direct.status, 0) << direct.out;
  EXPECT_NE(direct.out.find("\n gradient of the full Fock build above the threshold: the"
                            " iterations go on with full builds\n"),
            std::string::npos)
      << direct.out;
  const double g = last_row_gradient(direct.out);
  EXPECT_GE(g, 0.0);
  EXPECT_LT(g, 5e-5) << direct.out;
}

}  // namespace hf_direct_test
} // namespace
