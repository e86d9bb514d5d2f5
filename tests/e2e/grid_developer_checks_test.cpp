// The print options TEST_VA, TEST_V6 and TEST_DF6 of a DFT job on H2 on one
// and two processes: both quadrature reports in their order with the
// header of each mode, the quadrature within grid accuracy of the analytic
// matrices, the five fit lines and two nonlocal energies that agree, the
// report going on to its total energy, and the same numbers on both process
// counts. Without a grid (Hartree-Fock) the options stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace grid_developer_checks_e2e {
namespace grid_developer_checks_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydrogen = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.7414}};

std::string input(const char* theory, const char* print) {
  return std::string("$system memory=64 disk=-64 $end\n$control task=energy theory=") + theory +
         " basis=STO-3G print=" + print + " $end\n$scf convergence=1e-8 $end\n"
         "$grid accuracy=1e-5 $end\n" + molecule_group(kHydrogen, 1);
}

// Every number behind the pattern (one group), in order.
std::vector<double> all_after(const std::string& out, const std::string& pattern) {
  std::vector<double> v;
  const std::regex re(pattern);
  for (std::sregex_iterator m(out.begin(), out.end(), re), end; m != end; ++m)
    v.push_back(std::stod((*m)[1]));
  return v;
}

// Largest magnitude in the packed matrix printed after "U:" from `at` on.
double largest_analytic(const std::string& out, std::size_t at) {
  const std::size_t u = out.find("\nU:\n", at), v = out.find("\nV:\n", at);
  const std::string block = out.substr(u + 4, v - u - 4);
  double big = 0.0;
  for (double x : all_after(block, "(-?[0-9]+\\.[0-9]+)")) big = std::max(big, std::fabs(x));
  return big;
}

TEST(GridDeveloperChecks, QuadratureAndNonlocalFitOnOneAndTwoProcesses) {
  const std::string in = write_temp_file(input("dft", "test_df6+test_v6+test_va"));
  std::vector<std::vector<double>> numbers;
  for (int np : {1, 2}) {
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    // Mode 0 first whatever the order of the words.
    const std::size_t v0 = r.out.find("\n\n V6(0): a =   0.25000000 N = 46  Nw = ");
    const std::size_t v1 = r.out.find("\n\n V6(1): a =   4.00000000 N = 46  Nw = ");
    ASSERT_NE(v0, std::string::npos) << r.out;
    ASSERT_NE(v1, std::string::npos) << r.out;
    EXPECT_LT(v0, v1);
    const std::vector<double> max = all_after(r.out, "\nmax = ([0-9.]+)");
    ASSERT_EQ(max.size(), 2u);
    EXPECT_LT(max[0], 5e-3 * largest_analytic(r.out, v0));
    EXPECT_LT(max[1], 2e-2 * largest_analytic(r.out, v1));
    EXPECT_EQ(count_of(r.out, "\ns = "), 5);
    // The density line: the electron count on the grid.
    EXPECT_NEAR(number_after(r.out, "\ns = +(\\S+) "), 2.0, 1e-3);
    const std::vector<double> E = all_after(r.out, "\nE = +(\\S+)");
    ASSERT_EQ(E.size(), 2u);
    EXPECT_LT(E[0], 0.0);
    EXPECT_NEAR(E[1], E[0], 0.02 * std::fabs(E[0]));
    EXPECT_NE(r.out.find("\n Total energy (DFT) = ", r.out.rfind("\nE = ")), std::string::npos);
    std::vector<double> all = max;
    for (double x : all_after(r.out, "\ns = +(\\S+)")) all.push_back(x);
    all.insert(all.end(), E.begin(), E.end());
    numbers.push_back(all);
  }
  ASSERT_EQ(numbers[0].size(), numbers[1].size());
  for (std::size_t i = 0; i < numbers[0].size(); ++i)
    EXPECT_NEAR(numbers[0][i], numbers[1][i], 1e-10 + 1e-9 * std::fabs(numbers[0][i])) << i;
}

TEST(GridDeveloperChecks, WithoutAGridTheOptionsStopWithAMessage) {
  const ChildResult r = run(write_temp_file(input("hf", "test_va")));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n print option TEST_VA needs the grid and the fit basis (basis2) of a"
                       " density-functional run: theory=dft or theory=ridft gives them\n"),
            std::string::npos)
      << r.out;
}

}  // namespace grid_developer_checks_test
} // namespace grid_developer_checks_e2e
