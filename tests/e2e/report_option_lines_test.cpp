// Report options with nothing to print for the run say so in one line, and
// write no section of orbitals no step computed. The natural orbitals of a
// correlated density are those of an MP2 gradient; a plain SCF leaves none
// (its "nos>" section used to list zero orbitals with zero occupations, and
// after DFT the run stopped reading them).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace report_option_lines_e2e {
namespace report_option_lines_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string water(const std::string& control, int mult = 1) {
  return "$system memory=64 disk=-64 $end\n$control " + control + " basis=STO-3G $end\n" +
         "$molecule mult=" + std::to_string(mult) +
         " cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
}

// The sum of the occupations of the natural-orbital section.
double natural_occupation_sum(const std::string& out) {
  const std::regex occ("\nnos>Occup=(\\S+)");
  double sum = 0.0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), occ); it != std::sregex_iterator(); ++it)
    sum += std::stod((*it)[1].str());
  return sum;
}

TEST(ReportOptionLines, EachOptionSaysWhatTheRunHasNot) {
  const char* kNoCorrelated = "left no natural orbitals of a correlated density";
  const struct {
    const char* name;
    std::string input;
    std::string line;   // the option's line, or empty for none
    bool natural;       // a "nos>" section of the correlated density
    bool spin_natural;  // a "nos2>" section
  } cases[] = {
      {"S2 of a closed shell", water("task=energy theory=hf print=s2"),
       "\n print option S2: the orbitals are restricted, so <S^2> is S(S+1) = 0.000000 exactly"
       " (restrict=0 gives unrestricted orbitals and their <S^2>)\n",
       false, false},
      // S = 1: S(S+1) = 2.
      {"S2 of a restricted triplet", water("task=energy theory=hf print=s2", 3) + "$scf restrict=1 $end\n",
       "\n print option S2: the orbitals are restricted, so <S^2> is S(S+1) = 2.000000 exactly", false,
       false},
      {"NATURAL of a closed-shell SCF", water("task=energy theory=hf print=natural+molden"),
       "\n print option NATURAL: a closed shell has no spin natural orbitals, and theory HF " +
           std::string(kNoCorrelated) + "\n",
       false, false},
      {"NATURAL after DFT", water("task=energy theory=dft print=natural+molden"),
       "\n print option NATURAL: a closed shell has no spin natural orbitals, and theory DFT " +
           std::string(kNoCorrelated) + "\n",
       false, false},
      {"NATURAL of an open-shell SCF", water("task=energy theory=hf print=natural+molden", 3),
       "\n print option NATURAL: theory HF " + std::string(kNoCorrelated) +
           " (no \"nos>\" section); the spin natural orbitals follow\n",
       false, true},
      {"NATURAL of MP2 without MOLDEN", water("task=gradient theory=mp2 print=natural"),
       "\n print option NATURAL: a closed shell has no spin natural orbitals; the natural orbitals of"
       " the correlated density are written with MOLDEN (print=natural+molden)\n",
       false, false},
      {"NATURAL of MP2", water("task=gradient theory=mp2 print=natural+molden"), "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(write_temp_file(c.input));
    ASSERT_EQ(r.status, 0) << r.out;
    if (c.line.empty())
      EXPECT_EQ(r.out.find(" print option "), std::string::npos) << r.out;
    else
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    if (c.input.find("print=s2") != std::string::npos) {
      EXPECT_EQ(r.out.find("Spin Squared"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("\nnos>[MO]") != std::string::npos, c.natural) << r.out;
    EXPECT_EQ(r.out.find("\nnos2>[MO]") != std::string::npos, c.spin_natural) << r.out;
    // The occupations of the correlated density add up to its 10 electrons.
    if (c.natural) {
      EXPECT_NEAR(natural_occupation_sum(r.out), 10.0, 1e-6) << r.out;
    }
  }
}

// The natural orbitals and the stops of the options end as on one process.
TEST(ReportOptionLines, NaturalOrbitalsAndStopsOnOneAndTwoProcesses) {
  const std::string mp2 = write_temp_file(water("task=gradient theory=mp2 print=natural+molden"), "mp2.inp");
  const ChildResult one = run(mp2), two = run(mp2, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NEAR(natural_occupation_sum(two.out), 10.0, 1e-6) << two.out;
  EXPECT_NEAR(natural_occupation_sum(two.out), natural_occupation_sum(one.out), 1e-10);
  const ChildResult hf = run(write_temp_file(water("task=energy theory=hf print=natural+molden"), "hf.inp"), 2);
  EXPECT_EQ(hf.status, 0) << hf.out;
  EXPECT_NE(hf.out.find("\n print option NATURAL: a closed shell has no spin natural orbitals"), std::string::npos)
      << hf.out;
  EXPECT_EQ(hf.out.find("\nnos>"), std::string::npos) << hf.out;
  const struct {
    std::string input;
    const char* line;
  } stops[] = {
      {water("task=energy theory=hf print=isodensity"), "\n print option ISODENSITY puts the electrostatic"},
      {water("task=polarizability theory=dft"), "\n POLARIZABILITY of theory DFT is the response"},
      {water("task=dipole theory=u_ccsd"), "\n DIPOLE also differentiates the gradient"},
  };
  for (const auto& s : stops) {
    const ChildResult r = run(write_temp_file(s.input, "stop.inp"), 2);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(s.line), std::string::npos) << r.out;
  }
}

} // namespace report_option_lines_test
} // namespace report_option_lines_e2e
