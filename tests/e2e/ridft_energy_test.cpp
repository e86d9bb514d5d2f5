// End-to-end density-fitted Kohn-Sham energies (theory RIDFT): with the
// exchange-only functional HF it is RI-HF over the same fit set; with a
// functional without exact exchange it is the fitted-density DFT of the
// program; hybrids against an established program's PBE0; one and two
// processes; range separation in its limits; integral-direct against stored; the nonlocal VV10 term as in the fitted DFT; the dipole of the analytic density against energy differences
// in a field (the Fock matrix is the derivative of the energy); and the
// stops of what is not available.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace ridft_energy_e2e {
namespace ridft_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Energy job of water (mult 1) or OH (mult 2), cc-pVDZ with its default fit
// set and the exact inverse of the fit metric.
std::string input(const std::string& theory, const std::string& functional, int mult,
                  const std::string& scf_extra = "", const std::string& task = "energy",
                  const std::string& integral_extra = "", const std::string& basis = "cc-pVDZ",
                  const std::string& grid = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$dft functional=" << functional << " $end\n"
    << (grid.empty() ? "" : "$grid " + grid + " $end\n")
    << "$scf convergence=1e-9 " << scf_extra << " $end\n"
    << "$integral cutij=1e-14 invert=0 " << integral_extra << " $end\n"
    << molecule_group(mult == 1 ? kWater : kHydroxyl, mult);
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

// Energies of single-process runs made two at a time (tests that reserve
// two cores).
std::vector<double> energies_of(const std::vector<std::string>& inputs) {
  std::vector<double> e;
  for (const ChildResult& r : run_in_pairs(inputs)) {
    EXPECT_EQ(r.status, 0) << r.out;
    e.push_back(energy(r.out));
  }
  return e;
}

// Exchange-only: the grid adds nothing and the fitted exchange enters
// whole, so every spin case is RI-HF.
TEST(RiDftEnergy, ExchangeOnlyFunctionalIsRiHf) {
  for (const auto& [mult, extra] : {std::pair{1, ""}, {2, ""}, {2, "restrict=1"}}) {
    const double ridft = energy_of(input("ridft", "hf", mult, extra));
    const double rihf = energy_of(input("rihf", "hf", mult, extra));
    EXPECT_NEAR(ridft, rihf, 1e-9) << mult << " " << extra;
  }
}

// Without exact exchange both theories minimise the same fitted-density
// energy; they differ only by their grids (built from different densities).
TEST(RiDftEnergy, PureFunctionalIsTheFittedDft) {
  for (int mult : {1, 2}) {
    const std::vector<double> e = energies_of({input("ridft", "pbe", mult), input("dft", "pbe", mult)});
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(e[0], e[1], 1e-6) << mult;
  }
}

// The nonlocal VV10 term (orbital density on the grid) enters both alike:
// the same energy, nonlocal energy and molecular C6. Carbon monoxide: the
// term's pair sum grows with the square of the grid's point count, and a
// diatomic has few points; both runs share a grid of accuracy 1e-7 (the
// default is 1e-8), on which the energies agree to 3e-7 (1e-8 on the
// default grid) in less than half the run time.
TEST(RiDftEnergy, NonlocalCorrelationAsInTheFittedDft) {
  const Geometry carbon_monoxide = {{6, 0.0, 0.0, 0.0}, {8, 0.0, 0.0, 1.1282}};
  const auto vv = [&](const char* theory) {
    std::ostringstream s;
    s << "$system memory=256 disk=-256 $end\n"
      << "$control task=energy theory=" << theory << " basis=STO-3G $end\n"
      << "$dft functional=rpw86pbevv $end\n$scf convergence=1e-9 $end\n"
      << "$integral cutij=1e-14 invert=0 $end\n$grid accuracy=1e-7 $end\n"
      << molecule_group(carbon_monoxide, 1);
    const ChildResult r = run(write_temp_file(s.str()));
    EXPECT_EQ(r.status, 0) << r.out;
    return std::array<double, 3>{energy(r.out), number_after(r.out, "\n  E6 = +(\\S+) "),
                                 number_after(r.out, "  C6 = +(\\S+)\n")};
  };
  const auto ri = vv("ridft"), dft = vv("dft");
  EXPECT_NEAR(ri[0], dft[0], 1e-6);
  EXPECT_NEAR(ri[1], dft[1], 1e-7);
  EXPECT_NEAR(ri[2], dft[2], 1e-3 * std::fabs(dft[2]));
  EXPECT_LT(ri[1], 0.0);
}

// PBE0 of water against psi4 1.3.2 (/work/shared/reference/values.tsv, row
// water-ccpvdz-pbe0-g99: exact four-centre integrals, orbital density on
// the grid): -76.33883354249214. The fitted density of the exchange-
// correlation terms and the Coulomb fit move the energy by about 1e-4 (PBE
// of the same row set: -76.33344221868622, fitted -76.3335235); their
// difference, the effect of the exact exchange, agrees closer. Two
// processes give the same energy.
TEST(RiDftEnergy, HybridAgainstReferenceAndProcessCount) {
  const std::vector<double> e = energies_of({input("ridft", "pbe1", 1), input("ridft", "pbe", 1)});
  ASSERT_EQ(e.size(), 2u);
  const double pbe0 = e[0], pbe = e[1];
  EXPECT_NEAR(pbe0, -76.33883354249214, 2e-4);
  EXPECT_NEAR(pbe0 - pbe, -76.33883354249214 - -76.33344221868622, 5e-5);
  EXPECT_NEAR(energy_of(input("ridft", "pbe1", 1), 2), pbe0, 1e-9);
}

// Range separation: short-range LDA exchange with the fitted long-range
// exchange of erf(r/omega)/r. A long range parameter leaves Slater
// exchange alone, a short one the full fitted exchange of RI-HF. Two
// processes give the same energy.
TEST(RiDftEnergy, RangeSeparatedLimits) {
  // With the shifted fit inverse (invert=2) the short-range limit keeps
  // the same small distance from RI-HF: the long-range metric is built on
  // the shifted metric, as the plain fitted exchange is.
  const auto shifted = [](const char* functional) {
    return input("ridft", functional, 1, "", "energy", "invert=2");
  };
  const std::vector<double> e = energies_of(
      {input("ridft", "s", 1), input("ridft", "hf", 1), input("ridft", "as(10000)", 1),
       input("ridft", "as(0.01)", 1), input("ridft", "as(3.0)", 1), shifted("hf"),
       shifted("as(0.01)")});
  const double slater = e[0], hf = e[1], short_range = e[3], mid = e[4], hf_shifted = e[5];
  EXPECT_NEAR(e[2], slater, 1e-7);
  EXPECT_NEAR(short_range, hf, 5e-6);
  EXPECT_LT(std::fabs(mid - slater), std::fabs(hf - slater));
  EXPECT_GT(std::fabs(mid - slater), 1e-3);
  EXPECT_NEAR(energy_of(input("ridft", "as(3.0)", 1), 2), mid, 1e-9);
  EXPECT_GT(std::fabs(hf_shifted - hf), 1e-6);  // the shift is in effect
  EXPECT_NEAR(e[6] - hf_shifted, short_range - hf, 1e-7);
}

// The integral-direct builds give the energy and gradient of the stored
// tensor, closed and open shell, on two processes: a global hybrid, and
// the range-separated exchange with the fit-basis nonlocal C6 term
// (LPBEVVV). Both builds share a grid coarser than the default (accuracy
// 1e-5), which they do not depend on.
TEST(RiDftEnergy, IntegralDirectEqualsStored) {
  for (const auto& [functional, basis, mult] :
       {std::tuple{"pbe1", "cc-pVDZ", 1}, std::tuple{"pbe1", "cc-pVDZ", 2},
        std::tuple{"lpbevvv", "STO-3G", 1}, std::tuple{"lpbevvv", "STO-3G", 2}}) {
    std::string text[2];
    for (int direct : {0, 1}) {
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n"
        << "$control task=gradient theory=ridft basis=" << basis << " $end\n"
        << "$dft functional=" << functional << " $end\n$scf convergence=1e-9 $end\n"
        << "$integral direct=" << direct << " $end\n$grid accuracy=1e-5 $end\n"
        << molecule_group(mult == 1 ? kWater : kHydroxyl, mult);
      const ChildResult r = run(write_temp_file(s.str()), 2);
      EXPECT_EQ(r.status, 0) << r.out;
      text[direct] = r.out;
    }
    EXPECT_NEAR(energy(text[1]), energy(text[0]), 1e-9) << functional << " " << mult;
    const std::vector<double> g0 = section_values(text[0], "eng>", "G=");
    const std::vector<double> g1 = section_values(text[1], "eng>", "G=");
    ASSERT_EQ(g0.size(), mult == 1 ? 9u : 6u) << text[0];
    ASSERT_EQ(g1.size(), g0.size()) << text[1];
    for (std::size_t i = 0; i < g0.size(); ++i)
      EXPECT_NEAR(g1[i], g0[i], 1e-8) << functional << " " << mult << " " << i;
    EXPECT_NE(text[1].find(" ri-DFT: ax="), std::string::npos);
  }
}

// Energies at +-h fields against the dipole of the density: the Kohn-Sham
// matrix is the derivative of the RI-DFT energy, so the SCF energy is
// stationary and its field derivative is the dipole.
// The range-separated functional with the fit-basis nonlocal C6 term
// (LPBEVVV) checks that term's potential the same way.
// So does the second-order expanded PBE (PBE_2).
// The field steps keep the grid of the field-free run, which the dipole
// differentiates whatever its size: a grid of accuracy 1e-5 (the default is
// 1e-8) gives the same agreement (2e-7 for PBE0, 6e-8 for the others) in
// less than half the run time of 1e-7.
TEST(RiDftEnergy, FieldDerivativeOfTheEnergyIsTheDipole) {
  for (const auto& [functional, basis] :
       {std::pair{"pbe1", "cc-pVDZ"}, std::pair{"lpbevvv", "STO-3G"},
        std::pair{"pbe_2", "STO-3G"}}) {
    const ChildResult r = run(input("ridft", functional, 1, "convergence=1e-10",
                                    "dipole1 field=0.0003", "", basis, "accuracy=1e-5"));
    ASSERT_EQ(r.status, 0) << r.out;
    const double analytic = number_after(r.out, "\n    z : +(\\S+) +\\(");
    const double from_energies = number_after(r.out, "\n    z : +\\S+ +\\( *(\\S+)\\)");
    EXPECT_GT(std::fabs(analytic), 0.3) << r.out;
    EXPECT_NEAR(from_energies, analytic, 1e-6) << functional;
  }
}

// The XC energy expanded about the superposed atomic densities: to second
// order it stays close to the exact functional (the error is third order in
// the deviation from the reference), to first order much further away
// (water, cc-pVDZ: PBE_2 - PBE = 1.1e-4, PBE_1 - PBE = 2.0e-2 hartree). The
// Kohn-Sham matrix is the derivative of the expanded energy, so its
// converged energy does not depend on the process count (water, and OH for
// the separate spin deviations).
TEST(RiDftEnergy, ExpandedFunctionals) {
  // The single-process runs two at a time on the two cores the test reserves.
  const std::vector<ChildResult> first = run_together(
      {input("ridft", "pbe", 1), input("ridft", "pbe_2", 1)});
  const std::vector<ChildResult> second = run_together(
      {input("ridft", "pbe_1", 1), input("ridft", "pbe_1", 2)});
  for (const ChildResult& r : {first[0], first[1], second[0], second[1]})
    EXPECT_EQ(r.status, 0) << r.out;
  const double pbe = energy(first[0].out), pbe2 = energy(first[1].out),
               pbe1 = energy(second[0].out), oh_pbe1 = energy(second[1].out);
  EXPECT_LT(std::fabs(pbe2 - pbe), 5e-4);
  EXPECT_GT(std::fabs(pbe1 - pbe), 10.0 * std::fabs(pbe2 - pbe));
  EXPECT_NEAR(energy_of(input("ridft", "pbe_2", 1), 2), pbe2, 1e-9);
  EXPECT_NEAR(energy_of(input("ridft", "pbe_1", 2), 2), oh_pbe1, 1e-9);
}

TEST(RiDftEnergy, WhatIsNotAvailableStops) {
  struct Case {
    const char* functional;
    const char* task;
    const char* integral;
    const char* message;
  } cases[] = {
      {"pbe1", "hessian derivative=analytic", "",
       "analytic second derivatives of RI-DFT: derivative=numeric (the default of RIDFT) takes"
       " differences of its analytic gradients"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input("ridft", c.functional, 1, "", c.task, c.integral));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("not available in this version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.functional << r.out;
    EXPECT_TRUE(std::isnan(energy(r.out))) << c.functional;
  }
}

}  // namespace ridft_energy_test
} // namespace
