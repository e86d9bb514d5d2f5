// End-to-end Kohn-Sham energies of the talvero executable with density
// fitting (cc-pVDZ orbital basis, cc-pVDZ-JKFIT fit basis, the fit set of the
// reference rows; the default fit set is checked separately): named
// functionals against values of an established program, the records the
// report and the result section read, the orbitals file of a closed shell,
// independence of the process count and of a rigid motion of the molecule,
// and an unrestricted open shell.
//
// Two differences from the reference rows set the tolerances. The reference
// program fits the Coulomb density only and integrates the XC energy of the
// exact density; this program fits the Coulomb and the XC potential and
// evaluates the functional at the fitted density, which moves the energy by
// the XC fit error. Rows without a fitted counterpart were computed with
// exact Coulomb integrals, which adds the Coulomb fit error on top.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace dft_energy_e2e {
namespace dft_energy_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;


// The open shells below run the quasi-Newton steps; the default Newton steps
// of the unrestricted OH are compared with them separately.
const char* kOpenShellScf = "procedure=bfgs iterations=64";

// Input of a DFT energy job; coordinates in angstrom, written in bohr. The
// fit set of the reference rows unless another is named ("": the default).
std::string dft_input(const Geometry& g, const std::string& functional, int mult,
                      const std::string& control_extra = "", const std::string& scf_extra = "",
                      const std::string& sets = "cc-pVDZ&cc-pVDZ-JKFIT", int memory_mib = 64) {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=" << memory_mib << " disk=-64 $end\n"
    << "$control task=energy theory=dft basis=cc-pVDZ " << control_extra << " $end\n"
    << "$dft functional=" << functional << " $end\n"
    << "$scf convergence=1e-8 " << scf_extra << " $end\n"
    << molecule_group(g, mult, sets);
  return write_temp_file(s.str());
}

// Water with named functionals against the reference rows. The largest
// part of the difference is the XC fit: evaluating the functional at the
// exact density of the converged orbitals instead moves the PBE energy by
// -1.45e-4 and, with small-density cut-offs of 1e-12 and a finer grid,
// lands within 2e-6 of the fitted reference row. The tolerance covers the
// XC fit error with the default cut-offs (measured 1.4e-4 to 6e-4); it is
// far below the spacing of the rows, so it tells the VWN flavours apart
// (0.196 hartree) and every functional from its neighbours.
TEST(DftEnergy, WaterNamedFunctionalsMatchReferenceRows) {
  struct Case {
    const char* name;
    const char* row;
    double reference;
  } cases[] = {
      {"PBE", "water-ccpvdz-dfpbe-jkfit", -76.33346981189949},
      {"BLYP", "water-ccpvdz-blyp-g99 (exact J)", -76.39795732214077},
      // "VWN" is Slater exchange with the RPA form of VWN correlation.
      {"VWN", "water-ccpvdz-svwn-g99 (exact J, VWN RPA)", -76.05019061567141},
      {"VWN5", "water-ccpvdz-svwn5-g99 (exact J, VWN5)", -75.85468908196691},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " vs " + c.row);
    const ChildResult r = run(dft_input(kWater, c.name, 1));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.reference, 1e-3) << r.out;
    EXPECT_NE(r.out.find(" converged!\n"), std::string::npos);
    // The summary prints the parts the SCF stored; no nonlocal C6 term.
    EXPECT_NEAR(number_after(r.out, "\n  E  = +(\\S+)\n"), energy(r.out), 1e-9);
    EXPECT_EQ(r.out.find("  E6 = "), std::string::npos);
    EXPECT_NE(r.out.find(" F, "), std::string::npos);
  }
}

// The SCF energy with the default cut-offs: the XC fit error of PBE is a
// fixed, small shift from the fitted reference row.
TEST(DftEnergy, WaterPbeXcFitErrorIsSmall) {
  const ChildResult r = run(dft_input(kWater, "PBE", 1));
  ASSERT_EQ(r.status, 0) << r.out;
  const double shift = energy(r.out) - -76.33346981189949;
  EXPECT_GT(shift, 0.0) << r.out;
  EXPECT_LT(shift, 4e-4) << r.out;
  // Energy parts: E = T + V + J + Ex + Ec + nuclear repulsion.
  const double parts = number_after(r.out, "\n  T  = +(\\S+)") +
                       number_after(r.out, "  V  = +(\\S+)") +
                       number_after(r.out, "  J  = +(\\S+)\n") +
                       number_after(r.out, "\n  Ex = +(\\S+)") +
                       number_after(r.out, "  Ec = +(\\S+)\n") + 9.189533758593479;
  EXPECT_NEAR(parts, energy(r.out), 5e-8) << r.out;
}

// The default fit set of cc-pVDZ (aug-cc-pVDZ-JKFIT, 150 functions for
// water): its fitted-XC error for water is below 1e-4 (README, fit sets), so
// the energy stays within 2e-4 of the fitted reference row.
TEST(DftEnergy, WaterPbeDefaultFitSet) {
  const ChildResult r = run(dft_input(kWater, "PBE", 1, "", "", ""));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" | Dimension of   auxiliary  basis    150\n"), std::string::npos) << r.out;
  EXPECT_NEAR(energy(r.out), -76.33346981189949, 2e-4) << r.out;
}

TEST(DftEnergy, ClosedShellOrbitalsFileHoldsTheScfOrbitalsTwice) {
  const std::string dir = talvero::test::make_temp_dir();
  const std::string orbitals = dir + "/water.orb";
  const ChildResult r = run(dft_input(kWater, "PBE", 1, "save=" + orbitals));
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(orbitals, std::ios::binary);
  std::int32_t n = 0;
  in.read(reinterpret_cast<char*>(&n), 4);
  ASSERT_EQ(n, 24);
  std::vector<double> block(2 * (n + n * n));
  in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  ASSERT_TRUE(in.good());
  // The beta set is the converged alpha set, not the starting guess.
  for (int i = 0; i < n + n * n; ++i) ASSERT_EQ(block[n + n * n + i], block[i]) << i;
  // Orbital energies as printed by the report.
  EXPECT_NEAR(block[0], number_after(r.out, "\n occupied:\n +1 +(\\S+)"), 1e-6);
}

TEST(DftEnergy, SameEnergyOnSeveralProcesses) {
  const std::pair<const Geometry*, int> molecules[] = {{&kWater, 1}, {&kHydroxyl, 2}};
  std::vector<std::string> inputs;
  // The grid points are dealt whatever the grid: a coarse one (accuracy
  // 1e-6) shows the same.
  for (const auto& [g, mult] : molecules) {
    std::string text = talvero::test::read_file(
        dft_input(*g, "PBE", mult, "", mult == 1 ? "" : kOpenShellScf));
    text.insert(text.find("$molecule"), "$grid accuracy=1e-6 $end\n");
    inputs.push_back(write_temp_file(text));
  }
  // The single-process runs of both molecules side by side on the two
  // reserved cores.
  const std::vector<ChildResult> ones = run_together(inputs);
  for (std::size_t m = 0; m < inputs.size(); ++m) {
    const std::string& input = inputs[m];
    const int mult = molecules[m].second;
    double e1 = 0.0;
    std::vector<double> d1;
    for (int np : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(np) + " processes, multiplicity " + std::to_string(mult));
      const ChildResult r = np == 1 ? ones[m] : run(input, np);
      ASSERT_EQ(r.status, 0) << r.out;
      const double e = energy(r.out);
      const std::vector<double> d = dipole(r.out);
      ASSERT_EQ(d.size(), 3u) << r.out;
      if (np == 1) e1 = e, d1 = d;
      EXPECT_NEAR(e, e1, 1e-9);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], d1[k], 1e-7);
    }
  }
}

// The basis values on the grid are kept between passes in the memory left
// beyond a reserve for the iterations: none with 64 MiB, part of the blocks
// with 160 MiB, all of them with 400 MiB (on one and on two processes). Kept
// values are the evaluated ones, so the energy and dipole stay the same.
TEST(DftEnergy, SameEnergyWhateverPartOfTheGridValuesIsKept) {
  const auto text = [](int memory) {
    return dft_input(kWater, "PBE", 1, "", "", "cc-pVDZ&cc-pVDZ-JKFIT", memory);
  };
  // Two single-process runs at a time on the two cores the test reserves.
  const std::vector<ChildResult> small = run_together({text(64), text(160)});
  double e1 = 0.0;
  std::vector<double> d1;
  for (const auto& [memory, np] : {std::pair{64, 1}, std::pair{160, 1}, std::pair{400, 1},
                                   std::pair{400, 2}}) {
    SCOPED_TRACE(std::to_string(memory) + " MiB, " + std::to_string(np) + " processes");
    const ChildResult r = memory == 64    ? small[0]
                          : memory == 160 ? small[1]
                                          : run(text(memory), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const double e = energy(r.out);
    const std::vector<double> d = dipole(r.out);
    ASSERT_EQ(d.size(), 3u) << r.out;
    if (memory == 64) e1 = e, d1 = d;
    EXPECT_NEAR(e, e1, np == 1 ? 1e-11 : 1e-9);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], d1[k], np == 1 ? 1e-9 : 1e-7);
  }
}

// Peak resident memory (MiB) and energy of a PBE run of glycine (STO-3G) on
// the grid of the accuracy with a memory stack of `memory` MiB, run in a
// forked helper whose children are only this run.
double glycine_pbe_peak(int memory, const char* accuracy, double* e) {
  std::ostringstream s;
  s << "$system memory=" << memory << " disk=-64 $end\n"
    << "$control task=energy theory=dft basis=STO-3G $end\n$dft functional=PBE $end\n"
    << "$scf convergence=1e-5 $end\n$grid accuracy=" << accuracy << " $end\n"
    << molecule_group(kGlycine, 1);
  const std::string input = write_temp_file(s.str());
  const ChildResult c = talvero::test::run_in_child([&] {
    const ChildResult r = run(input);
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    std::printf("status=%d rss=%ld energy=%.15e\n", r.status, u.ru_maxrss, energy(r.out));
  });
  long rss = -1;
  int status = -1;
  const std::size_t at = c.out.rfind("status=");
  if (at == std::string::npos ||
      std::sscanf(c.out.c_str() + at, "status=%d rss=%ld energy=%lf", &status, &rss, e) != 3 ||
      status != 0)
    ADD_FAILURE() << memory << " MiB: " << c.out;
  return rss / 1024.0;
}

// The peak resident memory follows what the kept grid values need, not the
// memory stack: glycine (STO-3G, coarse grid) keeps none of them with 256
// MiB, all with 640 MiB, and takes no more with 2000 MiB (measured 130, 300
// and 300 MiB).
TEST(DftEnergy, PeakMemoryStopsGrowingOnceTheGridValuesAreKept) {
  double e256 = 0.0, e640 = 0.0, e2000 = 0.0;
  const double m256 = glycine_pbe_peak(256, "1e-5", &e256);
  const double m640 = glycine_pbe_peak(640, "1e-5", &e640);
  const double m2000 = glycine_pbe_peak(2000, "1e-5", &e2000);
  RecordProperty("peak_MiB_256_640_2000", std::to_string(m256) + " " + std::to_string(m640) +
                                              " " + std::to_string(m2000));
  EXPECT_GT(m640, m256 + 64) << "the grid values are not kept";
  EXPECT_LT(m2000, m640 * 1.05 + 8) << "memory beyond the kept values";
  EXPECT_NEAR(e640, e256, 1e-11);
  EXPECT_NEAR(e2000, e256, 1e-11);
}

// On a fine grid the values of all blocks would take about 760 MiB (measured
// before they were bounded); the run keeps at most 512 MiB of them, however
// much the memory stack holds (measured 131 MiB with 256, 545 with 2000).
TEST(DftEnergy, KeptGridValuesAreBoundedWhateverTheMemoryStack) {
  double e256 = 0.0, e2000 = 0.0;
  const double m256 = glycine_pbe_peak(256, "1e-7", &e256);
  const double m2000 = glycine_pbe_peak(2000, "1e-7", &e2000);
  RecordProperty("peak_MiB_256_2000", std::to_string(m256) + " " + std::to_string(m2000));
  EXPECT_GT(m2000, m256 + 256) << "the grid values are not kept";
  EXPECT_LT(m2000, m256 + 512 + 48) << "more kept than the bound";
  EXPECT_NEAR(e2000, e256, 1e-11);
}

TEST(DftEnergy, SameEnergyAfterARigidMotion) {
  const Geometry moved = rigidly_moved(kWater, 20261217, {-0.9, 2.3, 0.6});
  const ChildResult r0 = run(dft_input(kWater, "PBE", 1));
  const ChildResult r1 = run(dft_input(moved, "PBE", 1));
  ASSERT_EQ(r0.status, 0) << r0.out;
  ASSERT_EQ(r1.status, 0) << r1.out;
  // The atom frames turn the grid with the molecule; what remains is the
  // grid's accuracy.
  EXPECT_NEAR(energy(r1.out), energy(r0.out), 1e-6);
  const std::vector<double> d0 = dipole(r0.out), d1 = dipole(r1.out);
  ASSERT_EQ(d1.size(), 3u);
  EXPECT_NEAR(std::hypot(d1[0], d1[1], d1[2]), std::hypot(d0[0], d0[1], d0[2]), 1e-5);
}

// Unrestricted open shell: OH doublet against the exact-J row (same
// tolerance reasoning as for water; measured 3.5e-4).
TEST(DftEnergy, HydroxylUnrestrictedPbe) {
  const ChildResult r = run(dft_input(kHydroxyl, "PBE", 2, "", kOpenShellScf));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -75.6448941901248, 1e-3) << r.out;
  EXPECT_NE(r.out.find(" converged!\n"), std::string::npos);
  // Restricted open shell lies above the unrestricted energy.
  const ChildResult ro = run(dft_input(kHydroxyl, "PBE", 2, "", std::string(kOpenShellScf) + " restrict=1"));
  ASSERT_EQ(ro.status, 0) << ro.out;
  EXPECT_GT(energy(ro.out), energy(r.out));
  EXPECT_LT(energy(ro.out), energy(r.out) + 0.01);
}

// The unrestricted OH doublet with the default Newton steps. The beta pi
// hole may sit in any direction around the axis; the grid breaks that
// symmetry only slightly, which leaves a nearly flat, slightly curved
// rotation between the occupied and the empty pi orbital. The Newton steps
// must still reach the gradient threshold, at the energy the quasi-Newton
// steps find. Each run builds its final grid from its own density at the
// switch, so the two energies differ by the grid's error, not by their
// convergence: 1.4e-6 at the default accuracy (a wrong state would lie
// 1e-4 or more away).
TEST(DftEnergy, HydroxylNewtonStepsConvergeToTheQuasiNewtonEnergy) {
  // Newton and quasi-Newton runs side by side on the two cores the test
  // reserves.
  const std::vector<ChildResult> both =
      run_together({dft_input(kHydroxyl, "PBE", 2),
                    dft_input(kHydroxyl, "PBE", 2, "", kOpenShellScf)});
  const ChildResult &newton = both[0], &bfgs = both[1];
  ASSERT_EQ(newton.status, 0) << newton.out;
  EXPECT_NE(newton.out.find(" converged!\n"), std::string::npos) << newton.out;
  EXPECT_EQ(newton.out.find(" no convergence!\n"), std::string::npos) << newton.out;
  ASSERT_EQ(bfgs.status, 0) << bfgs.out;
  EXPECT_NEAR(energy(newton.out), energy(bfgs.out), 2e-6) << newton.out;
  EXPECT_NEAR(energy(newton.out), -75.6448941901248, 1e-3);
  // The restricted open shell, whose two Kohn-Sham matrices differ in every
  // block, converges as well and lies above the unrestricted energy. (Its
  // final grid is built from the density at the switch, so it is not the
  // grid of a quasi-Newton run; the two agree to 1e-9 on a fine grid.)
  const ChildResult ro = run(dft_input(kHydroxyl, "PBE", 2, "", "restrict=1"));
  ASSERT_EQ(ro.status, 0) << ro.out;
  EXPECT_NE(ro.out.find(" converged!\n"), std::string::npos) << ro.out;
  EXPECT_GT(energy(ro.out), energy(newton.out));
  EXPECT_LT(energy(ro.out), energy(newton.out) + 0.01);
}

TEST(DftEnergy, NonConvergenceStopsWithoutAnEnergy) {
  const ChildResult r = run(dft_input(kWater, "PBE", 1, "", "iterations=2"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" no convergence!\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n SCF did not converge in 2 iterations\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\n  E  = "), std::string::npos) << r.out;
}

// A gradient request reports the energy of the energy job and the gradient
// in the result section, with the timers of its three stages.
TEST(DftEnergy, GradientRequestReportsEnergyAndGradient) {
  const std::string input = dft_input(kWater, "PBE", 1);
  std::ifstream in(input);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const ChildResult e = run(input);
  text = std::regex_replace(text, std::regex("task=energy"), "task=gradient");
  const ChildResult r = run(write_temp_file(text));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(energy(r.out), energy(e.out));
  EXPECT_NE(r.out.find("\neng> G="), std::string::npos) << r.out;
  for (const char* timer : {"One-Electron Gradient", "Coulomb-type Gradient", "Ex. - Corr.  Gradient"})
    EXPECT_NE(r.out.find(std::string(" time: ") + timer), std::string::npos) << r.out;
}

// The fitted Kohn-Sham matrix has no exchange matrix: hybrids (B3LYP with
// VWN in its RPA form, as the reference rows use it; PBE0 as "PBE1") stop
// at the set-up under this theory word.
TEST(DftEnergy, HybridsNeedAnotherTheoryWord) {
  for (const char* name : {"B3LYP", "PBE1"}) {
    SCOPED_TRACE(name);
    const ChildResult r = run(dft_input(kWater, name, 1));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("\n hybrid functional '" + std::string(name) + "' with theory DFT?\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace dft_energy_test
} // namespace
