// Message layer in a single-process run: every op is a no-op, the trace
// line format, and the abort path when MPI was never started.
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace talvero {
namespace message_test {
namespace {

TEST(Message, BufferSizesAreSendThenReductionChunk) {
  int sizes[2] = {0, 0};
  msg_buffer_sizes(sizes);
  EXPECT_EQ(sizes[0], 131072);
  EXPECT_EQ(sizes[1], 32768);
}

TEST(Message, EveryOpIsANoOpWithOneProcess) {
  ASSERT_EQ(run_state.nproc, 1);
  const int ops[] = {'s', 'r', 'b', '+', '<', '>', 'i', 0, -1, 'x'};
  for (int type = 0; type <= 3; ++type) {
    for (int op : ops) {
      std::array<unsigned char, 64> buf;
      for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(0xA5 ^ i);
      const auto before = buf;
      message(buf.data(), 4, type, 0, op);
      EXPECT_EQ(buf, before) << "type " << type << " op " << op;
    }
  }
}

TEST(Message, PrintStatisticsIsSilentWithOneProcess) {
  auto r = test::run_in_child([] { msg_print_statistics(); });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Message, TraceLinePrecedesTheCall) {
  double value = 1.5;
  auto r = test::run_in_child([&] { msg_trace(&value, 5, MSG_DOUBLE, 1, 'b', "scf.cpp", 42); });
  char pointer[64];
  std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&value));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("0000: scf.cpp:42 message(") + pointer + ",5,2,1,b)\n");
  EXPECT_EQ(value, 1.5);
}

// A job given exactly its cores (every process may run on all of them, as
// many cores as processes) binds process k to the k-th core; a job with
// spare cores, processes already bound elsewhere, more processes than cores
// and a lone process stay as they are.
TEST(Message, ProcessesTakeOneCoreEachOnlyWhenGivenExactlyTheirCores) {
  const std::vector<int> two = {3, 7}, three = {3, 7, 9};
  EXPECT_EQ(msg_own_core(two, 2, 0, true), 3);
  EXPECT_EQ(msg_own_core(two, 2, 1, true), 7);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(msg_own_core(three, 3, k, true), three[k]);
  EXPECT_EQ(msg_own_core(three, 2, 0, true), -1);
  EXPECT_EQ(msg_own_core(two, 2, 0, false), -1);
  EXPECT_EQ(msg_own_core(two, 3, 0, true), -1);
  EXPECT_EQ(msg_own_core({5}, 1, 0, true), -1);
}

// Under a file-size limit UCX's shared memory keeps out of files: the POSIX
// transport goes where the list leaves UCX the choice, the shared-memory
// aliases become their System V and cross-memory members, and what the list
// names otherwise (posix itself, other transports) stays.
TEST(Message, TransportListUnderAFileSizeLimitLeavesOutThePosixTransport) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "^posix"},
      {"all", "^posix"},
      {"sm,self", "sysv,cma,self"},
      {"shm,sysv,self", "sysv,cma,self"},
      {"mm,tcp", "sysv,tcp"},
      {"^tcp", "^tcp,posix"},
      {"^sm", "^sm"},
      {"posix,self", "posix,self"},
      {"tcp,self", "tcp,self"},
  };
  for (const auto& [given, expected] : cases)
    EXPECT_EQ(msg_transports_outside_files(given), expected) << given;
}

TEST(Message, AbortWithoutMpiFlushesAndExitsWithOne) {
  auto r = test::run_in_child([] {
    std::printf("last words");
    mpi_abort();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "last words");
}

} // namespace
}  // namespace message_test
} // namespace talvero
