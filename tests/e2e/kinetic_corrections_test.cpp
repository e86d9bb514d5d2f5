// End-to-end Hartree-Fock derivatives with the kinetic-energy corrections of
// a basis library: the analytic gradient against central differences of the
// energy, and the analytic Hessian against the Hessian from differences of
// the gradient; the same gradient on one and three processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace kinetic_corrections_e2e {
namespace kinetic_corrections_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// STO-3G-type s shells for H and He, and a `kinetic` group with terms on
// both elements.
std::string library() {
  return write_temp_file("$basis\n default = T\n"
                         " 1 1\n 0 3\n"
                         "   3.42525091 0.15432897\n   0.62391373 0.53532814\n"
                         "   0.16885540 0.44463454\n"
                         " 2 1\n 0 3\n"
                         "   6.36242139 0.15432897\n   1.15892300 0.53532814\n"
                         "   0.31364979 0.44463454\n"
                         "$end\n"
                         "$kinetic\n 2 2\n 0.3 1.5\n -0.1 0.4\n 1 1\n 0.2 0.9\n$end\n",
                         "library");
}

std::string input(const std::string& control) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                         " theory=hf basis=" + library() +
                         " $end\n$scf convergence=1e-10 $end\n"
                         "$d2edr2 length=0.001 displace=2 $end\n"
                         "$molecule units=b\n cartesian\n 2 0 0 0\n 1 0 0 1.5\n"
                         " 1 0.3 0 -1.4\n$end\n");
}

std::vector<double> all_energies(const std::string& out) {
  std::vector<double> e;
  const std::regex re("\neng> E=(\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    e.push_back(std::stod((*it)[1]));
  return e;
}

TEST(KineticCorrectionDerivatives, GradientAndHessianMatchDifferences) {
  const ChildResult numeric = run(input("task=hessian derivative=numeric"));
  ASSERT_EQ(numeric.status, 0) << numeric.out;
  const ChildResult analytic = run(input("task=hessian derivative=analytic"));
  ASSERT_EQ(analytic.status, 0) << analytic.out;
  const int n3 = 9;
  // The reference point (with its gradient), +h along each coordinate, -h.
  const std::vector<double> E = all_energies(numeric.out);
  ASSERT_GE(static_cast<int>(E.size()), 1 + 2 * n3);
  const std::vector<double> G = section_values(analytic.out, "eng>", "G=");
  ASSERT_EQ(static_cast<int>(G.size()), n3) << analytic.out;
  for (int i = 0; i < n3; ++i)
    EXPECT_NEAR(G[i], (E[1 + i] - E[1 + n3 + i]) / 2e-3, 1e-6) << "component " << i;
  const std::vector<double> Ha = section_values(analytic.out, "eng>", "H=");
  const std::vector<double> Hn = section_values(numeric.out, "eng>", "H=");
  ASSERT_EQ(Ha.size(), Hn.size());
  ASSERT_FALSE(Ha.empty());
  for (std::size_t k = 0; k < Ha.size(); ++k) EXPECT_NEAR(Ha[k], Hn[k], 1e-5) << k;
}

TEST(KineticCorrectionDerivatives, GradientIndependentOfProcessCount) {
  const std::string in = input("task=gradient");
  const ChildResult one = run(in, 1);
  const ChildResult three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  const std::vector<double> g1 = section_values(one.out, "eng>", "G=");
  const std::vector<double> g3 = section_values(three.out, "eng>", "G=");
  ASSERT_EQ(g1.size(), 9u) << one.out;
  ASSERT_EQ(g3.size(), 9u) << three.out;
  for (std::size_t k = 0; k < 9; ++k) EXPECT_NEAR(g3[k], g1[k], 1e-8) << k;
  EXPECT_NEAR(energy(three.out), energy(one.out), 1e-10);
}

}  // namespace kinetic_corrections_test
} // namespace
