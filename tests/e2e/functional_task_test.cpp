// End-to-end task FUNCTIONAL over the density-fitted Hartree-Fock: the
// potentials of the density on the fit functions (the charges' first
// derivatives) agree with the central differences of the energies with
// those charges in the Hamiltonian, on one and two processes; for one
// orbital function and s-type fit functions on the helium atom the
// potentials, the metric and the vanishing second derivatives have closed
// forms; an evaluation on a route that places no charges stops.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace functional_task_e2e {
namespace functional_task_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kPi = 3.14159265358979323846;

std::string input(const std::string& theory, const std::string& basis,
                  const std::string& molecule) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=functional theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 $end\n$integral cutij=1e-14 invert=0 $end\n"
    << molecule;
  return write_temp_file(s.str());
}

const char* kHydrogen = "$molecule units=a mult=1\n cartesian\n 1 0 0 0\n 1 0 0 0.74\n$end\n";

struct Line {
  double u1, deviation;
};

// The lines " V(d)=U1(d) (deviation from the energy differences)".
std::vector<Line> potential_lines(const std::string& out) {
  std::vector<Line> v;
  const std::regex line("\n V\\( *\\d+\\)= *(\\S+) \\( *(\\S+)\\)\n");
  for (std::sregex_iterator i(out.begin(), out.end(), line), e; i != e; ++i)
    v.push_back({std::stod((*i)[1]), std::stod((*i)[2])});
  return v;
}

// The numbers of the "df>" group $dfit with the key (A, v or W).
std::vector<double> dfit_values(const std::string& out, const std::string& key) {
  const std::size_t at = out.find("df> " + key + "=\n");
  if (at == std::string::npos) return {};
  const std::size_t end = out.find("df>$end", at);
  std::vector<double> v;
  std::istringstream lines(out.substr(at, end - at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream numbers(line.substr(3));
    for (double x; numbers >> x;) v.push_back(x);
  }
  return v;
}

TEST(FunctionalTask, PotentialsAreTheEnergyDerivativesOnOneAndTwoProcesses) {
  const std::string in = input("rihf", "STO-3G", kHydrogen);
  const ChildResult one = run(in), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<Line> a = potential_lines(one.out), b = potential_lines(two.out);
  const std::vector<double> metric = dfit_values(one.out, "A");
  const int n = static_cast<int>(a.size());
  ASSERT_GT(n, 10) << one.out;
  EXPECT_EQ(metric.size(), static_cast<std::size_t>(n * (n + 1) / 2));
  ASSERT_EQ(b.size(), a.size()) << two.out;
  double largest = 0.0;
  for (int d = 0; d < n; ++d) {
    EXPECT_LT(std::fabs(a[d].deviation), 1e-7) << d;
    EXPECT_NEAR(b[d].u1, a[d].u1, 1e-9) << d;
    largest = std::max(largest, std::fabs(a[d].u1));
  }
  EXPECT_GT(largest, 0.5); // the s functions feel the density
  // The polarisation by the charges lowers the energy: the diagonal of the
  // second derivatives is not positive (packed, row d ends at d(d+3)/2).
  const std::vector<double> W = dfit_values(one.out, "W");
  ASSERT_EQ(W.size(), metric.size()) << one.out;
  for (int d = 0; d < n; ++d) EXPECT_LE(W[d * (d + 3) / 2], 1e-7) << d;
}

// Helium with one s orbital function (exponent a) and two s fit functions
// (exponents b, Coulomb-normalised: (P|P) = 1). The density is 2 phi^2 for
// every charge, so U1_P = 2 (phi phi|P), the energy is linear in the
// charges and the second derivatives vanish; (P|Q) is the metric.
TEST(FunctionalTask, SingleOrbitalFunctionAgainstClosedForms) {
  const double a = 0.8, b[2] = {1.5, 0.4};
  const std::string lib = write_temp_file(
      "$basis\n default = T\n\n 2 1\n 0 1\n 0.8 1.0\n$end\n"
      "$basis2\n default = T\n\n 2 2\n 0 1\n 1.5 1.0\n 0 1\n 0.4 1.0\n$end\n",
      "library");
  // Same centre: (p|q) = 2 pi^(5/2) / (p q sqrt(p + q)) for unnormalised s
  // Gaussians of exponents p and q.
  auto coulomb = [](double p, double q) {
    return 2.0 * std::pow(kPi, 2.5) / (p * q * std::sqrt(p + q));
  };
  const double na2 = std::pow(2.0 * a / kPi, 1.5);
  double nb[2];
  for (int k = 0; k < 2; ++k) nb[k] = 1.0 / std::sqrt(coulomb(b[k], b[k]));
  const ChildResult he =
      run(input("rihf", lib, "$molecule units=b mult=1\n cartesian\n 2 0 0 0\n$end\n"));
  ASSERT_EQ(he.status, 0) << he.out;
  const std::vector<Line> lines = potential_lines(he.out);
  ASSERT_EQ(lines.size(), 2u) << he.out;
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(lines[k].u1, 2.0 * na2 * nb[k] * coulomb(2.0 * a, b[k]), 1e-9) << k;
    EXPECT_LT(std::fabs(lines[k].deviation), 1e-8) << k;
  }
  const std::vector<double> A = dfit_values(he.out, "A"), W = dfit_values(he.out, "W");
  ASSERT_EQ(A.size(), 3u) << he.out;
  EXPECT_NEAR(A[0], 1.0, 1e-12);
  EXPECT_NEAR(A[1], nb[0] * nb[1] * coulomb(b[0], b[1]), 1e-12);
  EXPECT_NEAR(A[2], 1.0, 1e-12);
  ASSERT_EQ(W.size(), 3u) << he.out;
  for (double w : W) EXPECT_NEAR(w, 0.0, 1e-6);
}

// Conventional Hartree-Fock places no charges on the fit functions: the
// job says so after its first evaluation.
TEST(FunctionalTask, RouteWithoutTheChargesStops) {
  const ChildResult r = run(input("hf", "STO-3G", kHydrogen));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("task FUNCTIONAL: the evaluation filled no potentials"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("\n V("), std::string::npos) << r.out;
}

} // namespace functional_task_test
} // namespace functional_task_e2e
