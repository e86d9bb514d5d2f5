// End-to-end runs of the words a newcomer types in the `control` group:
// theory and task words that no route takes stop with the accepted words
// (and a hint for functional, Hartree-Fock, misspelt and common names, and
// for a task word given as theory and the other way round), basis names
// are found in any letter case and without the environment variable, a
// missing basis lists the library, print options that nothing reads are
// named, and the report lines of the settings block and the DFT SCF.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace control_words_e2e {
namespace control_words_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// A job on the given molecule with the control settings given.
std::string job(const std::string& control, const Geometry& g = kWater, int mult = 1,
                const std::string& groups = "") {
  return write_temp_file("$system memory=64 disk=-64 $end\n$control " + control + " $end\n" +
                         groups + molecule_group(g, mult));
}

// The executable without the environment variable basis.
ChildResult run_without_basis_variable(const std::string& input) {
  return run_command("env -u basis " + talvero::test::talvero_exe() + " " + input);
}

TEST(ControlWords, MessagesThatStopTheRun) {
  struct Case {
    const char* what;
    std::string input;
    std::string line;  // the line the run adds before it stops
    bool before_molecule = true;  // stops before the job input is read
  } cases[] = {
      {"functional as theory", job("task=energy theory=pbe basis=STO-3G"),
       " PBE is a density functional: theory=dft with $dft functional=PBE $end\n"},
      {"hybrid functional as theory", job("task=energy theory=b3lyp basis=STO-3G"),
       " B3LYP is a hybrid functional: theory=dft_n4 with $dft functional=B3LYP $end\n"
       " (theory=ridft is its faster form with fitted integrals)\n"},
      {"unknown word", job("task=energy theory=foo basis=STO-3G"),
       "\n unknown theory 'FOO'\n theory words that run in this version: HF, MP2, LMP2,"},
      {"SCF for Hartree-Fock", job("task=energy theory=scf basis=STO-3G"),
       " Hartree-Fock is theory=hf: closed shells run RHF, open shells UHF unless\n"
       " $scf restrict=1 $end asks for the restricted open-shell ROHF\n"},
      {"ROHF on a doublet", job("task=energy theory=rohf basis=STO-3G", kHydroxyl, 2),
       "\n unknown theory 'ROHF'\n Hartree-Fock is theory=hf"},
      {"common name of a method", job("task=energy theory=ccsd(t) basis=STO-3G"),
       "\n unknown theory 'CCSD(T)'\n CCSD(T) is theory=ccsd4t\n theory words that run"},
      {"common name of a hybrid as theory", job("task=energy theory=pbe0 basis=STO-3G"),
       " PBE0 is the hybrid functional PBE1: theory=dft_n4 with $dft functional=PBE1 $end\n"
       " (theory=ridft is its faster form with fitted integrals)\n"},
      {"punctuation of a theory word", job("task=energy theory=r-qcisd basis=STO-3G"),
       "\n unknown theory 'R-QCISD'\n did you mean theory=r_qcisd?\n theory words that run"},
      {"common name of a functional",
       job("task=energy theory=ridft basis=STO-3G", kWater, 1, "$dft functional=pbe0 $end\n"),
       "\n unknown 'PBE0'\n PBE0 is PBE1 here: $dft functional=PBE1 $end\n", false},
      {"punctuation of a functional",
       job("task=energy theory=ridft basis=STO-3G", kWater, 1, "$dft functional=b3-lyp $end\n"),
       "\n unknown 'B3-LYP'\n did you mean B3LYP?\n", false},
      {"refused words of the families", job("task=energy theory=foo basis=STO-3G"),
       " other than those listed above\n"},
      {"task word as theory", job("task=energy theory=optimize basis=STO-3G"),
       "\n unknown theory 'OPTIMIZE'\n OPTIMIZE is a task word: task=optimize, with a theory"},
      {"task in British spelling", job("task=polarisability theory=hf basis=STO-3G"),
       "\n unknown task 'POLARISABILITY'\n did you mean task=polarizability?\n"},
      {"common name of a task", job("task=freq theory=hf basis=STO-3G"),
       "\n unknown task 'FREQ'\n FREQ is task=hessian\n"},
      {"theory word as task", job("task=ccsd basis=STO-3G"),
       "\n unknown task 'CCSD'\n CCSD is a theory word: theory=ccsd, with a task"},
      {"missing basis set", job("task=energy theory=hf basis=cc-pvqz"),
       " the library has: 3-21G, 6-31G, 6-31G*, 6-31G**, STO-3G, aug-cc-pVDZ, cc-pVDZ,\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult r = run(c.input);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    // Control words are checked before the job input is read; functionals
    // with the scf settings after it.
    if (c.before_molecule) {
      EXPECT_EQ(r.out.find(" molecule input"), std::string::npos) << r.out;
    }
  }
  // Without the environment variable the missing name is looked up in the
  // library of the sources.
  const ChildResult r = run_without_basis_variable(job("task=energy theory=hf basis=cc-pvqz"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\n basis set 'cc-pvqz' not found in the library " + basis_dir() + "\n"),
            std::string::npos)
      << r.out;
  const ChildResult bad = run_command("basis=/nonexistent " + talvero::test::talvero_exe() + " " +
                                      job("task=energy theory=hf basis=STO-3G"));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find(" /nonexistent is not a folder: the environment variable basis names"),
            std::string::npos)
      << bad.out;
}

// Names in any letter case, with and without the environment variable,
// give the reference energy of water HF/STO-3G.
TEST(ControlWords, BasisNamesInAnyCaseAndWithoutTheVariable) {
  const std::string scf = "$scf convergence=1e-9 $end\n$integral cutij=1e-14 $end\n";
  const ChildResult with = run(job("task=energy theory=hf basis=sto-3G", kWater, 1, scf));
  const ChildResult without =
      run_without_basis_variable(job("task=energy theory=hf basis=sto-3g", kWater, 1, scf));
  for (const ChildResult* r : {&with, &without}) {
    ASSERT_EQ(r->status, 0) << r->out;
    EXPECT_NEAR(energy(r->out), -74.96302313852732, 1e-9) << r->out;
    EXPECT_NE(r->out.find(" Basis set input: '" + basis_dir() + "/STO-3G'\n"), std::string::npos)
        << r->out;
  }
}

// Print options that no step reads are named; the run goes on.
TEST(ControlWords, PrintOptionsThatNothingReadsAreNamed) {
  struct Case {
    const char* print;
    const char* line;
  } cases[] = {
      {"vectors,molden",
       "\n warning: print options are words joined by '+' (on) and '-' (off), as in\n"
       " print=VECTORS+MOLDEN; other characters in 'VECTORS,MOLDEN' are not read\n"},
      {"molden",
       "\n warning: MOLDEN writes orbitals together with VECTORS, NATURAL or LOCALIZE:\n"},
      {"energy+orbitals-foo",
       "\n warning: print options that no step of this version reads: ORBITALS, FOO\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.print);
    const ChildResult r = run(job(std::string("task=energy theory=none print=") + c.print));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }
  const ChildResult quiet = run(job("task=energy theory=none print=vectors+molden-energy"));
  EXPECT_EQ(quiet.status, 0) << quiet.out;
  EXPECT_EQ(quiet.out.find("warning"), std::string::npos) << quiet.out;
}

// The settings block counts the core electrons (oxygen's 1s pair), and the
// DFT SCF heading stands on a line of its own.
TEST(ControlWords, ReportLines) {
  const ChildResult r = run(job("task=energy theory=dft basis=STO-3G", kWater, 1,
                                "$dft functional=pbe $end\n"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" | Number of core  electrons            2\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n SCF\n time: One-Electron Integrals"), std::string::npos) << r.out;
}

}  // namespace control_words_test
} // namespace
