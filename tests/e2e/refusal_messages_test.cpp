// End-to-end runs of jobs the program refuses: each stops with status 1
// before any result, with a line that says what was asked, why it does not
// run and what runs instead (a theory word, a task or a setting to give),
// and no message names a routine of the program. A new refusal adds a row.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace refusal_messages_e2e {
namespace refusal_messages_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A job on the molecule with the control settings and further groups.
std::string job(const std::string& control, const std::string& groups = "",
                const Geometry& g = kWater, int mult = 1) {
  // The groups are pasted between $control and the molecule group with nothing added, so each one
  // passed has to be closed by its own $end and a newline. The control text comes before the basis
  // word in the same group, which lets a row add settings such as fit=v or derivative=analytic.
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                         " basis=STO-3G $end\n" + groups + molecule_group(g, mult));
}

// The job on water with the oxygen atom as the first fragment.
std::string oxygen_fragment(const std::string& control) {
  // The multiplicity 1 keeps this a closed-shell job, so the refusal comes from how the fragments
  // are cut and not from the spin state.
  std::string mol = molecule_group(kWater, 1);
  // Finds the start of the line after the oxygen. In "x\n 8 0\n 1 0\n" the text " 8 " is found at
  // index 2 and the newline from there at 6, so second is 7, where the next atom line begins. The
  // geometry has to give " 8 " on the oxygen's line: with no match npos + 1 wraps to 0 and the
  // slash line would land at the front of the group.
  const auto second = mol.find('\n', mol.find(" 8 ")) + 1;
  // A line holding only a slash ends a fragment, the same syntax that the dimer row's message
  // recommends. The atoms listed before it form the first fragment, so the oxygen must come first
  // in kWater for it to stand alone.
  mol.insert(second, " /\n");
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control +
                         " basis=STO-3G $end\n" + mol);
}

// The line of the output that holds the text, or "".
std::string line_with(const std::string& out, const std::string& text) {
  // Splitting at newlines means a text that itself spans two lines is not found, so the searched
  // text of a row has to lie within one printed line.
  std::istringstream lines(out);
  // The first matching line wins and later ones are not looked at. A last line without a closing
  // newline is still read, because getline fails only when nothing is left to extract.
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  // The empty result cannot be confused with a match as long as the searched text is not empty,
  // since a line that holds it has at least its length.
  return "";
}

// The table is built in full before the first run, so the input files of all rows are written up
// front; the loop below then runs the jobs one after another.
TEST(RefusalMessages, EachSaysWhatRunsInsteadWithoutRoutineNames) {
  struct Case {
    const char* what;
    // Holds what write_temp_file returned and not the text of the job, because run() is given it
    // directly.
    std::string input;
    // Compared as a plain substring, not as a pattern, so the parentheses, dollar signs and
    // backticks in the rows stand for themselves. It should be specific enough that no earlier
    // output line holds it, because only the first line found is checked for the way out.
    const char* line;  // text of the refusal line
    // Should not be something the input itself contains, or an echo of the input could satisfy it.
    // The spelling row shows this: the job gives task=optimise, while the expected text is
    // task=optimize. The trailing space in "its methods are MP2 " makes MP2 a whole word in the
    // list.
    const char* way;   // what runs instead, on the same line
  } cases[] = {
      {"MP4 of an unrestricted reference", job("task=energy theory=mp4sdq", "", kHydroxyl, 2),
       "an unrestricted reference for MP4SDQ", "theory=u_mp4"},
      {"CC2 of a restricted open shell",
       job("task=energy theory=cc2", "$scf restrict=1 $end\n", kHydroxyl, 2),
       "a restricted open-shell reference for CC2", "theory=s_cc2"},
      {"closed shells only", job("task=energy theory=ccsdi", "", kHydroxyl, 2),
       "an open-shell reference for CCSDI", "theory=u_ccsdsdi"},
      {"density-fitted family of an open shell", job("task=energy theory=riccsd", "", kHydroxyl, 2),
       "an open-shell reference for RICCSD", "theory=ccsd with fit=0"},
      {"conventional word with a fit basis", job("task=energy theory=ccsd fit=v"),
       "theory CCSD: no density-fitted method computes it", "give fit=0"},
      {"gradient of HF over fitted integrals", job("task=gradient theory=hf fit=v"),
       "the gradient over density-fitted integrals for HF",
       "theory=rihf gives that energy with its gradient"},
      {"fit-basis fragments without a fit basis", job("task=energy theory=hf print=charge_b"),
       "print option CHARGE_B partitions the density fitted in the fit basis (basis2), and"
       " theory HF reads none here", "or print=charge_n partitions the orbital-basis density"},
      {"Fock-matrix guess without the matrix", job("task=energy theory=hf", "$guess type=f $end\n"),
       "$guess type=f starts from the group $fmatrix: the input has no such group",
       "without type=f the guess starts from model atomic densities"},
      {"word refused by the table", job("task=energy theory=pt3"),
       "theory PT3: no method of this version computes it", "theory=mp3"},
      {"other word of a family", job("task=energy theory=r_nosuch"),
       "theory R_NOSUCH: the in-core family has no method \"NOSUCH\"", "its methods are MP2 "},
      {"determinant CI of unrestricted orbitals", job("task=energy theory=ci(2)", "", kHydroxyl, 2),
       "theory CI(2): the determinant CI takes restricted orbitals", "restrict=1"},
      {"pair blocks over stored integrals", job("task=energy theory=lmp2"),
       "theory LMP2: the MP2 of integral-direct pair blocks", "$integral direct=1"},
      {"gradient of an energy-only method", job("task=gradient theory=omp2"),
       "analytic derivatives for OMP2", "theory=mp2 has analytic gradients"},
      {"gradient of a solver without density", job("task=gradient theory=cc2"),
       "analytic derivatives for CC2", "theory=ccsd has gradients"},
      {"gradient of the two-configuration SCF", job("task=gradient theory=tcscf"),
       "analytic derivatives of the two-configuration SCF for TCSCF", "theory=casscf"},
      {"gradient of a method without one", job("task=gradient theory=ccd_old"),
       "theory CCD_OLD: this version has no analytic gradient of it", "task=energy"},
      {"gradient of the in-core family", job("task=gradient theory=r_ccsd"),
       "analytic derivatives of the in-core family for R_CCSD", "theory=mp2"},
      {"analytic Hessian of RI-DFT", job("task=hessian theory=ridft derivative=analytic"),
       "analytic second derivatives of RI-DFT", "derivative=numeric"},
      {"gradient of the fractional-occupation SCF",
       job("task=gradient theory=dft", "$scf ttype=1 $end\n"),
       "the fractional-occupation SCF has no analytic derivatives", "task=energy"},
      {"shieldings of a correlated method", job("task=nmr theory=mp2"),
       "NMR shieldings of a correlated method for MP2", "theory=hf"},
      {"state pair of a single state", job("task=conical theory=hf"),
       "their state-pair vector from this theory", "theory=casscf"},
      {"dimer of one fragment", job("task=dimer theory=hf"),
       "DIMER moves a rigid fragment against another, and the molecule has 1 fragment:",
       "give two, a `/` line between their atoms in `$molecule`"},
      {"small-system path", job("task=energy theory=mp3", "$integral direct=-2047 $end\n"),
       "theory MP3: the small-system path", "$integral direct=0"},
      // Words that one path of the settings takes, refused before the SCF.
      {"check of the four-component integrals without four=2", job("task=energy theory=test_vmnn"),
       "theory TEST_VMNN runs on the four-component paths only, and this run has four=0",
       "give `$control four=2`"},
      {"word of the small-system path with stored integrals", job("task=energy theory=cisdt"),
       "theory CISDT runs on the in-core small-system path only", "`$integral direct=-2047`"},
      {"pseudospectral grid missing", job("task=energy theory=ps_hf"),
       "has no `$sgrid` group of radial grids", "`$control basis=`"},
      {"task in British spelling", job("task=optimise theory=hf"), "did you mean",
       "task=optimize"},
      {"values beyond a list", job("task=energy theory=hf", "$scf convergence=1e-8,1e-5,3 $end\n"),
       "'convergence' takes at most 2 values", "'3' is one too many"},
      {"point charges of a density functional", job("task=potential theory=dft", "$espmap n=6 $end\n"),
       "point charges and potential at the points for this theory", "(HF, MP2, CISD, RIHF"},
      {"correlated word of the two-spinor path",
       write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=ccsd basis=" +
                       four_component_library("STO-3G", "c137 = 137.0359895", {1, 8}) +
                       " four=2 a137=old $end\n$guess type=old $end\n" + molecule_group(kWater, 1)),
       "theory CCSD: no method of this version computes it with the Dirac-Coulomb Hamiltonian",
       "the two-spinor paths compute HF and MP2 (fit=0)"},
      // The oxygen atom as the first fragment of symmetric water takes one
      // of the two equivalent bond orbitals.
      {"fragment that cuts equivalent orbitals", oxygen_fragment("task=energy theory=lccd+mp2"),
       "the first fragment is not defined",
       "give a first fragment that holds both or neither of them"},
  };
  // A routine name in parentheses, as "(scf_fractional_loop)", or opening a
  // line, as "ucc_t3_update_denominators: ...".
  const std::regex routine(R"(\([a-z0-9]+_[a-z0-9_]+\)|(^|\n) *[a-z][a-z0-9]*_[a-z0-9_]+:)");
  // The checks are EXPECT and not ASSERT, so a row that fails leaves the remaining rows to run and
  // be reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = run(c.input);
    // Asks for exactly 1: a job that ends with another nonzero status fails here just as one that
    // succeeds does.
    EXPECT_EQ(r.status, 1) << r.out;
    // The status alone would also accept a job that printed its energy and stopped afterwards.
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    // Searches the whole output, not just the refusal line. The pattern takes lower-case names
    // with an underscore, so "(basis2)" passes for want of one and "theory R_NOSUCH:" passes
    // because a space follows its first word.
    EXPECT_FALSE(std::regex_search(r.out, routine)) << r.out;
    const std::string line = line_with(r.out, c.line);
    // When the text is missing this prints the whole output. The next check then fails too, since
    // an empty line holds no way out.
    EXPECT_NE(line, "") << r.out;
    // Looks in the refusal line alone: advice printed elsewhere in the output does not count.
    EXPECT_NE(line.find(c.way), std::string::npos) << line;
  }
}

} // namespace refusal_messages_test
} // namespace refusal_messages_e2e
