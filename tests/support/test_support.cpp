#include "test_support.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace talvero::test {

namespace {
struct TempDir {
  std::string path;
  pid_t creator;
};

// Removes the directories this process created; a forked child and its
// parent each remove only their own.
void remove_own_temp_dirs();

std::vector<TempDir>& temp_dirs() {
  static std::vector<TempDir> dirs;
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(remove_own_temp_dirs);
  }
  return dirs;
}

void remove_own_temp_dirs() {
  const pid_t self = getpid();
  std::error_code ec;
  auto& dirs = temp_dirs();
  for (const TempDir& d : dirs)
    if (d.creator == self) std::filesystem::remove_all(d.path, ec);
  std::erase_if(dirs, [self](const TempDir& d) { return d.creator == self; });
}

int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}
} // namespace

ChildResult run_in_child(const std::function<void()>& fn) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[1]);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    remove_own_temp_dirs();
    _exit(0);
  }
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = decode_status(status);
  return r;
}

namespace {
// The capture in progress: a stop inside it (exit from run_abort) would
// otherwise take its message with the temporary file.
std::FILE* capture_file = nullptr;
int capture_saved_fd = -1;

void release_capture_at_exit() {
  if (capture_file == nullptr) return;
  std::fflush(stdout);
  dup2(capture_saved_fd, 1);
  std::rewind(capture_file);
  std::fputs("\n[the test process ended inside a captured output; it read:]\n", stdout);
  for (int c; (c = std::getc(capture_file)) != EOF;) std::putc(c, stdout);
  std::fflush(stdout);
  capture_file = nullptr;
}
} // namespace

std::string capture_stdout(const std::function<void()>& fn) {
  static const bool hooked = std::atexit(release_capture_at_exit) == 0;
  (void)hooked;
  std::fflush(stdout);
  std::FILE* tmp = std::tmpfile();
  const int saved = dup(1);
  dup2(fileno(tmp), 1);
  std::FILE* const outer_file = capture_file;
  const int outer_fd = capture_saved_fd;
  capture_file = tmp;
  capture_saved_fd = saved;
  fn();
  std::fflush(stdout);
  capture_file = outer_file;
  capture_saved_fd = outer_fd;
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(tmp);
  for (int c; (c = std::getc(tmp)) != EOF;) out.push_back(static_cast<char>(c));
  std::fclose(tmp);
  return out;
}

namespace {
// Processes of an mpiexec launch in the command (1 when it launches none).
int launched_processes(const std::string& command) {
  const std::string launcher = mpiexec_exe() + " -n ";
  const std::size_t at = command.find(launcher);
  if (at == std::string::npos) return 1;
  return std::max(1, std::atoi(command.c_str() + at + launcher.size()));
}

// The test's cores reserved with CTest (TALVERO_TEST_CORES, set by the test
// registration): processes beyond them share their cores with the next
// test, and on a two-core machine each message of a multi-process job then
// waits for a partner that is not running. Such a test is listed among the
// multi-process tests instead; false (with a failure) when it is not.
bool within_reserved_cores(int processes) {
  const char* cores = std::getenv("TALVERO_TEST_CORES");
  if (!cores || std::atoi(cores) != 1 || processes <= 1) return true;
  ADD_FAILURE() << "this test runs " << processes << " processes at once but reserves one core: "
                << "add it to multi_process_tests in tests/CMakeLists.txt";
  return false;
}
} // namespace

std::vector<ChildResult> run_commands_together(const std::vector<std::string>& commands) {
  std::vector<ChildResult> results(commands.size());
  int processes = 0;
  for (const std::string& c : commands) processes += launched_processes(c);
  if (!within_reserved_cores(processes)) return results;
  std::vector<std::FILE*> pipes;
  for (const std::string& c : commands) pipes.push_back(popen((c + " 2>&1").c_str(), "r"));
  // Read one after the other: a command whose output is not read yet waits
  // at most on its own full pipe, the others run on.
  for (std::size_t k = 0; k < commands.size(); ++k) {
    if (!pipes[k]) continue;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipes[k])) > 0) results[k].out.append(buf, got);
    results[k].status = decode_status(pclose(pipes[k]));
  }
  return results;
}

std::vector<ChildResult> run_commands_in_pairs(const std::vector<std::string>& commands) {
  std::vector<ChildResult> results;
  for (std::size_t k = 0; k < commands.size(); k += 2) {
    const std::size_t end = std::min(k + 2, commands.size());
    for (ChildResult& r : run_commands_together({commands.begin() + static_cast<std::ptrdiff_t>(k),
                                                 commands.begin() + static_cast<std::ptrdiff_t>(end)}))
      results.push_back(std::move(r));
  }
  return results;
}

ChildResult run_command(const std::string& command) {
  return run_commands_together({command}).front();
}

std::string make_temp_dir() {
  char tmpl[] = "/tmp/talvero-test-XXXXXX";
  char* d = mkdtemp(tmpl);
  if (!d) return "/tmp";
  std::string dir = d;
  temp_dirs().push_back({dir, getpid()});
  return dir;
}

std::string write_temp_file(const std::string& text, const std::string& name) {
  std::string path = make_temp_dir() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

void init_runtime(int memory_mib, int store_mib) {
  static bool store_open = false;
  mem_stack(nullptr, static_cast<std::int64_t>(memory_mib) << 20, 0);
  timer_forget_all();
  if (store_open) rec_cleanup();
  rec_open("/tmp", -store_mib);
  store_open = true;
}

std::FILE* text_file(const std::string& text) {
  std::FILE* f = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), f);
  std::rewind(f);
  return f;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string talvero_exe() { return TALVERO_EXE; }
std::string mpiexec_exe() { return TALVERO_MPIEXEC; }
std::string source_dir() { return TALVERO_SOURCE_DIR; }

} // namespace talvero::test
