// Output files that cannot be written (a folder that is not there, a full
// disk, the file-size limit) stop the job on one and two processes: status
// 1, the report naming the file and the cause, every process ending
// normally (no abort through the launcher).
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace output_files_e2e {
namespace output_files_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// Four argon atoms on the 6-12 surface; `task` with its group's keys.
std::string argon(const std::string& task, const std::string& group, const std::string& keys) {
  return "$system memory=16 $end\n$control task=" + task + " theory=6-12 $end\n$" + group + " " +
         keys + " $end\n$molecule units=b cartesian\n 18 0.01 0.02 -0.01\n 18 0.0 0.53 0.85\n"
         " 18 0.01 -0.52 0.86\n 18 0.0 0.52 -0.84\n$end\n";
}

// ORIENT of two argon atoms with these keys of group `orient`.
std::string argon_pair(const std::string& keys) {
  return "$system memory=16 disk=-8 $end\n$control task=orient $end\n$orient lz=0,3 " + keys +
         " $end\n$mol1 n=1 m=1 q=18 r=0,0,0 x=0,0,0 z=0,0,2 e=-1.5 $end\n"
         "$mol2 n=1 m=1 q=18 r=1,1,1 x=1,1,1 z=1,0,0 e=-1.25 $end\n"
         "$frep p=1.0,0,0,0,0,2.5,0,0,0,0,0,0,0,0,0,0,0,3.5 $end\n";
}

// DYNAMIC1P on an MM0 water dimer, its structures written by `file`.
std::string dimer_dynamics(const std::string& file) {
  const std::string lib = write_temp_file(
      "$mm0data\nmodel eq 8 nv 3 vmm 0\ntype\n O = @8\n H = @1\natom { e uq vq a0 r0 }\n"
      " O -0.2 0.30 1.1 1.8 3.0\n H -0.05 -0.10 0.9 1.2 2.0\n$end\n",
      "mm0.lib");
  return "$system memory=64 disk=-64 $end\n$control task=dynamic1p theory=MM0 basis=" + lib +
         " $end\n$dynamic t=2 dt=0.05 nt=20 nit=60 print=0 e=0.001 file=" + file +
         " $end\n$molecule units=b\n cartesian\n 8 0.0 0.0 0.0\n 1 1.43 0.0 1.11\n"
         " 1 -1.43 0.1 1.11\n 8 0.3 0.4 5.4\n 1 0.3 1.9 6.3\n 1 0.1 -0.9 6.6\n$end\n";
}

// Water in aug-cc-pVDZ (41 functions): its orbital file takes 27556 bytes.
std::string water_saved(const std::string& path) {
  return "$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=aug-cc-pVDZ"
         " save=" + path + " $end\n$scf convergence=1e-8 $end\n$molecule\n cartesian\n"
         " 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n$end\n";
}

TEST(OutputFiles, UnwritableFileStopsEveryProcessNamingIt) {
  const std::string missing = "/nonexistent-talvero-folder";
  const std::string dir = talvero::test::make_temp_dir();
  const std::string full = "No space left on device", absent = "No such file or directory";
  struct Case {
    const char* what;
    std::string input;
    std::string line; // the message in the report
    int limit_kib = 0; // a file-size limit (prlimit), 0 for none
  };
  const Case cases[] = {
      {"UNIQ class geometries on a full disk", argon("uniq", "uniq", "file=/dev/full"),
       "\n geometry file '/dev/full'?\n cannot write it: " + full + "\n"},
      {"UNIQ class geometries in a missing folder",
       argon("uniq", "uniq", "file=" + missing + "/c%02d.inp"),
       "\n geometry file '" + missing + "/c01.inp'?\n cannot write it: " + absent + "\n"},
      {"THERMOSTAT minima on a full disk",
       argon("thermostat", "dynamic", "n=10 i=5 e=0.05 file=/dev/full"),
       "\n geometry file '/dev/full'?\n cannot write it: " + full + "\n"},
      {"THERMOSTAT minima in a missing folder",
       argon("thermostat", "dynamic", "n=10 i=5 e=0.05 file=" + missing + "/m%d"),
       "\n geometry file '" + missing + "/m1'?\n cannot write it: " + absent + "\n"},
      {"ORIENT arrangement on a full disk", argon_pair("file=/dev/full"),
       "\n arrangement file '/dev/full'?\n cannot write it: " + full + "\n"},
      {"ORIENT arrangement in a missing folder",
       argon_pair("file=a%d%d%d_%d.in path=" + missing + "/%s"),
       "\n arrangement file '" + missing + "/a110_0.in'?\n cannot write it: " + absent + "\n"},
      {"ORIENT list on a full disk", argon_pair("file=" + dir + "/a%d%d%d_%d.in list=/dev/full"),
       "\n list file '/dev/full'?\n cannot write it: " + full + "\n"},
      {"DYNAMIC1P structures on a full disk", dimer_dynamics("/dev/full"),
       "\n structure file '/dev/full'?\n cannot write it: " + full + "\n"},
      {"DYNAMIC1P structures in a missing folder", dimer_dynamics(missing + "/s%d.mol"),
       "\n structure file '" + missing + "/s1.mol'?\n cannot write it: " + absent + "\n"},
      // The save target passes the check of the input; the report goes to a
      // pipe, which the limit does not count.
      {"orbital file past the file-size limit", water_saved(dir + "/water.orb"),
       "\n orbital file '" + dir + "/water.orb'?\n cannot write it: File too large\n", 16},
  };
  for (const Case& c : cases) {
    const std::string input = write_temp_file(c.input);
    for (int np : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(np) + " processes");
      std::string line = "env basis=" + talvero::test::source_dir() + "/data/basis ";
      if (c.limit_kib > 0) line += "prlimit --fsize=" + std::to_string(1024 * c.limit_kib) + " ";
      if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
      const ChildResult r = run_command(line + talvero::test::talvero_exe() + " " + input);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
      EXPECT_EQ(talvero::test::count_of(r.out, " cannot write it: "), 1) << r.out;
      EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << r.out;
    }
  }
}

} // namespace output_files_test
} // namespace output_files_e2e
