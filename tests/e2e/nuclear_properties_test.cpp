// Property-report words of a density-functional water run, on one and two
// processes: field gradients at the nuclei (traceless, mirror-equal
// hydrogens), the one-electron excitation list (its first gap is the
// HOMO-LUMO gap of the orbital energies), the fit-basis response (M + 3
// lines, its df> groups), the fit-density charges (adding up to the ten
// electrons) and the grid sizes; the numbers do not depend on the process
// count.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nuclear_properties_e2e {
namespace nuclear_properties_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::vector<double> all_numbers(const std::string& out, const std::string& pattern) {
  std::vector<double> v;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

TEST(NuclearProperties, ReportWordsOfAWaterRun) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=dft basis=STO-3G print=d2f1+fit+grid+efg+dipole $end\n"
    << "$dft functional=pbe $end\n"
    << molecule_group(kWater, 1);
  const std::string input = write_temp_file(s.str());
  const ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out;
  // Field gradients.
  const std::vector<double> rho = all_numbers(r.out, "\n +\\d+ +[OH] +(\\S+)(?=\n)");
  ASSERT_EQ(rho.size(), 3u) << r.out;
  EXPECT_NEAR(rho[1], rho[2], 2e-6);
  std::smatch m;
  std::string rest = r.out;
  const std::regex eig("eigenvalues: +(\\S+) +(\\S+) +(\\S+)\n");
  int atoms = 0;
  while (std::regex_search(rest, m, eig)) {
    EXPECT_NEAR(std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]), 0.0, 3e-6);
    rest = m.suffix();
    ++atoms;
  }
  EXPECT_EQ(atoms, 3);
  // Excitations: 5 occupied and 2 virtual orbitals; the first gap.
  const std::vector<double> gaps =
      all_numbers(r.out, "\n +\\d+ +\\d+ +(\\S+) +\\S+ +\\S+ +\\S+(?=\n)");
  ASSERT_EQ(gaps.size(), 10u) << r.out;
  const double homo = number_after(r.out, "\n   5 +(\\S+)\n virtual:");
  const double lumo = number_after(r.out, " virtual:\n +6 +(\\S+)");
  EXPECT_NEAR(gaps[0], lumo - homo, 2e-6);
  for (std::size_t k = 1; k < gaps.size(); ++k) EXPECT_LE(gaps[k - 1], gaps[k]);
  // Fit-basis response and its groups.
  const int M = static_cast<int>(number_after(r.out, "\n M = (\\d+) \\+ 3\n"));
  ASSERT_GT(M, 0) << r.out;
  EXPECT_EQ(count_of(r.out, " m = "), M + 3);
  EXPECT_EQ(count_of(r.out, "df>$dfit m=4 $end\n"), 1);
  EXPECT_EQ(count_of(r.out, "df> N=" + std::to_string(M) + "\n"), 4);
  // Fit charges: the total column adds up to the electrons.
  std::smatch t;
  ASSERT_TRUE(std::regex_search(
      r.out, t, std::regex(" totals:\n(?:[^\n]*\n){3} +(\\S+) +(\\S+) +(\\S+)\n\n")));
  EXPECT_NEAR(std::stod(t[3]), 10.0, 5e-3);
  EXPECT_EQ(count_of(r.out, "grid> center"), 3);
  // Two processes: the same numbers.
  const ChildResult two = run(input, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<double> rho2 = all_numbers(two.out, "\n +\\d+ +[OH] +(\\S+)(?=\n)");
  ASSERT_EQ(rho2.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rho2[k], rho[k], 2e-6);
  const std::vector<double> a1 = all_numbers(r.out, " m = +\\d+: a = +(\\S+)\n");
  const std::vector<double> a2 = all_numbers(two.out, " m = +\\d+: a = +(\\S+)\n");
  ASSERT_EQ(a1.size(), a2.size());
  for (std::size_t k = 0; k < a1.size(); ++k) EXPECT_NEAR(a1[k], a2[k], 2e-8) << k;
}

}  // namespace nuclear_properties_test
} // namespace
