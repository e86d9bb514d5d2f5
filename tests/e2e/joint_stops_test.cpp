// Stops that every process of a job reaches together (the input asks for
// what cannot run, or the master's check fails while the others wait for
// it) end every process normally: status 1, the report's message, and no
// abort through the launcher. They used to end through MPI_Abort, or, for
// the fit-metric checks, to stall for a minute with the report cut short.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace joint_stops_e2e {
namespace joint_stops_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const std::string kHeader = "$system memory=32 disk=-64 $end\n";
const std::string kWater =
    "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.78 -0.46\n 1 0.0 -0.76 -0.48\n$end\n";
const std::string kHydrogen = "$molecule units=b cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";

// The job on np processes, ended by the shell after two minutes at most
// (status 124 then), so that a stalled job fails instead of hanging.
ChildResult run_bounded(const std::string& input, int np) {
  std::string line = "basis=" + basis_dir() + " timeout 120 ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return talvero::test::run_command(line + talvero::test::talvero_exe() + " " + input);
}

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

TEST(JointStops, EndEveryProcessNormallyOnTwoAndThreeProcesses) {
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
      {"CHAIN without restrained coordinates", job("task=chain theory=6-12", "", argon),
       "\n CHAIN needs restrained coordinates with two value sets, targets and direction"
       " ($confine m=2)\n"},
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

} // namespace joint_stops_test
} // namespace joint_stops_e2e
