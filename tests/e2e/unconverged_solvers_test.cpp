// End-to-end stops of the correlated solvers at their iteration limits: an
// amplitude solver that ends its last allowed iteration above its threshold
// reports no result: exit status 1 on one and two processes, one line that
// names the equations, the iterations run, the last residual (above the
// threshold) and what set the limit, and no energy. LCCD's own limit is not
// the SCF one: a small `$scf iterations` leaves its CCD converged.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace unconverged_solvers_e2e {
namespace unconverged_solvers_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& task, const std::string& theory, const std::string& basis,
                  double convergence, const std::string& scf, const std::string& ci,
                  const std::string& sets = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=" << convergence << " " << scf << " $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, 1, sets);
  return write_temp_file(s.str());
}

TEST(UnconvergedSolvers, StopOnOneAndTwoProcessesWithoutAResult) {
  struct Case {
    const char* task;
    const char* theory;
    const char* basis;
    double convergence;
    const char* scf;
    const char* ci;
    const char* equations;
    int iterations;
    const char* limit;
  } cases[] = {
      {"energy", "lccd", "STO-3G", 1e-9, "", "iterations=2", "LCCD equations", 2,
       "key iterations of the ci group"},
      {"gradient", "lmp2_n5", "STO-3G", 1e-9, "", "iterations=2", "LMP2_N5 equations", 2,
       "key iterations of the ci group, by default the SCF limit"},
      {"energy", "ccd&mp2", "STO-3G", 1e-9, "", "iterations=2", "CCD&MP2 equations", 2,
       "key iterations of the ci group, by default the SCF limit"},
      {"energy", "ccd", "STO-3G", 1e-9, "", "iterations=2", "CCD equations", 2,
       "key iterations of the ci group, by default the SCF limit"},
      {"energy", "cisd", "STO-3G", 1e-9, "", "iterations=2", "CISD equations", 2,
       "key iterations of the ci group, by default the SCF limit"},
      // Its limit is never below 16: the line names that one.
      {"energy", "cc0d", "6-31G", 1e-10, "", "iterations=2", "CC0D equations", 16,
       "the least limit of CC02 and CC0D, above 2 of key iterations of the ci group"},
      // The SCF limit bounds its pair iterations too: the SCF meets its
      // threshold in 13 iterations, the pairs need 14.
      {"energy", "rilmp2_no", "cc-pVDZ", 1e-8, "iterations=13", "", "local MP2 pair equations", 13,
       "key iterations of the scf group"},
  };
  for (const Case& c : cases) {
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.theory) + " on " + std::to_string(np) + " processes");
      const std::string sets = c.basis == std::string("cc-pVDZ") ? "cc-pVDZ&cc-pVDZ-JKFIT" : "";
      const ChildResult r =
          run(input(c.task, c.theory, c.basis, c.convergence, c.scf, c.ci, sets), np);
      EXPECT_EQ(r.status, 1) << r.out;
      std::smatch m;
      const std::regex stop("\n " + std::regex_replace(c.equations, std::regex("[+()]"), "\\$&") +
                            " not converged in ([0-9]+) iterations, residual (\\S+) \\((.*)\\):"
                            " no result is reported\n");
      ASSERT_TRUE(std::regex_search(r.out, m, stop)) << r.out;
      EXPECT_EQ(std::stoi(m[1]), c.iterations);
      EXPECT_GT(std::stod(m[2]), c.convergence);
      EXPECT_EQ(m[3].str(), c.limit);
      EXPECT_EQ(r.out.find("Total energy ("), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("E(corr) ="), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    }
  }
}

// The orbital-response solvers of the analytic Hessian at a subspace that
// the second value of `$scf iterations` keeps too small: the closed-shell
// and unrestricted coupled-perturbed solver (three vectors per
// perturbation), the restricted open-shell one (one vector per
// perturbation) stop when the subspace of a block is full, with no energy or
// result section, on one and two processes.
TEST(UnconvergedSolvers, ResponseSolversStopAtAFullSubspaceOnOneAndTwoProcesses) {
  struct Case {
    const char* name;
    const char* theory;
    const char* scf;
    const Geometry* molecule;
    int mult;
    const char* equations;
    const char* iteration_line; // the solver's line of each iteration
  } cases[] = {
      {"RHF", "hf", "iterations=30,3", &kWater, 1, "coupled-perturbed SCF equations", " iter = "},
      {"UHF", "hf", "iterations=30,3 restrict=0", &kHydroxyl, 2,
       "coupled-perturbed SCF equations", " iter = "},
      {"ROHF", "hf", "iterations=30,1 restrict=1", &kWaterDistorted, 2,
       "open-shell response equations", " It="},
      {"LDA", "dft", "iterations=30,3", &kWater, 1, "coupled-perturbed SCF equations",
       " iter = "},
  };
  const double threshold = 1e-8;
  for (const Case& c : cases) {
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(np) + " processes");
      std::ostringstream s;
      s << "$system memory=64 disk=-64 $end\n"
        << "$control task=hessian theory=" << c.theory
        << " basis=STO-3G derivative=analytic $end\n"
        << "$scf convergence=1e-10," << threshold << " " << c.scf << " $end\n";
      if (c.theory == std::string("dft"))
        s << "$dft functional=vwn $end\n$grid accuracy=1e-6 $end\n";
      // The open shells: OH, or the water cation.
      std::string group = molecule_group(*c.molecule, c.mult);
      if (c.mult == 2 && c.molecule != &kHydroxyl)
        group.replace(group.find("mult="), 0, "charge=1 ");
      s << group;
      const ChildResult r = run(write_temp_file(s.str()), np);
      EXPECT_EQ(r.status, 1) << r.out;
      std::smatch m;
      const std::regex stop("\n " + std::string(c.equations) +
                            " not converged in ([0-9]+) iterations, residual (\\S+) \\((.*)\\):"
                            " no result is reported\n");
      ASSERT_TRUE(std::regex_search(r.out, m, stop)) << r.out;
      // The count is that of the iterations of the block that stopped.
      const std::size_t block = r.out.rfind(" Solving for responses");
      std::size_t lines = 0;
      for (std::size_t at = r.out.find(c.iteration_line, block == std::string::npos ? 0 : block);
           at != std::string::npos; at = r.out.find(c.iteration_line, at + 1))
        ++lines;
      EXPECT_GE(lines, 1u) << r.out;
      EXPECT_EQ(std::stoul(m[1]), lines) << r.out;
      EXPECT_GT(std::stod(m[2]), threshold);
      EXPECT_EQ(m[3].str(), "subspace of the second value of key iterations of the scf group");
      // The Kohn-Sham SCF prints its energy before the second derivatives.
      EXPECT_EQ(r.out.find("Total energy (", m.position(0)), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
    }
  }
}

// The CCD of LCCD needs more iterations than the SCF here: the SCF limit
// given alone does not cut it, and the energy is that of a generous limit.
TEST(UnconvergedSolvers, LccdKeepsItsOwnLimitUnderASmallScfLimit) {
  const ChildResult free = run(input("energy", "lccd", "STO-3G", 1e-9, "", "iterations=100"));
  ASSERT_EQ(free.status, 0) << free.out;
  const std::regex ccd_pass("E\\(CCD\\)=");
  const long passes = std::distance(std::sregex_iterator(free.out.begin(), free.out.end(), ccd_pass),
                                    std::sregex_iterator());
  const int scf_limit = 12;
  ASSERT_GT(passes, scf_limit) << free.out;
  const ChildResult cut =
      run(input("energy", "lccd", "STO-3G", 1e-9, "iterations=" + std::to_string(scf_limit), ""));
  ASSERT_EQ(cut.status, 0) << cut.out;
  EXPECT_NEAR(energy(cut.out), energy(free.out), 1e-10) << cut.out;
}

} // namespace unconverged_solvers_test
} // namespace unconverged_solvers_e2e
