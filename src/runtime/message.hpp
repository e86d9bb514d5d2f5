// Message layer: the one entry `message` over thin MPI wrappers, with
// chunking, statistics and a no-op path for single-process jobs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvero {

// Type codes of `message`.
enum : int { MSG_CHAR = 0, MSG_INT = 1, MSG_DOUBLE = 2, MSG_LONG = 3 };

// Chunk sizes in bytes: send/receive/broadcast, reductions.
void msg_buffer_sizes(int sizes[2]);

// buffer of n elements of the given type; peer is destination, source or
// root; op is one of 's','r','b','+','<','>','i',0,-1.
void message(void* buffer, int n, int type, int peer, int op);
// `message` over a 64-bit element count, in pieces of at most 2^26
// elements (sends, receives, broadcasts and reductions).
void message_long(void* buffer, std::int64_t n, int type, int peer, int op);
void msg_trace(void* buffer, int n, int type, int peer, int op, const char* file, int line);
void msg_print_statistics();

// Transfers in flight at once, for an exchange with several partners:
// msg_post starts a send ('s') or receive ('r') of n elements with the peer
// and returns at once; msg_complete_posted completes every transfer this
// process posted. A buffer stays untouched until then. Transfers between
// two processes match in the order they are posted, as blocking ones do;
// zero-length transfers are skipped on both sides. No-op in a
// single-process job.
void msg_post(void* buffer, std::int64_t n, int type, int peer, int op);
void msg_complete_posted();
// Element-wise sum over all processes, the result on every process (exact
// for integers; for doubles the library chooses the order of the sum).
void msg_sum_all(void* buffer, int n, int type);
// Element-wise minimum over all processes, the result on every process: one
// collective step where a reduction onto a root and a broadcast take two.
void msg_min_all(void* buffer, int n, int type);

// Blocks of doubles in memory shared by all processes of the job, when they
// run on one host. msg_shared_open(n) (collective) returns the id of a block
// of n doubles that every process reaches at msg_shared_data(id), or -1 when
// the job has one process or its processes do not share one host;
// msg_shared_close(id) (collective) frees it, and the job's end frees the
// blocks left. What a process writes into a block before msg_shared_sync
// (collective: a barrier) every process reads after it; a process may
// overwrite what another reads only after a collective step that the other
// enters once its reads are done.
int msg_shared_open(std::int64_t n);
double* msg_shared_data(int id);
void msg_shared_close(int id);
void msg_shared_sync();

// Shared task queue of one collective pass (load balancing of the grid and
// integral loops). Every process hands in its own list of task numbers, in
// the order it wants to do them; msg_tasks_next then gives this process the
// next task from the front of its own list and, once that is empty, one from
// the back of the fullest other list, so that a process that runs ahead
// takes over work of a slower one. Every task is given out exactly once.
// Taking over needs memory shared by all processes (one host); without it
// every process does its own list only.
//
// msg_tasks_open is collective. It checks that the lists of all processes
// together hold each of 0 .. total-1 once (counts and checksums) and returns
// 0 without queueing anything when they do not, so that lists kept from an
// earlier pass are used only while every process still holds its part.
// With takeover 0 every process does exactly its own list, in its order.
int msg_tasks_open(const int* tasks, int n, int total, int takeover = 1);
// Next task for this process, -1 when every task of the pass is given out.
int msg_tasks_next();
// Tasks this process took from other processes' lists in the last pass.
int msg_tasks_taken_over();

// Exported form of the statistics (op 'i'): 32 bytes.
struct MsgStatisticsExport {
  int sent_count;
  int received_count;
  int sent_kb;
  int received_kb;
  double sent_seconds;
  double received_seconds;
};
static_assert(sizeof(MsgStatisticsExport) == 32);

// The core process k of the here processes of a host binds itself to at
// the start, or -1: when every one of them may run on the same cores
// (shared) and those are exactly as many as the processes, process k takes
// the k-th of them (cores in increasing order).
int msg_own_core(const std::vector<int>& cores, int here, int k, bool shared);

// The UCX transport list (the value of UCX_TLS, empty when unset) that
// keeps the MPI library's shared memory out of files, which a file-size
// limit would count: the POSIX transport left out where the list leaves
// UCX the choice (unset, "all", a list of transports left out), and the
// shared-memory aliases sm, shm and mm taken as their System V (and
// cross-memory) members; a list that names posix itself stays as given.
// mpi_init sets it under a file-size limit.
std::string msg_transports_outside_files(const std::string& given);

// MPI wrappers: world communicator, tag 0, types as the codes above.
void mpi_init(int* argc, char*** argv);
void mpi_init_thread(int* argc, char*** argv, int* provided);
void mpi_comm_size(int* size);
void mpi_comm_rank(int* rank);
void mpi_send(const void* buffer, int count, int type, int destination);
void mpi_recv(void* buffer, int count, int type, int source);
void mpi_bcast(void* buffer, int count, int type, int root);
void mpi_reduce(const void* send, void* receive, int count, int type, int op, int root);
void mpi_barrier();
double mpi_wtime();
void mpi_finalize();
[[noreturn]] void mpi_abort();

} // namespace talvero
