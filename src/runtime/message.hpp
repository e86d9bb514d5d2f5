// Message layer: the one entry `message` over thin MPI wrappers, with
// chunking, statistics and a no-op path for single-process jobs.
#pragma once

#include <cstdint>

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
