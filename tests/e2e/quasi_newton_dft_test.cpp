// End-to-end Kohn-Sham SCF over four-centre integrals (theory DFT_N4): no
// density fitting, quasi-Newton orbital rotations.
//  - the energy against an established program's unfitted Kohn-Sham
//    energies (exact four-centre Coulomb and exchange, orbital density on
//    the grid) on the default grid, closed and open shells, pure and hybrid
//    functionals; energy and gradient approach the peer's as the grid is
//    refined;
//  - with the exchange-only functional it is the conventional Hartree-Fock
//    energy of the same integrals;
//  - range-separated exchange reaches Slater and Hartree-Fock in its limits;
//  - unrestricted orbitals of a closed shell give the restricted energy;
//  - the energy is stationary: its field derivative is the dipole of the
//    density;
//  - a pass limit reached first stops the run without an energy;
//  - the analytic gradient against central differences (1e-3 bohr) of the
//    energy along three coordinates of two atoms, from numeric-Hessian runs
//    whose displaced evaluations keep the grid of the reference geometry
//    (what the gradient differentiates),
//    also on the default grid, in a field and with the nonlocal VV10 term;
//  - the same energy on one and two processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quasi_newton_dft_e2e {
namespace quasi_newton_dft_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& functional, const Geometry& g,
                  int mult, const std::string& basis, const std::string& scf_extra = "",
                  const std::string& task = "energy", const std::string& grid = "") {
  std::ostringstream s;
  s << "$system memory=128 disk=-128 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$dft functional=" << functional << " $end\n"
    << "$scf convergence=1e-9 " << scf_extra << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!grid.empty()) s << "$grid " << grid << " $end\n";
  s << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

// psi4 1.3.2 (/work/shared/reference/values.tsv): cc-pVDZ, exact four-centre
// integrals, no density fitting, Treutler grids without pruning: 150 x 974
// for water, 99 x 590 for OH (1.5e-8 from its 150 x 974 energy); the rows
// are named in the cases. The default grid agrees to a few 1e-7 (the
// largest, OH B3LYP, 3.7e-7). The peer's local correlation uses the
// published A = 0.0310907 of PW92 and VWN where this program has
// (1 - ln 2)/pi^2, 2.9e-7 relative smaller in magnitude: SVWN sits 2.5e-7
// and PBE 5e-8 above it on any grid.
TEST(QuasiNewtonDft, AgreesWithUnfittedReferenceEnergies) {
  struct Case {
    const char* functional;
    const Geometry* g;
    int mult;
    double reference;
    const char* row;
  } cases[] = {
      {"pbe", &kWater, 1, -76.33344221868622, "water-ccpvdz-pbe-g150"},
      {"pbe1", &kWater, 1, -76.33883352205075, "water-ccpvdz-pbe0-g150"},
      {"vwn", &kWater, 1, -76.05019069031819, "water-ccpvdz-svwn-g150"},
      {"b3lyp", &kWater, 1, -76.42036880620647, "water-ccpvdz-b3lyp-g150"},
      {"pbe", &kHydroxyl, 2, -75.6448941901248, "oh-ccpvdz-uks-pbe"},
      {"b3lyp", &kHydroxyl, 2, -75.73192634252578, "oh-ccpvdz-uks-b3lyp"},
  };
  for (const Case& c : cases) {
    const double e = energy_of(input("dft_n4", c.functional, *c.g, c.mult, "cc-pVDZ"));
    EXPECT_NEAR(e, c.reference, 6e-7) << c.row;
  }
}

// Energy and gradient move towards the peer's as the grid is refined
// (with a fixed radial rule they moved away: the gradient from -0.02109 at
// the default accuracy to -0.02115 at 1e-12). psi4 1.3.2 by hand: UKS
// PBE/cc-pVDZ of OH at the reference geometry (oh.xyz), exact integrals,
// 150 x 974 Treutler grid, no pruning, e_conv = d_conv = 1e-10: the energy
// and dE/dz of the hydrogen atom (its analytic gradient, which equals its
// energy differences).
TEST(QuasiNewtonDft, EnergyAndGradientConvergeWithTheGrid) {
  const double E_ref = -75.644894175483, G_ref = -0.0210665988;
  struct Level {
    const char* grid;
    double energy, gradient;  // largest distance from the reference
  } levels[] = {{"", 5e-7, 1e-6}, {"accuracy=1e-10", 2e-7, 3e-7}};
  for (const Level& l : levels) {
    const ChildResult r =
        run(input("dft_n4", "pbe", kHydroxyl, 2, "cc-pVDZ", "", "gradient", l.grid));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> G = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(G.size(), 6u) << r.out;
    EXPECT_NEAR(energy(r.out), E_ref, l.energy) << l.grid;
    EXPECT_NEAR(G[5], G_ref, l.gradient) << l.grid;
  }
}

// The exchange-only functional: the grid adds nothing and the exchange
// enters whole, so the energy is Hartree-Fock's, closed and open shell
// (unrestricted and restricted open).
TEST(QuasiNewtonDft, ExchangeOnlyFunctionalIsHartreeFock) {
  for (const auto& [mult, extra] : {std::pair{1, ""}, {2, ""}, {2, "restrict=1"}}) {
    const Geometry& g = mult == 1 ? kWater : kHydroxyl;
    const double n4 = energy_of(input("dft_n4", "hf", g, mult, "6-31G", extra));
    const double hf = energy_of(input("hf", "hf", g, mult, "6-31G", extra));
    EXPECT_NEAR(n4, hf, 1e-9) << mult << " " << extra;
  }
}

// A pass limit reached before convergence says so and reports no energy.
TEST(QuasiNewtonDft, PassLimitStopsWithoutAnEnergy) {
  const ChildResult r = run(input("dft_n4", "pbe", kWater, 1, "6-31G", "iterations=3"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" SCF not converged after 3 passes"), std::string::npos) << r.out;
  EXPECT_TRUE(std::isnan(energy(r.out))) << r.out;
}

// Range separation: short-range LDA exchange with the exact exchange of
// erf(r/mu)/r. A long range leaves Slater exchange alone, a short one the
// full exact exchange of Hartree-Fock.
TEST(QuasiNewtonDft, RangeSeparatedLimits) {
  const auto e = [](const char* functional) {
    return energy_of(input("dft_n4", functional, kWater, 1, "6-31G"));
  };
  const double slater = e("s"), hf = e("hf"), mid = e("as(3.0)");
  EXPECT_NEAR(e("as(10000)"), slater, 1e-7);
  EXPECT_NEAR(e("as(0.01)"), hf, 5e-6);
  EXPECT_LT(std::fabs(mid - slater), std::fabs(hf - slater));
  EXPECT_GT(std::fabs(mid - slater), 1e-3);
}

// Unrestricted orbitals of a closed shell stay restricted; two processes
// give the same energy. Every run builds its grid from the same density,
// so a coarse one (accuracy 1e-6) shows the same.
TEST(QuasiNewtonDft, SpinCasesAndProcessCountAgree) {
  const std::string grid = "accuracy=1e-6";
  const auto in = [&](const char* functional, const Geometry& g, int mult,
                      const std::string& scf_extra = "") {
    return input("dft_n4", functional, g, mult, "6-31G", scf_extra, "energy", grid);
  };
  const double closed = energy_of(in("b3lyp", kWater, 1));
  EXPECT_NEAR(energy_of(in("b3lyp", kWater, 1, "restrict=0")), closed, 1e-9);
  EXPECT_NEAR(energy_of(in("b3lyp", kWater, 1), 2), closed, 1e-9);
  const double open = energy_of(in("pbe", kHydroxyl, 2));
  EXPECT_NEAR(energy_of(in("pbe", kHydroxyl, 2), 2), open, 1e-9);
}

// Energies at +-h fields against the dipole of the density: the SCF energy
// is stationary in the orbitals, so its field derivative is the dipole
// (also with the nonlocal VV10 term, whose potential enters the Fock
// matrix). The field steps keep the grid of the field-free run, so a coarse
// grid agrees as closely as the default one (PBE0: 2.8e-7 on either); the
// hydroxyl radical stays on the default grid, where its SCF in a field
// converges.
TEST(QuasiNewtonDft, FieldDerivativeOfTheEnergyIsTheDipole) {
  struct Case {
    const char* functional;
    int mult;
    const char* basis;
    const char* grid;
  } cases[] = {{"pbe1", 1, "6-31G", "accuracy=1e-6"},
               {"pbe", 2, "6-31G", ""},
               {"rpw86pbevv", 1, "STO-3G", "accuracy=1e-4"}};
  for (const auto& [functional, mult, basis, grid] : cases) {
    const ChildResult r =
        run(input("dft_n4", functional, mult == 1 ? kWater : kHydroxyl, mult, basis,
                  "convergence=1e-10", "dipole1 field=0.0003", grid));
    ASSERT_EQ(r.status, 0) << r.out;
    const double analytic = number_after(r.out, "\n    z : +(\\S+) +\\(");
    const double from_energies = number_after(r.out, "\n    z : +\\S+ +\\( *(\\S+)\\)");
    EXPECT_GT(std::fabs(analytic), 0.3) << r.out;
    EXPECT_NEAR(from_energies, analytic, 1e-6) << functional;
  }
}

// Geometries in bohr, slightly off symmetry so that every component moves.
struct Atom3 {
  int z;
  double x, y, zc;
};
const std::vector<Atom3> kWaterB = {
    {8, 0.0, 0.0, 0.221664}, {1, 0.0, 1.430901, -0.886665}, {1, 0.02, -1.430901, -0.886665}};
const std::vector<Atom3> kHydroxylB = {{8, 0.0, 0.0, 0.1}, {1, 0.1, 0.05, 1.93}};
const std::vector<Atom3> kHydrogenFluorideB = {{9, 0.0, 0.0, 0.0}, {1, 0.05, -0.03, 1.73}};
const std::vector<Atom3> kAmidogenB = {{7, 0.0, 0.0, 0.25}, {1, 0.0, 1.5, -0.9}, {1, 0.0, -1.55, -0.85}};

// Energy and gradient of every "<tag>$Energy<k>" result section, by k.
struct Section {
  double E = NAN;
  std::vector<double> G;
};
std::map<int, Section> sections(const std::string& out, const std::string& tag) {
  std::map<int, Section> result;
  const std::regex head(tag + "\\$Energy(\\d*)\\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), head); it != std::sregex_iterator();
       ++it) {
    const std::size_t start = it->position() + it->length();
    std::istringstream lines(out.substr(start, out.find(tag + "$end", start) - start));
    Section s;
    std::string line;
    bool in_g = false;
    while (std::getline(lines, line)) {
      std::string body = line.substr(tag.size());
      if (body.rfind(" E=", 0) == 0) s.E = std::stod(body.substr(3));
      const std::size_t g = body.find("G=");
      if (g != std::string::npos) {
        in_g = true;
        body = body.substr(g + 2);
      } else if (body.find('=') != std::string::npos) {
        in_g = false;
      }
      if (!in_g) continue;
      std::istringstream v(body);
      double x;
      while (v >> x) s.G.push_back(x);
    }
    const std::string num = (*it)[1];
    result[num.empty() ? 0 : std::stoi(num)] = s;
  }
  return result;
}

TEST(QuasiNewtonDft, GradientMatchesCentralDifferencesOfTheEnergy) {
  struct Case {
    const char* name;
    const char* control;
    const char* functional;
    const char* scf;
    const std::vector<Atom3>* atoms;
    int mult;
    const char* grid;
  } cases[] = {
      {"RKS PBE0 water", "basis=STO-3G", "pbe1", "", &kWaterB, 1, "accuracy=1e-6"},
      {"RKS PBE water in a field", "basis=STO-3G field=0.01,0.02,-0.015", "pbe", "", &kWaterB, 1,
       "accuracy=1e-6"},
      {"UKS B3LYP OH", "basis=STO-3G", "b3lyp", "", &kHydroxylB, 2, "accuracy=1e-6"},
      {"UKS PBE OH on the default grid", "basis=STO-3G", "pbe", "", &kHydroxylB, 2, ""},
      {"ROKS PBE0 NH2", "basis=STO-3G", "pbe1", "restrict=1", &kAmidogenB, 2, "accuracy=1e-6"},
      {"UKS range-separated LPBE NH2", "basis=STO-3G", "lpbe(3.0)", "", &kAmidogenB, 2,
       "accuracy=1e-6"},
      // The nonlocal pair integral grows with the square of the point
      // count: a diatomic on a coarse grid, where the differences of plain
      // PBE are as far (2e-6) from its gradient as those with VV10.
      {"RKS nonlocal VV10 HF", "basis=STO-3G", "rpw86pbevv", "", &kHydrogenFluorideB, 1,
       "accuracy=1e-4"},
  };
  const double h = 1e-3;
  for (const Case& c : cases) {
    const bool coarse = c.functional == std::string("rpw86pbevv");
    std::ostringstream s;
    s.precision(17);
    s << "$system memory=128 disk=-128 $end\n"
      << "$control task=hessian derivative=numeric theory=dft_n4 " << c.control << " $end\n"
      << "$dft functional=" << c.functional << " $end\n"
      << "$scf convergence=1e-10 " << c.scf << " $end\n"
      << "$d2edr2 length=0.001 displace=2 $end\n$grid " << c.grid << " $end\n"
      << "$molecule units=b mult=" << c.mult << "\n cartesian\n";
    for (const Atom3& a : *c.atoms) s << " " << a.z << " " << a.x << " " << a.y << " " << a.zc << "\n";
    s << "$end\n";
    const int n3 = 3 * static_cast<int>(c.atoms->size());
    const ChildResult r = run_difference_steps(s.str(), n3);
    ASSERT_EQ(r.status, 0) << c.name << r.out;
    const auto sec = sections(r.out, "num>");
    ASSERT_EQ(static_cast<int>(sec.size()),
              1 + 2 * (kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1))
        << c.name << r.out;
    const std::vector<double>& G = sec.at(0).G;
    ASSERT_EQ(static_cast<int>(G.size()), n3) << c.name << r.out;
    for (int i = kFirstDifferenceCoordinate; i <= kLastDifferenceCoordinate; ++i) {
      const double fd = (sec.at(i).E - sec.at(n3 + i).E) / (2.0 * h);
      EXPECT_NEAR(G[i - 1], fd, coarse ? 5e-6 : 1e-6) << c.name << " component " << i - 1;
    }
    double largest = 0.0;
    for (double g : G) largest = std::max(largest, std::fabs(g));
    EXPECT_GT(largest, 1e-2) << c.name;
  }
}

}  // namespace quasi_newton_dft_test
} // namespace
