#include "numeric/records/bandwidth_test.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

// Times m repetitions of one collective on the buffer and prints its rate.
void time_collective(const char* timer, const char* label, double* buf, int count, int m, int op,
                     std::int64_t bytes) {
  timer_op(timer, '0');
  timer_op(timer, '-');
  for (int i = 0; i < m; ++i) message(buf, count, MSG_DOUBLE, 0, op);
  timer_op(timer, '+');
  double seconds = timer_op(timer, 'T');
  timer_op(timer, 'r');
  if (run_state.master) {
    std::printf(" %s: %8.1lf MB/s\n", label, static_cast<double>(bytes >> 20) * (1.0 / seconds));
    std::fflush(stdout);
  }
}

constexpr InpKeySpec kMpitestKeys[] = {
    inp_int("n").in(inp_span(1, 2047)).def("1").unit("2^20 doubles").means("the message size"),
    inp_int("m").in(inp_from(1)).def("128").means(
        "the repetitions (the bytes moved per operation stay within 2^31 - 1 KiB)"),
};

} // namespace

const InpGroupTable inp_table_mpitest = inp_group_table("mpitest", "mpitest", "MPITEST", kMpitestKeys);

void vec_mpi_bandwidth_test() {
  int n = 1, m = 128;
  int count = 0;
  std::int64_t bytes = 0;
  // The master reads while the others wait: a refusal ends them all.
  run_master_only([&] {
    if (inp_read_group(stdin, inp_table_mpitest, {{"n", &n}, {"m", &m}}) != 0)
      run_abort();
    if (n < 1 || m < 1 || n > 2047) {
      std::printf("\n mpitest: n = %d and m = %d must be positive (n below 2048)\n", n, m);
      run_abort();
    }
    count = n * 1048576;
    bytes = static_cast<std::int64_t>(count) * m * 8;
    // The message statistics count each process's traffic in KiB of 32
    // bits: a larger payload would wrap them (and keep the job busy for
    // hours).
    constexpr std::int64_t most = std::int64_t{INT_MAX} * 1024;
    if (bytes > most) {
      std::printf("\n mpitest: n = %d and m = %d move %lld bytes per operation; the message statistics"
                  " count at most %lld bytes (2^31 - 1 KiB): give m = %lld or less\n",
                  n, m, static_cast<long long>(bytes), static_cast<long long>(most),
                  static_cast<long long>(most / (std::int64_t{count} * 8)));
      run_abort();
    }
    std::printf("\n MPI performance test: N=%d M=%d, %lld bytes\n", count, m,
                static_cast<long long>(bytes));
  });
  message(&count, 1, MSG_INT, 0, 'b');
  message(&m, 1, MSG_INT, 0, 'b');
  bytes = static_cast<std::int64_t>(count) * m * 8;

  // Each process takes the buffer from its own work space (the settings of
  // the master and of the others may differ): a process that cannot stops
  // them all with its message.
  double* buf = nullptr;
  run_own_work("the buffer of the MPI performance test",
               [&] { buf = static_cast<double*>(mem(nullptr, static_cast<std::int64_t>(count) * 8, 1)); });
  run_own_work_meet();
  vec_fill(buf, count, run_state.master ? 1.0 : 0.0);
  time_collective("distribute", "distribute", buf, count, m, 'b', bytes);
  time_collective("reduce", "reduce    ", buf, count, m, '+', bytes);
  mem(buf, 0, -1);
}

} // namespace talvero
