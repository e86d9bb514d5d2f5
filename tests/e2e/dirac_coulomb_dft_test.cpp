// End-to-end four-component Dirac-Coulomb Kohn-Sham runs (four = 3) from an
// ordinary input: water in STO-3G with the two-spinor coefficients written
// in the library (both j partners and the small components equal to the
// large contraction), started from the four-component minimal-basis guess.
// With the speed of light scaled up the energy approaches the
// non-relativistic one of the same fitted path (the fit with the exact
// metric, `invert=0`, which this path always takes) as 1/c^2, with point
// and with finite nuclei; at the physical
// speed of light the correction has the sign and size of the oxygen 1s
// shift, on one and on two processes; the analytic gradient matches
// central differences of the energy on the grid it holds.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace dirac_coulomb_dft_e2e {
namespace dirac_coulomb_dft_test {

using talvero::test::ChildResult;
using talvero::test::read_file;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

using Shell = std::pair<int, std::vector<std::pair<double, double>>>; // L, (a, c)

// STO-3G of H and O (published exponents and contractions).
const std::vector<std::pair<int, std::vector<Shell>>> kSto3g = {
    {1, {{0, {{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.1688554, 0.44463454}}}}},
    {8,
     {{0, {{130.70932, 0.15432897}, {23.808861, 0.53532814}, {6.4436083, 0.44463454}}},
      {0, {{5.0331513, -0.09996723}, {1.1695961, 0.39951283}, {0.380389, 0.70011547}}},
      {1, {{5.0331513, 0.15591627}, {1.1695961, 0.60768372}, {0.380389, 0.39195739}}}}}};

// The orbital basis group for Hamiltonian code four (c137 line when given,
// point nuclei unless the default finite nuclei are asked for), followed by the fit group of the shipped STO-3G library.
std::string library(int four, const std::string& c137 = "", bool point_nuclei = true) {
  std::ostringstream s;
  s.precision(17);
  s << "$basis\n";
  if (!c137.empty()) s << " c137 = " << c137 << "\n";
  if (point_nuclei) s << " nuc = 0\n";
  s << " default = T\n";
  for (const auto& [z, shells] : kSto3g) {
    s << " " << z << " " << shells.size() << "\n";
    for (const auto& [L, prims] : shells) {
      s << " " << L << " " << prims.size() << "\n";
      const int copies = four == 0 ? 1 : (L == 0 ? 2 : 4);
      for (const auto& [a, c] : prims) {
        s << "   " << a;
        for (int k = 0; k < copies; ++k) s << " " << c;
        s << "\n";
      }
    }
  }
  s << "$end\n";
  const std::string shipped = read_file(basis_dir() + "/STO-3G");
  const std::size_t from = shipped.find("$basis2");
  s << shipped.substr(from, shipped.find("$end", from) + 5 - from);
  return write_temp_file(s.str(), "library");
}

// Water.
std::string input(const std::string& lib, const std::string& control,
                  const std::string& task = "task=energy", double accuracy = 1e-6,
                  const std::string& functional = "pbe") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control " << task << " theory=dft basis=" << lib << " " << control << " $end\n"
    << "$dft functional=" << functional << " $end\n$scf convergence=1e-9 $end\n"
    << "$grid accuracy=" << accuracy << " $end\n$integral invert=0 $end\n$guess type=old $end\n"
    << "$molecule units=b\n cartesian\n 8 0 0 0.2217\n 1 0 1.4309 -0.8867\n"
    << " 1 0 -1.4309 -0.8867\n$end\n";
  return write_temp_file(s.str());
}

double checked_energy(const ChildResult& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Hamiltonian: Dirac-Coulomb"), std::string::npos) << r.out;
  // The minimal-basis guess hands over orthonormal spinors.
  EXPECT_EQ(r.out.find("starting spinors orthonormalised"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" converged!"), std::string::npos) << r.out;
  return energy(r.out);
}

double run_energy(const std::string& in) { return checked_energy(run(in)); }

TEST(DiracCoulombDft, LargeSpeedOfLightGivesNonRelativisticEnergy) {
  // The single-process runs two at a time on the two cores the test
  // reserves.
  const std::string physical = input(library(3), "four=3 a137=old");
  const std::vector<ChildResult> ones = run_in_pairs(
      {input(library(0), ""), input(library(3, "1e6"), "four=3 a137=1e6"),
       input(library(3, "1e5"), "four=3 a137=1e5"), physical,
       input(library(0, "", false), "nucleus=finite"),
       input(library(3, "1e5", false), "four=3 a137=1e5")});
  ASSERT_EQ(ones.size(), 6u);
  const ChildResult& nr = ones[0];
  ASSERT_EQ(nr.status, 0) << nr.out;
  const double e0 = energy(nr.out);
  const double d6 = checked_energy(ones[1]) - e0;
  const double d5 = checked_energy(ones[2]) - e0;
  EXPECT_LT(std::fabs(d6), 1e-8);
  // O(1/c^2): ten times c, a hundredth of the difference.
  EXPECT_NEAR(d5 / d6, 100.0, 5.0) << d5 << " " << d6;
  // With the finite nuclei that four = 3 takes by default (the same
  // Gaussian nuclei in the non-relativistic run) the 1/c^2 term is that of
  // point nuclei: the nuclear model changes both energies alike.
  ASSERT_EQ(ones[4].status, 0) << ones[4].out;
  EXPECT_NEAR(checked_energy(ones[5]) - energy(ones[4].out), d5, 1e-9);
  EXPECT_GT(std::fabs(energy(ones[4].out) - e0), 1e-6);

  // The physical speed of light lowers the energy by about the shift of the
  // two oxygen 1s electrons, each -Z^4/(8 c^2) = -0.027 hartree for a bare
  // nucleus, somewhat less in a screened minimal basis.
  const double c = 137.0359895;
  const double d = checked_energy(ones[3]) - e0;
  const double shift = -2.0 * std::pow(8.0, 4) / (8.0 * c * c);
  EXPECT_LT(d, 0.6 * shift) << d;
  EXPECT_GT(d, shift) << d;

  // The same run on two processes.
  const ChildResult two = run(physical, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NEAR(energy(two.out), d + e0, 1e-9);
}

// The analytic gradient is the derivative of the energy on the grid it
// holds: the displaced geometries of a numeric-Hessian run keep the grid of
// the reference (only the point weights follow the atoms), and the central
// differences of their energies match the gradient of the reference to
// 1e-7 with the default finite nuclei, for a gradient-corrected functional
// and for LDA. (A grid made anew for every geometry turns its atom frames
// with the atoms, which the gradient does not follow: 1.7e-6 off for the
// oxygen z.) The step 5e-4 bohr keeps the difference error near 4e-8.
TEST(DiracCoulombDft, GradientMatchesDifferencesOnTheKeptGrid) {
  const std::string lib = library(3, "", false);
  for (const char* functional : {"pbe", "vwn"}) {
    SCOPED_TRACE(functional);
    const std::string in = input(lib, "four=3 a137=old derivative=numeric", "task=hessian", 1e-8,
                                 functional);
    expect_gradient_matches_differences(in, 9, {.h = 5e-4, .tolerance = 1e-7, .first = 3,
                                                .last = 6});
  }
}

// A library written for the non-relativistic Hamiltonian stops naming the
// coefficients per primitive of both: the library's and those `four` reads.
TEST(DiracCoulombDft, NonRelativisticLibraryStopsWithHint) {
  const ChildResult r = run(input("STO-3G", "four=3"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("four = 3 reads 2 coefficients for s shells and 4 for the others per"
                       " primitive, and the basis library's primitives carry 1 coefficient, the"
                       " form of four = 0"),
            std::string::npos)
      << r.out;
}

}  // namespace dirac_coulomb_dft_test
} // namespace
