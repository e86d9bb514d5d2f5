// The task NMR with the density-fitted Hartree-Fock reference: the
// shieldings of water and hydrogen fluoride equal the conventional ones to
// the fit error, do not depend on where the molecule sits (London orbitals:
// no gauge origin) nor on the process count, and correlated or open-shell
// density-fitted references stop naming the missing part.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace ri_nmr_shielding_e2e {
namespace ri_nmr_shielding_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const Geometry& g, const std::string& theory, int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=nmr theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

const Geometry kHydrogenFluoride = {{9, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9168}};

TEST(RiNmrShieldingJob, EqualsConventionalToTheFitError) {
  struct Case {
    const char* name;
    const Geometry* g;
  } cases[] = {{"water", &kWater}, {"hydrogen fluoride", &kHydrogenFluoride}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult conventional = run(input(*c.g, "hf"), 1);
    const ChildResult fitted = run(input(*c.g, "rihf"), 1);
    ASSERT_EQ(conventional.status, 0) << conventional.out;
    ASSERT_EQ(fitted.status, 0) << fitted.out;
    const auto ref = isotropic_shieldings(conventional.out), iso = isotropic_shieldings(fitted.out);
    ASSERT_EQ(ref.size(), c.g->size()) << conventional.out;
    ASSERT_EQ(iso.size(), ref.size()) << fitted.out;
    // The fit changes the heavy-atom shielding by a few hundredths of a ppm
    // (of 350 - 420) and the protons' by a few thousandths.
    EXPECT_NEAR(iso[0], ref[0], 0.1);
    EXPECT_GT(std::abs(iso[0] - ref[0]), 1e-4) << "the fitted route was not taken";
    for (std::size_t a = 1; a < iso.size(); ++a) EXPECT_NEAR(iso[a], ref[a], 0.01) << a;
    // Moved and turned, on two processes: the same report.
    const ChildResult moved = run(input(rigidly_moved(*c.g, 5, {1.7, -2.2, 0.9}), "rihf"), 2);
    ASSERT_EQ(moved.status, 0) << moved.out;
    const auto m = isotropic_shieldings(moved.out);
    ASSERT_EQ(m.size(), iso.size()) << moved.out;
    for (std::size_t a = 0; a < iso.size(); ++a) EXPECT_NEAR(m[a], iso[a], 2e-4) << a;
  }
}

TEST(RiNmrShieldingJob, OtherFittedReferencesStop) {
  struct Case {
    const char* theory;
    int mult;
    const char* text;
  } cases[] = {{"rimp2", 1, "NMR shieldings of a correlated method for RIMP2: the shieldings are"
                            " those of Hartree-Fock and DFT; use theory=rihf"},
               {"rihf", 3, "NMR shieldings of an open-shell reference for RIHF: the shieldings are"
                           " those of closed-shell Hartree-Fock and DFT"}};
  for (const Case& c : cases) {
    const ChildResult r = run(input(kWater, c.theory, c.mult), 1);
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

}  // namespace ri_nmr_shielding_test
} // namespace
