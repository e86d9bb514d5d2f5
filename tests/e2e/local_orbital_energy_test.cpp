// End-to-end robust local-fit Hartree-Fock with the exchange over localised
// orbitals (a theory word beginning LE2 with fitting switched on): with no
// coefficient screened (second cutij value 0) its energy is that of the
// canonical robust local fit (LE2HF_N3) for water and glycine, on one and
// two processes; screening moves it by little; open shells, gradients and
// a run without fitting stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace local_orbital_energy_e2e {
namespace local_orbital_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const Geometry& g, const std::string& cutij,
                  const std::string& task = "energy", int mult = 1, bool fit = true,
                  const std::string& scf = "") {
  std::ostringstream s;
  // The scratch holds the grid weight records of the input (5810 points per
  // radial shell): glycine's take 75 MiB.
  s << "$system memory=128 disk=-160 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ"
    << (fit ? " fit=v" : "") << " $end\n"
    << "$scf convergence=1e-8 " << scf << " $end\n"
    << "$integral cutij=" << cutij << " vcut=1e-13 $end\n"
    << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

TEST(LocalOrbitalEnergy, UnscreenedEqualsCanonicalRobustFit) {
  // The single-process runs two at a time on the two cores the test reserves.
  const std::vector<ChildResult> single = run_together(
      {input("le2hf_n3", kWater, "1e-10 0"), input("le2hf_n3", kGlycine, "1e-10 0")});
  for (const ChildResult& s : single) EXPECT_EQ(s.status, 0) << s.out;
  const double n3 = energy(single[0].out), gly = energy(single[1].out);
  const ChildResult r = run(input("le2hf", kWater, "1e-10 0"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), n3, 1e-8);
  EXPECT_NE(r.out.find("EK="), std::string::npos);
  EXPECT_NEAR(energy_of(input("le2hf", kWater, "1e-10 0"), 2), n3, 1e-8);
  // The density-fitted RHF of an established program with this fit set.
  EXPECT_NEAR(n3, -76.02675114052221, 5e-5);
  EXPECT_NEAR(energy_of(input("le2hf", kGlycine, "1e-10 0"), 2), gly, 1e-8);
}

TEST(LocalOrbitalEnergy, ScreeningMovesTheEnergyLittle) {
  // The single-process runs two at a time on the two cores the test reserves.
  const std::vector<ChildResult> single = run_together(
      {input("le2hf_n3", kWater, "1e-10 0"), input("le2hf", kWater, "1e-10")});
  for (const ChildResult& s : single) EXPECT_EQ(s.status, 0) << s.out;
  const double n3 = energy(single[0].out);
  // The default second cut-off (100 x 1e-10) keeps everything that counts.
  EXPECT_NEAR(energy(single[1].out), n3, 1e-8);
  const double coarse = energy_of(input("le2hf", kWater, "1e-10 1e-3"));
  EXPECT_NEAR(coarse, n3, 1e-5);
  EXPECT_GT(std::fabs(coarse - n3), 1e-8);
  EXPECT_NEAR(energy_of(input("le2hf", kWater, "1e-10 1e-3"), 3), coarse, 1e-9);
}

TEST(LocalOrbitalEnergy, UnsupportedRequestsStopWithAMessage) {
  const struct {
    std::string in, text;
  } cases[] = {
      {input("le2hf", kWater, "1e-10", "gradient"), "theory LE2HF: no gradient"},
      {input("le2hf", kHydroxyl, "1e-10", "energy", 2),
       "not available in this version: an open-shell reference for LE2HF: the exchange over"
       " localised orbitals takes a closed shell; theory=le2hf_n3 and theory=lehf_n3 run for open"
       " shells"},
      {input("le2hf", kWater, "1e-10", "energy", 1, true, "restrict=0"),
       "not available in this version: an unrestricted reference of a closed shell for LE2HF:"
       " leave out restrict=0 in $scf"},
      {input("le2hf", kWater, "1e-10", "energy", 1, false), "fit=v in $control"}};
  for (const auto& c : cases) {
    const ChildResult r = run(c.in);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << r.out;
  }
}

}  // namespace local_orbital_energy_test
} // namespace
