// The word RIHFDF: the RI-HF reference, then the model density-functional
// potential matrices of its density on a grid rebuilt for that density.
// The energy is the RI-HF energy of the same input (closed shell on two
// processes, unrestricted); a gradient request stops with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace ri_model_potentials_e2e {
namespace ri_model_potentials_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, int mult, const std::string& scf,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-8 " << scf << " $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-RI");
  return write_temp_file(s.str());
}

TEST(RiModelPotentials, RihfdfKeepsTheReferenceEnergy) {
  struct Case {
    const Geometry* g;
    int mult;
    const char* scf;
    int np;
  } cases[] = {{&kWater, 1, "", 2}, {&kHydroxyl, 2, "restrict=0", 1}};
  for (const Case& c : cases) {
    const ChildResult r = run(input("rihfdf", *c.g, c.mult, c.scf), c.np);
    const ChildResult ref = run(input("rihf", *c.g, c.mult, c.scf), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(ref.status, 0) << ref.out;
    EXPECT_NE(r.out.find("\n grid: "), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), energy(ref.out), 1e-10);
  }
  const ChildResult g = run(input("rihfdf", kWater, 1, "", "gradient"));
  EXPECT_EQ(g.status, 1);
  EXPECT_NE(g.out.find("the model potentials have no derivatives"), std::string::npos) << g.out;
}

}  // namespace ri_model_potentials_test
} // namespace
