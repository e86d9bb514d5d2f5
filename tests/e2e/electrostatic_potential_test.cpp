// The potential map of the executable: the ISODENSITY report of HF water
// (enclosed charge, potential-derived charges against the SCF dipole, the
// same on two processes) and the POTENTIAL task (2n + 1 evaluations, the
// potential against the energy difference of the +-0.1 charges, the
// symmetric response).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace electrostatic_potential_e2e {
namespace electrostatic_potential_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The numbers of the lines after the last occurrence of head, one per line,
// up to the first line that does not start with a number.
std::vector<double> column_after(const std::string& out, const std::string& head) {
  std::vector<double> v;
  const std::size_t at = out.rfind(head);
  if (at == std::string::npos) return v;
  std::istringstream in(out.substr(at + head.size()));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    double x;
    if (!(l >> x)) break;
    v.push_back(x);
  }
  return v;
}

std::string isodensity_input() {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=6-31G print=isodensity $end\n"
    << "$scf convergence=1e-8 $end\n$espmap n=110 $end\n"
    << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(ElectrostaticPotentialJob, ChargesOfWaterFromItsPotential) {
  const std::string input = isodensity_input();
  const ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out;
  // Points made by the dispatcher, potential there and again in the report.
  EXPECT_EQ(count_of(r.out, " Isodensity Surface: f=0.00010000 a=0.00000000 N=110\n"), 1);
  EXPECT_EQ(count_of(r.out, "\n Electrostatic Potential: N=110\n"), 2);
  EXPECT_NE(r.out.find("esp> N=110\n"), std::string::npos);
  // Nearly all the density lies inside the 1e-4 surface: the neutral
  // molecule encloses almost no charge.
  const double enclosed = number_after(r.out, "\n charge = +(\\S+)\n");
  EXPECT_LT(std::fabs(enclosed), 0.02) << r.out;
  const std::vector<double> q = column_after(r.out, "\nq:\n");
  ASSERT_EQ(q.size(), 3u) << r.out;
  EXPECT_NEAR(q[1], q[2], 1e-7);
  EXPECT_LT(q[0], -0.5);
  // Unconstrained fit: the sum is close to the charge 0 and the charges'
  // dipole (z, bohr) close to the SCF dipole.
  const double sum = number_after(r.out, "\nsum= *(\\S+)\n");
  EXPECT_NEAR(sum, q[0] + q[1] + q[2], 2e-7);
  EXPECT_LT(std::fabs(sum), 0.005);
  double mu = 0.0;
  for (int a = 0; a < 3; ++a) mu += q[a] * kWater[a].z_ / kBohrAngstrom;
  const double dipole = number_after(r.out, "\n  dipole = +(\\S+) au");
  EXPECT_NEAR(std::fabs(mu), dipole, 0.03 * dipole) << mu << " " << dipole;

  const ChildResult two = run(input, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<double> q2 = column_after(two.out, "\nq:\n");
  ASSERT_EQ(q2.size(), 3u);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(q2[a], q[a], 1e-7) << a;
}

TEST(ElectrostaticPotentialJob, PotentialTaskRespondsToChargesOnThePoints) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=potential theory=hf basis=STO-3G $end\n"
    << "$scf convergence=1e-10 $end\n$espmap n=6 d=0.002 $end\n"
    << molecule_group(kWater, 1);
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\n S,T,V Integrals:\n"), 13);
  // u and u - (E+ - E-)/0.2: the central difference of the energy in the
  // charge is the potential up to its third-order term.
  const std::regex line(" v=([ -]\\d+\\.\\d+) \\(([ -]\\d+\\.\\d+)\\)\n");
  int count = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it) {
    const double u = std::stod((*it)[1]), d = std::stod((*it)[2]);
    EXPECT_GT(std::fabs(u), 1e-3);
    EXPECT_LT(std::fabs(d), 1e-3 * std::fabs(u) + 2e-5) << it->str();
    ++count;
  }
  EXPECT_EQ(count, 6);
  // The section: six points, their potentials and the packed response,
  // whose diagonal is negative (the density screens a charge's potential).
  const std::size_t at = r.out.find("esp> U=\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::istringstream u(r.out.substr(at + 8));
  for (int i = 0; i < 6; ++i) {
    std::string tag;
    u >> tag;
    ASSERT_EQ(tag, "esp>");
    double x = 0.0;
    for (int j = 0; j <= i; ++j) u >> x;
    EXPECT_LT(x, 0.0) << i;
  }
}

// Without points the task makes one evaluation and an empty section.
TEST(ElectrostaticPotentialJob, PotentialTaskWithoutPoints) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=potential theory=hf basis=STO-3G $end\n"
    << molecule_group(kWater, 1);
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\n S,T,V Integrals:\n"), 1);
  EXPECT_NE(r.out.find(" V:\n\nesp>$esp\nesp> N=0\nesp> r=\nesp> w=\nesp> v=\nesp>$end\n"),
            std::string::npos)
      << r.out;
}

// A theory whose evaluations neither place the charges nor refresh the
// potential (a density functional; a model, which reads no `espmap` group)
// stops the task before its first evaluation: no energy section.
TEST(ElectrostaticPotentialJob, PotentialTaskStopsWhereTheEvaluationIgnoresTheCharges) {
  const std::string molecules[] = {
      "$control task=potential theory=dft basis=STO-3G $end\n$espmap n=6 $end\n" + molecule_group(kWater, 1),
      "$control task=potential theory=6-12 print=energy $end\n$espmap n=6 $end\n"
      "$molecule units=b cartesian\n 18 0 0 0\n 18 0 0 1.1\n$end\n"};
  for (const std::string& job : molecules) {
    const ChildResult r = run(write_temp_file("$system memory=64 disk=-64 $end\n" + job));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(" not available in this version: point charges and potential at the "
                         "points for this theory: only the wave-function theories of the"
                         " correlated dispatchers (HF, MP2, CISD, RIHF ...) place the charges of"
                         " the POTENTIAL task\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(" v="), std::string::npos);
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Total energy"), std::string::npos) << r.out;
  }
}

}  // namespace electrostatic_potential_test
} // namespace
