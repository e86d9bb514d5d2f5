// Stops that every process of a job reaches together (the input asks for
// what cannot run, or the master's check fails while the others wait for
// it) end every process normally: status 1, the report's message, and no
// abort through the launcher. They used to end through MPI_Abort, or, for
// the fit-metric checks, to stall for a minute with the report cut short.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace joint_stops_e2e {
namespace joint_stops_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const std::string kHeader = "$system memory=32 disk=-64 $end\n";
const std::string kWater =
    "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.46\n 1 0.0 -0.76 -0.48\n$end\n";
const std::string kHydrogen = "$molecule units=b cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";

std::string job(const std::string& control, const std::string& more = "",
                const std::string& molecule = kWater) {
  return write_temp_file(kHeader + "$control " + control + " $end\n" + more + molecule);
}

void expect_joint_stop(const ChildResult& r, const std::string& line, int np) {
  EXPECT_EQ(r.status, 1) << np << " processes\n" << r.out;
  EXPECT_NE(r.out.find(line), std::string::npos) << np << " processes\n" << r.out;
  EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << np << " processes\n" << r.out;
  EXPECT_EQ(r.out.find("Abort("), std::string::npos) << np << " processes\n" << r.out;
}

const std::string kWater2 =
    "$molecule\n cartesian\n 8 0.0 0.0 0.10\n 1 0.0 0.79 -0.45\n 1 0.0 -0.77 -0.47\n$end\n";
const std::string kHydroxyl = "$molecule mult=2 cartesian\n 8 0 0 0\n 1 0 0 0.97\n$end\n";
const std::string kHelium = "$molecule units=b cartesian\n 2 0 0 0\n$end\n";
const std::string kHeliumPair = "$molecule units=b cartesian\n 2 0 0 0\n 2 0 0 0.2\n$end\n";
const char* const kOneEnd =
    "\n a minimum-energy path needs two end structures (two $molecule groups) or one structure"
    " per path point (points=7)\n";
const char* const kShortWork =
    " process 1 has 1 MiB of work space: give `$system memory=` a second value of 2\n or more";
const char* const kThreeImages =
    "\n PATH needs at least three structures (two fixed ends and one image)\n";

// PATH over three structures with the given `$path` keys.
std::string path_job(const std::string& keys) {
  return job("task=path theory=hf basis=STO-3G", "$path " + keys + " $end\n",
             kWater + kWater2 + kWater);
}

std::string grid_option_line(const std::string& word) {
  return "\n print option " + word + " needs the grid and the fit basis (basis2) of a"
         " density-functional run: theory=dft or theory=ridft gives them\n";
}

// A job whose `$system` group gives the processes after the first too
// little work space or scratch.
std::string short_job(const std::string& system, const std::string& control,
                      const std::string& more = "") {
  return write_temp_file("$system " + system + " $end\n$control " + control + " $end\n" + more +
                         kWater);
}

TEST(JointStops, EndEveryProcessNormallyOnTwoAndThreeProcesses) {
  // One s function of helium, so diffuse that two atoms 0.2 bohr apart
  // carry the same function to the last digit.
  const std::string diffuse =
      write_temp_file("$basis\n default = T\n\n 2 1\n 0 1\n 1e-14 1.0\n$end\n", "diffuse.lib");
  // Two s shells of one exponent.
  const std::string dependent = write_temp_file(
      "$basis\n default = T\n\n 2 2\n 0 1\n 1.0 1.0\n 0 1\n 1.0 1.0\n$end\n", "dependent.lib");
  // An ECP channel of 13 terms, one more than the record holds.
  std::string ecp_terms;
  for (int k = 0; k < 13; ++k) ecp_terms += " 1.0 2 1.0\n";
  const std::string ecp13 = write_temp_file(
      "$basis\n default = T\n\n 1 1\n 0 1\n 0.8 1.0\n$end\n$ecp\n default = T\n\n 1 0 0\n 13\n" +
          ecp_terms + "$end\n",
      "ecp13.lib");
  const std::string mm0_library =
      write_temp_file("$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n", "mm0.lib");
  const std::string argon =
      "$molecule units=b\n cartesian\n 18 0.0 0.0 0.0\n 18 7.1 0.0 0.0\n 18 0.6 6.6 0.0\n$end\n";
  const std::string saddle_line =
      " a saddle search needs a starting Hessian: `$optimize exact=1`,\n or one in an $energy group";
  const struct {
    const char* name;
    std::string input;
    std::string line;
  } cases[] = {
      // Checked on every process from the flags the master hands out.
      {"saddle search without a Hessian",
       job("task=optimize theory=hf basis=STO-3G", "$optimize saddle=1 $end\n"), saddle_line},
      // Checked by the master while the others wait.
      {"Cartesian saddle search without a Hessian",
       job("task=optimize theory=hf basis=STO-3G", "$optimize saddle=1 cartesian=1 $end\n"),
       saddle_line},
      {"IRC without a Hessian", job("task=irc theory=hf basis=STO-3G"),
       "\n IRC from a stationary point needs its Cartesian Hessian"},
      {"IRC4 without a Hessian", job("task=irc4 theory=hf basis=STO-3G"),
       "\n IRC4 needs the Cartesian Hessian of the start geometry"},
      {"SADDLE with one structure", job("task=saddle theory=hf basis=STO-3G"),
       "\n SADDLE needs two structures (two $molecule groups)\n"},
      {"difference Hessian of an unknown kind",
       job("task=hessian theory=hf basis=STO-3G", "$d2edr2 displace=3 $end\n"),
       "*** error in '$d2edr2' reading variable 'displace'\n 'displace' takes 0 to 2, not 3\n"},
      {"CHAIN without restrained coordinates", job("task=chain theory=6-12", "", argon),
       "\n CHAIN needs restrained coordinates with two value sets, targets and direction"
       " ($confine m=2)\n"},
      {"STRETCH without a fixed coordinate", job("task=stretch theory=6-12", "", argon),
       "\n STRETCH needs a fixed coordinate (fix=) in the optimize group\n"},
      // The families and jobs of one process.
      {"spin-orbital family", job("task=energy theory=S_CCSD basis=STO-3G"),
       "\n theory S_CCSD runs on one process only: start the job with mpiexec -n 1\n"},
      {"in-core family", job("task=energy theory=R_MP3 basis=STO-3G"),
       "\n theory R_MP3 runs on one process only: start the job with mpiexec -n 1\n"},
      {"unrestricted spin-orbital family", job("task=energy theory=U_CCSD basis=STO-3G"),
       "\n theory U_CCSD runs on one process only: start the job with mpiexec -n 1\n"},
      {"RITEST", job("task=ritest theory=hf basis=STO-3G fit=v"),
       "\n RITEST runs on one process only: start the job with mpiexec -n 1\n"},
      {"RIOPT", job("task=riopt theory=hf basis=STO-3G fit=v"),
       "\n RIOPT runs on one process only: start the job with mpiexec -n 1\n"},
      {"fit-metric check without a fit basis", job("task=test_v theory=hf basis=STO-3G"),
       "\n TEST_V needs a fit basis (basis2): give `$control fit=v`\n"},
      // Input the master reads while the others wait: the densities of
      // COMPARE, the Fock matrix of a guess from one, a vector file.
      {"COMPARE without densities", job("task=compare theory=hf basis=STO-3G"),
       "\n COMPARE needs the densities of both states ($matrix and $matrix1)\n"},
      {"guess from a Fock matrix without one",
       job("task=energy theory=hf basis=STO-3G", "$guess type=f $end\n"),
       "\n $guess type=f starts from the group $fmatrix: the input has no such group; it holds"
       " n=7 (the basis functions)"},
      {"guess from a vector file that is not there",
       job("task=energy theory=hf basis=STO-3G save=" + talvero::test::make_temp_dir() + "/none",
           "$guess read=1 $end\n"),
       "/none', which cannot be read, not 1\n"},
      // The path tasks' set-up on the master while the others wait.
      {"TRANSIT with one structure", job("task=transit theory=hf basis=STO-3G"),
       "\n TRANSIT needs two structures (two $molecule groups)\n"},
      {"PATHX with one structure", job("task=pathx theory=hf basis=STO-3G"), kOneEnd},
      {"PATHR with one structure", job("task=pathr theory=hf basis=STO-3G"), kOneEnd},
      {"PATH with one structure", job("task=path theory=hf basis=STO-3G"), kThreeImages},
      {"PATH with two structures", job("task=path theory=hf basis=STO-3G", "", kWater + kWater2),
       kThreeImages},
      {"DIMER of one fragment", job("task=dimer theory=hf basis=STO-3G"),
       "\n Nf=1?\n DIMER moves a rigid fragment against another, and the molecule has 1 fragment:"
       " give two, a `/` line between their atoms in `$molecule`\n"},
      {"PATH0 with one structure", job("task=path0 theory=hf basis=STO-3G"),
       "\n PATH0 respacing needs two or more structures (kept: 1, points: 1); give points=0 to"
       " keep them as they are\n"},
      {"PATH spring=nan", path_job("spring=nan"),
       "*** error in '$path' reading variable 'spring'\n"},
      {"PATH steps=0x10", path_job("steps=0x10"),
       "*** error in '$path' reading variable 'steps'\n"},
      {"PATH trust=0", path_job("trust=0"),
       "*** error in '$path' reading variable 'trust'\n"},
      // Print options of the property report that the SCF cannot serve.
      {"print=fit after HF", job("task=energy theory=hf basis=STO-3G print=fit"),
       "\n print option FIT lists the charges of the fitted density of a density-functional run;"
       " theory HF has none"},
      {"print=test_va after HF", job("task=energy theory=hf basis=STO-3G print=test_va"),
       grid_option_line("TEST_VA")},
      {"print=test_v6 after MP2", job("task=energy theory=mp2 basis=STO-3G print=test_v6"),
       grid_option_line("TEST_V6")},
      {"print=test_df6 after HF", job("task=energy theory=hf basis=STO-3G print=test_df6"),
       grid_option_line("TEST_DF6")},
      // Refusals of the evaluation that every process decides.
      {"RIHF analytic Hessian",
       job("task=hessian theory=rihf basis=STO-3G derivative=analytic", "", kHydrogen),
       "\n theory RIHF: analytic second derivatives are not available; use derivative=numeric\n"},
      {"ROKS analytic Hessian",
       job("task=hessian theory=dft basis=STO-3G derivative=analytic", "$scf restrict=1 $end\n",
           kHydroxyl),
       "\n Analytic second derivatives of a restricted open shell are not available; use"
       " restrict=0\n"},
      {"FUNCTIONAL with HF", job("task=functional theory=hf basis=STO-3G", "", kHydrogen),
       "\n task FUNCTIONAL: the evaluation filled no potentials of the density on the fit"
       " functions;\n"},
      {"CCSD with fit=v", job("task=energy theory=ccsd basis=STO-3G fit=v", "", kHydrogen),
       "\n theory CCSD: no density-fitted method computes it, and fit=v asks for density-fitted"
       " integrals;"},
      {"MP2 with fit=v", job("task=energy theory=mp2 basis=STO-3G fit=v", "", kHydrogen),
       "\n theory MP2: no density-fitted method computes it, and fit=v asks for density-fitted"
       " integrals;"},
      {"starting orbitals that cannot be orthogonalised",
       job("task=energy theory=hf basis=" + diffuse, "", kHeliumPair),
       "\n orthogonalize? s(0)= 0.000000000000000\n"},
      {"ECP channel beyond the record's terms",
       job("task=energy theory=hf basis=" + ecp13, "", kHydrogen),
       "\n ECP of element 1: 13 terms in one channel, allowed 0 to 12\n"},
      {"atom basis that is linearly dependent",
       job("task=energy theory=hf basis=" + dependent, "", kHelium),
       "\n atom Z=2: the basis functions of l=0 are linearly dependent"},
      {"save= in a folder that is not there",
       job("task=energy theory=hf basis=STO-3G save=" + talvero::test::make_temp_dir() + "/no/x"),
       "/no/x\" cannot be created: `$control save=` names the files the orbitals are saved"
       " to\n"},
      {"MM0 parameters beyond the scratch of every process",
       write_temp_file("$system memory=32 disk=-1 $end\n$control task=energy theory=mm0 basis=" +
                       mm0_library + " $end\n" + kWater),
       " stops at the record of the MM0 parameters:\n"},
      // The work space or scratch of the processes after the first too
      // small for a step they all take: the short processes go on to the
      // next meeting, where every process stops.
      {"work space of the later processes, CCSD",
       short_job("memory=64,1 disk=-64", "task=energy theory=ccsd basis=STO-3G"), kShortWork},
      {"work space of the later processes, DFT energy",
       short_job("memory=64,1 disk=-64", "task=energy theory=dft basis=6-31G*"), kShortWork},
      {"work space of the later processes, DFT Hessian",
       short_job("memory=64,1 disk=-64", "task=hessian theory=dft basis=STO-3G"), kShortWork},
      {"work space of the later processes, CASSCF gradient",
       short_job("memory=64,1 disk=-64", "task=gradient theory=casscf basis=STO-3G"), kShortWork},
      {"work space of the later processes, CISD",
       short_job("memory=64,1 disk=-64", "task=energy theory=cisd basis=STO-3G"), kShortWork},
      {"work space of the later processes, NMR",
       short_job("memory=64,1 disk=-64", "task=nmr theory=hf basis=STO-3G"), kShortWork},
      {"work space of the later processes, TDDFT",
       short_job("memory=64,1 disk=-64", "task=energy theory=tddft basis=STO-3G"), kShortWork},
      {"work space of the later processes, integral-direct HF",
       short_job("memory=64,1 disk=-64", "task=energy theory=hf basis=STO-3G",
                 "$integral direct=1 $end\n"),
       kShortWork},
      {"scratch of the later processes, CCSD",
       short_job("memory=64 disk=-64,-1", "task=energy theory=ccsd basis=aug-cc-pVDZ"),
       " scratch of process 1: 1 MiB in memory, at least 2 MiB needed: raise `$system disk=`"},
      // A fit basis that the input leaves unread, decided before the SCF.
      {"DFT without a fit basis", job("task=energy theory=dft basis=STO-3G fit=0", "", kHydrogen),
       "\n theory DFT fits the density in a fit basis (basis2), and `$control fit=0` asks for none"},
      {"DFT without a fit basis, print=d2f1",
       job("task=energy theory=dft basis=STO-3G fit=0 print=d2f1", "", kHydrogen),
       "\n theory DFT fits the density in a fit basis (basis2), and `$control fit=0` asks for none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int np : {2, 3}) expect_joint_stop(run_bounded(c.input, np), c.line, np);
  }
}

// The fit-metric checks read the fit basis on every process: TEST_V stops
// with its verdict on the charged fit functions, and TEST_VINV1 inverts the
// metric, on one process as on two and three.
TEST(JointStops, FitMetricChecksEndAlikeOnOneTwoAndThreeProcesses) {
  const std::string cg = job("task=test_v theory=hf basis=STO-3G fit=v");
  const std::string inverse = job("task=test_vinv1 theory=hf basis=STO-3G fit=v", "", kHydrogen);
  for (int np : {1, 2, 3}) {
    // Water's automatic fit set has 18 functions of nonzero integral.
    expect_joint_stop(run_bounded(cg, np),
                      "\n TEST_V: 18 fit functions carry charge (integral of magnitude 0.001 or"
                      " more); the preconditioner needs exactly one per atom (3 atoms)\n",
                      np);
    const ChildResult r = run_bounded(inverse, np);
    ASSERT_EQ(r.status, 0) << np << " processes\n" << r.out;
    EXPECT_NE(r.out.find("\n Vinv(1): N = 46\n"), std::string::npos) << r.out;
    // The residual of the shifted tridiagonal solve, T X - B + sigma X.
    const double residual = number_after(r.out, "\nsolv3: max=(\\S+)\n");
    EXPECT_LT(residual, 1e-9) << np << " processes\n" << r.out;
  }
}

// The verdict lines of a TEST_VINV run ("vmin=...", "1: max=...").
std::vector<std::string> verdict_lines(const std::string& out) {
  static const std::regex verdict(R"(^(\w+: )?\w+= ?\S+$)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, verdict)) lines.push_back(line);
  return lines;
}

// Every timer step is collective: the processes reach them in one order,
// through the parallel eigensolvers, factorisations and multiplications of
// each TEST_VINV mode and their stage timers. Each mode ends normally with
// the verdicts of one process and its stage lines hold a column per process.
TEST(JointStops, TimedStagesRunAlikeOnOneTwoAndThreeProcesses) {
  for (const int mode : {-8, -3, -1, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    const std::string input =
        job("task=test_vinv" + std::to_string(mode) + " theory=hf basis=STO-3G fit=v", "", kHydrogen);
    std::vector<std::string> one;
    for (int np : {1, 2, 3}) {
      const ChildResult r = run_bounded(input, np);
      ASSERT_EQ(r.status, 0) << np << " processes\n" << r.out;
      EXPECT_EQ(r.out.find("different timer steps"), std::string::npos) << r.out;
      const std::vector<std::string> lines = verdict_lines(r.out);
      if (np == 1) {
        one = lines;
        EXPECT_FALSE(one.empty()) << r.out;
        continue;
      }
      // The same verdicts; those at rounding level (below 1e-10) may
      // differ in their digits, as the sums run in another order.
      ASSERT_EQ(lines.size(), one.size()) << np << " processes\n" << r.out;
      for (std::size_t k = 0; k < lines.size(); ++k) {
        const std::size_t eq = lines[k].find('=');
        ASSERT_EQ(lines[k].substr(0, eq), one[k].substr(0, one[k].find('='))) << lines[k];
        const double x = std::stod(lines[k].substr(eq + 1)),
                     x1 = std::stod(one[k].substr(eq + 1));
        if (x1 < 1e-10) EXPECT_LT(x, 1e-10) << lines[k] << " against " << one[k];
        else EXPECT_NEAR(x, x1, 0.1 * x1) << lines[k] << " against " << one[k];
      }
      // The stage line of the metric's integrals: np columns in brackets.
      const std::size_t at = r.out.find(" time: Coulomb-type Integrals ");
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      const std::size_t open = line.find('['), close = line.find(']');
      ASSERT_NE(close, std::string::npos) << line;
      std::istringstream columns(line.substr(open + 1, close - open - 1));
      int count = 0;
      for (double x; columns >> x;) ++count;
      EXPECT_EQ(count, np) << line;
    }
  }
}

// Processes that reach the timers' collective steps in different orders
// (the step of one process met by another's step elsewhere) stop together
// at the first such step, the report naming the step of each process,
// instead of going on with the steps paired wrongly until a wait that no
// partner meets.
TEST(JointStops, TimerStepsInAnotherOrderStopEveryProcess) {
  for (int np : {2, 3}) {
    const std::string job_line = "timeout 120 " + talvero::test::mpiexec_exe() + " -n " +
                                 std::to_string(np) + " " + TALVERO_TIMER_STEPS_JOB;
    const ChildResult same = talvero::test::run_command(job_line + " same");
    EXPECT_EQ(same.status, 0) << np << " processes\n" << same.out;
    EXPECT_NE(same.out.find(" time: first stage "), std::string::npos) << same.out;
    const ChildResult swapped = talvero::test::run_command(job_line + " swapped");
    std::string line = "\n the processes met at different timer steps; each process reaches the"
                       " collective steps\n of the timers in the same order, and these did not:\n"
                       " process 0: timer 'first stage', op '-'\n";
    for (int p = 1; p < np; ++p)
      line += " process " + std::to_string(p) + ": timer 'second stage', op '-'\n";
    expect_joint_stop(swapped, line, np);
    EXPECT_EQ(swapped.out.find(" time: first stage "), std::string::npos) << swapped.out;
  }
}

} // namespace joint_stops_test
} // namespace joint_stops_e2e
