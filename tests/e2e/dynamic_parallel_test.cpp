// End-to-end runs of task DYNAMIC1P on the MM0 charge-equilibration surface
// of a water dimer: the settings line, the snapshot counts, the distinct
// minima by ascending energy with their molecule groups and files (whose
// energies an MM0 energy run of the written file reproduces), on one and
// two processes; the model Hessian of MM0 model -2 in the quench; the QM
// branch through its quench with the analytic Hessian of the one-electron
// model; a theory other than MM0 or QM and an unsafe file format stop the run.
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace dynamic_parallel_e2e {
namespace dynamic_parallel_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

const char* const kLibrary = "$mm0data\nmodel eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\n"
                             "atom { e uq vq a0 r0 }\n O -0.2 0.30 1.1 1.8 3.0\n"
                             " H -0.05 -0.10 0.9 1.2 2.0\n$end\n";
const char* const kDimer = "$molecule units=b\n cartesian\n 8 0.0 0.0 0.0\n 1 1.43 0.0 1.11\n"
                           " 1 -1.43 0.1 1.11\n 8 0.3 0.4 5.4\n 1 0.3 1.9 6.3\n"
                           " 1 0.1 -0.9 6.6\n$end\n";

std::string command(int np, const std::string& input) {
  std::string line = "env -u basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string input(const std::string& theory, const std::string& dynamic,
                  const std::string& molecule = kDimer) {
  const std::string lib = write_temp_file(kLibrary, "mm0.lib");
  return write_temp_file("$system memory=64 disk=-64 $end\n$control task=dynamic1p theory=" +
                         theory + " basis=" + lib + " $end\n$dynamic " + dynamic + " $end\n" +
                         molecule);
}

std::vector<double> structure_energies(const std::string& out) {
  std::vector<double> e;
  const std::regex line(R"(\n E=\s*(-?[0-9.]+) DE=\s*(-?[0-9.]+)\n)");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    e.push_back(std::stod((*it)[1].str()));
  return e;
}

TEST(DynamicParallel, MinimaByEnergyOnOneAndTwoProcesses) {
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const std::string dir = talvero::test::make_temp_dir();
    const ChildResult r = run_command(
        command(np, input("MM0", "t=2 dt=0.05 nt=20 nit=60 print=0 e=0.001 file=" + dir +
                                     "/s%d_%.6f.mol")));
    ASSERT_EQ(r.status, 0) << r.out;
    // 2/0.05 + 1.25 gives 41 steps; no radius or volume: r = 10 + cbrt(300 N).
    EXPECT_NE(r.out.find("\n\n Dynamics:\n e=0.00600000,0.00600000,0.00600000\n"
                         " t=       2.0,       0.0\n dt=0.050000 Nt=41,20 r=22.164404\n"),
              std::string::npos)
        << r.out;
    const std::vector<double> e = structure_energies(r.out);
    ASSERT_GE(e.size(), 1u) << r.out;
    for (std::size_t k = 1; k < e.size(); ++k) EXPECT_LE(e[k - 1], e[k]);
    EXPECT_EQ(talvero::test::count_of(r.out, "MOL> E="), static_cast<int>(e.size()));
    EXPECT_NE(r.out.find(" DE= 0.0000000000\n"), std::string::npos);
    // One file per structure; the lowest one's energy by an MM0 energy run.
    int files = 0;
    std::string lowest;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      ++files;
      if (f.path().filename().string().rfind("s1_", 0) == 0) lowest = f.path().string();
    }
    EXPECT_EQ(files, static_cast<int>(e.size()));
    ASSERT_FALSE(lowest.empty());
    const std::string lib = write_temp_file(kLibrary, "mm0.lib");
    const ChildResult check = run_command(command(
        1, write_temp_file("$system memory=64 disk=-64 $end\n$control task=energy theory=MM0 "
                           "print=energy basis=" + lib + " $end\n" +
                           talvero::test::read_file(lowest))));
    ASSERT_EQ(check.status, 0) << check.out;
    const std::size_t at = check.out.find("eng> E=");
    ASSERT_NE(at, std::string::npos) << check.out;
    EXPECT_NEAR(std::stod(check.out.substr(at + 7)), e[0], 2e-8);
  }
}

TEST(DynamicParallel, StopsForOtherTheoriesAndUnsafeFileFormats) {
  struct Case {
    const char* theory;
    const char* dynamic;
    const char* message;
  };
  const Case cases[] = {
      {"6-12", "t=1", "runs on theory MM0 or QM, not '6-12'"},
      {"MM0", "t=1 file=x%s", "must hold an integer and then a real"},
      {"MM0", "t=1 dt=0", "dt must be positive, t finite and not negative (at most 1e9 steps), nt"
                          " at least 1 and nit not negative (dt=0 t=1 nt=100 nit=32)"},
      {"MM0", "t=1 e=1e308",
       "\n dynamic: e=1e+308 per atom times the 6 atoms is not a finite number; give energies per"
       " atom that are\n"},
      // Each process's trajectory stops at its first step of numbers that
      // are not finite; the master names every such process.
      {"MM0", "t=1 dt=1e200",
       "\n DYNAMIC1P: the trajectory of process 0 reached energies, forces or positions that are"
       " not finite numbers at step 1 (t=0.0000): the time step dt=1e+200 (or the programme's"
       " energies e) is too large for this surface; lower it\n"}};
  for (const Case& c : cases)
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.dynamic) + " on " + std::to_string(np));
      const ChildResult r = run_command(command(np, input(c.theory, c.dynamic)));
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
      // Every process ends normally.
      EXPECT_EQ(r.out.find("Abort("), std::string::npos) << r.out;
    }
}

// Settings at the edges of the doubles that the job takes: a volume of
// 1e308 (its 3 v overflows) gives a finite radius, and a programme energy
// far beyond the surface flings the trajectory out of the sphere, where a
// quench finds no minimum; the structures the job prints keep finite
// numbers.
TEST(DynamicParallel, EdgeValuesRunWithFiniteNumbers) {
  const struct {
    const char* dynamic;
    const char* line;
  } cases[] = {{"t=1 dt=0.05 nt=10 nit=60 v=1e308", " r=2879"},
               {"t=1 dt=0.05 nt=10 nit=60 e=0.001,1.55e94", " E=  -0.8490961243 DE= 0.0000000000\n"}};
  const std::regex not_finite(R"((?:^|[\s=(,])[-+]?(?:nan|inf)(?![a-z]))", std::regex::icase);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dynamic);
    const ChildResult r = run_command(command(1, input("MM0", c.dynamic)));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_FALSE(std::regex_search(r.out, not_finite)) << r.out;
  }
}

TEST(DynamicParallel, ModelHessianSetRunsItsQuenchesOnOneAndTwoProcesses) {
  // The MM0 model -2 gives energy and gradient zero and the model Hessian
  // of its atom types: every quench converges at its first Newton step.
  const std::string lib = write_temp_file(
      "$mm0data\nmodel eq -2 nv 3 vmm 0\nr0 0.5 0.6 0.7\ntype\n O = @8\n H = @1\n"
      "atom { a0 h11 h22 cq h33 ra r0 } O 0.9 0.4 0.15 0.02 0.005 1.8 2.6"
      "  H 0.8 0.35 0.12 0.01 0.004 1.6 2.3\n$end\n",
      "mm0h.lib");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_command(command(
        np, write_temp_file("$system memory=64 disk=-64 $end\n$control task=dynamic1p theory=MM0 "
                            "basis=" + lib + " $end\n$dynamic t=1 dt=0.05 nt=10 nit=3 $end\n" +
                            std::string(kDimer))));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> e = structure_energies(r.out);
    ASSERT_GE(e.size(), 1u) << r.out;
    for (double v : e) EXPECT_EQ(v, 0.0);
  }
}

TEST(DynamicParallel, QmTrajectoryQuenchesThroughTheAnalyticHessian) {
  // The one-electron QM model gives energy, gradient and the analytic
  // Hessian that the quench of step 0 asks for: with the synthetic H/O
  // levels the trajectory runs to its end; with every level alike and no
  // coupling all levels are degenerate and the Hessian is refused with a
  // message; a set without any core record is refused before the energy.
  const std::string levels = talvero::test::qm_section_with("m 1 0 0 0", "m 0 0 0 0", talvero::test::QM_HO_SCF_SECTION);
  auto run = [](const std::string& section) {
    const std::string lib = write_temp_file(section, "qm.lib");
    return run_command(command(
        1, write_temp_file("$system memory=64 disk=-64 $end\n$control task=dynamic1p theory=QM "
                           "basis=" + lib + " $end\n$dynamic t=1 dt=0.05 nt=20 nit=3 $end\n" +
                           std::string(kDimer))));
  };
  const ChildResult r = run(levels);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t start = r.out.find("\n Dynamics:\n");
  ASSERT_NE(start, std::string::npos) << r.out;
  int steps = 0;
  for (std::size_t at = r.out.find("\n E=", start); at != std::string::npos; at = r.out.find("\n E=", at + 1)) ++steps;
  EXPECT_EQ(steps, 21) << r.out;
  const ChildResult alike = run("$qmdata\nm 0 0 0 0\nn 1 0 -1 1\nn 8 1 -1 2 4\nfa 1 0 -0.5\nfa 8 0 -0.5\n"
                                "fa 8 1 -0.5\n$end\n");
  EXPECT_EQ(alike.status, 1) << alike.out;
  EXPECT_NE(alike.out.find(" E="), std::string::npos) << alike.out;
  EXPECT_NE(alike.out.find("an occupied and an empty level of the one-electron model are degenerate"),
            std::string::npos)
      << alike.out;
  const ChildResult zero = run("$qmdata\nm 0 0 0 0\nn 1 0 -1 1\nn 8 1 -1 2 4\n$end\n");
  EXPECT_EQ(zero.status, 1) << zero.out;
  EXPECT_NE(zero.out.find("\n QM model: element 8 has no first-set core in the parameter set: no level 'fa' and no"
                          " pair record 'fb'"),
            std::string::npos)
      << zero.out;
}

}  // namespace dynamic_parallel_test
} // namespace dynamic_parallel_e2e
