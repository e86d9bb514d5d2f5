// A density-fitted Kohn-Sham run needs fit functions on every atom with a
// nuclear charge: aug-cc-pVDZ-JKFIT has no helium set, so helium with that
// fit set stops with a message instead of converging without Coulomb and
// exchange-correlation terms; with a fit set that covers helium the same run
// gives its energy. The default fit set of cc-pVDZ takes the elements that
// aug-cc-pVDZ-JKFIT lacks from the universal JK set, so the default run
// equals the run with the universal set.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dft_fit_basis_e2e {
namespace dft_fit_basis_test {

using talvero::test::run_command;
using talvero::test::write_temp_file;

talvero::test::ChildResult helium(const std::string& set) {
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=dft basis=cc-pVDZ $end\n"
      "$dft functional=pbe $end\n"
      "$molecule\n cartesian\n" + set + " 2 0.0 0.0 0.0\n$end\n");
  return run_command("basis=" + talvero::test::source_dir() + "/data/basis " +
                     talvero::test::talvero_exe() + " " + input);
}

TEST(DftFitBasis, AtomWithoutFitFunctionsStops) {
  const auto r = helium(" set = cc-pVDZ&aug-cc-pVDZ-JKFIT\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no fit functions on atom 1 (He)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("eng> E="), std::string::npos) << r.out;
}

TEST(DftFitBasis, CoveringFitSetGivesTheEnergy) {
  const auto r = helium(" set = cc-pVDZ&def2-universal-JKFIT\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("eng> E=-2.8"), std::string::npos) << r.out;
}

TEST(DftFitBasis, DefaultFitSetCoversEveryElementOfTheOrbitalBasis) {
  const auto universal = helium(" set = cc-pVDZ&def2-universal-JKFIT\n");
  const auto fallback = helium("");
  ASSERT_EQ(fallback.status, 0) << fallback.out;
  const auto energy = [](const std::string& out) {
    const auto at = out.find("eng> E=");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
  };
  EXPECT_FALSE(energy(fallback.out).empty());
  EXPECT_EQ(energy(fallback.out), energy(universal.out));
}

}  // namespace dft_fit_basis_test
} // namespace
