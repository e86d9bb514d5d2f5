// End-to-end energies of the scalar-relativistic Hamiltonian (four = 1):
// a one-electron ion in one s Gaussian against the closed-form Rayleigh
// quotient of the scalar-relativistic operators; Hartree-Fock, DFT and MP2 of a
// molecule whose energies with the speed of light scaled up equal the
// non-relativistic ones; the same DFT energy on one and two processes; the
// DFT gradient against central differences of the energy and the analytic
// DFT Hessian against differences of the gradient and on three processes;
// the Hartree-Fock quadrupole moment with its electronic part.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

namespace relativistic_energy_e2e {
namespace relativistic_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A library of s shells (exponent, coefficient) per element; with four = 1
// the second column is the small-component contraction (times 1/c).
std::string library(const std::string& header, bool relativistic,
                    const std::vector<std::pair<int, SShell>>& elements) {
  std::vector<std::pair<int, std::vector<SShell>>> shells;
  for (const auto& [z, prims] : elements) shells.push_back({z, {prims}});
  return s_shell_library(header, relativistic, shells);
}

std::string input(const std::string& lib, const std::string& control, const std::string& atoms,
                  int charge, int mult, const std::string& theory = "hf",
                  const std::string& task = "task=energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control " << task << " theory=" << theory << " basis=" << lib << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 $end\n"
    << "$molecule units=b charge=" << charge << " mult=" << mult << "\n cartesian\n"
    << atoms << "$end\n";
  return write_temp_file(s.str());
}

// One s Gaussian exp(-a r^2) on a point nucleus Z, small component
// (1/2c) sigma.p of it: E = (T + V + W/4c^2) / (S + T/2c^2) with
// W = <grad g| -Z/r |grad g> = -2 pi Z.
TEST(RelativisticEnergy, OneElectronIonsMatchClosedForm) {
  const double c = 137.0359895;
  const double pi = std::numbers::pi;
  for (int z : {1, 2}) {
    const double a = 8.0 * z * z / (9.0 * pi);
    const double S = std::pow(pi / (2 * a), 1.5), T = 1.5 * a * S, V = -z * pi / a,
                 W = -2 * pi * z;
    const double expect = (T + V + W / (4 * c * c)) / (S + T / (2 * c * c));
    const std::string lib = library("c137 = 137.0359895\n nuc = 0", true, {{z, {{a, 1.0}}}});
    const ChildResult r = run(input(lib, "four=1 a137=old", " " + std::to_string(z) + " 0 0 0\n",
                                    z - 1, 2));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), expect, 1e-10 * z * z) << "Z = " << z;
    // The correction is of order Z^4 / c^2, not rounding.
    EXPECT_GT(std::fabs(expect - (T + V) / S), 1e-6 * z * z * z * z);
  }
}

const std::vector<std::pair<int, std::vector<std::pair<double, double>>>> kSto = {
    {1, {{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}}},
    {2, {{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}}}};
const char* const kAtoms = " 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n";

// With c = 10^6 the scalar-relativistic energies of a three-centre molecule
// equal the non-relativistic ones to 1e-8.
TEST(RelativisticEnergy, LargeSpeedOfLightGivesNonRelativisticEnergy) {
  for (const char* theory : {"hf", "dft", "mp2"}) {
    const ChildResult nr = run(input(library("", false, kSto), "", kAtoms, 0, 1, theory));
    const ChildResult sr = run(input(library("c137 = 1e6\n nuc = 0", true, kSto),
                                     "four=1 a137=1e6", kAtoms, 0, 1, theory));
    ASSERT_EQ(nr.status, 0) << nr.out;
    ASSERT_EQ(sr.status, 0) << sr.out;
    EXPECT_NEAR(energy(sr.out), energy(nr.out), 1e-8) << theory;
  }
}

// The printed quadrupole moment (bohr, about the origin) in the order xx,
// xy, yy, xz, yz, zz; empty when the output has none.
std::vector<double> quadrupole(const std::string& out) {
  const std::size_t at = out.find(" Quadrupole Moment = {");
  if (at == std::string::npos) return {};
  std::istringstream in(out.substr(at + 22, 200));
  std::vector<double> q;
  for (double x = 0.0; q.size() < 6 && in >> x;) {
    q.push_back(x);
    in.ignore(1);  // ';', ',' or '}'
  }
  return q;
}

// The Hartree-Fock quadrupole of the scalar-relativistic Hamiltonian holds
// its electronic part: with c = 10^6 it is the non-relativistic one, and at
// the physical speed of light moving the (neutral) molecule by v changes it
// by v_a mu_b + v_b mu_a with the printed dipole mu, as a charge density
// of total charge zero requires. (The nuclear part alone moves with the
// nuclear dipole instead.)
TEST(RelativisticEnergy, HartreeFockQuadrupoleHasItsElectronicPart) {
  const double v[3] = {0.4, -0.3, 0.7};
  std::ostringstream moved;
  std::istringstream atoms(kAtoms);
  for (int z = 0; atoms >> z;) {
    double x[3];
    atoms >> x[0] >> x[1] >> x[2];
    moved << " " << z << " " << x[0] + v[0] << " " << x[1] + v[1] << " " << x[2] + v[2] << "\n";
  }
  const std::string physical = library("c137 = 137.0359895\n nuc = 0", true, kSto);
  const std::vector<ChildResult> runs = run_in_pairs(
      {input(library("", false, kSto), "", kAtoms, 0, 1),
       input(library("c137 = 1e6\n nuc = 0", true, kSto), "four=1 a137=1e6", kAtoms, 0, 1),
       input(physical, "four=1 a137=old", kAtoms, 0, 1),
       input(physical, "four=1 a137=old", moved.str(), 0, 1)});
  ASSERT_EQ(runs.size(), 4u);
  std::vector<std::vector<double>> q;
  for (const ChildResult& r : runs) {
    ASSERT_EQ(r.status, 0) << r.out;
    q.push_back(quadrupole(r.out));
    ASSERT_EQ(q.back().size(), 6u) << r.out;
  }
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(q[1][k], q[0][k], 2e-5) << k;
  const std::vector<double> mu = dipole(runs[2].out);
  ASSERT_EQ(mu.size(), 3u) << runs[2].out;
  const int first[6] = {0, 0, 1, 0, 1, 2}, second[6] = {0, 1, 1, 2, 2, 2};
  for (int k = 0; k < 6; ++k) {
    const int a = first[k], b = second[k];
    EXPECT_NEAR(q[3][k] - q[2][k], v[a] * mu[b] + v[b] * mu[a], 3e-5) << k;
  }
  // The scalar-relativistic electronic part differs from the
  // non-relativistic one by more than the print precision.
  double change = 0.0;
  for (int k = 0; k < 6; ++k) change = std::max(change, std::fabs(q[2][k] - q[0][k]));
  EXPECT_GT(change, 1e-4);
}

// The scalar-relativistic DFT energy at the physical speed of light is the
// same on one and two processes and lies below the non-relativistic one.
TEST(RelativisticEnergy, DftOnTwoProcesses) {
  const std::string lib = library("c137 = 137.0359895\n nuc = 0", true, kSto);
  const std::string in = input(lib, "four=1 a137=old", kAtoms, 0, 1, "dft");
  // The two single-process runs side by side on the two reserved cores.
  const std::vector<ChildResult> ones =
      run_together({in, input(library("", false, kSto), "", kAtoms, 0, 1, "dft")});
  ASSERT_EQ(ones.size(), 2u);
  const ChildResult& one = ones[0];
  const ChildResult& nr = ones[1];
  const ChildResult two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NEAR(energy(two.out), energy(one.out), 1e-9);
  ASSERT_EQ(nr.status, 0) << nr.out;
  EXPECT_LT(energy(one.out), energy(nr.out) - 1e-5);
}

// The analytic gradient against the energies of the displaced geometries
// of a numeric-Hessian run (+h along each coordinate, then -h).
TEST(RelativisticEnergy, DftGradientMatchesDifferences) {
  const std::string lib = library("c137 = 137.0359895\n nuc = 0", true, kSto);
  expect_gradient_matches_differences(
      input(lib, "four=1 a137=old", kAtoms, 0, 1, "dft", "task=hessian derivative=numeric"));
}

TEST(RelativisticEnergy, DftHessianMatchesDifferences) {
  const std::string lib = library("c137 = 137.0359895\n nuc = 0", true, kSto);
  // Analytic on one and on three processes, then numeric; the two
  // single-process runs side by side on the two cores the test reserves.
  std::string files[3];
  for (int k = 0; k < 3; ++k) {
    const std::string in = input(lib, "four=1 a137=old", kAtoms, 0, 1, "dft",
                                 k < 2 ? "task=hessian derivative=analytic"
                                       : "task=hessian derivative=numeric");
    std::string text = talvero::test::read_file(in);
    text.insert(text.find("$molecule"), "$d2edr2 length=0.001 displace=2 $end\n");
    files[k] = write_temp_file(text);
  }
  const std::vector<ChildResult> ones = run_together({files[0], files[2]});
  const ChildResult three = run(files[1], 3);
  std::vector<double> H[3];
  for (int k = 0; k < 3; ++k) {
    const ChildResult& r = k == 0 ? ones[0] : k == 1 ? three : ones[1];
    ASSERT_EQ(r.status, 0) << r.out;
    H[k] = section_values(r.out, "eng>", "H=");
    ASSERT_EQ(H[k].size(), 45u) << r.out;
  }
  for (std::size_t k = 0; k < 45; ++k) {
    EXPECT_NEAR(H[1][k], H[0][k], 1e-8) << k;
    EXPECT_NEAR(H[0][k], H[2][k], 1e-5) << k;
  }
}

// The four-component Hamiltonian with the default (model-density) guess
// stops with a message, not silently.
TEST(RelativisticEnergy, FourComponentDefaultGuessStopsWithAMessage) {
  const std::string lib = library("c137 = 137.0359895\n nuc = 0", true, kSto);
  const ChildResult r = run(input(lib, "four=2 a137=old", kAtoms, 0, 1));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the starting guess of type 2 does not serve the four-component"),
            std::string::npos)
      << r.out;
}

}  // namespace relativistic_energy_test
} // namespace
