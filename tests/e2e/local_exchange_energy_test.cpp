// End-to-end local-exchange RI Hartree-Fock: the plain pair-fit energy
// (LEHF) of water is the same on one and two processes and for a rigidly
// moved molecule, lies within the local-fit error of the RI-HF energy over
// the same fit set, and settles as the pair-list threshold tightens; the
// robust form (LE2HF_N3), whose error is second order in the fit error,
// comes within a few microhartree of RI-HF for water and a small chain; the
// gradient, which this version lacks, stops naming its owner.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, const std::string& cutij,
                  const std::string& task = "energy", int mult = 1, const std::string& scf = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=" << cutij << " vcut=1e-13 $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

TEST(LocalExchangeEnergy, WaterProcessCountsMotionAndThresholds) {
  const double le = energy_of(input("lehf", kWater, "1e-12"));
  EXPECT_NEAR(energy_of(input("lehf", kWater, "1e-12"), 2), le, 1e-9);
  EXPECT_NEAR(energy_of(input("lehf", rigidly_moved(kWater, 5, {0.7, -1.1, 0.4}), "1e-12")), le,
              1e-8);
  // The pair fit keeps two atoms' fit functions per product: a few
  // millihartree from RI-HF (-76.02675114052221, the density-fitted RHF of
  // an established program with this fit set), not more.
  EXPECT_LT(std::fabs(le - -76.02675114052221), 1e-2);
  EXPECT_GT(std::fabs(le - -76.02675114052221), 1e-4);
  // Pairs dropped at a loose threshold change little; tight ones nothing.
  EXPECT_NEAR(energy_of(input("lehf_n3", kWater, "1e-8")), le, 1e-6);
  EXPECT_NEAR(energy_of(input("lehf", kWater, "1e-10")), le, 1e-8);
}

const Geometry kEthane = {
    {6, 0.000000, 0.000000, 0.000000},  {6, 1.249230, 0.883359, 0.000000},
    {1, 0.000000, -0.629088, 0.890139}, {1, 0.000000, -0.629088, -0.890139},
    {1, 1.249230, 1.512447, 0.890139},  {1, 1.249230, 1.512447, -0.890139},
    {1, -0.889975, 0.629321, 0.000000}, {1, 2.139205, 0.254038, 0.000000}};

TEST(LocalExchangeEnergy, RobustFormCloseToRiHf) {
  const double water = energy_of(input("le2hf_n3", kWater, "1e-12"));
  EXPECT_NEAR(water, -76.02675114052221, 5e-5); // the peer's RI-HF, as above
  EXPECT_NEAR(energy_of(input("le2hf_n3", kWater, "1e-12"), 2), water, 1e-9);
  const double ri = energy_of(input("rihf", kEthane, "1e-12"));
  const double le2 = energy_of(input("le2hf_n3", kEthane, "1e-12"), 2);
  EXPECT_NEAR(le2, ri, 5e-4);
  EXPECT_GT(std::fabs(le2 - ri), 1e-7); // a local fit, not the global one
  // Open shells, unrestricted and restricted: exchange per spin.
  for (const char* scf : {"", "restrict=1"}) {
    const double o = energy_of(input("rihf", kHydroxyl, "1e-12", "energy", 2, scf));
    EXPECT_NEAR(energy_of(input("le2hf_n3", kHydroxyl, "1e-12", "energy", 2, scf)), o, 5e-5)
        << scf;
  }
}

TEST(LocalExchangeEnergy, GradientStopsNamingTheOwner) {
  for (const char* theory : {"lehf_n3", "le2hf_n3"}) {
    const ChildResult r = run(input(theory, kWater, "1e-10", "gradient"));
    EXPECT_EQ(r.status, 1) << theory;
    EXPECT_NE(r.out.find("not available in this version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lri_le_hf_scf"), std::string::npos) << r.out;
  }
}

} // namespace
