#include "runtime/run.hpp"

#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/non_finite_scan.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/text_files.hpp"
#include "runtime/timers.hpp"

#include <mpi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <string>
#include <vector>
#include <fcntl.h>
#include <stdio_ext.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace talvero {

RunState run_state;

namespace {

constexpr int HOST_NAME_BYTES = 256;
constexpr const char* PROGRAM_VERSION = TALVERO_VERSION;
constexpr const char* PROGRAM_DATE = "2026.12.16";

bool mpi_running() {
  int init = 0, fin = 0;
  MPI_Initialized(&init);
  MPI_Finalized(&fin);
  return init && !fin;
}

double clock_now() {
  if (mpi_running()) return mpi_wtime();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void own_host_name(char* name) {
  std::memset(name, 0, HOST_NAME_BYTES);
  gethostname(name, HOST_NAME_BYTES - 1);
}

// Stops with the refused input named: a file that is no text file of at most
// 64 MiB (a device such as /dev/zero would be read without an end).
[[noreturn]] void refuse_input(const char* name, const char* why) {
  if (name)
    std::fprintf(stderr, " input file '%s'?.\n the input is a text file of at most %lld MiB: '%s'"
                 " is %s\n", name, RUN_TEXT_FILE_MAX_BYTES >> 20, name, why);
  else
    std::fprintf(stderr, " standard input?\n the input is a text file of at most %lld MiB:"
                 " standard input is %s\n", RUN_TEXT_FILE_MAX_BYTES >> 20, why);
  run_abort();
}

// The reader rewinds its input for every group, so standard input must be
// seekable: a pipe or a terminal is copied into an anonymous temporary file
// first, at most 64 MiB of it. Other files that are not regular (devices)
// are refused.
void make_stdin_seekable(const char* name) {
  struct stat st{};
  if (fstat(0, &st) != 0) refuse_input(name, "closed");
  const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || isatty(0);
  if (!stream) {
    if (const char* why = run_text_file_refusal(0)) refuse_input(name, why);
    return;
  }
  std::FILE* tmp = std::tmpfile();
  if (!tmp) {
    std::fprintf(stderr, " input: cannot buffer standard input\n");
    run_abort();
  }
  char buf[65536];
  size_t got;
  long long total = 0;
  while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
    total += static_cast<long long>(got);
    if (total > RUN_TEXT_FILE_MAX_BYTES) refuse_input(name, "longer than 64 MiB");
    std::fwrite(buf, 1, got, tmp);
  }
  if (std::fflush(tmp) != 0 || std::ferror(tmp) || dup2(fileno(tmp), 0) < 0) {
    std::fprintf(stderr, " input: cannot buffer standard input\n");
    run_abort();
  }
  std::clearerr(stdin);
  std::fseek(stdin, 0, SEEK_SET);
}

// MPI's start leaves standard output unbuffered, so every printf of the
// report would be a write of its own, each one waking the launcher's output
// forwarding; line buffering sends a finished line in one write and still
// shows every line as soon as it ends. The buffer is static, so that the
// signal handler's flush never allocates.
void line_buffer_stdout() {
  static char report_buffer[65536];
  std::setvbuf(stdout, report_buffer, _IOLBF, sizeof report_buffer);
}

// The report of this process: its file name (empty for the standard output
// the process started with) and whether this process writes one.
struct ReportFile {
  std::string name;
  bool own = false;
};
ReportFile report;

// The input file (device and inode) that no output may overwrite.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};
FileId input_file;

FileId file_id_of(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

// The last output of a process whose report is discarded: a fatal stop that
// this process meets alone repeats its message from there on standard
// error, as no report shows it. A fixed ring, so that the signal handler's
// flush never allocates.
struct DiscardedTail {
  char ring[4096];
  std::size_t written = 0; // bytes written in all
  bool kept = false;       // standard output writes into the ring
};
DiscardedTail discarded;

ssize_t keep_discarded(void*, const char* text, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    discarded.ring[(discarded.written + k) % sizeof discarded.ring] = text[k];
  discarded.written += n;
  return static_cast<ssize_t>(n);
}

// Output of a process that does not write: discarded, its tail kept.
void discard_stdout() {
  std::fflush(stdout);
  report.own = false;
  if (!std::freopen("/dev/null", "w", stdout)) std::fclose(stdout);
  // The C library lets standard output be another stream.
  if (std::FILE* tail = fopencookie(nullptr, "w", {nullptr, keep_discarded, nullptr, nullptr})) {
    stdout = tail;
    discarded.kept = true;
  }
}

// The last paragraph kept in the ring of what was written after byte
// `since` (leading and trailing blank lines dropped).
std::string kept_paragraph(std::size_t since) {
  const std::size_t cap = sizeof discarded.ring;
  const std::size_t n = std::min(discarded.written - std::min(since, discarded.written), cap);
  std::string text(n, ' ');
  for (std::size_t k = 0; k < n; ++k) text[k] = discarded.ring[(discarded.written - n + k) % cap];
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  const std::size_t at = text.rfind("\n\n");
  if (at != std::string::npos) text.erase(0, at + 2);
  text.erase(0, text.find_first_not_of('\n'));
  return text;
}

// The last paragraph written to the discarded output, on standard error.
void repeat_discarded_message() {
  if (!discarded.kept) return;
  std::fflush(stdout);
  const std::string text = kept_paragraph(0);
  if (text.empty()) return;
  std::fprintf(stderr, "\n%d: process %d stops (its output is not kept):\n%s\n", run_state.rank,
               run_state.rank, text.c_str());
}

// Opens the report file; false (the fault printed on standard error) when
// it cannot be opened or is the input file.
bool open_output(const char* name) {
  if (!name || !*name) return true;
  // Opening truncates: an output that is the input file (by any path) would
  // leave the job without its input.
  struct stat st{};
  if (input_file.known && stat(name, &st) == 0 && st.st_dev == input_file.dev &&
      st.st_ino == input_file.ino) {
    std::fprintf(stderr, "%d: output file '%s'?\n it is the input file: the report would"
                 " overwrite the input; name another output file\n", run_state.rank, name);
    return false;
  }
  // Opened apart from the stream, which a failed reopening would close; a
  // regular file is emptied only once this run holds its lock, so that a
  // second run naming the file of a running one leaves it intact.
  const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    std::fprintf(stderr, "%d: output file '%s'?\n", run_state.rank, name);
    std::fprintf(stderr, " cannot write it: %s\n", std::strerror(err));
    return false;
  }
  struct stat out{};
  if (fstat(fd, &out) == 0 && S_ISREG(out.st_mode)) {
    // The lock lives with the open file (dup2 keeps it) until the run ends.
    // A file system without locks is written as before.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      std::fprintf(stderr, "%d: output file '%s'?\n another run is writing it: name another"
                   " output file, or start this run when that one has ended\n",
                   run_state.rank, name);
      close(fd);
      return false;
    }
    if (ftruncate(fd, 0) != 0) {
      const int err = errno;
      std::fprintf(stderr, "%d: output file '%s'?\n", run_state.rank, name);
      std::fprintf(stderr, " cannot write it: %s\n", std::strerror(err));
      close(fd);
      return false;
    }
  }
  std::fflush(stdout);
  dup2(fd, 1);
  close(fd);
  std::clearerr(stdout);
  report = {name, true};
  return true;
}

// The report's name for messages.
std::string report_label() {
  return report.name.empty() ? "report on standard output"
                             : "output file '" + report.name + "'";
}

// Every write of the report is checked: the first one that fails (a full
// disk or quota, the file-size limit, an I/O error, a closed descriptor) is
// said on standard error at once, naming the report and the cause (the
// report cannot take it), and nothing more is written to it. A job of one
// process stops there; the processes of a larger job stop together at
// their next meeting (a timer step, the end of the master's own work, the
// end of the job), each ending normally with status 1.
struct ReportWrites {
  bool failed = false;                      // the report is lost: write nothing more
  volatile std::sig_atomic_t in_signal = 0; // the signal handler's flush: it ends the job itself
};
ReportWrites report_writes;

void say_lost_report(int err) {
  const std::string line = std::to_string(run_state.rank) + ": " + report_label() +
                           "?\n writing the report failed: " +
                           (err ? std::strerror(err) : "nothing could be written") +
                           ": the job stops\n";
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t w = write(2, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
}

// The numbers of this process's report that are not finite: a result
// printed from one is no result, and a job whose report holds one ends with
// status 1 (run_end).
NonFiniteScan report_numbers;

// The report stream's writes: all n bytes go to descriptor 1, or the report
// is lost.
ssize_t write_report(void*, const char* text, std::size_t n) {
  if (report_writes.failed) return -1;
  if (!report_writes.in_signal) report_numbers.feed(text, n);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = write(1, text + done, n - done);
    if (w > 0) {
      done += static_cast<std::size_t>(w);
      continue;
    }
    const int err = w < 0 ? errno : 0;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      pollfd out{1, POLLOUT, 0};
      poll(&out, 1, -1);
      continue;
    }
    report_writes.failed = true;
    if (report_writes.in_signal) return -1;
    say_lost_report(err);
    // One process stops here, from inside the stream: no exit handlers,
    // which would flush it again; the scratch files go first.
    if (run_state.nproc == 1 || !mpi_running()) {
      rec_remove_files();
      _exit(1);
    }
    return -1;
  }
  return static_cast<ssize_t>(n);
}

// This process's report (when it writes one) goes through the checked
// writes, line by line as before; the buffer is static, so that the signal
// handler's flush never allocates.
void check_report_writes() {
  if (!report.own) return;
  std::fflush(stdout);
  std::FILE* checked = fopencookie(nullptr, "w", {nullptr, write_report, nullptr, nullptr});
  if (!checked) return;
  static char checked_buffer[65536];
  std::setvbuf(checked, checked_buffer, _IOLBF, sizeof checked_buffer);
  stdout = checked;
}

// Whether this process's report lost output: a write that failed (a full
// disk or quota) leaves the stream's error mark set; the cause goes to *err
// (0 when unknown).
bool report_lost(int* err) {
  *err = 0;
  if (!report.own) return false;
  errno = 0;
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!lost) return false;
  *err = errno;
  // A last line in the report says that it is incomplete, where it still
  // can be written; trying it also gives the cause.
  std::clearerr(stdout);
  errno = 0;
  std::fputs("\n the report is incomplete: some of its lines could not be written\n", stdout);
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && errno != 0) *err = errno;
  return true;
}

// Every process, at the end of a job that ran to its end: 1 on every process
// when the master's report holds numbers that are not finite, which the
// master then names at its end.
int report_not_finite() {
  int marked = 0;
  if (run_state.master && report.own) {
    std::fflush(stdout);
    const long count = report_numbers.count();
    if (count > 0) {
      marked = 1;
      std::printf("\n the report holds %ld number%s that %s not finite, the first in its line %ld:\n"
                  " \"%s\"\n no result rests on such a number: the job ends with status 1\n",
                  count, count == 1 ? "" : "s", count == 1 ? "is" : "are",
                  report_numbers.first_line(), report_numbers.first_text());
      std::fflush(stdout);
    }
  }
  if (run_state.nproc > 1) message(&marked, 1, MSG_INT, 0, 'b');
  return marked;
}

// Every process: 1 on every process when the report of some process lost
// output (each such process says so on standard error), else 0.
int reports_lost() {
  int err = 0;
  int lost = report_lost(&err) ? 1 : 0;
  if (lost && !report_writes.failed) {
    std::fprintf(stderr, "%d: %s?\n writing the report failed%s%s: the report is incomplete\n",
                 run_state.rank, report_label().c_str(), err ? ": " : "",
                 err ? std::strerror(err) : "");
    std::fflush(stderr);
  }
  message(&lost, 1, MSG_INT, 0, '>');
  message(&lost, 1, MSG_INT, 0, 'b');
  return lost;
}

} // namespace

int run_host_run_length(const char* names, int n, int width) {
  // names: n blocks of `width` bytes, in process order.
  int count = 0, start = 0;
  for (int c = 1; c < n; ++c) {
    if (std::strncmp(names + static_cast<size_t>(c) * width,
                     names + static_cast<size_t>(c - 1) * width, width) != 0) {
      int len = c - start;
      if (count == 0)
        count = len;
      else if (len != count)
        count = -1;
      start = c;
    }
  }
  if (count <= 0 || n - start != count) count = 1;
  return count;
}

namespace {

// The line of a file-size limit that the MPI start meets, made before the
// start so that the signal handler only writes it.
char start_limit_line[320];

// The MPI start met the file-size limit (SIGXFSZ): the library keeps shared
// memory in files that it counts, and a write past it would leave the
// library without that memory. The process says so and ends with status 1.
void on_file_size_limit_at_start(int) {
  const ssize_t w = write(2, start_limit_line, std::strlen(start_limit_line));
  (void)w;
  _exit(1);
}

} // namespace

std::int64_t run_file_size_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<std::int64_t>(lim.rlim_cur);
}

void run_mpi_start(int* argc, char*** argv) {
  // A file-size limit ends no process by its signal: during the MPI start
  // the process names it, afterwards the write that meets it fails and the
  // writer stops with its message (the report, the scratch files).
  if (const std::int64_t limit = run_file_size_limit(); limit >= 0) {
    const bool kib = limit % 1024 == 0;
    std::snprintf(start_limit_line, sizeof start_limit_line,
                  "\n the MPI start met the file-size limit of this process (ulimit -f: %lld %s):"
                  " the MPI library keeps its shared memory in files, which the limit counts;"
                  " raise the limit\n", static_cast<long long>(kib ? limit / 1024 : limit),
                  kib ? "KiB" : "bytes");
    std::signal(SIGXFSZ, on_file_size_limit_at_start);
  }
  mpi_init(argc, argv);
  std::signal(SIGXFSZ, SIG_IGN);
  line_buffer_stdout();
  mpi_comm_size(&run_state.nproc);
  mpi_comm_rank(&run_state.rank);
  run_state.master = run_state.rank == 0 ? 1 : 0;
  if (run_state.wall_start < 0) run_state.wall_start = mpi_wtime();
  if (run_state.nproc > 1) {
    int sizes[2];
    msg_buffer_sizes(sizes);
    message(sizes, 2, MSG_INT, 0, 0);
  }
  run_state.per_host = run_count_host_processes();
}

void run_mpi_stop() {
  if (run_state.nproc > 1) message(nullptr, 0, MSG_CHAR, 0, -1);
  mpi_finalize();
}

namespace {

// Open run_master_alone calls on this process: the outermost pair holds
// the others; a pair that the master enters inside it changes nothing.
int master_alone = 0;

// Waits up to `seconds` for every process to reach this point.
bool all_processes_arrive(double seconds) {
  MPI_Request request;
  if (MPI_Ibarrier(MPI_COMM_WORLD, &request) != MPI_SUCCESS) return false;
  const double deadline = MPI_Wtime() + seconds;
  int done = 0;
  while (MPI_Test(&request, &done, MPI_STATUS_IGNORE) == MPI_SUCCESS && !done) {
    if (MPI_Wtime() > deadline) return false;
    usleep(1000);
  }
  return done != 0;
}

// Own work of this process in the current round (run_own_work).
struct OwnWork {
  int depth = 0;            // open scopes
  bool failed = false;      // a piece of this round failed
  std::size_t start = 0;    // ring position where the outermost piece began
  std::FILE* report = nullptr; // the report stream while a copy goes to the ring
  std::string place, text;  // of the failed piece
};
OwnWork own_work;

// Writes to the report and keeps a copy in the ring (own work of a process
// whose output is not discarded, so that its message can be repeated).
ssize_t copy_to_report(void* stream, const char* text, std::size_t n) {
  keep_discarded(nullptr, text, n);
  const std::size_t w = std::fwrite(text, 1, n, static_cast<std::FILE*>(stream));
  return w > 0 ? static_cast<ssize_t>(w) : -1;
}

// Inside own work a fatal stop ends the piece: what it printed is kept for
// the round's meeting.
[[noreturn]] void stop_own_work() {
  std::fflush(stdout);
  own_work.text = kept_paragraph(own_work.start);
  throw RunOwnWorkStop{};
}

// The master's lines for the failed processes of a round (entries of
// faults nonzero); the others send their place and message.
void report_own_work_faults(std::span<const int> faults) {
  constexpr std::size_t PLACE_BYTES = 512, TEXT_BYTES = sizeof discarded.ring;
  std::vector<char> block(PLACE_BYTES + TEXT_BYTES, '\0');
  auto fill = [&block] {
    std::snprintf(block.data(), PLACE_BYTES, "%s", own_work.place.c_str());
    std::snprintf(block.data() + PLACE_BYTES, TEXT_BYTES, "%s", own_work.text.c_str());
  };
  const int size = static_cast<int>(block.size());
  if (!run_state.master) {
    if (faults[static_cast<std::size_t>(run_state.rank)]) {
      fill();
      message(block.data(), size, MSG_CHAR, 0, 's');
    }
    return;
  }
  for (int p = 0; p < run_state.nproc; ++p) {
    if (!faults[static_cast<std::size_t>(p)]) continue;
    if (p == 0) fill();
    else message(block.data(), size, MSG_CHAR, p, 'r');
    block[PLACE_BYTES - 1] = block.back() = '\0';
    const char* text = block.data() + PLACE_BYTES;
    std::printf("\n process %d stops at %s:\n%s\n", p, block.data(), *text ? text : " (no message)");
  }
  std::fflush(stdout);
}

} // namespace

RunOwnWorkScope::RunOwnWorkScope() {
  nested_ = own_work.depth++ > 0;
  if (nested_) return;
  std::fflush(stdout);
  own_work.start = discarded.written;
  if (discarded.kept) return;
  if (std::FILE* copy = fopencookie(stdout, "w", {nullptr, copy_to_report, nullptr, nullptr})) {
    std::setvbuf(copy, nullptr, _IOLBF, BUFSIZ);
    own_work.report = stdout;
    stdout = copy;
  }
}

RunOwnWorkScope::~RunOwnWorkScope() {
  if (--own_work.depth > 0 || !own_work.report) return;
  std::FILE* copy = stdout;
  stdout = own_work.report;
  own_work.report = nullptr;
  std::fclose(copy);
}

void RunOwnWorkScope::fail(const char* place) {
  own_work.failed = true;
  own_work.place = place ? place : "";
}

int run_own_work_flag() { return own_work.failed ? 1 : 0; }

bool run_report_lost() { return report_writes.failed; }

void run_own_work_meet(std::span<int> faults) {
  if (run_state.nproc > 1) message(faults.data(), static_cast<int>(faults.size()), MSG_INT, 0, 'b');
  if (std::none_of(faults.begin(), faults.end(), [](int f) { return f != 0; })) return;
  report_own_work_faults(faults);
  run_stop_all();
}

void run_own_work_meet() {
  std::vector<int> faults(static_cast<std::size_t>(run_state.nproc), 0);
  faults[static_cast<std::size_t>(run_state.rank)] = run_own_work_flag();
  if (run_state.nproc > 1) message(faults.data(), run_state.nproc, MSG_INT, 0, '+');
  run_own_work_meet(faults);
}

void run_stop_all() {
  // The master inside its own work (run_master_alone): the others wait in
  // run_master_done for its verdict.
  if (run_state.master && master_alone > 0) {
    master_alone = 0;
    int stop = 1;
    message(&stop, 1, MSG_INT, 0, 'b');
  }
  if (own_work.depth > 0) stop_own_work();
  std::fflush(stdout);
  std::fflush(stderr);
  // MPI ends normally when every process takes part. A process that does
  // not arrive (a stop reached by fewer than all of them) would keep the
  // finalisation waiting: the process then ends without it, and the
  // launcher ends the others. One process (also one started without a
  // launcher, or a forked copy) needs no finalisation.
  if (run_state.nproc > 1 && mpi_running() && all_processes_arrive(60.0)) mpi_finalize();
  std::exit(1);
}

void run_master_alone() {
  if (run_state.nproc > 1) ++master_alone;
}

bool run_shortage_can_wait() {
  return run_state.nproc > 1 && master_alone == 0 && own_work.depth == 0;
}

bool run_short_of_space() { return mem_shortage().met || rec_shortage().met; }

void run_meet_shortages(int any) {
  if (!any) return;
  // Per process: work space (met, arena bytes, need), scratch (met, in
  // files, capacity, need).
  constexpr int kWidth = 7;
  const int n = run_state.nproc;
  std::vector<double> v(kWidth * static_cast<std::size_t>(n), 0.0);
  const mem_shortage_rec work = mem_shortage();
  const rec_shortage_rec scratch = rec_shortage();
  double* mine = v.data() + kWidth * static_cast<std::size_t>(run_state.rank);
  mine[0] = work.met ? 1.0 : 0.0;
  mine[1] = static_cast<double>(work.have);
  mine[2] = static_cast<double>(work.need);
  mine[3] = scratch.met ? 1.0 : 0.0;
  mine[4] = scratch.files ? 1.0 : 0.0;
  mine[5] = static_cast<double>(scratch.capacity);
  mine[6] = static_cast<double>(scratch.need);
  if (n > 1) message(v.data(), kWidth * n, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    std::printf("\n the work space or scratch of a process ran short in a step that the processes"
                " take\n together; the job stops at their next meeting, every process with it\n");
    for (int p = 0; p < n; ++p) {
      const double* e = v.data() + kWidth * static_cast<std::size_t>(p);
      if (e[0] != 0.0)
        std::fputs(mem_setting_to_give(p, static_cast<std::int64_t>(e[1]),
                                       static_cast<std::int64_t>(e[2])).c_str(), stdout);
      if (e[3] != 0.0) {
        const rec_shortage_rec r{true, e[4] != 0.0, static_cast<std::int64_t>(e[5]),
                                 static_cast<std::int64_t>(e[6])};
        std::fputs(rec_setting_to_give(r, p, r.need).c_str(), stdout);
      }
    }
  }
  run_stop_all();
}

void run_master_done() {
  if (master_alone == 0 || --master_alone > 0) return;
  // A master whose report is lost stops them all here.
  int stop = run_report_lost() ? 1 : 0;
  message(&stop, 1, MSG_INT, 0, 'b');
  if (stop) run_stop_all();
}

void run_abort() {
  if (own_work.depth > 0 && master_alone == 0) stop_own_work();
  // A stop whose message could not reach the report is said on standard
  // error at least.
  int err = 0;
  if (report_lost(&err) && !report_writes.failed)
    std::fprintf(stderr, "%d: %s?\n writing the report failed%s%s: the job stops with its"
                 " message lost\n", run_state.rank, report_label().c_str(), err ? ": " : "",
                 err ? std::strerror(err) : "");
  std::fflush(stdout);
  repeat_discarded_message();
  std::fflush(stderr);
  // On the master while the others wait in run_master_done, run_stop_all
  // hands them the verdict.
  if (run_state.nproc == 1 || (run_state.master && master_alone > 0)) run_stop_all();
  // The other processes are ended by the process manager without a chance to
  // clean up; their files go with their guards (scratch store). This
  // process's own go now.
  rec_remove_files();
  // Under a process manager the report travels through a pipe that the abort
  // tears down: close it, so the manager sees the end of the report, and give
  // it a moment to forward the last lines. Another process waits longer: when
  // the master meets the same fault (a model evaluated on every process),
  // the master's abort comes first, with the master's message in the report.
  if (run_state.nproc > 1) {
    close(1);
    usleep(run_state.master ? 500000 : 2000000);
  }
  mpi_abort();
}

namespace {

// Flushes and closes this process's report; false (said on standard error)
// when that fails, such as a file system that reports a lost write only at
// the close. A report known to be incomplete (already said) is closed
// without a second message.
bool close_report(bool known_lost) {
  if (!report.own) return true;
  errno = 0;
  bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int err = errno;
  if (close(1) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok || known_lost) return ok;
  std::fprintf(stderr, "%d: %s?\n closing the report failed%s%s: the report may be"
               " incomplete\n", run_state.rank, report_label().c_str(), err ? ": " : "",
               err ? std::strerror(err) : "");
  return false;
}

} // namespace

int run_end() {
  // A shortage met after the last timer step stops the job here.
  int short_of_space = run_short_of_space() ? 1 : 0;
  if (run_state.nproc > 1) {
    message(&short_of_space, 1, MSG_INT, 0, '>');
    message(&short_of_space, 1, MSG_INT, 0, 'b');
  }
  run_meet_shortages(short_of_space);
  const int not_finite = report_not_finite();
  const int lost = reports_lost();
  run_mpi_stop();
  const bool closed = close_report(lost != 0);
  return lost || !closed || not_finite ? 1 : 0;
}

void run_finish() {
  run_summary();
  std::exit(run_end());
}

double run_wall_time() {
  double now = clock_now();
  if (run_state.wall_start < 0) run_state.wall_start = now;
  return now - run_state.wall_start;
}

// User plus system time of the process. The message statistics and the
// timers read it at every message and timer call: the process CPU clock
// gives that sum alone, for less than the full resource usage costs.
double run_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void run_barrier() {
  if (run_state.nproc > 1) mpi_barrier();
}

void run_on_signal(int sig) {
  // A report that cannot take the pending lines does not change the end.
  report_writes.in_signal = 1;
  char line[64];
  int len = std::snprintf(line, sizeof line, "\n  process %d got signal %d\n", run_state.rank, sig);
  // The report's pending lines go out first when the report has a buffer
  // already: a stream that never printed (the discarded report of the other
  // processes) would allocate one, and the interrupted code may hold the
  // allocator's lock, which would hang this process and with it the job.
  if (__fbufsize(stdout) > 0) std::fflush(stdout);
  if (len > 0) {
    for (int fd : {2, 1}) {
      ssize_t w = write(fd, line, static_cast<size_t>(len));
      (void)w;
    }
  }
  // No exit handlers from a signal handler (they may wait on locks the
  // interrupted code holds): the scratch files are removed here.
  rec_remove_files();
  // The process manager (Hydra) may report a job whose processes end on
  // their own after a signal with status 0; an abort with the signal's code
  // (128 + signal, as a shell reports it) is what it passes on. The abort
  // tears down the pipes of the report: they are closed first, and the
  // manager gets a moment to forward the last lines. Should the abort wait
  // on a lock the interrupted code holds, the alarm ends the process.
  if (run_state.nproc > 1 && mpi_running()) {
    close(1);
    close(2);
    const timespec pause{0, 500000000};
    nanosleep(&pause, nullptr);
    std::signal(SIGALRM, SIG_DFL);
    alarm(10);
    MPI_Abort(MPI_COMM_WORLD, 128 + sig);
  }
  // The same status as the launcher reports for several processes.
  _exit(128 + sig);
}

void run_install_signals() {
  const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT,
                         SIGFPE, SIGSEGV, SIGPIPE, SIGALRM, SIGTERM};
  for (int s : signals) std::signal(s, run_on_signal);
  // A file-size limit (ulimit -f) makes the write fail with a message
  // instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Master: the input on standard input (the named file, else the standard
// input the job started with), refused unless it is text of at most 64 MiB.
void open_input(const char* name) {
  if (name && *name) {
    // A pipe (such as the shell's <(...)) is copied like a piped standard
    // input; anything else is checked before it is opened.
    struct stat st{};
    const bool pipe = stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
    if (const char* why = pipe ? nullptr : run_text_path_refusal(name)) refuse_input(name, why);
    if (!std::freopen(name, "r", stdin)) {
      const int err = errno;
      std::fprintf(stderr, " input file '%s'?.\n", name);
      std::fprintf(stderr, " cannot read it: %s\n", std::strerror(err));
      run_abort();
    }
  }
  make_stdin_seekable(name && *name ? name : nullptr);
}

// Opens this process's output; false (the fault printed) when it cannot be.
bool redirect_output(char** p, int c) {
  if (c == run_state.nproc + 1) {
    const char* name = p[run_state.rank + 1];
    if (name && *name) return open_output(name);
    if (!run_state.master) discard_stdout();
    return true;
  }
  const char* name = c >= 2 ? p[1] : std::getenv("output");
  if (!name || !*name) return true;
  std::string expanded = name;
  size_t at = expanded.find("####");
  if (at != std::string::npos) {
    char num[16];
    std::snprintf(num, sizeof num, "%04d", run_state.rank);
    expanded.replace(at, 4, num);
    if (expanded.size() >= 1024) {
      std::fprintf(stderr, "%d: output file '%s'?\n the name is longer than 1023 characters\n",
                   run_state.rank, name);
      return false;
    }
    return open_output(expanded.c_str());
  }
  if (run_state.master) return open_output(name);
  discard_stdout();
  return true;
}

} // namespace

void run_redirect_io(char** p, int c) {
  run_master_alone();
  const char* input = c >= 1 ? p[0] : std::getenv("input");
  struct stat st{};
  if (run_state.master) {
    open_input(input);
    if (fstat(0, &st) == 0) input_file = file_id_of(st);
  } else {
    std::fclose(stdin);
    if (input && *input && stat(input, &st) == 0) input_file = file_id_of(st);
  }
  report = {"", run_state.master != 0};
  // Every process opens its own output; a fault of any stops them all.
  int fault = redirect_output(p, c) ? 0 : 1;
  if (!fault) check_report_writes();
  run_master_done();
  message(&fault, 1, MSG_INT, 0, '>');
  message(&fault, 1, MSG_INT, 0, 'b');
  if (fault) run_stop_all();
}

void run_banner() {
  if (!run_state.master) return;
  std::printf("Talvero %s (%s)\n", PROGRAM_VERSION, PROGRAM_DATE);
  std::printf("molecular electronic-structure program, parallel with MPI\n\n");
  std::time_t now = std::time(nullptr);
  std::printf(" date: %s", std::ctime(&now));
  if (run_state.nproc > 1) {
    if (run_state.per_host < 2)
      std::printf(" parallel on %d processors\n", run_state.nproc);
    else
      std::printf(" parallel on %d (%d*%d) processors\n", run_state.nproc, run_state.per_host,
                  run_state.nproc / run_state.per_host);
  }
  std::fflush(stdout);
}

void run_print_nodes() {
  char name[HOST_NAME_BYTES];
  own_host_name(name);
  if (!run_state.master) {
    message(name, HOST_NAME_BYTES, MSG_CHAR, 0, 's');
    return;
  }
  std::printf(" node %3d: '%s'\n", 0, name);
  std::fflush(stdout);
  for (int p = 1; p < run_state.nproc; ++p) {
    message(name, HOST_NAME_BYTES, MSG_CHAR, p, 'r');
    name[HOST_NAME_BYTES - 1] = 0;
    std::printf(" node %3d: '%s'\n", p, name);
    std::fflush(stdout);
  }
}

int run_count_host_processes() {
  int n = run_state.nproc;
  char name[HOST_NAME_BYTES];
  own_host_name(name);
  int count = 1;
  if (!run_state.master) {
    message(name, HOST_NAME_BYTES, MSG_CHAR, 0, 's');
  } else if (n > 1) {
    std::string names(static_cast<size_t>(n) * HOST_NAME_BYTES, '\0');
    std::memcpy(names.data(), name, HOST_NAME_BYTES);
    for (int p = 1; p < n; ++p)
      message(names.data() + static_cast<size_t>(p) * HOST_NAME_BYTES, HOST_NAME_BYTES, MSG_CHAR, p,
              'r');
    count = run_host_run_length(names.data(), n, HOST_NAME_BYTES);
  }
  message(&count, 1, MSG_INT, 0, 'b');
  return count;
}

void run_system_defaults(int memory[2], int disk[2], char* path) {
  memory[0] = 256;
  memory[1] = -1;
  disk[0] = -512;
  disk[1] = 0;
  path[0] = 0;
}

namespace {

// Why the directory cannot take this process's scratch files (nullptr when
// it can): the first file's name (probe) is created and removed again.
const char* scratch_dir_fault(const std::string& dir, int rank, std::string& probe) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "/tmp%d.%d.0000", static_cast<int>(getpid()), rank);
  probe = dir + tail;
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  const int fd = open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  unlink(probe.c_str());
  return nullptr;
}

// Master: the `system` values must describe a run this machine can start;
// each stop names the setting and what it accepts.
void check_system_settings(const int memory[2], const int disk[2], const char* path) {
  const long long max_mib = MEM_MAX_BYTES >> 20;
  for (int k = 0; k < 2; ++k) {
    if (memory[k] < 1 || memory[k] > max_mib) {
      std::printf(" memory = %d?\n", memory[k]);
      std::printf(" `$system memory=` gives the MiB of work space per process (master, others):"
                  " 1 to %lld\n", max_mib);
      run_abort();
    }
    const long long files = rec_max_scratch_files();
    if (disk[k] > files || disk[k] < -max_mib) {
      std::printf(" disk = %d?\n", disk[k]);
      std::printf(" `$system disk=` gives 1 to %lld scratch files of 1 GiB per process (the"
                  " open-file limit), or 0 to -%lld MiB of scratch kept in memory\n",
                  files, max_mib);
      run_abort();
    }
  }
  if (disk[0] <= 0 && disk[1] <= 0) return;
  // Files: every process that keeps them needs a directory of the list, and
  // the master's own must take files.
  const std::string list = path;
  const bool per_process = list.find(':') != std::string::npos;
  std::size_t begin = 0;
  for (int k = 0; k < run_state.nproc; ++k) {
    std::size_t end = per_process ? list.find(':', begin) : std::string::npos;
    const bool last = end == std::string::npos;
    const std::string dir = per_process ? list.substr(begin, last ? std::string::npos : end - begin)
                                        : list;
    if (disk[k == 0 ? 0 : 1] > 0 && dir.empty()) {
      std::printf("%d: path?\n", k);
      std::printf(" `$system path=\"%s\"`: no scratch directory for process %d; give one"
                  " directory, or one per process separated by ':'\n", path, k);
      run_abort();
    }
    if (k == 0 && disk[0] > 0) {
      // The master's directory is tried first, so that its message comes
      // before any other process meets the same fault.
      std::string probe;
      if (const char* why = scratch_dir_fault(dir, 0, probe)) {
        std::printf("\n%d: opening file %s\n", 0, probe.c_str());
        std::printf(" scratch directory '%s' (`$system path=`): %s\n", dir.c_str(), why);
        run_abort();
      }
    }
    if (per_process) {
      if (last) break;
      begin = end + 1;
    }
  }
}

// Every process that keeps scratch files tries its own directory of the
// list (another host may lack it); the first process that cannot use its
// directory has the master print which process and which directory, and
// the job stops on every process with status 1.
void check_own_scratch_dir(const char* list, int own_disk) {
  std::string text;
  if (own_disk > 0) {
    const std::string paths = list;
    std::string dir = paths;
    bool listed = true;
    if (paths.find(':') != std::string::npos) {
      std::size_t begin = 0;
      for (int k = 0; k < run_state.rank && listed; ++k) {
        const std::size_t colon = paths.find(':', begin);
        listed = colon != std::string::npos;
        begin = colon + 1;
      }
      if (listed) dir = paths.substr(begin, paths.find(':', begin) - begin);
    }
    char line[3300];
    std::string probe;
    const char* why = nullptr;
    if (!listed) {
      std::snprintf(line, sizeof line, "\n%d: path?\n `$system path=\"%s\"` names fewer directories"
                    " than the %d processes; give one directory per process, separated by ':'\n",
                    run_state.rank, list, run_state.nproc);
      text = line;
    } else if (dir.empty()) {
      std::snprintf(line, sizeof line, "\n%d: path?\n `$system path=\"%s\"`: the scratch directory of"
                    " process %d is empty\n", run_state.rank, list, run_state.rank);
      text = line;
    } else if ((why = scratch_dir_fault(dir, run_state.rank, probe))) {
      std::snprintf(line, sizeof line, "\n%d: opening file %s\n scratch directory '%s' of process %d"
                    " (`$system path=`): %s\n", run_state.rank, probe.c_str(), dir.c_str(),
                    run_state.rank, why);
      text = line;
    }
  }
  if (run_state.nproc == 1) {
    if (text.empty()) return;
    std::fputs(text.c_str(), stdout);
    run_abort();
  }
  int first = text.empty() ? run_state.nproc : run_state.rank;
  msg_min_all(&first, 1, MSG_INT);
  if (first == run_state.nproc) return;
  // The report is the master's: the text travels there.
  char buffer[3300] = {};
  if (run_state.rank == first) std::snprintf(buffer, sizeof buffer, "%s", text.c_str());
  if (first != 0) {
    if (run_state.rank == first) message(buffer, sizeof buffer, MSG_CHAR, 0, 's');
    if (run_state.master) message(buffer, sizeof buffer, MSG_CHAR, first, 'r');
  }
  if (run_state.master) std::fputs(buffer, stdout);
  run_stop_all();
}

// An empty scratch path becomes the environment variable TMPDIR, else /tmp.
void default_scratch_path(char (&path)[1024]) {
  if (path[0]) return;
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp && std::strlen(tmp) < sizeof path)
    std::snprintf(path, sizeof path, "%s", tmp);
  else
    std::snprintf(path, sizeof path, "/tmp");
}

} // namespace

constexpr InpKeySpec kSystemKeys[] = {
    inp_int("memory", 2)
        .in(inp_span(1, static_cast<double>(MEM_MAX_BYTES >> 20)))
        .in(inp_span(1, static_cast<double>(MEM_MAX_BYTES >> 20)))
        .or_(inp_at_most(0), "the first")
        .def("256; the second: the first")
        .unit("MiB")
        .means("working memory of process 0, and of every other process"),
    inp_int("disk", 2)
        .in(inp_span(-static_cast<double>(MEM_MAX_BYTES >> 20), kInpInf))
        .limits("-134217728 to the open-file limit less 64")
        .def("-512; the second: the first")
        .unit("files of 1 GiB, or MiB")
        .means("positive: the number of 1 GiB scratch files; zero or negative: MiB of scratch"
               " kept in memory. Process 0, then the others (a second value of 0, or of the other"
               " sign, is the first)"),
    inp_text("path", 1024)
        .def("`$TMPDIR`, else `/tmp`")
        .means("the scratch folder; `\"/a:/b\"` gives each process its own. Every process that"
               " keeps scratch files tries its folder at the start; a missing one stops the job"
               " naming the process and the folder"),
};
const InpGroupTable inp_table_system =
    inp_group_table("system", "system", "every job, at the start", kSystemKeys);

void run_read_system() {
  int memory[2], disk[2];
  char path[1024];
  run_system_defaults(memory, disk, path);
  // The others wait while the master reads and checks; a stop there ends
  // them too.
  run_master_alone();
  if (run_state.master) {
    // A second memory value left out, or of 0 or less, takes the first.
    memory[1] = 0;
    const double files = static_cast<double>(rec_max_scratch_files());
    if (inp_read_group(stdin, inp_table_system,
                       {{"memory", memory},
                        InpBind("disk", disk).within(-kInpInf, files),
                        {"path", path}}) != 0)
      run_abort();
    if (memory[1] <= 0) memory[1] = memory[0];
    if (disk[1] == 0 || (disk[1] > 0) != (disk[0] > 0)) disk[1] = disk[0];
    char own[1024];
    std::memcpy(own, path, sizeof own);
    default_scratch_path(own);
    check_system_settings(memory, disk, own);
  }
  run_master_done();
  message(path, 1024, MSG_CHAR, 0, 'b');
  path[1023] = 0;
  default_scratch_path(path);
  message(memory, 2, MSG_INT, 0, 'b');
  message(disk, 2, MSG_INT, 0, 'b');
  if (run_state.master) {
    if (disk[0] > 0)
      std::printf("\n Memory: %dm (%dm)\n Disk:   %dg '%s'\n\n", memory[0], memory[1], disk[0], path);
    else
      std::printf("\n Memory: %dm + %dm (%dm + %dm)\n\n", memory[0], -disk[0], memory[1], -disk[1]);
  }
  int own = run_state.master ? 0 : 1;
  check_own_scratch_dir(path, disk[own]);
  mem_stack(nullptr, static_cast<std::int64_t>(memory[own]) << 20, 0);
  rec_open(path, disk[own]);
  std::atexit(rec_cleanup);
}

void run_report_memory() {
  std::int64_t high = 0;
  mem_stack(&high, 0, 'u');
  int kb = static_cast<int>(high / 1024);
  if (!run_state.master) {
    message(&kb, 1, MSG_INT, 0, 's');
    return;
  }
  std::printf(" Memory used = %8d KB\n", kb);
  for (int p = 1; p < run_state.nproc; ++p) {
    message(&kb, 1, MSG_INT, p, 'r');
    std::printf(" Memory used = %8d KB\n", kb);
  }
}

void run_summary() {
  if (run_state.master) {
    std::string sep = "\n " + std::string(60, '=');
    std::puts(sep.c_str());
  }
  run_report_memory();
  rec_report_disk();
  msg_print_statistics();

  int n = run_state.nproc;
  auto* cpu = static_cast<double*>(mem_stack(nullptr, static_cast<std::int64_t>(n + 1) * 8, 1));
  for (int p = 0; p < n; ++p) cpu[p] = 0.0;
  cpu[run_state.rank] = run_cpu_seconds();
  message(cpu, n, MSG_DOUBLE, 0, '+');
  cpu[n] = cpu[0];
  for (int p = 1; p < n; ++p) cpu[n] += cpu[p];
  double w = run_wall_time();
  // Percentages of the wall time; a clock that has not moved gives none.
  const auto percent = [w](double t) { return w > 0.0 ? 100 * t / w : 0.0; };
  if (run_state.master) {
    for (int p = 0; p < n; ++p) {
      double t = cpu[p];
      std::printf("\n CPU  time =%8.2lf sec =%6.2lf min =%5.2lf hr =%8.2lf%%", t, t / 60, t / 3600,
                  percent(t));
    }
    std::printf("\n REAL time =%8.2lf sec =%6.2lf min =%5.2lf hr\n ratio     =%8.2lf%%\n", w, w / 60,
                w / 3600, percent(cpu[n]));
    std::time_t now = std::time(nullptr);
    std::printf("\n date: %s\n", std::ctime(&now));
  }
  mem_stack(cpu, 0, -1);
  timer_op(nullptr, 'r');
  std::fflush(stdout);
}

void run_expand_path(char* out, std::size_t out_size, const char* d, const char* f) {
  std::string result;
  if (d[0] == '~') {
    const char* home = std::getenv("HOME");
    result = std::string(home ? home : "") + (d + 1);
  } else {
    result = d;
  }
  std::string tail;
  size_t star = result.find('*');
  if (star != std::string::npos) {
    tail = result.substr(star + 1);
    result.erase(star);
  } else {
    result += '/';
  }
  result += f;
  result += tail;
  if (result.size() >= out_size) {
    std::printf("\n path too long: '%s'\n", result.c_str());
    run_abort();
  }
  std::memcpy(out, result.c_str(), result.size() + 1);
}

void run_not_available(const char* what) {
  if (run_state.master) std::printf("\n not available in this version: %s\n", what);
  // Reached by the master alone while the others wait for its verdict: the
  // stop must reach them too.
  if (master_alone) run_abort();
  run_stop_all();
}

void run_not_available_alone(const char* what) {
  std::printf("\n not available in this version: %s\n", what);
  run_abort();
}

void run_stop_not_converged(const char* what, int count, const char* unit, const char* limit,
                            double residual) {
  if (run_state.master) {
    if (residual >= 0.0)
      std::printf("\n %s not converged in %d %s, residual %.3e (%s): no result is reported\n",
                  what, count, unit, residual, limit);
    else
      std::printf("\n %s not converged in %d %s (%s): no result is reported\n", what, count, unit,
                  limit);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace talvero
