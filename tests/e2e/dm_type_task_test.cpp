// The DMTYPE task through the program: a training set of a hydrogen
// molecule and water runs to the embedding of its bond classes without a
// warning about its groups, and a triplet file without a beta matrix stops
// the run with status 1 and its message.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace dm_type_task_e2e {
namespace dm_type_task_test {

using talvero::test::run_command;

talvero::test::ChildResult run_set(const std::string& dir, const std::string& names) {
  const std::string input = talvero::test::write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=dmtype $end\n$dmtype ab=3 $end\n"
      "$file & path = " + dir + "/*.inp\n" + names + "\n$end\n");
  return run_command(talvero::test::talvero_exe() + " " + input);
}

TEST(DmTypeTask, TrainingSetRunsAndAnOpenShellWithoutBetaMatrixStops) {
  const std::string dir = talvero::test::make_temp_dir();
  std::ofstream(dir + "/h2.inp") << "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0.1 -0.2 1.4\n"
                                    "$end\n$mbf\n n = 2 0\n fa = -1.0 -0.5 -0.2\n$end\n";
  std::ofstream(dir + "/w.inp")
      << "$molecule units=b\n cartesian\n 8 0 0 0.2\n 1 0 1.4 -0.9\n 1 0.1 -1.4 -1.0\n$end\n"
         "$mbf\n n = 6 0\n fa = -1.0 -0.1 -0.6 0.05 -0.1 -0.5 0.02 0.03 0.1 -0.4 -0.3 0.2 -0.1"
         " -0.2 -0.3 -0.3 -0.2 0.1 0.05 -0.1 -0.2\n$end\n";
  std::ofstream(dir + "/t.inp") << "$molecule units=b mult=3\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n"
                                   "$end\n$mbf\n n = 2 0\n fa = -1.0 -0.5 -0.2\n$end\n";
  const auto ok = run_set(dir, " h2\n w");
  ASSERT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(ok.out.find("warning"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find(" w                        H2O              N= 3 Ne=  8 Nf=  6"),
            std::string::npos)
      << ok.out;
  EXPECT_NE(ok.out.find(" Ka=2 Kb=2"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("\n q=  8 L=1\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("type=w_3_1"), std::string::npos) << ok.out;

  const auto bad = run_set(dir, " h2\n t");
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("multiplicity 3 needs the beta matrix fb"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.out.find(" Ka="), std::string::npos) << bad.out;
}

} // namespace dm_type_task_test
} // namespace dm_type_task_e2e
