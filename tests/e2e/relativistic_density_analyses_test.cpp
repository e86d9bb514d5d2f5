// The density analyses of the property report with the scalar-relativistic
// Hamiltonian (four = 1) take the density with its small components: with
// the speed of light scaled up the intrinsic fragment charges, the
// isodensity surface and its potential charges are the non-relativistic
// ones; at the physical speed of light the fragment charges add up to the
// charge of the molecule (the large components alone hold 7e-5 electrons
// fewer). The analyses that need the density's second derivatives say why
// they are left out.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace relativistic_density_analyses_e2e {
namespace relativistic_density_analyses_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const std::vector<std::pair<int, std::vector<SShell>>> kSto = {
    {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}}}},
    {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}}}}};

std::string input(const std::string& lib, const std::string& control, const std::string& print) {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=hf print=" +
                         print + " basis=" + lib + " " + control +
                         " $end\n$scf convergence=1e-10 $end\n$espmap n=110 $end\n"
                         "$molecule units=b\n cartesian\n 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n"
                         "$end\n");
}

// The charges of the three atoms in the intrinsic-fragment table.
std::vector<double> fragment_charges(const std::string& out) {
  std::vector<double> q;
  const std::size_t at = out.find("Atom  Charge      |Dipole|");
  if (at == std::string::npos) return q;
  std::istringstream in(out.substr(at));
  std::string line;
  std::getline(in, line);
  for (int a = 0; a < 3 && std::getline(in, line); ++a) {
    std::istringstream l(line);
    int z = 0;
    double c = 0.0;
    if (l >> z >> c) q.push_back(c);
  }
  return q;
}

TEST(RelativisticDensityAnalyses, ReportAnalysesHoldTheSmallComponents) {
  const std::string analyses = "charge_n+isodensity";
  const ChildResult nr = run(input(s_shell_library("", false, kSto), "", analyses));
  const ChildResult large_c = run(input(s_shell_library("c137 = 1e6\n nuc = 0", true, kSto),
                                        "four=1 a137=1e6", analyses));
  const ChildResult physical =
      run(input(s_shell_library("c137 = 137.0359895\n nuc = 0", true, kSto), "four=1 a137=old",
                analyses + "+density+plot"));
  for (const ChildResult* r : {&nr, &large_c, &physical}) ASSERT_EQ(r->status, 0) << r->out;

  const std::vector<double> q0 = fragment_charges(nr.out), q1 = fragment_charges(large_c.out),
                            q2 = fragment_charges(physical.out);
  ASSERT_EQ(q0.size(), 3u) << nr.out;
  ASSERT_EQ(q1.size(), 3u) << large_c.out;
  ASSERT_EQ(q2.size(), 3u) << physical.out;
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(q1[a], q0[a], 2e-6) << a;
  // The small components hold about 5e-5 of the electrons here: without
  // them the charges of the physical run would not sum as those without a
  // relativistic density do (the quadrature of the fragments on their fixed
  // radial grid leaves both sums 2e-5 from zero at this He-H contact).
  EXPECT_NEAR(q2[0] + q2[1] + q2[2], q0[0] + q0[1] + q0[2], 1e-6);
  EXPECT_NEAR(q2[0] + q2[1] + q2[2], 0.0, 5e-5);

  for (const char* key : {" surface area = (\\S+),", " volume = (\\S+)\n", "\n charge = +(\\S+)\n",
                          "\nsum= *(\\S+)\n"})
    EXPECT_NEAR(number_after(large_c.out, key), number_after(nr.out, key), 1e-6) << key;

  for (const char* word : {"DENSITY", "PLOT"})
    EXPECT_NE(physical.out.find(std::string("\n print option ") + word +
                                ": with four=1 the density holds small components whose second"
                                " derivatives are not formed"),
              std::string::npos)
        << word << physical.out;
}

}  // namespace relativistic_density_analyses_test
} // namespace relativistic_density_analyses_e2e
