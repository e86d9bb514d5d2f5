// End-to-end iteration limits: a solver whose convergence test is met on
// the last iteration its limit allows reports the converged result, the
// same as without the limit. Each solver below decides on convergence after
// its iteration line and then makes one more pass with the converged
// orbitals or amplitudes; the limit is set so that the iteration that meets
// the threshold in the free run is that last pass (CAS-SCF, the Newton and
// open-shell singlet Kohn-Sham SCF, the DIIS RI-HF, the CC0D amplitudes).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace iteration_limit_e2e {
namespace iteration_limit_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// The iteration lines of the SCF loops: counter, energy, change, gradient.
const char* const kScfLine =
    "\n +[0-9]+ +-?[0-9]+\\.[0-9]{10} +-?[0-9]+\\.[0-9]{10} +[0-9]+\\.[0-9]{8}";

int count_lines(const std::string& out, const char* pattern) {
  const std::regex line(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(out.begin(), out.end(), line),
                                        std::sregex_iterator()));
}

struct Case {
  const char* what;
  const char* control;
  std::string groups; // "@" stands for the iteration limit
  const char* line;   // one match per iteration
  int before;         // the limit that makes the converging iteration the last pass
};

std::string input(const Case& c, int limit) {
  std::string groups = c.groups;
  groups.replace(groups.find('@'), 1, std::to_string(limit));
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy " << c.control << " $end\n"
    << groups << molecule_group(kWater, 1);
  return write_temp_file(s.str());
}

TEST(IterationLimit, ConvergedOnTheLastAllowedIteration) {
  const Case cases[] = {
      {"CAS-SCF(2,2)", "theory=casscf basis=6-31G", "$mcscf convergence=1e-9 iterations=@ $end\n",
       "\n Iteration +[0-9]+:", 1},
      {"Newton Kohn-Sham SCF", "theory=dft_n4 basis=STO-3G",
       "$dft functional=pbe $end\n$scf convergence=1e-8 iterations=@ $end\n", kScfLine, 1},
      {"open-shell singlet Kohn-Sham SCF", "theory=osdft basis=STO-3G",
       "$dft functional=pbe $end\n$scf convergence=1e-8 iterations=@ $end\n"
       "$integral invert=0 $end\n",
       kScfLine, 1},
      // Its last pass comes after the limit.
      {"DIIS RI-HF", "theory=rihf basis=def2-SVP",
       "$scf convergence=1e-8 procedure=diis iterations=@ $end\n", kScfLine, 2},
      // Its limit is at least 16: a tight threshold makes it pass that.
      {"CC0D amplitudes", "theory=cc0d basis=6-31G",
       "$scf convergence=1e-10 $end\n$ci iterations=@ $end\n", "\n it\\. *[0-9]+:\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildResult free = run(input(c, 100));
    ASSERT_EQ(free.status, 0) << free.out;
    const int lines = count_lines(free.out, c.line);
    ASSERT_GT(lines, c.before + 1) << free.out;
    const ChildResult limited = run(input(c, lines - c.before));
    ASSERT_EQ(limited.status, 0) << limited.out;
    EXPECT_EQ(count_lines(limited.out, c.line), lines - 1) << limited.out;
    EXPECT_NEAR(energy(limited.out), energy(free.out), 1e-9) << limited.out;
  }
}

} // namespace iteration_limit_test
} // namespace iteration_limit_e2e
