// Fault paths of a job on two processes with its scratch in files: a signal
// (SIGTERM, SIGINT, SIGKILL) to either process at several moments or to the
// launcher, a full scratch disk and a missing basis set. Whatever happens,
// the whole job ends within a minute with a status other than 0, and no
// scratch file and no process of the job is left.
//
// A full disk is simulated with a file-size limit (RLIMIT_FSIZE, set on the
// running processes with prlimit): writes past it fail with EFBIG as they
// would with ENOSPC on a full disk, without a file system of a fixed size,
// which would need root.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fault_path_e2e {
namespace fault_path_test {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls cond every 20 ms for at most `seconds`.
bool wait_for(const std::function<bool()>& cond, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

// Processes whose environment holds `marker`, with their PMI rank (-1 when
// none) and whether their parent is the process manager's proxy (the MPI
// processes themselves, not their scratch guards).
struct JobProcess {
  pid_t pid;
  int rank;
  bool mpi;
};

std::vector<JobProcess> job_processes(const std::string& marker) {
  std::vector<JobProcess> found;
  DIR* proc = opendir("/proc");
  if (!proc) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const std::string env = read_file(base + "/environ");
    if (env.find(marker) == std::string::npos) continue;
    JobProcess p{pid, -1, false};
    const std::size_t at = env.find("PMI_RANK=");
    if (at != std::string::npos) p.rank = std::atoi(env.c_str() + at + 9);
    // State field is the third of stat; skip zombies, which are gone.
    const std::string stat = read_file(base + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z') continue;
    const pid_t ppid = static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
    std::string comm = read_file("/proc/" + std::to_string(ppid) + "/comm");
    p.mpi = comm.starts_with("hydra_pmi_proxy");
    found.push_back(p);
  }
  closedir(proc);
  return found;
}

pid_t rank_pid(const std::string& marker, int rank);

// Whether the process has its signal handlers in (it catches SIGTERM and
// ignores SIGXFSZ once the MPI start is over).
bool handlers_installed(pid_t pid) {
  if (pid <= 0) return false;
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  auto mask = [&status](const char* field) {
    const std::size_t at = status.find(field);
    return at == std::string::npos ? 0ULL : std::strtoull(status.c_str() + at + 7, nullptr, 16);
  };
  return ((mask("SigCgt:") >> (SIGTERM - 1)) & 1) && ((mask("SigIgn:") >> (SIGXFSZ - 1)) & 1);
}

bool both_started(const std::string& marker) {
  return handlers_installed(rank_pid(marker, 0)) && handlers_installed(rank_pid(marker, 1));
}

pid_t rank_pid(const std::string& marker, int rank) {
  for (const JobProcess& p : job_processes(marker))
    if (p.mpi && p.rank == rank) return p.pid;
  return 0;
}

// A job on np processes started from the test: the input goes through a pipe
// (the processes wait for it), the report into a file.
struct Job {
  pid_t pid = 0;
  int input = -1;
  std::string report;
  std::string marker;
  std::string scratch;
};

Job start_job(int np, const std::string& tag) {
  Job job;
  const std::string dir = talvero::test::make_temp_dir();
  job.report = dir + "/report";
  job.scratch = dir + "/scratch";
  std::filesystem::create_directory(job.scratch);
  job.marker = "TALVERO_FAULT_TEST=" + tag + "-" + std::to_string(getpid()) + "-" +
               std::filesystem::path(dir).filename().string();
  int fds[2];
  if (pipe(fds) != 0) return job;
  job.pid = fork();
  if (job.pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    const int out = open(job.report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    const std::string marker = job.marker;
    putenv(const_cast<char*>(marker.c_str()));
    setenv("basis", (talvero::test::source_dir() + "/data/basis").c_str(), 1);
    const std::string n = std::to_string(np);
    const std::string mpiexec = talvero::test::mpiexec_exe();
    const std::string exe = talvero::test::talvero_exe();
    execl(mpiexec.c_str(), mpiexec.c_str(), "-n", n.c_str(), exe.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  job.input = fds[1];
  return job;
}

void send_input(Job& job, const std::string& text) {
  const std::string with_path = [&] {
    std::string t = text;
    const std::size_t at = t.find("@SCRATCH@");
    if (at != std::string::npos) t.replace(at, 9, job.scratch);
    return t;
  }();
  std::size_t done = 0;
  while (done < with_path.size()) {
    const ssize_t w = write(job.input, with_path.data() + done, with_path.size() - done);
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  close(job.input);
  job.input = -1;
}

// Waits for mpiexec; -1 when it is still running after `seconds` (then it is
// killed).
int finish(Job& job, double seconds) {
  if (job.input >= 0) close(job.input);
  int status = 0;
  const bool ended = wait_for([&] { return waitpid(job.pid, &status, WNOHANG) == job.pid; }, seconds);
  if (!ended) {
    kill(job.pid, SIGKILL);
    waitpid(job.pid, &status, 0);
    for (const JobProcess& p : job_processes(job.marker)) kill(p.pid, SIGKILL);
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

bool scratch_empty(const Job& job) {
  return std::filesystem::is_empty(job.scratch);
}

std::string scratch_listing(const Job& job) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(job.scratch))
    names += " " + e.path().filename().string();
  return names;
}

// After the end: no scratch file and no process of the job within a few
// seconds (the guards of killed processes take a moment).
void expect_clean(const Job& job) {
  EXPECT_TRUE(wait_for([&] { return scratch_empty(job); }, 10)) << "left:" << scratch_listing(job);
  EXPECT_TRUE(wait_for([&] { return job_processes(job.marker).empty(); }, 10))
      << job_processes(job.marker).size() << " processes left";
}

const std::string kFiles = "$system memory=16 disk=1 path=\"@SCRATCH@\" $end\n";
// A long message exchange: both processes busy in MPI calls.
const std::string kBandwidth = kFiles + "$control task=mpitest $end\n$mpitest n=1 m=100000 $end\n";
// Hartree-Fock of water: set-up, integrals and SCF.
const std::string kWaterHf = kFiles +
                             "$control task=energy theory=hf basis=cc-pVDZ $end\n"
                             "$molecule\n cartesian\n"
                             " 8   0.000000  0.000000  0.117300\n"
                             " 1   0.000000  0.757200 -0.469200\n"
                             " 1   0.000000 -0.757200 -0.469200\n$end\n";

// Hartree-Fock of glycine: long enough after its basis set is read (a second
// or more) for a signal to reach it under way also on a busy machine.
const std::string kGlycineHf = "$system memory=64 disk=1 path=\"@SCRATCH@\" $end\n"
                               "$control task=energy theory=hf basis=cc-pVDZ $end\n"
                               "$molecule\n cartesian\n"
                               " 6 0.000 0.000 0.000\n 6 1.520 0.000 0.000\n"
                               " 8 2.150 1.040 0.000\n 8 2.130 -1.190 0.000\n"
                               " 1 3.090 -1.060 0.000\n 7 -0.660 1.300 0.000\n"
                               " 1 -0.350 1.830 0.810\n 1 -0.350 1.830 -0.810\n"
                               " 1 -0.360 -0.520 0.890\n 1 -0.360 -0.520 -0.890\n$end\n";

enum class Moment {
  Start,   // processes up, the master waiting for its input
  Files,   // scratch files open, both processes exchanging messages
  Job,     // the Hartree-Fock job under way (after its basis set is read)
};

const char* name_of(Moment m) {
  return m == Moment::Start ? "start" : m == Moment::Files ? "files" : "job";
}

TEST(FaultPaths, ASignalToEitherProcessEndsTheWholeJobAndLeavesNothing) {
  struct Case {
    int sig;
    int rank;
    Moment moment;
  };
  const Case cases[] = {
      {SIGTERM, 0, Moment::Start}, {SIGINT, 1, Moment::Start},  {SIGKILL, 1, Moment::Start},
      {SIGTERM, 1, Moment::Files}, {SIGINT, 0, Moment::Files},  {SIGKILL, 0, Moment::Files},
      {SIGKILL, 1, Moment::Files}, {SIGTERM, 0, Moment::Job},   {SIGINT, 1, Moment::Job},
      {SIGKILL, 1, Moment::Job},   {SIGKILL, 0, Moment::Job},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("signal ") + std::to_string(c.sig) + " to process " +
                 std::to_string(c.rank) + " at " + name_of(c.moment));
    Job job = start_job(2, "signal");
    ASSERT_GT(job.pid, 0);
    // Started: both processes past the MPI start, with their handlers in (a
    // start on two busy cores can take tens of seconds).
    ASSERT_TRUE(wait_for([&] { return both_started(job.marker); }, 120)) << read_file(job.report);
    // The process is found before the moment, so that the signal follows it
    // without the search through all processes in between.
    const pid_t target = rank_pid(job.marker, c.rank);
    ASSERT_GT(target, 0) << read_file(job.report);
    if (c.moment == Moment::Files) {
      send_input(job, kBandwidth);
      // Two scratch files, and the exchange started.
      ASSERT_TRUE(wait_for(
          [&] {
            return read_file(job.report).find("MPI performance test") != std::string::npos;
          },
          30))
          << read_file(job.report);
      EXPECT_FALSE(scratch_empty(job));
    } else if (c.moment == Moment::Job) {
      send_input(job, kGlycineHf);
      ASSERT_TRUE(wait_for(
          [&] { return read_file(job.report).find("Basis set input") != std::string::npos; }, 30))
          << read_file(job.report);
    }
    kill(target, c.sig);
    const int status = finish(job, 60);
    EXPECT_NE(status, -1) << "the job did not end within a minute\n" << read_file(job.report);
    EXPECT_NE(status, 0) << read_file(job.report);
    if (c.sig != SIGKILL) {
      EXPECT_NE(read_file(job.report).find("  process " + std::to_string(c.rank) + " got signal " +
                                           std::to_string(c.sig) + "\n"),
                std::string::npos)
          << read_file(job.report);
    }
    expect_clean(job);
  }
}

// SIGTERM or SIGINT to mpiexec: the launcher passes the signal on, every
// process says so and removes its files, and the job ends with the
// signal's status (128 + signal), not with the launcher's 0.
TEST(FaultPaths, ASignalToTheLauncherEndsTheJobWithTheSignalsStatus) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE("signal " + std::to_string(sig) + " to mpiexec");
    Job job = start_job(2, "launcher");
    ASSERT_GT(job.pid, 0);
    ASSERT_TRUE(wait_for([&] { return both_started(job.marker); }, 120)) << read_file(job.report);
    send_input(job, kBandwidth);
    ASSERT_TRUE(wait_for(
        [&] { return read_file(job.report).find("MPI performance test") != std::string::npos; },
        30))
        << read_file(job.report);
    EXPECT_FALSE(scratch_empty(job));
    kill(job.pid, sig);
    const int status = finish(job, 60);
    const std::string report = read_file(job.report);
    EXPECT_EQ(status, 128 + sig) << report;
    EXPECT_NE(report.find(" got signal " + std::to_string(sig) + "\n"), std::string::npos)
        << report;
    expect_clean(job);
  }
}

TEST(FaultPaths, FullScratchDiskStopsWithItsMessageOnEveryPath) {
  // The file-size limit of both processes is set once they run, before the
  // input arrives, so that only the scratch files meet it.
  Job job = start_job(2, "full");
  ASSERT_GT(job.pid, 0);
  // Both processes past the MPI start (whose shared-memory files the limit
  // would meet) and ignoring SIGXFSZ, so that a write past the limit fails.
  ASSERT_TRUE(wait_for([&] { return both_started(job.marker); }, 120)) << read_file(job.report);
  for (int rank : {0, 1}) {
    const rlimit lim{64 * 1024, 64 * 1024};
    ASSERT_EQ(prlimit(rank_pid(job.marker, rank), RLIMIT_FSIZE, &lim, nullptr), 0);
  }
  send_input(job, kWaterHf);
  const int status = finish(job, 60);
  const std::string report = read_file(job.report);
  EXPECT_EQ(status, 1) << report;
  EXPECT_NE(report.find(": the scratch file " + job.scratch + "/tmp"), std::string::npos) << report;
  EXPECT_NE(report.find(" reached the file-size limit of this process (ulimit -f): raise the limit"
                        " or keep the scratch in memory (`$system disk=` zero or negative, MiB)\n"),
            std::string::npos)
      << report;
  // The clear message stands alone: no line of descriptors and buffers.
  EXPECT_EQ(report.find(" fd="), std::string::npos) << report;
  expect_clean(job);
}

TEST(FaultPaths, MissingBasisOnTwoProcessesLeavesNoScratch) {
  Job job = start_job(2, "basis");
  ASSERT_GT(job.pid, 0);
  std::string input = kWaterHf;
  input.replace(input.find("cc-pVDZ"), 7, "no-such-basis");
  send_input(job, input);
  const int status = finish(job, 60);
  const std::string report = read_file(job.report);
  EXPECT_EQ(status, 1) << report;
  EXPECT_NE(report.find("basis set 'no-such-basis' not found in the library "), std::string::npos) << report;
  expect_clean(job);
}

TEST(FaultPaths, UnwritableScratchDirectoryStopsWithItsName) {
  // A directory the processes cannot write to: read-only for a normal user;
  // root writes anywhere on a writable file system, so it gets /proc.
  std::string dir = talvero::test::make_temp_dir() + "/read-only";
  std::filesystem::create_directory(dir);
  chmod(dir.c_str(), 0500);
  if (geteuid() == 0) dir = "/proc/self";
  Job job = start_job(2, "unwritable");
  ASSERT_GT(job.pid, 0);
  std::string input = kWaterHf;
  input.replace(input.find("@SCRATCH@"), 9, dir);
  send_input(job, input);
  const int status = finish(job, 60);
  const std::string report = read_file(job.report);
  EXPECT_EQ(status, 1) << report;
  EXPECT_NE(report.find("\n0: opening file " + dir + "/tmp"), std::string::npos) << report;
  EXPECT_NE(report.find(" scratch directory '" + dir + "' (`$system path=`): "), std::string::npos)
      << report;
  EXPECT_TRUE(wait_for([&] { return job_processes(job.marker).empty(); }, 10));
}

}  // namespace fault_path_test
} // namespace
