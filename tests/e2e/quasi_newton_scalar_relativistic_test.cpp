// End-to-end scalar-relativistic (four = 1) runs of the quasi-Newton SCF
// over four-centre integrals (theory DFT_N4): exact Coulomb and exchange
// from the stored integrals of the scalar-relativistic pair densities, the
// exchange-correlation term of the same pair densities on the grid; closed
// shell, unrestricted and restricted open shell:
//  - with the speed of light scaled up the energy is the non-relativistic
//    one of the same theory;
//  - with exact exchange alone (functional HF) at the physical speed of
//    light it is the conventional scalar-relativistic Hartree-Fock energy
//    of the same stored integrals, clearly shifted from the
//    non-relativistic energy;
//  - with density functionals its relativistic shift E(four=1) - E(four=0)
//    is that of the fitted-density scalar-relativistic DFT, whose fitting
//    errors cancel in the shift (the small-component density on the grid
//    makes up about 6e-5 of it here);
//  - the energy is stationary: its field derivative is the dipole of the
//    scalar-relativistic density;
//  - one and two processes give the same energy.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quasi_newton_scalar_relativistic_e2e {
namespace quasi_newton_scalar_relativistic_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// He and H: the STO-3G s shell and two diffuse s shells each; with four = 1
// the small-component contraction (third column) repeats the large one.
std::string library(const std::string& header, bool relativistic) {
  const std::vector<std::pair<int, std::vector<SShell>>> elements = {
      {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}},
           {{0.3, 1.0}},
           {{0.08, 1.0}}}},
      {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}},
           {{0.5, 1.0}},
           {{0.15, 1.0}}}}};
  return s_shell_library(header, relativistic, elements);
}

// c: "" (non-relativistic), "1e6" (scaled up) or "old" (physical).
// shell: "closed" (4 electrons), "uhf" or "rohf" (the cation, a doublet).
std::string input(const std::string& c, const std::string& theory, const std::string& shell,
                  const std::string& functional = "hf", const std::string& task = "energy",
                  const std::string& grid = "") {
  const bool rel = !c.empty();
  const bool open = shell != "closed";
  const std::string lib =
      library(rel ? "c137 = " + std::string(c == "old" ? "137.0359895" : c) + "\n nuc = 0" : "",
              rel);
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << lib;
  if (rel) s << " four=1 a137=" << c;
  s << " $end\n$dft functional=" << functional << " $end\n$scf convergence=1e-10"
    << (shell == "rohf" ? " restrict=1" : "") << " $end\n$integral cutij=1e-14 $end\n"
    << (grid.empty() ? "" : "$grid " + grid + " $end\n") << "$molecule units=b charge=" << (open ? 1 : 0) << " mult=" << (open ? 2 : 1)
    << "\n cartesian\n 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n$end\n";
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

const char* const kShells[] = {"closed", "uhf", "rohf"};

struct Case {
  const char* functional;
  const char* shell;
};
const Case kCases[] = {{"hf", "closed"},  {"hf", "uhf"},   {"hf", "rohf"},  {"pbe", "closed"},
                       {"pbe", "uhf"},    {"vwn", "rohf"}, {"pbe1", "closed"}};

TEST(QuasiNewtonScalarRelativistic, LargeSpeedOfLightGivesNonRelativisticEnergy) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(std::string(k.functional) + " " + k.shell);
    EXPECT_NEAR(energy_of(input("1e6", "dft_n4", k.shell, k.functional)),
                energy_of(input("", "dft_n4", k.shell, k.functional)), 1e-8);
  }
}

TEST(QuasiNewtonScalarRelativistic, IsTheConventionalScalarRelativisticHartreeFock) {
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    const double n4 = energy_of(input("old", "dft_n4", shell));
    EXPECT_NEAR(n4, energy_of(input("old", "hf", shell)), 1e-8);
    EXPECT_LT(n4, energy_of(input("", "dft_n4", shell)) - 5e-5);
  }
}

// The shifts differ by a few 1e-6 (fit and grid); without the
// small-component density on the grid they would differ by 6e-5.
TEST(QuasiNewtonScalarRelativistic, ShiftIsThatOfTheFittedScalarRelativisticDft) {
  for (const char* functional : {"pbe", "vwn"}) {
    SCOPED_TRACE(functional);
    double shift[2];
    for (int fitted = 0; fitted < 2; ++fitted) {
      const char* theory = fitted ? "dft" : "dft_n4";
      shift[fitted] = energy_of(input("old", theory, "closed", functional)) -
                      energy_of(input("", theory, "closed", functional));
    }
    EXPECT_LT(shift[0], -5e-5);
    EXPECT_NEAR(shift[0], shift[1], 5e-6);
  }
}

// Energies at +-h fields against the dipole of the density (the run
// prints both): the SCF energy is stationary only when the potential is
// the derivative of the energy, small-component terms included (without
// the small-component density term of the potential they differ by 1e-6).
// The field steps keep the grid of the field-free run: a grid coarser than
// the default (accuracy 1e-6) shows the same in a third of the time.
TEST(QuasiNewtonScalarRelativistic, FieldDerivativeOfTheEnergyIsTheDipole) {
  for (const Case& k : {Case{"pbe", "closed"}, Case{"pbe", "uhf"}, Case{"pbe", "rohf"}}) {
    SCOPED_TRACE(k.shell);
    const ChildResult r = run(
        input("old", "dft_n4", k.shell, k.functional, "dipole1 field=0.0003", "accuracy=1e-6"));
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* axis : {"x", "z"}) {
      const std::string a(axis);
      const double analytic = number_after(r.out, "\n    " + a + " : +(\\S+) +\\(");
      const double from_energies = number_after(r.out, "\n    " + a + " : +\\S+ +\\( *(\\S+)\\)");
      EXPECT_GT(std::fabs(analytic), 0.01) << r.out;
      EXPECT_NEAR(from_energies, analytic, 4e-7) << axis;
    }
  }
}

// The grid points are dealt whatever the grid: a coarse one (1e-6).
TEST(QuasiNewtonScalarRelativistic, SameOnTwoProcesses) {
  for (const Case& k : {Case{"hf", "closed"}, Case{"pbe", "uhf"}}) {
    SCOPED_TRACE(std::string(k.functional) + " " + k.shell);
    const std::string in = input("old", "dft_n4", k.shell, k.functional, "energy", "accuracy=1e-6");
    EXPECT_NEAR(energy_of(in, 2), energy_of(in, 1), 1e-9);
  }
}

}  // namespace quasi_newton_scalar_relativistic_test
} // namespace
