// Message layer across processes: data arrives exactly through chunked
// transfers and reductions, and statistics are booked on the right side.
// Every process runs every test; collective calls depend only on the
// process count, never on a check's outcome.
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace message_mpi_test {
namespace {

int nproc() { return run_state.nproc; }
int rank() { return run_state.rank; }

MsgStatisticsExport statistics() {
  MsgStatisticsExport s{};
  message(&s, 0, 0, 0, 'i');
  return s;
}

// Sets the statistics to zero through a re-initialisation of the layer.
void reset_layer() {
  int sizes[2];
  msg_buffer_sizes(sizes);
  message(sizes, 2, MSG_INT, 0, 0);
}

// Roots to try: the first and the last process (one entry with one process).
std::vector<int> roots() {
  std::vector<int> r{0};
  if (nproc() > 1) r.push_back(nproc() - 1);
  return r;
}

double bcast_value(int i, int root) { return i + 0.1 * root + 1.0 / (i + 3); }

TEST(MessageMpi, BroadcastOf40000DoublesArrivesExactly) {
  const int n = 40000; // 16384 + 16384 + 7232 per chunk
  for (int root : roots()) {
    std::vector<double> buf(n, -1.0);
    if (rank() == root)
      for (int i = 0; i < n; ++i) buf[i] = bcast_value(i, root);
    const auto before = statistics();
    message(buf.data(), n, MSG_DOUBLE, root, 'b');
    const auto after = statistics();
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += buf[i] != bcast_value(i, root);
    EXPECT_EQ(wrong, 0) << "root " << root;
    if (nproc() > 1) {
      const bool is_root = rank() == root;
      EXPECT_EQ(after.sent_count - before.sent_count, is_root ? 1 : 0);
      EXPECT_EQ(after.received_count - before.received_count, is_root ? 0 : 1);
    }
  }
}

TEST(MessageMpi, IntSumOf10000ElementsToEachRoot) {
  const int n = 10000; // 8192 + 1808
  const int p = nproc();
  auto value = [](int i, int r) { return i * (r + 1) - 7 * r; };
  for (int root : roots()) {
    std::vector<int> buf(n);
    for (int i = 0; i < n; ++i) buf[i] = value(i, rank());
    message(buf.data(), n, MSG_INT, root, '+');
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      const int expected = rank() == root ? i * p * (p + 1) / 2 - 7 * p * (p - 1) / 2 : value(i, rank());
      wrong += buf[i] != expected;
    }
    EXPECT_EQ(wrong, 0) << "root " << root;
  }
}

TEST(MessageMpi, DoubleSumAcrossReductionChunks) {
  const int n = 5000; // 4096 + 904
  const int p = nproc();
  std::vector<double> buf(n);
  for (int i = 0; i < n; ++i) buf[i] = i + 0.25 * rank(); // exact in binary
  message(buf.data(), n, MSG_DOUBLE, 0, '+');
  int wrong = 0;
  for (int i = 0; i < n; ++i) {
    const double expected = rank() == 0 ? double(i) * p + 0.25 * (p * (p - 1) / 2) : i + 0.25 * rank();
    wrong += buf[i] != expected;
  }
  EXPECT_EQ(wrong, 0);
}

TEST(MessageMpi, LongLongSumIsExact) {
  const int n = 5000; // 4096 + 904
  const int p = nproc();
  const long long two40 = 1LL << 40;
  const long long two55 = 1LL << 55; // sums beyond double precision
  struct Case {
    int root;
    bool large;
  };
  const int high_root = std::min(2, p - 1);
  const Case cases[] = {{0, false}, {high_root, false}, {0, true}, {high_root, true}};
  for (const auto& c : cases) {
    auto value = [&](int i, int r) -> long long { return c.large ? two55 + 3LL * i + r + 1 : two40; };
    std::vector<long long> buf(n);
    for (int i = 0; i < n; ++i) buf[i] = value(i, rank());
    message(buf.data(), n, MSG_LONG, c.root, '+');
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      long long expected = value(i, rank());
      if (rank() == c.root)
        expected = c.large ? p * two55 + 3LL * p * i + p * (p + 1) / 2 : p * two40;
      wrong += buf[i] != expected;
    }
    EXPECT_EQ(wrong, 0) << "root " << c.root << (c.large ? " large" : " 2^40");
  }
  if (p == 4) {
    long long x = two40;
    message(&x, 1, MSG_LONG, 0, '+');
    EXPECT_EQ(x, rank() == 0 ? 1LL << 42 : two40);
  }
}

TEST(MessageMpi, MinAndMaxGoToTheMaster) {
  const int p = nproc();
  const int n = 5000;
  auto dval = [](int i, int r) { return std::sin(0.37 * i + 1.3 * r) * (r + 1); };
  auto ival = [](int i, int r) { return (i * 31 + r * 17) % 101 - 50; };
  for (int op : {'<', '>'}) {
    std::vector<double> d(n);
    std::vector<int> k(2 * n);
    for (int i = 0; i < n; ++i) d[i] = dval(i, rank());
    for (int i = 0; i < 2 * n; ++i) k[i] = ival(i, rank());
    message(d.data(), n, MSG_DOUBLE, 0, op);
    message(k.data(), 2 * n, MSG_INT, 0, op);
    int wrong = 0;
    for (int i = 0; i < n; ++i) {
      double expected = dval(i, rank());
      if (rank() == 0)
        for (int r = 0; r < p; ++r) expected = op == '<' ? std::min(expected, dval(i, r)) : std::max(expected, dval(i, r));
      wrong += d[i] != expected;
    }
    for (int i = 0; i < 2 * n; ++i) {
      int expected = ival(i, rank());
      if (rank() == 0)
        for (int r = 0; r < p; ++r) expected = op == '<' ? std::min(expected, ival(i, r)) : std::max(expected, ival(i, r));
      wrong += k[i] != expected;
    }
    EXPECT_EQ(wrong, 0) << "op " << char(op);
  }
}

TEST(MessageMpi, SignedCharReductions) {
  const int p = nproc();
  const int n = 40000; // 32768 + 7232
  std::vector<char> sum(n, -3);
  message(sum.data(), n, MSG_CHAR, 0, '+');
  const char expected_sum = static_cast<char>(rank() == 0 ? -3 * p : -3);
  EXPECT_EQ(std::count(sum.begin(), sum.end(), expected_sum), n);

  char lo = static_cast<char>(rank() - 5);
  char hi = lo;
  message(&lo, 1, MSG_CHAR, 0, '<');
  message(&hi, 1, MSG_CHAR, 0, '>');
  EXPECT_EQ(lo, rank() == 0 ? -5 : rank() - 5);
  EXPECT_EQ(hi, rank() == 0 ? p - 6 : rank() - 5);
}

TEST(MessageMpi, SendReceiveRing) {
  const int p = nproc();
  if (p < 2) return;
  const int n = 40000;
  const int next = (rank() + 1) % p;
  const int prev = (rank() + p - 1) % p;
  std::vector<double> out(n), in(n, -1.0);
  for (int i = 0; i < n; ++i) out[i] = bcast_value(i, rank());
  const auto before = statistics();
  // Process 0 sends first; every other process receives before it sends,
  // so the blocking sends never wait on each other.
  if (rank() == 0) {
    message(out.data(), n, MSG_DOUBLE, next, 's');
    message(in.data(), n, MSG_DOUBLE, prev, 'r');
  } else {
    message(in.data(), n, MSG_DOUBLE, prev, 'r');
    message(out.data(), n, MSG_DOUBLE, next, 's');
  }
  const auto after = statistics();
  int wrong = 0;
  for (int i = 0; i < n; ++i) wrong += in[i] != bcast_value(i, prev);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(after.sent_count - before.sent_count, 1);
  EXPECT_EQ(after.received_count - before.received_count, 1);
}

// Every process posts, with every other at once, a short int message, an
// empty one and a long double message each way before completing any: all
// arrive whole and matched in posting order, and no post waits for another.
TEST(MessageMpi, PostedTransfersWithAllPeersAtOnceArriveInOrder) {
  const int p = nproc(), n = 40000;
  auto value = [](int i, int from, int to) { return i + 0.5 * from + 1.0 / (to + i + 2); };
  std::vector<std::vector<int>> head_out(p), head_in(p, std::vector<int>(5, -1));
  std::vector<std::vector<double>> body_out(p), body_in(p, std::vector<double>(n, -1.0));
  std::vector<double> empty;
  for (int q = 0; q < p; ++q) {
    if (q == rank()) continue;
    head_out[q] = {rank(), q, 7, 8, 9};
    body_out[q].resize(n);
    for (int i = 0; i < n; ++i) body_out[q][i] = value(i, rank(), q);
    msg_post(head_out[q].data(), 5, MSG_INT, q, 's');
    msg_post(empty.data(), 0, MSG_DOUBLE, q, 's');
    msg_post(body_out[q].data(), n, MSG_DOUBLE, q, 's');
    msg_post(head_in[q].data(), 5, MSG_INT, q, 'r');
    msg_post(empty.data(), 0, MSG_DOUBLE, q, 'r');
    msg_post(body_in[q].data(), n, MSG_DOUBLE, q, 'r');
  }
  msg_complete_posted();
  for (int q = 0; q < p; ++q) {
    if (q == rank()) continue;
    EXPECT_EQ(head_in[q], (std::vector<int>{q, rank(), 7, 8, 9}));
    int wrong = 0;
    for (int i = 0; i < n; ++i) wrong += body_in[q][i] != value(i, q, rank());
    EXPECT_EQ(wrong, 0) << "from " << q;
  }
}

TEST(MessageMpi, SumOnEveryProcessAcrossReductionChunks) {
  const int n = 10000; // 8192 + 1808 ints
  const int p = nproc();
  std::vector<int> buf(n);
  for (int i = 0; i < n; ++i) buf[i] = i * (rank() + 1) - 7 * rank();
  msg_sum_all(buf.data(), n, MSG_INT);
  int wrong = 0;
  for (int i = 0; i < n; ++i) wrong += buf[i] != i * p * (p + 1) / 2 - 7 * p * (p - 1) / 2;
  EXPECT_EQ(wrong, 0);
}

// The minimum on every process, for each type the kernels reduce, across
// the reduction chunks (the smallest value of an element on a different
// process for each element).
TEST(MessageMpi, MinimumOnEveryProcessAcrossReductionChunks) {
  const int n = 10000;
  const int p = nproc(), me = rank();
  auto value = [&](int i, int q) { return 1000 + (i * 7 + q * 13) % 101 - ((i + q) % p == 0 ? 500 : 0); };
  auto smallest = [&](int i) {
    int m = value(i, 0);
    for (int q = 1; q < p; ++q) m = std::min(m, value(i, q));
    return m;
  };
  std::vector<long long> l(n);
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) {
    l[i] = (static_cast<long long>(value(i, me)) << 33) + i;
    d[i] = value(i, me) * 0.25;
  }
  msg_min_all(l.data(), n, MSG_LONG);
  msg_min_all(d.data(), n, MSG_DOUBLE);
  int wrong = 0;
  for (int i = 0; i < n; ++i)
    wrong += (l[i] != (static_cast<long long>(smallest(i)) << 33) + i) + (d[i] != smallest(i) * 0.25);
  EXPECT_EQ(wrong, 0);
}

TEST(MessageMpi, ZeroLengthBooksOneMessageOfNoBytes) {
  const int p = nproc();
  if (p < 2) return;
  const auto before = statistics();
  message(nullptr, 0, MSG_DOUBLE, 0, 'b');
  message(nullptr, 0, MSG_DOUBLE, 0, '+');
  message(nullptr, 0, MSG_LONG, 0, '+');
  if (rank() == 0) message(nullptr, 0, MSG_INT, 1, 's');
  if (rank() == 1) message(nullptr, 0, MSG_INT, 0, 'r');
  const auto after = statistics();
  const int sent = after.sent_count - before.sent_count;
  const int received = after.received_count - before.received_count;
  if (rank() == 0) {
    EXPECT_EQ(sent, 2);     // broadcast root, send
    EXPECT_EQ(received, 2); // two sums
  } else {
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(received, rank() == 1 ? 2 : 1);
  }
  EXPECT_EQ(after.sent_kb, before.sent_kb);
  EXPECT_EQ(after.received_kb, before.received_kb);
}

TEST(MessageMpi, ThreeSendsOf1000DoublesGive23KB) {
  const int p = nproc();
  if (p < 2) return;
  reset_layer();
  std::vector<double> buf(1000, 2.5);
  for (int k = 0; k < 3; ++k) {
    if (rank() == 0) message(buf.data(), 1000, MSG_DOUBLE, 1, 's');
    if (rank() == 1) message(buf.data(), 1000, MSG_DOUBLE, 0, 'r');
  }
  const auto s = statistics();
  EXPECT_EQ(s.sent_count, rank() == 0 ? 3 : 0);
  EXPECT_EQ(s.sent_kb, rank() == 0 ? 23 : 0);
  EXPECT_EQ(s.received_count, rank() == 1 ? 3 : 0);
  EXPECT_EQ(s.received_kb, rank() == 1 ? 23 : 0);
  EXPECT_GE(s.sent_seconds, 0.0);
  EXPECT_GE(s.received_seconds, 0.0);

  // The layer still reduces after a re-initialisation (new staging buffer).
  int one = 1;
  message(&one, 1, MSG_INT, 0, '+');
  EXPECT_EQ(one, rank() == 0 ? p : 1);
}

// Runs fn on every process; returns what the master printed to stdout.
template <class F> std::string master_output(F fn) {
  std::string text;
  if (rank() != 0) {
    fn();
    return text;
  }
  char path[] = "/tmp/talvero-msgstat-XXXXXX";
  const int fd = mkstemp(path);
  std::fflush(stdout);
  const int saved = dup(1);
  dup2(fd, 1);
  fn();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  lseek(fd, 0, SEEK_SET);
  char chunk[4096];
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(got));
  close(fd);
  unlink(path);
  return text;
}

TEST(MessageMpi, StatisticsTableListsEveryProcess) {
  const int p = nproc();
  reset_layer();
  std::vector<double> buf(2048, 1.0); // 16384 bytes = 16 KB
  message(buf.data(), 2048, MSG_DOUBLE, 0, 'b');
  const std::string out = master_output([] { msg_print_statistics(); });
  if (rank() != 0) return;
  if (p == 1) {
    EXPECT_EQ(out, "");
    return;
  }
  const std::string header =
      " Message passing statistics:\n node     sent KB   # msg    time          received      time\n";
  ASSERT_EQ(out.compare(0, header.size(), header), 0) << out;
  std::size_t pos = header.size();
  for (int node = 0; node < p; ++node) {
    const std::size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos) << out;
    const std::string line = out.substr(pos, end + 1 - pos);
    pos = end + 1;
    int got_node = -1, skb = -1, scount = -1, rkb = -1, rcount = -1;
    double ssec = -1, rsec = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %lf %d %d %lf", &got_node, &skb, &scount, &ssec, &rkb,
                          &rcount, &rsec),
              7)
        << out;
    EXPECT_EQ(got_node, node);
    EXPECT_EQ(skb, node == 0 ? 16 : 0);
    EXPECT_EQ(scount, node == 0 ? 1 : 0);
    EXPECT_EQ(rkb, node == 0 ? 0 : 16);
    EXPECT_EQ(rcount, node == 0 ? 0 : 1);
    char expected[128];
    std::snprintf(expected, sizeof expected, " %4d  %10d %7d %7.1lf  %10d %7d %7.1lf\n", node, skb, scount,
                  ssec, rkb, rcount, rsec);
    EXPECT_EQ(line, expected);
  }
  EXPECT_EQ(pos, out.size()) << out;
}

// Takes the tasks of the pass (the master sleeping 200 us per task when
// slow_master); returns those this process did, with how often each task
// was done over all processes and the takeovers summed on the master.
std::vector<int> drain_tasks(int total, bool slow_master, std::vector<int>* count, int* taken) {
  std::vector<int> mine;
  count->assign(total, 0);
  for (int t; (t = msg_tasks_next()) >= 0;) {
    if (t < total) ++(*count)[t];
    mine.push_back(t);
    if (slow_master && rank() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  *taken = msg_tasks_taken_over();
  message(count->data(), total, MSG_INT, 0, '+');
  message(taken, 1, MSG_INT, 0, '+');
  return mine;
}

TEST(MessageMpi, TaskQueueGivesEveryTaskOnceAndIdleProcessesTakeOver) {
  const int total = 400;
  // All tasks start on the slow master: the others take over from it. The
  // second pass starts from what every process did in the first.
  std::vector<int> list;
  if (rank() == 0)
    for (int t = 0; t < total; ++t) list.push_back(t);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    ASSERT_EQ(msg_tasks_open(list.data(), static_cast<int>(list.size()), total), 1);
    std::vector<int> count;
    int taken = 0;
    list = drain_tasks(total, pass == 0, &count, &taken);
    if (rank() != 0) continue;
    for (int t = 0; t < total; ++t) EXPECT_EQ(count[t], 1) << "task " << t;
    if (pass == 0 && nproc() > 1) {
      EXPECT_GT(taken, 0);
    }
  }
}

TEST(MessageMpi, TaskQueueRefusesListsThatMissOrRepeatATask) {
  const int total = 50;
  for (int fault : {0, 1}) {
    SCOPED_TRACE(fault == 0 ? "task 7 missing" : "task 3 twice, task 4 missing");
    std::vector<int> list;
    if (rank() == nproc() - 1)
      for (int t = 0; t < total; ++t) {
        if (fault == 0 && t == 7) continue;
        list.push_back(fault == 1 && t == 4 ? 3 : t);
      }
    EXPECT_EQ(msg_tasks_open(list.data(), static_cast<int>(list.size()), total), 0);
    EXPECT_EQ(msg_tasks_next(), -1);
  }
}

// A shared block (the processes of these runs share one host): the values
// that each process writes into its own part (an uneven split of 1001
// doubles) all reach every process after the sync; after a collective step
// the parts are overwritten by other processes and read again; a second,
// larger block is apart from the first; a single-process job gets none.
TEST(MessageMpi, SharedBlockShowsEveryProcessesWritesAfterTheSync) {
  const std::int64_t n = 1001;
  const int id = msg_shared_open(n);
  if (nproc() == 1) {
    EXPECT_EQ(id, -1);
    return;
  }
  ASSERT_GE(id, 0);
  const int other = msg_shared_open(2 * n);
  ASSERT_GE(other, 0);
  double* block = msg_shared_data(id);
  double* second = msg_shared_data(other);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(second, nullptr);
  // Process p writes the elements e with e mod (P + 1) in {p, P} (the last
  // remainder to the last process), value 1000 round + e + 0.5 p.
  const auto writer = [](std::int64_t e, int round) {
    const int r = static_cast<int>(e % (nproc() + 1));
    return ((r == nproc() ? nproc() - 1 : r) + round) % nproc();
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (std::int64_t e = 0; e < n; ++e)
      if (writer(e, round) == rank()) block[e] = 1000.0 * round + double(e) + 0.5 * rank();
    for (std::int64_t e = 0; e < 2 * n; ++e)
      if (e % nproc() == rank()) second[e] = -double(e);
    msg_shared_sync();
    int wrong = 0;
    for (std::int64_t e = 0; e < n; ++e)
      wrong += block[e] != 1000.0 * round + double(e) + 0.5 * writer(e, round) ? 1 : 0;
    for (std::int64_t e = 0; e < 2 * n; ++e) wrong += second[e] != -double(e) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    // Every process has read before any overwrites.
    int step = 0;
    msg_sum_all(&step, 1, MSG_INT);
  }
  msg_shared_close(other);
  msg_shared_close(id);
  EXPECT_EQ(msg_shared_data(id), nullptr);
}

// The file-size limit of this process lowered to `bytes` (the soft limit)
// while the object lives.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &before_);
    rlimit small = before_;
    small.rlim_cur = std::min(before_.rlim_max, bytes);
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit before_{};
};

// Under a file-size limit that a shared window would pass (the library
// keeps its memory in a file, and pages past the limit have no backing),
// the processes go without it: a shared block is refused and the task queue
// gives each process its own list. Once the limit is raised, the queue is
// shared again and idle processes take over.
TEST(MessageMpi, SharedMemoryPastAFileSizeLimitIsLeftAlone) {
  const int total = 20000; // 80 KB of task lists
  std::vector<int> list;
  if (rank() == 0)
    for (int t = 0; t < total; ++t) list.push_back(t);
  int block = 0, opened = 0, taken = 0;
  std::vector<int> count, mine;
  {
    FileSizeLimit limit(64 * 1024);
    block = msg_shared_open(std::int64_t{1} << 16); // 512 KiB
    opened = msg_tasks_open(list.data(), static_cast<int>(list.size()), total);
    mine = drain_tasks(total, false, &count, &taken);
  }
  EXPECT_EQ(block, -1);
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(mine.size(), list.size());
  if (rank() == 0) {
    for (int t = 0; t < total; ++t) EXPECT_EQ(count[t], 1) << "task " << t;
    EXPECT_EQ(taken, 0);
  }
  const int again = 400;
  list.resize(rank() == 0 ? again : 0);
  ASSERT_EQ(msg_tasks_open(list.data(), static_cast<int>(list.size()), again), 1);
  drain_tasks(again, true, &count, &taken);
  if (rank() == 0 && nproc() > 1) {
    EXPECT_GT(taken, 0);
  }
}

TEST(MessageMpi, OneProcessLeavesStatisticsBufferUntouched) {
  if (nproc() != 1) return;
  unsigned char buf[32];
  for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(0x5A + i);
  message(buf, 0, 0, 0, 'i');
  for (int i = 0; i < 32; ++i) EXPECT_EQ(buf[i], static_cast<unsigned char>(0x5A + i));
}

} // namespace
}  // namespace message_mpi_test
} // namespace talvero
