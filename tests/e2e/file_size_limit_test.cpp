// Jobs under a file-size limit (ulimit -f): no process ends by the limit's
// signal. A report that passes the limit stops the job with status 1 and a
// line on standard error naming the report and the cause; a scratch file
// that passes it stops the job naming the file; scratch kept in memory
// (and the MPI library's shared memory) counts nothing against the limit.
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace file_size_limit_e2e {
namespace file_size_limit_test {

using talvero::test::ChildResult;
using talvero::test::make_temp_dir;
using talvero::test::read_file;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string example() { return talvero::test::source_dir() + "/docs/examples/hf_energy.inp"; }

// The example's text with `from` replaced by `to`.
std::string example_with(const std::string& from, const std::string& to) {
  std::string text = read_file(example());
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return write_temp_file(text);
}

// A run of the input on np processes under a file-size limit of kib KiB
// (prlimit), the output file named when given, with the environment words
// `env` (env's own options); the program's standard output and standard
// error go to files of the run's folder.
struct LimitedRun {
  int status = -1;
  std::string out, err, report; // standard output, standard error, the output file
};

LimitedRun run_limited(const std::string& input, int np, int kib, const std::string& output = "",
                       const std::string& env = "") {
  const std::string dir = make_temp_dir();
  std::string line = "env " + env + " basis=" + talvero::test::e2e::basis_dir() +
                     " prlimit --fsize=" + std::to_string(1024 * kib) + " ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  line += talvero::test::talvero_exe() + " " + input + (output.empty() ? "" : " " + output);
  const ChildResult r = run_command("(" + line + " > " + dir + "/stdout 2> " + dir + "/stderr)");
  return {r.status, read_file(dir + "/stdout"), read_file(dir + "/stderr"),
          output.empty() ? "" : read_file(output)};
}

TEST(FileSizeLimit, ReportPastTheLimitStopsWithItsLineOnOneAndTwoProcesses) {
  // A report of 28 KB under a limit of 16 KiB, which the MPI start fits.
  const std::string input = example_with("basis=6-31G", "basis=cc-pVDZ print=vectors+molden");
  const std::string file = make_temp_dir() + "/job.out";
  const std::string lost = "?\n writing the report failed: File too large: the job stops\n";
  struct Case {
    int np;
    std::string output; // empty: the report on standard output
  };
  for (const Case& c : {Case{1, ""}, Case{1, file}, Case{2, file}}) {
    SCOPED_TRACE(std::to_string(c.np) + " processes, " +
                 (c.output.empty() ? "standard output" : "output file"));
    const LimitedRun r = run_limited(input, c.np, 16, c.output);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string& report = c.output.empty() ? r.out : r.report;
    EXPECT_NE(r.err.find("0: " + (c.output.empty() ? std::string("report on standard output")
                                                    : "output file '" + file + "'") + lost),
              std::string::npos)
        << r.err;
    EXPECT_EQ(report.size(), 16384u);
    EXPECT_TRUE(report.starts_with("Talvero ")) << report.substr(0, 200);
  }
  // A limit below what the MPI start of two processes keeps in files here:
  // the start says so (a library that keeps none there reaches the report).
  const LimitedRun start = run_limited(input, 2, 2, file);
  EXPECT_EQ(start.status, 1) << start.err;
  EXPECT_TRUE(start.err.find("\n the MPI start met the file-size limit of this process (ulimit -f:"
                             " 2 KiB): the MPI library keeps its shared memory in files, which the"
                             " limit counts; raise the limit\n") != std::string::npos ||
              start.err.find("0: output file '" + file + "'" + lost) != std::string::npos)
      << start.err;
}

TEST(FileSizeLimit, ScratchInMemoryLeavesTheLimitToTheReportOnOneAndTwoProcesses) {
  // The example's report (6 KB) under a limit of 1000 KiB: the scratch kept
  // in memory and the MPI library's shared memory (which UCX would keep in
  // files of /dev/shm, 4 MiB) take none of it, with the suite's transport
  // list and with none set.
  const std::string line = " Total energy (HF) =     -75.9839744736 hartree\n";
  const std::string file = make_temp_dir() + "/job.out";
  struct Case {
    int np;
    std::string output, env;
  };
  for (const Case& c : {Case{1, "", ""}, Case{2, file, ""}, Case{1, "", "-u UCX_TLS"},
                        Case{2, file, "-u UCX_TLS"}}) {
    SCOPED_TRACE(std::to_string(c.np) + " processes " + c.env);
    const LimitedRun r = run_limited(example(), c.np, 1000, c.output, c.env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE((c.output.empty() ? r.out : r.report).find(line), std::string::npos) << r.err;
  }
}

TEST(FileSizeLimit, ScratchFilePastTheLimitStopsNamingItOnOneAndTwoProcesses) {
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const std::string dir = make_temp_dir();
    const std::string input = example_with("disk=-64", "disk=1 path=\"" + dir + "\"");
    const LimitedRun r = run_limited(input, np, 1000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\n0: the scratch file " + dir + "/tmp"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" reached the file-size limit of this process (ulimit -f): raise the limit"
                         " or keep the scratch in memory (`$system disk=` zero or negative, MiB)\n"),
              std::string::npos)
        << r.out;
    // The files of a process that the abort ends go with its guard.
    for (int k = 0; k < 100 && !std::filesystem::is_empty(dir); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "scratch files left in " << dir;
  }
}

}  // namespace file_size_limit_test
} // namespace file_size_limit_e2e
