// End-to-end local-fit Kohn-Sham energies (LE1DFT, LEDFT): within the
// local-fit error of the fitted-density DFT (RIDFT) over the same fit set,
// closed and open shell, the same on one and two processes and for a
// rigidly moved molecule; LEDFT's fitted nuclear attraction moves the
// energy by its own fit error; the gradient does not depend on the process
// count; a functional with exact exchange, and LEDFT with core potentials,
// stop.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace local_fit_dft_energy_e2e {
namespace local_fit_dft_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kNeon = {{10, 0.0, 0.0, 0.0}};
const Geometry kNitrogen = {{7, 0.0, 0.0, 0.0}};

std::string input(const std::string& theory, const Geometry& g, int mult = 1,
                  const std::string& functional = "pbe", const std::string& task = "energy",
                  const std::string& scf = "", const std::string& grid = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ $end\n"
    << "$dft functional=" << functional << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 vcut=1e-13 $end\n";
  if (!grid.empty()) s << "$grid " << grid << " $end\n";
  s << molecule_group(g, mult, "cc-pVDZ&cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

// The pair fit of this version is not the global Coulomb fit even for one
// atom (LEHF of neon lies 0.02 hartree below RIHF alike), so RIDFT bounds
// the energy only to that local-fit error; spin cases agree across
// process counts.
TEST(LocalFitDftEnergy, OpenShellsAcrossProcessCounts) {
  for (const auto& [g, mult, scf] : {std::tuple{kNeon, 1, ""}, {kNitrogen, 4, ""},
                                     {kHydroxyl, 2, ""}, {kHydroxyl, 2, "restrict=1"}}) {
    // The single-process runs side by side on the two reserved cores.
    const std::vector<double> e = energies_together(
        {input("ridft", g, mult, "pbe", "energy", scf), input("le1dft", g, mult, "pbe", "energy", scf)});
    ASSERT_EQ(e.size(), 2u);
    const double ri = e[0], le1 = e[1];
    EXPECT_LT(std::fabs(le1 - ri), 3e-2) << mult << scf;
    EXPECT_NEAR(energy_of(input("le1dft", g, mult, "pbe", "energy", scf), 2), le1, 1e-9)
        << mult << scf;
  }
}

TEST(LocalFitDftEnergy, WaterProcessCountsMotionAndFitError) {
  // The single-process runs two at a time on the two reserved cores.
  const std::vector<double> e = energies_together(
      {input("le1dft", kWater), input("le1dft", rigidly_moved(kWater, 5, {0.7, -1.1, 0.4}))});
  const std::vector<double> e2 = energies_together({input("ridft", kWater), input("ledft", kWater)});
  ASSERT_EQ(e.size(), 2u);
  ASSERT_EQ(e2.size(), 2u);
  const double le1 = e[0];
  EXPECT_NEAR(energy_of(input("le1dft", kWater), 2), le1, 1e-9);
  EXPECT_NEAR(e[1], le1, 1e-7);
  const double ri = e2[0];
  EXPECT_LT(std::fabs(le1 - ri), 1e-2);
  const double le = e2[1];
  EXPECT_NEAR(energy_of(input("ledft", kWater), 2), le, 1e-9);
  EXPECT_LT(std::fabs(le - ri), 5e-2);
  EXPECT_GT(std::fabs(le - le1), 1e-7); // the nuclear attraction is fitted
}

// The gradient (checked against energy differences with the grid kept
// fixed in the gradient tests) is the same on one and two processes.
// The grid points are dealt whatever the grid: a coarse one (accuracy 1e-6).
TEST(LocalFitDftEnergy, GradientProcessCounts) {
  const auto cases = {std::tuple{"ledft", kWater, 1}, {"le1dft", kHydroxyl, 2}};
  std::vector<std::string> inputs;
  for (const auto& [theory, g, mult] : cases)
    inputs.push_back(input(theory, g, mult, "pbe", "gradient", "", "accuracy=1e-6"));
  // The single-process runs of both cases side by side on the two reserved
  // cores.
  const std::vector<ChildResult> ones = run_together(inputs);
  ASSERT_EQ(ones.size(), inputs.size());
  std::size_t c = 0;
  for (const auto& [theory, g, mult] : cases) {
    const ChildResult& one = ones[c];
    const ChildResult two = run(inputs[c++], 2);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    const std::vector<double> a = section_values(one.out, "eng>", "G=");
    const std::vector<double> b = section_values(two.out, "eng>", "G=");
    ASSERT_EQ(a.size(), 3 * g.size()) << one.out;
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-9) << theory << k;
  }
}

// A uniform field F along z enters the one-electron Hamiltonian (for LEDFT
// beside the fitted nuclear attraction): central differences of the energy
// in +-F give the dipole of the field-free run.
TEST(LocalFitDftEnergy, FieldDerivativeOfTheEnergyIsTheDipole) {
  const double F = 5e-4;
  const auto run_in = [](const char* theory, double f) {
    std::ostringstream s;
    s << "$system memory=64 disk=-64 $end\n$control task=energy theory=" << theory
      << " basis=STO-3G field=0,0," << f << " $end\n$dft functional=pbe $end\n"
      << "$scf convergence=1e-9 $end\n$integral cutij=1e-14 invert=0 vcut=1e-13 $end\n"
      << molecule_group(kWater, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  for (const char* theory : {"ledft", "le1dft"}) {
    const std::vector<double> d = dipole(run_in(theory, 0.0));
    ASSERT_GE(d.size(), 3u) << theory;
    const double ep = energy(run_in(theory, F)), em = energy(run_in(theory, -F));
    EXPECT_GT(std::fabs(d[2]), 0.1) << theory;
    EXPECT_NEAR((ep - em) / (2.0 * F), d[2], 3e-6) << theory;
  }
}

TEST(LocalFitDftEnergy, StopsForWhatItLacks) {
  const ChildResult hybrid = run(input("ledft", kWater, 1, "pbe1"));
  EXPECT_EQ(hybrid.status, 1);
  EXPECT_NE(hybrid.out.find("no exact exchange"), std::string::npos) << hybrid.out;
  // Hydrogen iodide with the def2 core potential of iodine.
  std::ostringstream hi;
  hi << "$system memory=64 disk=-64 $end\n$control task=energy theory=ledft basis=def2-SVP $end\n"
     << "$dft functional=pbe $end\n" << molecule_group({{53, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.61}}, 1);
  const ChildResult ecp = run(write_temp_file(hi.str()));
  EXPECT_EQ(ecp.status, 1);
  EXPECT_NE(ecp.out.find("use LE1DFT with core potentials"), std::string::npos) << ecp.out;
}

}  // namespace local_fit_dft_energy_test
} // namespace
