// End-to-end runs that read a molecule: the report, the point group and the
// energy section of theory NONE, and the stops on bad molecule input.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace molecule_input_e2e {
namespace molecule_input_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// One process starts the program directly, without the launcher; a larger count goes through
// mpiexec, so the np = 1 runs also cover a plain start.
std::string run_line(int np, const std::string& input) {
  if (np == 1) return talvero::test::talvero_exe() + " " + input;
  return talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " +
         talvero::test::talvero_exe() + " " + input;
}

// Ends in a newline, so a test can append its molecule group directly. The setting print=energy
// goes with the "eng>" lines that the tests look for.
const std::string kHead =
    "$system memory=16 disk=-8 $end\n"
    "$control task=energy theory=none print=energy $end\n";

// Atom lines only: each test puts its own group line before them and "$end" after them. The
// neutral molecule has 8 + 1 + 1 = 10 electrons.
const std::string kWater =
    " 8   0.000000  0.000000  0.117300\n"
    " 1   0.000000  0.757200 -0.469200\n"
    " 1   0.000000 -0.757200 -0.469200\n";

TEST(MoleculeInput, WaterWithTheoryNoneRunsToTheEnergySection) {
  const std::string input =
      write_temp_file(kHead + "$molecule symmetry=1\n cartesian\n" + kWater + "$end\n");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_command(run_line(np, input));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n molecule input: ''\n 3 atoms, 10 electrons\n"), std::string::npos)
        << r.out;
    // C2v has 4 operations. They leave the oxygen in place and exchange the two hydrogens, so 2 of
    // the 3 atoms are unique.
    EXPECT_NE(r.out.find(" symmetry: C2v    4, unique:    2, d = 0.00000000\n"),
              std::string::npos)
        << r.out;
    // The input has symmetry=1 on its group line and the expected text has not, so this is no
    // verbatim copy of the input.
    EXPECT_NE(r.out.find("<$molecule\n< cartesian\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n Atomic Coordinates:\n   8 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  formula: H2O\n"), std::string::npos) << r.out;
    // Theory NONE computes no dipole: no D= line.
    EXPECT_NE(r.out.find("\n\neng>$Energy\neng> E= 0.0000000000000e+00\neng>$end\n"),
              std::string::npos)
        << r.out;
    // The molecule is read once.
    EXPECT_EQ(r.out.find("molecule input", r.out.find("molecule input") + 1), std::string::npos);
  }
}

TEST(MoleculeInput, BadMoleculeInputStopsWithItsMessage) {
  // Ten electrons cannot form a doublet, so mult=2 must be refused. The symbol Xx is expected back
  // in lower case. The last case adds nothing to the head, which leaves an input without a
  // molecule group.
  struct Case {
    std::string molecule;
    std::string message;
  } cases[] = {
      {"$molecule mult=2 cartesian\n" + kWater + "$end\n", " illegal charge/multiplicity\n"},
      {"$molecule cartesian\n Xx 0 0 0\n$end\n", "\n'xx' ?\n"},
      {"$molecule cartesian\n 130 0 0 0\n$end\n", "atomic number 130 out of range"},
      {"$molecule cartesian\n 8 0.0 0.0 zero\n$end\n", "\n atom 1: bad coordinate line\n"},
      {"", "\n molecule?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.molecule);
    const std::string input = write_temp_file(kHead + c.molecule);
    for (int np : {1, 2}) {
      const ChildResult r = run_command(run_line(np, input));
      EXPECT_EQ(r.status, 1) << np << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << np << r.out;
      // A refused molecule must stop the job before an energy section is printed, on one process
      // and on two.
      EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos);
    }
  }
}

TEST(MoleculeInput, JobInputAfterTheMolecule) {
  const std::string molecule = "$molecule cartesian\n" + kWater + "$end\n";
  struct Case {
    std::string control;
    int status;
    std::string message;
  } cases[] = {
      // A quantum-chemical theory needs a basis set: none in the input.
      {"$control task=energy theory=hf $end\n", 1, "\n'basis'?"},
      // Energy results given in the input become the evaluation's records.
      {"$control task=energy theory=none print=energy $end\n$energy e=1 $end\n", 0,
       "eng> E= 1.0000000000000e+00\n"},
      // A path task reads its structures from the molecule groups.
      {"$control task=path theory=none $end\n", 1, "molecule?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // The word "path" in the control text decides whether the molecule is added: the path case
    // runs without it and so ends at "molecule?". A new case whose control text contains "path"
    // would lose its molecule too.
    const std::string input = write_temp_file("$system memory=16 disk=-8 $end\n" + c.control +
                                              (c.control.find("path") == std::string::npos
                                                   ? molecule
                                                   : std::string()));
    const ChildResult r = run_command(run_line(2, input));
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace molecule_input_test
} // namespace
