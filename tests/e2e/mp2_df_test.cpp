// End-to-end MP2 with the occupied orbitals of a polynomial-expansion
// functional: without expansion terms it is plain MP2; the analytic
// derivatives with respect to the functional's coefficients agree with the
// central differences printed beside them (closed shell on two processes,
// unrestricted, restricted open shell); a restricted open shell gives the
// semicanonical doubles energy of a peer program.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace mp2_df_e2e {
namespace mp2_df_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& dft, int mult,
                  const std::string& scf) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=6-31G* $end\n"
    << "$scf convergence=1e-9 core=0 " << scf << " $end\n";
  if (!dft.empty()) s << "$dft " << dft << " $end\n";
  s << "$integral cutij=1e-14 $end\n" << molecule_group(mult == 1 ? kWater : kHydroxyl, mult);
  return write_temp_file(s.str());
}

TEST(Mp2DfEnergy, WithoutExpansionTermsIsMp2) {
  const ChildResult r = run(input("mp2df", "", 1, ""));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -76.19533765585399, 1e-8); // MP2 of the reference program
}

// Every " g(k)=quotient,difference" line: the difference is small against
// the quotient's step error; as many lines as coefficients.
void check_derivatives(const std::string& out, int count) {
  const std::regex line(" g\\( *(\\d+)\\)= *(\\S+), *(\\S+)\n");
  int lines = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it, ++lines)
    EXPECT_LT(std::fabs(std::stod((*it)[3])), 1e-7) << (*it)[0];
  EXPECT_EQ(lines, count);
  int g_lines = 0;
  for (std::size_t at = out.find("PT2>g="); at != std::string::npos; at = out.find("PT2>g=", at + 1))
    ++g_lines;
  EXPECT_EQ(g_lines, count);
  EXPECT_LT(number_after(out, "\nPT2>E=(\\S+)\n"), -0.1);
}

TEST(Mp2DfEnergy, CoefficientDerivativesAgreeWithDifferences) {
  const ChildResult closed =
      run(input("mp2df_param", "functional=VGGA n=2,2,2 p=0.5,0.4,0.3,0.2,0.1,0.05,0.3,0.2,0.1,0.1",
                1, ""),
          2);
  ASSERT_EQ(closed.status, 0) << closed.out;
  check_derivatives(closed.out, 10);
  const ChildResult open =
      run(input("mp2df_param", "functional=VGGA n=1,1,1 p=0.5,0.4,0.3", 2, "restrict=0"));
  ASSERT_EQ(open.status, 0) << open.out;
  check_derivatives(open.out, 3);
}

// A restricted open shell runs in the unrestricted form over its
// semicanonical orbitals: without expansion terms its E2 is the doubles part
// of the restricted open-shell MP2 of an established program (psi4 1.3.2,
// black box: reference rohf, mp2_type conv, 6-31G* spherical, all electrons:
// SCF -75.37702555163763, doubles -0.14015062491027, singles
// -0.00270011145261 apart). The coefficient derivatives hold for it too,
// on two processes.
TEST(Mp2DfEnergy, RestrictedOpenShellSemicanonicalDoublesOnOneAndTwoProcesses) {
  const ChildResult r = run(input("mp2df", "", 2, "restrict=1"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -75.37702555163763 - 0.14015062491027, 1e-8);
  const ChildResult param =
      run(input("mp2df_param", "functional=VGGA n=1,1,1 p=0.5,0.4,0.3", 2, "restrict=1"), 2);
  ASSERT_EQ(param.status, 0) << param.out;
  check_derivatives(param.out, 3);
}

}  // namespace mp2_df_test
} // namespace
