// Process start and end: global run state, MPI start/stop, fatal stop,
// clocks, redirection, banner, host list, the `system` group and the
// end-of-run summary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvero {

// Global state of one process; fixed after start-up.
struct RunState {
  int rank = 0;           // own process number, 0-based
  int nproc = 1;          // process count
  int master = 1;         // 1 on process 0, else 0
  double wall_start = -1; // wall-clock start (seconds); < 0 until first read
  int per_host = 1;       // processes per host (run_count_host_processes)
};
extern RunState run_state;

void run_mpi_start(int* argc, char*** argv);
void run_mpi_stop();
// Fatal stop, exit status 1. A stop that only this process sees aborts the
// whole job; on one process, and on the master while the others wait for
// it (run_master_alone), every process ends normally instead.
[[noreturn]] void run_abort();
// Fatal stop that every process calls at the same point (the error is known
// to all): MPI ends normally and each process exits with status 1. Called by
// the master alone between run_master_alone and run_master_done, it ends
// the waiting processes as well.
[[noreturn]] void run_stop_all();
// Every process: the master works alone from here (reads and checks input)
// while the others wait in run_master_done, which every process calls; a
// fatal stop of the master in between ends them all through run_stop_all.
// The master's work holds no collective step. A pair that the master enters
// inside another does nothing of its own.
void run_master_alone();
void run_master_done();
// Whether a process that runs short of its work space or scratch here may
// go on past it to the next meeting of the processes (mem_shortage,
// rec_shortage): in
// a job of several processes, outside the master's own work and a
// process's own work, where a stop of one process alone would end the
// others through the launcher.
bool run_shortage_can_wait();
// Whether this process ran short of its work space or scratch inside a
// collective step (mem_shortage, rec_shortage).
bool run_short_of_space();
// Every process, at a meeting of all of them: `any` nonzero when some
// process ran short of its work space or scratch (run_short_of_space). The
// master names each short process with the setting it needs, and every
// process ends normally with status 1; else it returns.
void run_meet_shortages(int any);
// Every process: `work` runs on the master alone between run_master_alone
// and run_master_done.
template <class Work>
void run_master_only(Work&& work) {
  run_master_alone();
  if (run_state.master) work();
  run_master_done();
}
// Work that each process does on its own inside a collective round (the
// molecules of one fit evaluation, the units of a distributed fit). A fatal
// stop met in it (run_abort, run_stop_all) ends this process's part only:
// the place and what the process printed since the work began are kept,
// the process's further own work of the round is skipped, and the fault
// goes to the round's meeting (run_own_work_meet), which every process
// leaves together, with the master naming each failed process, its place
// and its message in the report, and every process ending with status 1.
struct RunOwnWorkStop {};
// Opens (and closes) one piece of own work; nested pieces belong to the
// outermost one.
class RunOwnWorkScope {
public:
  RunOwnWorkScope();
  ~RunOwnWorkScope();
  RunOwnWorkScope(const RunOwnWorkScope&) = delete;
  RunOwnWorkScope& operator=(const RunOwnWorkScope&) = delete;
  bool nested() const { return nested_; }
  // Keeps the failed work's place (the kept message is taken at the stop).
  void fail(const char* place);

private:
  bool nested_ = false;
};
// 1 when this process's own work failed in this round, else 0: its entry
// for the round's reduction.
int run_own_work_flag();
// Runs `work` as own work of this process; false when it failed now or an
// earlier piece of this round failed (then `work` is skipped). `place`
// names what the work is for the report ("molecule 2 'water' ...").
template <class Work>
bool run_own_work(const char* place, Work&& work) {
  if (run_own_work_flag()) return false;
  RunOwnWorkScope scope;
  if (scope.nested()) {
    work();
    return true;
  }
  try {
    work();
  } catch (const RunOwnWorkStop&) {
    scope.fail(place);
    return false;
  }
  return true;
}
// Every process, at the round's meeting: faults has one entry per process
// (entry p nonzero: process p failed), complete on the master after the
// round's reduction (what the others hold is replaced). When any process
// failed, the master prints the place and message of each, and every
// process ends with status 1; else it returns.
void run_own_work_meet(std::span<int> faults);
// The same for a round without a reduction of its own.
void run_own_work_meet();
// Whether this process's report lost a write (said on standard error when
// it happened): a job of several processes stops at their next meeting.
bool run_report_lost();
// Normal early end: the summary, then run_end's status (0, or 1 when a
// report could not be written completely).
[[noreturn]] void run_finish();
// Every process, at the end of the job: stops MPI and closes the report;
// the exit status: 1 when the report of some process lost output or could
// not be closed (each such process says so on standard error), or when the
// master's report holds a number that is not finite (the master names the
// first at the report's end: a result printed from it is none), else 0.
int run_end();
double run_wall_time();
// The file-size limit of this process (soft RLIMIT_FSIZE, ulimit -f) in
// bytes, -1 when there is none.
std::int64_t run_file_size_limit();
double run_cpu_seconds();
void run_barrier();
void run_install_signals();
void run_on_signal(int sig);
void run_redirect_io(char** args, int count);
void run_banner();
void run_print_nodes();
int run_count_host_processes();
void run_system_defaults(int memory[2], int disk[2], char* path);
void run_read_system();
struct InpGroupTable;
// The keys of group `system`.
extern const InpGroupTable inp_table_system;
void run_summary();
void run_report_memory();
// Builds dir-pattern + name into out (capacity out_size); stops the run when
// the result would not fit.
void run_expand_path(char* out, std::size_t out_size, const char* dir, const char* name);

// Processes per host from the host names of all processes (n blocks of
// `width` bytes, in process order): the common length of the runs of equal
// consecutive names, or 1 when the runs differ.
int run_host_run_length(const char* names, int n, int width);

// The stop of a job, or of a combination of settings, that the program does
// not compute: the master prints "not available in this version: <what>"
// and the run stops with exit status 1. Collective.
[[noreturn]] void run_not_available(const char* what);
// The same for a stand-in that this process reaches alone (a parameter-file
// reader on the master while the others wait in a broadcast): the line, then
// run_abort, which also ends the waiting processes.
[[noreturn]] void run_not_available_alone(const char* what);

// The stop of an iterative solver that ended at its limit without meeting
// its convergence threshold, which every process knows: its last iterate is
// no result. The master prints
//   "\n <what> not converged in <count> <unit>, residual <r> (<limit>): no result is reported\n"
// (", residual <r>" only for a residual of 0 or more), with limit the
// setting that gave the limit ("key iterations of the ci group") or what
// fixes it, and the run stops with exit status 1 (as run_stop_all, also on
// the master alone inside run_master_only). docs/accuracy.md ("Solvers
// that stop as not converged") lists every solver that calls it, the input
// that reaches each and why that input is not ordinary.
[[noreturn]] void run_stop_not_converged(const char* what, int count, const char* unit,
                                         const char* limit, double residual = -1.0);

} // namespace talvero
