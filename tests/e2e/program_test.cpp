// End-to-end runs of the talvero executable: start-up, redirection, the
// `system` group, the MPITEST job, the end-of-run summary and fatal stops.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>

namespace program_e2e {
namespace program_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::make_temp_dir;
using talvero::test::read_file;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// The negative disk value is counted in MiB beside the memory: -8 shows up in the report as "16m +
// 8m". A positive value such as 2 is reported as "2g" of disk with a scratch path instead.
const char* kSmallSystem = "$system memory=16 disk=-8 $end\n";

// Callers append a space, the input name and any output names, so every process gets the same
// arguments. One process also goes through the launcher here, which keeps the runs of a loop over
// np alike.
std::string mpirun(int np) {
  return talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " +
         talvero::test::talvero_exe();
}

// Counts non-overlapping matches by walking the iterator to its default-constructed end. A pattern
// that both began and ended with a newline would miss every second of two adjacent lines, since
// the shared newline is consumed by the first match.
int count_matches(const std::string& text, const std::string& pattern) {
  std::regex re(pattern);
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), re),
                                        std::sregex_iterator()));
}

TEST(Program, MpitestRunsOnSeveralProcessCounts) {
  std::string input = write_temp_file(std::string(kSmallSystem) +
                                      "$control task=mpitest $end\n$mpitest n=1 m=2 $end\n");
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE(np);
    ChildResult r = run_command(mpirun(np) + " " + input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Talvero "), std::string::npos);
    EXPECT_NE(r.out.find(" date: "), std::string::npos);
    // n counts units of 1048576 and m multiplies it: 1 * 1048576 * 2 values of 8 bytes give
    // 16777216 bytes.
    EXPECT_NE(r.out.find("\n MPI performance test: N=1048576 M=2, 16777216 bytes\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" distribute: "), std::string::npos);
    EXPECT_NE(r.out.find(" reduce    : "), std::string::npos);
    EXPECT_NE(r.out.find(" time: distribute"), std::string::npos);
    // One host: the short form of the processor line, and none on one process.
    if (np > 1)
      EXPECT_NE(r.out.find(" parallel on " + std::to_string(np) + " processors\n"),
                std::string::npos);
    else
      EXPECT_EQ(r.out.find(" parallel on "), std::string::npos);
    // Node, memory, disk and CPU lines come once per process, so their counts follow np, while the
    // elapsed time is reported once for the whole run.
    EXPECT_EQ(count_matches(r.out, "\n node +[0-9]+: '"), np);
    EXPECT_EQ(count_of(r.out, " Memory used = "), np);
    EXPECT_EQ(count_of(r.out, "  Disk  used = "), np);
    EXPECT_EQ(count_of(r.out, "\n CPU  time ="), np);
    EXPECT_EQ(count_of(r.out, "\n REAL time ="), 1);
    // Comparing two truth values checks both directions: the statistics must appear on 2 and 4
    // processes and must be absent on one.
    EXPECT_EQ(r.out.find(" Message passing statistics:") != std::string::npos, np > 1);
    // The first pair belongs to the master, the pair in parentheses to the later processes; it is
    // printed on one process too.
    EXPECT_NE(r.out.find("\n Memory: 16m + 8m (16m + 8m)\n\n"), std::string::npos);
  }
}

TEST(Program, InputOnStandardInputAndFromEnvironment) {
  std::string input = write_temp_file(std::string(kSmallSystem) +
                                      "$control task=mpitest $end\n$mpitest m=1 $end\n");
  // The program gets no argument, so it has to take its input from the pipe. The status of a shell
  // pipeline is that of its last command, here the program and not cat.
  ChildResult piped = run_command("cat " + input + " | " + talvero::test::talvero_exe());
  EXPECT_EQ(piped.status, 0) << piped.out;
  EXPECT_NE(piped.out.find("MPI performance test: N=1048576 M=1,"), std::string::npos);
  // The assignment before the command puts the name in the environment of this one run, leaving
  // the argument list empty.
  ChildResult env = run_command("input=" + input + " " + talvero::test::talvero_exe());
  EXPECT_EQ(env.status, 0) << env.out;
  EXPECT_NE(env.out.find("MPI performance test: N=1048576 M=1,"), std::string::npos);
  // A named pipe given as the input file (as the shell's <(...) gives) is
  // read like a piped standard input.
  const std::string fifo = make_temp_dir() + "/input";
  // Opening a named pipe for writing blocks until a reader opens it, so the writer runs in the
  // background; in the foreground the shell would never get to the program. The subshell keeps the
  // && chain intact, and the status is that of the program.
  ChildResult named = run_command("mkfifo " + fifo + " && (cat " + input + " > " + fifo + " &) && " +
                                  talvero::test::talvero_exe() + " " + fifo);
  EXPECT_EQ(named.status, 0) << named.out;
  EXPECT_NE(named.out.find("MPI performance test: N=1048576 M=1,"), std::string::npos);
}

TEST(Program, DefaultSystemSettingsAndSplitValues) {
  // With no system group at all, the report must show the defaults, 256 for memory and 512 for
  // disk, for the master and the later processes alike.
  std::string input = write_temp_file("$control task=mpitest $end\n$mpitest m=1 $end\n");
  ChildResult r = run_command(talvero::test::talvero_exe() + " " + input);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n Memory: 256m + 512m (256m + 512m)\n\n"), std::string::npos) << r.out;

  // The memory pair is split by a comma and the disk pair by a blank; both forms must be read as
  // two values. The master then gets 20 + 6 and the second process 10 + 3.
  std::string two = write_temp_file(
      "$system memory=20,10 disk=-6 -3 $end\n$control task=mpitest $end\n$mpitest m=1 $end\n");
  r = run_command(mpirun(2) + " " + two);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n Memory: 20m + 6m (10m + 3m)\n\n"), std::string::npos) << r.out;
}

// A second memory value of 0 or less takes the first, as a left-out one
// does: the later processes get the master's work space. An integral-direct
// HF energy of water whose later processes stop short with 1 MiB
// (JointStops) runs on one, two and three processes with the energy of
// `memory=64`.
TEST(Program, SecondMemoryValueOfZeroOrLessIsTheFirst) {
  const std::string water =
      "$control task=energy theory=hf basis=STO-3G $end\n$integral direct=1 $end\n$molecule\n"
      " cartesian\n 8 0.0 0.0 0.12\n"
      " 1 0.0 0.78 -0.46\n 1 0.0 -0.76 -0.48\n$end\n";
  // The reference energy comes from one process with a single memory value, so it doesn't depend
  // on how a second value is treated.
  const ChildResult one = run_command(talvero::test::talvero_exe() + " " +
                                      write_temp_file("$system memory=64 disk=-64 $end\n" + water));
  ASSERT_EQ(one.status, 0) << one.out;
  const double e = talvero::test::e2e::energy(one.out);
  // Zero is the boundary of the rule and -8 lies beyond it.
  for (const char* second : {"0", "-8"}) {
    const std::string input =
        write_temp_file(std::string("$system memory=64,") + second + " disk=-64 $end\n" + water);
    for (int np : {1, 2, 3}) {
      SCOPED_TRACE(std::string("memory=64,") + second + " on " + std::to_string(np));
      const ChildResult r = run_command(mpirun(np) + " " + input);
      EXPECT_EQ(r.status, 0) << r.out;
      // The pair in parentheses shows the replacement directly: "64,0" must print 64m there, not
      // 0m. The energy below then shows that the later processes can work with that space.
      EXPECT_NE(r.out.find("\n Memory: 64m + 64m (64m + 64m)\n\n"), std::string::npos) << r.out;
      EXPECT_NEAR(talvero::test::e2e::energy(r.out), e, 1e-9);
    }
  }
}

TEST(Program, FileModeScratchInOwnDirectoryIsRemoved) {
  std::string dir = make_temp_dir();
  // The second disk value has the other sign, so it takes the first (2 files).
  std::string input = write_temp_file("$system memory=16 disk=2,-2 path=\"" + dir +
                                      "\" $end\n$control task=mpitest $end\n$mpitest m=1 $end\n");
  ChildResult r = run_command(mpirun(2) + " " + input);
  EXPECT_EQ(r.status, 0) << r.out;
  // In file mode the disk has its own line with the directory, and the memory line loses its "+"
  // part.
  EXPECT_NE(r.out.find("\n Memory: 16m (16m)\n Disk:   2g '" + dir + "'\n\n"), std::string::npos)
      << r.out;
  // The launcher has returned by now, so files of both processes must be gone. The directory
  // itself has to survive, because is_empty throws on a missing path.
  EXPECT_TRUE(std::filesystem::is_empty(dir)) << "scratch files left in " << dir;
}

TEST(Program, OutputFilesPerProcess) {
  std::string dir = make_temp_dir();
  std::string input = write_temp_file(std::string(kSmallSystem) +
                                      "$control task=mpitest $end\n$mpitest m=1 $end\n");
  // The shell passes the # signs on unchanged, as they start a comment only at the beginning of a
  // word. The program replaces them with the process number padded to the same width, giving
  // out.0000 and out.0001.
  ChildResult r = run_command(mpirun(2) + " " + input + " " + dir + "/out.####");
  EXPECT_EQ(r.status, 0) << r.out;
  std::string out0 = read_file(dir + "/out.0000");
  EXPECT_NE(out0.find("MPI performance test"), std::string::npos);
  // Existence is tested apart from the content: the second process must open its own file even
  // though the report goes to the first one.
  EXPECT_TRUE(std::filesystem::exists(dir + "/out.0001"));
  EXPECT_EQ(read_file(dir + "/out.0001").find("MPI performance test"), std::string::npos);

  // Argument count = process count + 1: one output name per process.
  r = run_command(mpirun(2) + " " + input + " " + dir + "/a " + dir + "/b");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(read_file(dir + "/a").find("MPI performance test"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(dir + "/b"));

  // A plain name: the master alone writes it.
  r = run_command(mpirun(2) + " " + input + " " + dir + "/plain");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(read_file(dir + "/plain").find("MPI performance test"), std::string::npos);
}

TEST(Program, FatalStopsExitWithStatusOne) {
  struct Case {
    std::string input;  // input text; empty: a missing file
    std::string expect; // text the report must contain
  };
  // The order of the program's checks matters here: the input with neither molecule nor basis must
  // stop at the molecule, and the one with a molecule added must get as far as the basis.
  const Case cases[] = {
      {"", " input file '/nonexistent/talvero.inp'?."},
      {"$control task=energy foo=1 $end\n", "*** error in '$control' : unknown name foo"},
      {"$system memory=16 disk=-8\n$control task=mpitest $end\n",
       "*** error in '$system' : no '$end' found"},
      {std::string(kSmallSystem) + "$control task=nosuchtask $end\n", "unknown task 'NOSUCHTASK'"},
      {std::string(kSmallSystem) + "$control task=energy theory=hf $end\n", "molecule?"},
      {std::string(kSmallSystem) +
           "$control task=energy theory=hf $end\n$molecule cartesian\n 8 0 0 0\n 1 0 0.75 0.6\n"
           " 1 0 -0.75 0.6\n$end\n",
       "\n'basis'?"},
      {std::string(kSmallSystem) + "$control task=energy theory=none $end\n", "molecule?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    std::string path =
        c.input.empty() ? std::string("/nonexistent/talvero.inp") : write_temp_file(c.input);
    // On two processes the stop must end the whole job, with the launcher passing on status 1
    // rather than hanging or reporting success.
    for (int np : {1, 2}) {
      ChildResult r = run_command(mpirun(np) + " " + path);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    }
  }
}

TEST(Program, SignalEndsTheRunWithItsLine) {
  // The program waits for its input on a pipe that this test keeps open;
  // SIGTERM ends it with its line and status 128 + 15, as on several processes.
  std::string report = make_temp_dir() + "/report";
  // The child reads from fds[0] while the parent holds fds[1] without writing, so the program
  // stays blocked waiting for input.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    // Without this close the child would hold a write end of its own standard input, and closing
    // the parent's end could never give it an end of file.
    close(fds[1]);
    int out = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    execl(talvero::test::talvero_exe().c_str(), "talvero", static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit leaves without running the test process's exit handlers
    // or flushing its copied buffers a second time.
    _exit(127);
  }
  close(fds[0]);
  // Gives the program time to start and install its signal handling. A signal that came earlier
  // would kill it by the default action, with no line in the report and no exit status.
  sleep(1);
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  // Closed only after the wait, so that an end of input cannot be what ended the program.
  close(fds[1]);
  // The program must catch the signal and exit by itself; a process killed by the signal would
  // fail here. The status is then 128 + 15 = 143.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
  std::string out = read_file(report);
  EXPECT_NE(out.find("\n  process 0 got signal 15\n"), std::string::npos) << out;
}

}  // namespace program_test
} // namespace
