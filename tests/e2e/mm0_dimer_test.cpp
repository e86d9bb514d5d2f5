// End-to-end runs of task MM0DIMER on a small water dimer: the molecule and
// the MM0 parameters are brought into memory on every process and released;
// the task computes and writes nothing.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mm0_dimer_e2e {
namespace mm0_dimer_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string input(const std::string& theory) {
  const std::string lib = write_temp_file("$mm0data\nmodel eq 3\ntype\n H = @1\n O = @8\n$end\n",
                                          "mm0.lib");
  return write_temp_file("$system memory=64 disk=-64 $end\n$control task=mm0dimer theory=" +
                         theory + " basis=" + lib + " $end\n"
                         "$molecule units=b\n cartesian\n"
                         " 8 0.0 0.0 0.0\n 1 1.8 0.0 0.0\n 1 -0.45 1.74 0.0\n /\n"
                         " 8 5.5 0.0 0.0\n 1 6.0 1.7 0.3\n 1 6.0 -0.9 -1.4\n$end\n");
}

TEST(Mm0DimerTask, RunsOnOneAndTwoProcessesWithoutOutputOfItsOwn) {
  const std::string in = input("MM0");
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    std::string line = "env -u basis ";
    if (np > 1) line += talvero::test::mpiexec_exe() + " -n 2 ";
    const ChildResult r = run_command(line + talvero::test::talvero_exe() + " " + in);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace mm0_dimer_test
} // namespace mm0_dimer_e2e
