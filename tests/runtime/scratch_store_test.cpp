#include "runtime/scratch_store.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {
namespace scratch_store_test {
namespace {

using test::run_in_child;
using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kGiB = REC_FILE_SIZE;

std::int64_t start_of(const char* name, std::int64_t bytes) { return rec_io(name, 0, nullptr, bytes, 'a'); }

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 8));
  return b;
}

Bytes read_back(const char* name, std::int64_t offset, std::int64_t n) {
  Bytes b(static_cast<std::size_t>(n));
  rec_read(name, offset, b.data(), n);
  return b;
}

std::string scratch_file(const std::string& dir, int rank, int index) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "/tmp%d.%d.%04d", static_cast<int>(getpid()), rank, index);
  return dir + tail;
}

Bytes pread_file(const std::string& path, std::int64_t pos, std::size_t n) {
  Bytes b(n);
  int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return {};
  EXPECT_EQ(::pread(fd, b.data(), n, pos), static_cast<ssize_t>(n));
  ::close(fd);
  return b;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct FatalCase {
  const char* what;
  std::function<void()> fn;
  std::string message;
};

void expect_fatal(const std::vector<FatalCase>& cases) {
  for (const FatalCase& c : cases) {
    auto r = run_in_child(c.fn);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, c.message) << c.what;
  }
}

class ScratchStore : public ::testing::Test {
 protected:
  void SetUp() override { test::init_runtime(16, 16); }
  void TearDown() override { rec_cleanup(); }
};

TEST_F(ScratchStore, AllocSameSizeKeepsGrowsOnlyTheLast) {
  EXPECT_EQ(start_of(rec::test::x, 100), 0);
  EXPECT_EQ(start_of(rec::test::x, 100), 0);   // same size: no change
  EXPECT_EQ(start_of(rec::test::y, 50), 104);  // on the 8-byte grid right after x's 100 bytes
  rec_free(rec::test::y);
  rec_alloc(rec::test::x, 200);                // x is the last record: grows
  EXPECT_EQ(start_of(rec::test::y, 50), 200);
  rec_alloc(rec::test::y, 10);                 // the last record shrinks
  EXPECT_EQ(start_of(rec::test::z, 1), 216);
  rec_alloc(rec::test::x, 200);                // not the last, same size: fine
  Bytes data = pattern(200, 1);
  rec_write(rec::test::x, 0, data.data(), 200);
  EXPECT_EQ(read_back(rec::test::x, 0, 200), data);

  expect_fatal({{"not last, other size", [] { rec_alloc(rec::test::x, 100); }, "\n0: size('x')=100 (200)\n"},
                {"not last, bigger", [] { rec_alloc(rec::test::y, 11); }, "\n0: size('y')=11 (10)\n"}});
}

TEST_F(ScratchStore, WriteOfMissingRecordCreatesItOnlyAtOffsetZero) {
  Bytes data = pattern(80, 2);
  rec_write(rec::test::w, 0, data.data(), 80);
  EXPECT_EQ(rec_exists(rec::test::w), 1);
  EXPECT_EQ(start_of(rec::test::next, 0), 80);  // created with exactly 80 bytes
  EXPECT_EQ(read_back(rec::test::w, 0, 80), data);

  expect_fatal({
      {"offset 8", [&] { rec_write(rec::v, 8, data.data(), 16); }, "0: write 'v'?\n"},
      {"offset -1", [&] { rec_write(rec::v, -1, data.data(), 16); }, "0: write 'v'?\n"},
  });
}

TEST_F(ScratchStore, StreamingWithCurrentPositionAndSeek) {
  Bytes data = pattern(48, 3);
  rec_alloc(rec::s, 48);
  for (int i = 0; i < 3; ++i) rec_write(rec::s, -1, data.data() + 16 * i, 16);
  EXPECT_EQ(read_back(rec::s, 0, 48), data);

  rec_seek(rec::s, 0, 0);
  EXPECT_EQ(read_back(rec::s, -1, 16), Bytes(data.begin(), data.begin() + 16));
  EXPECT_EQ(read_back(rec::s, -1, 8), Bytes(data.begin() + 16, data.begin() + 24));
  rec_seek(rec::s, -1, 0);  // keeps the position
  EXPECT_EQ(read_back(rec::s, -1, 8), Bytes(data.begin() + 24, data.begin() + 32));
  rec_seek(rec::s, 0, 24);
  EXPECT_EQ(read_back(rec::s, -1, 8), Bytes(data.begin() + 24, data.begin() + 32));
  rec_seek(rec::s, -1, -16);
  EXPECT_EQ(read_back(rec::s, -1, 4), Bytes(data.begin() + 16, data.begin() + 20));
  // A write leaves the position at its end as well.
  Bytes two = {0xAA, 0xBB};
  rec_write(rec::s, 40, two.data(), 2);
  EXPECT_EQ(read_back(rec::s, -1, 2), Bytes(data.begin() + 42, data.begin() + 44));
}

TEST_F(ScratchStore, NamesAreComparedAsSixteenBytes) {
  // Each literal record name here is the subject: names that agree or differ
  // within and past their first sixteen bytes.
  Bytes data = pattern(32, 4);
  rec_write("abcdefghijklmnop_first", 0, data.data(), 32);
  EXPECT_EQ(rec_exists("abcdefghijklmnop"), 1);
  EXPECT_EQ(rec_exists("abcdefghijklmnopXYZ"), 1);
  EXPECT_EQ(rec_exists("abcdefghijklmno"), 0);
  EXPECT_EQ(rec_exists("abcdefghijklmnoq"), 0);
  EXPECT_EQ(rec_exists(nullptr), 1);
  EXPECT_EQ(read_back("abcdefghijklmnop_second", 0, 32), data);
  int flag = -1;
  EXPECT_EQ(rec_io(rec::test::missing, 0, &flag, 0, 'i'), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(rec_io("abcdefghijklmnopq", 0, &flag, 0, 'i'), 1);
  EXPECT_EQ(flag, 1);
}

TEST_F(ScratchStore, FreeOfTheLastRecordGivesItsSpaceBack) {
  rec_alloc(rec::test::a, 1000);
  std::int64_t b = start_of(rec::test::b, 5000);
  rec_free(rec::test::b);
  EXPECT_EQ(rec_exists(rec::test::b), 0);
  EXPECT_EQ(start_of(rec::test::c, 100), b);
  rec_free(rec::test::c);
  rec_free(rec::test::a);
  EXPECT_EQ(start_of(rec::d, 1), 0);
}

TEST_F(ScratchStore, FreeOfOtherThanTheLastStopsWithTheList) {
  const std::string pad(15, ' ');
  expect_fatal({
      {"not last",
       [] {
         rec_alloc(rec::p, 8);
         rec_alloc(rec::test::q, 8);
         rec_alloc("abcdefghijklmnopqrs", 8);  // literal record name: listed cut to 16 bytes
         rec_free(rec::test::q);
       },
       "\n0: free 'q' ?\n 1 " + pad + "q\n 2 abcdefghijklmnop\n"},
      {"missing",
       [] {
         rec_alloc(rec::p, 8);
         rec_alloc(rec::test::q, 8);
         rec_free(rec::test::nope);
       },
       "\n0: free 'nope' ?\n 0 " + pad + "p\n 1 " + pad + "q\n"},
  });
}

TEST_F(ScratchStore, TransfersOutsideTheRecordStop) {
  rec_alloc(rec::test::x, 100);
  static char buf[256];
  expect_fatal({
      {"write past end", [] { rec_write(rec::test::x, 90, buf, 20); }, "\n0: write x(90:110)?\n"},
      {"read past end", [] { rec_read(rec::test::x, 90, buf, 20); }, "\n0: read  x(90:110)\n"},
      {"negative size", [] { rec_write(rec::test::x, 10, buf, -5); }, "\n0: write x(10:5)?\n"},
      {"stream past end",
       [] {
         rec_read(rec::test::x, 60, buf, 30);
         rec_read(rec::test::x, -1, buf, 30);
       },
       "\n0: read  x(90:120)\n"},
      {"seek before start",
       [] {
         rec_seek(rec::test::x, 0, -8);
         rec_write(rec::test::x, -1, buf, 4);
       },
       "\n0: write x(-8:-4)?\n"},
      {"read missing", [] { rec_read(rec::test::nope, 0, buf, 1); }, "\n0: read 'nope'\n"},
      {"seek missing", [] { rec_seek(rec::test::nope, 0, 1); }, "\n0: seek 'nope'\n"},
      {"unknown op", [] { rec_io(rec::test::x, 0, buf, 0, 'q'); }, "0: op=113?\n"},
  });
  // The full range is fine.
  rec_write(rec::test::x, 0, buf, 100);
  rec_read(rec::test::x, 100, buf, 0);
}

// A record with a note names what it holds and the setting that makes it;
// the others keep the name alone.
TEST_F(ScratchStore, MissingRecordStopsWithTheNoteOfItsMeaning) {
  static char buf[8];
  expect_fatal({
      {"read with a note",
       [] {
         rec_set_missing_note([](const char* name) -> const char* {
           return std::string_view(name) == "nope" ? "no nope was made: give nope=1" : nullptr;
         });
         rec_read(rec::test::nope, 0, buf, 1);
       },
       "\n0: read 'nope': no nope was made: give nope=1\n"},
      {"seek with a note",
       [] {
         rec_set_missing_note([](const char*) -> const char* { return "what it holds"; });
         rec_seek(rec::test::nope, 0, 1);
       },
       "\n0: seek 'nope': what it holds\n"},
      {"read without a note",
       [] {
         rec_set_missing_note([](const char*) -> const char* { return nullptr; });
         rec_read(rec::test::nope, 0, buf, 1);
       },
       "\n0: read 'nope'\n"},
  });
}

TEST_F(ScratchStore, CapacityAndRecordCountLimits) {
  expect_fatal({
      {"disk 0, allocation",
       [] {
         rec_open("/tmp", 0);
         rec_alloc(rec::test::empty, 0);
         rec_alloc(rec::test::a, 1);
       },
       "\n0: out of disk space (a), 1\n"
       " scratch of process 0: 0 MiB in memory, at least 1 MiB needed: raise `$system disk=` (disk=-1 or more MiB, or files: disk > 0)\n"},
      {"disk 0, write",
       [] {
         rec_open("/tmp", 0);
         char c = 0;
         rec_write(rec::test::b, 0, &c, 1);
       },
       "\n0: out of disk space (b), 0MB\n"
       " scratch of process 0: 0 MiB in memory, at least 1 MiB needed: raise `$system disk=` (disk=-1 or more MiB, or files: disk > 0)\n"},
      {"2 MiB store, last record grown",
       [] {
         rec_open("/tmp", -2);
         rec_alloc(rec::test::a, 1 << 20);
         rec_alloc(rec::test::b, 1 << 19);
         rec_alloc(rec::test::b, (1 << 20) + 1);
       },
       "\n0: out of disk space (b), 2097153\n"
       " scratch of process 0: 2 MiB in memory, at least 3 MiB needed: raise `$system disk=` (disk=-3 or more MiB, or files: disk > 0)\n"},
      {"write over 2 MiB",
       [] {
         rec_alloc(rec::test::a, 15 << 20);
         static std::vector<char> big(3 << 20);
         rec_write(rec::test::b, 0, big.data(), 3 << 20);
       },
       "\n0: out of disk space (b), 18MB\n"
       " scratch of process 0: 16 MiB in memory, at least 18 MiB needed: raise `$system disk=` (disk=-18 or more MiB, or files: disk > 0)\n"},
      {"4096th record by allocation",
       [] {
         for (int i = 0; i < REC_MAX_RECORDS; ++i) rec_alloc(std::to_string(i).c_str(), 1);
         rec_alloc(rec::test::r0, 1);  // even an existing one
       },
       "\n0: max rec?\n"},
      {"4096th record by write",
       [] {
         for (int i = 0; i < REC_MAX_RECORDS; ++i) rec_alloc(std::to_string(i).c_str(), 1);
         char c = 0;
         rec_write(rec::test::one_more, 0, &c, 1);
       },
       "\n max rec?\n"},
  });
  // 4095 records fit, and the lookup finds each of them.
  for (int i = 0; i < REC_MAX_RECORDS; ++i) {
    int v = i;
    rec_write(std::to_string(i).c_str(), 0, &v, sizeof v);
  }
  for (int i = REC_MAX_RECORDS - 1; i >= 0; i -= 7) {
    int v = -1;
    rec_read(std::to_string(i).c_str(), 0, &v, sizeof v);
    ASSERT_EQ(v, i);
  }
}

// A process of a job of several whose scratch runs out inside a
// collective step goes on past its capacity (the records keep their bytes,
// one across the capacity of files too) and keeps the end it reached for
// the meeting where the job stops. A job of one process stops at once
// (above).
TEST_F(ScratchStore, ShortProcessOfSeveralGoesPastItsCapacity) {
  auto r = run_in_child([] {
    run_state.nproc = 2;
    const std::string dir = test::make_temp_dir();
    for (const int disk : {-1, 1}) {
      rec_open(dir.c_str(), disk);
      const std::int64_t capacity = disk < 0 ? std::int64_t{1} << 20 : kGiB;
      rec_alloc(rec::test::a, capacity - 8);
      const Bytes b = pattern(4096, 3);
      rec_write(rec::test::b, 0, b.data(), 4096);  // across the capacity
      if (read_back(rec::test::b, 0, 4096) != b || rec_free_space() != 0) std::exit(2);
      const rec_shortage_rec s = rec_shortage();
      if (!s.met || s.files != (disk > 0) || s.capacity != capacity ||
          s.need != capacity - 8 + 4096)
        std::exit(3);
      rec_require_space(64, "more");  // goes on as well
      rec_cleanup();
    }
    rec_open(dir.c_str(), -1);
    if (rec_shortage().met) std::exit(4);
    rec_alloc(rec::test::a, (std::int64_t{1} << 20) + kGiB + 1);  // beyond the reserve: stops
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, "\n0: out of disk space (a), 1074790401\n"
                   " scratch of process 0: 1 MiB in memory, at least 1026 MiB needed: raise `$system"
                   " disk=` (disk=-1026 or more MiB, or files: disk > 0)\n");
}

TEST_F(ScratchStore, CopyGoesThroughTheMemoryStack) {
  Bytes data = pattern(1000, 5);
  rec_write(rec::test::src, 0, data.data(), 1000);
  std::int64_t left_before = -1, left_after = -1;
  mem(&left_before, 0, 'm');
  rec_copy(rec::test::dst, rec::test::src, 0, 100, 500);  // creates dst with 500 bytes
  mem(&left_after, 0, 'm');
  EXPECT_EQ(left_after, left_before);
  EXPECT_EQ(start_of(rec::test::after, 0), 1504);  // 1500 up to the 8-byte grid
  EXPECT_EQ(read_back(rec::test::dst, 0, 500), Bytes(data.begin() + 100, data.begin() + 600));
  rec_copy(rec::test::src, rec::test::dst, 0, 0, 100);  // into an existing record
  Bytes expect = data;
  std::copy(data.begin() + 100, data.begin() + 200, expect.begin());
  EXPECT_EQ(read_back(rec::test::src, 0, 1000), expect);
  std::int64_t high = -1;
  mem(&high, 0, 'u');
  EXPECT_EQ(high, 512);  // the 500-byte block, rounded
}

// Records of odd byte counts, made one after another: in memory each starts
// on the 8-byte grid, so its doubles are viewed in place, while rec_size
// keeps the bytes as made and rec_free_space counts the padding exactly, to
// the last byte of a full store; in files they lie end to end as ever.
TEST_F(ScratchStore, MemoryRecordsStartOnTheGridFilesEndToEnd) {
  struct Made {
    record_name<double> name;
    std::int64_t doubles, tail;  // tail: odd bytes after the doubles
  };
  const std::vector<Made> table = {{rec::test::a, 2, 3}, {rec::test::b, 0, 1},
                                   {rec::test::c, 5, 7}, {rec::test::x, 1, 5},
                                   {rec::test::y, 3, 1}};
  const auto bytes_of = [](const Made& m) { return 8 * m.doubles + m.tail; };
  const auto values = [](const Made& m) {
    std::vector<double> v(static_cast<std::size_t>(m.doubles) + 1);
    for (std::size_t k = 0; k < v.size(); ++k) v[k] = 0.25 + double(k) + 10.0 * double(m.tail);
    return v;
  };
  const auto make_all = [&] {
    for (const Made& m : table) {
      const std::int64_t n = bytes_of(m);
      const std::vector<double> v = values(m);
      rec_alloc(m.name, n);
      rec_write(m.name, 0, v.data(), n);  // the tail takes bytes of one more double
    }
  };

  rec_open("/tmp", -1);
  const std::int64_t capacity = 1 << 20;
  std::int64_t used = 0;
  for (const Made& m : table) {
    const std::int64_t n = bytes_of(m);
    EXPECT_EQ(start_of(m.name, n), used) << m.name;
    const std::vector<double> v = values(m);
    rec_write(m.name, 0, v.data(), n);
    used += (n + 7) / 8 * 8;
    EXPECT_EQ(rec_padded_size(n), (n + 7) / 8 * 8);
    EXPECT_EQ(rec_size(m.name), n);
    EXPECT_EQ(rec_free_space(), capacity - used) << m.name;
  }
  for (const Made& m : table) {
    const double* p = rec_view_as(m.name, m.doubles);
    ASSERT_NE(p, nullptr) << m.name;
    const std::vector<double> v = values(m);
    EXPECT_EQ(std::vector<double>(p, p + m.doubles), std::vector<double>(v.begin(), v.end() - 1));
  }
  // Filled to the last padded byte: an empty record still fits, one byte not.
  const std::int64_t last = rec_free_space() - 3;
  rec_alloc(rec::test::rest, last);
  EXPECT_EQ(rec_free_space(), 0);
  EXPECT_EQ(start_of(rec::test::next, 0), capacity);
  rec_free(rec::test::next);
  expect_fatal({{"one byte past the padded top", [] { rec_alloc(rec::test::next, 1); },
                 "\n0: out of disk space (next), 1048577\n"
                 " scratch of process 0: 1 MiB in memory, at least 2 MiB needed: raise `$system"
                 " disk=` (disk=-2 or more MiB, or files: disk > 0)\n"}});
  rec_free(rec::test::rest);
  EXPECT_EQ(rec_free_space(), capacity - used);

  // In files the records lie end to end, as the file's bytes show.
  const std::string dir = test::make_temp_dir();
  rec_open(dir.c_str(), 1);
  make_all();
  std::int64_t at = 0;
  for (const Made& m : table) {
    const std::int64_t n = bytes_of(m);
    EXPECT_EQ(rec_padded_size(n), n);
    EXPECT_EQ(rec_size(m.name), n);
    const std::vector<double> v = values(m);
    const Bytes want(reinterpret_cast<const unsigned char*>(v.data()),
                     reinterpret_cast<const unsigned char*>(v.data()) + n);
    EXPECT_EQ(pread_file(scratch_file(dir, 0, 0), at, static_cast<std::size_t>(n)), want) << m.name;
    at += n;
  }
  EXPECT_EQ(rec_free_space(), kGiB - at);
  EXPECT_EQ(start_of(rec::test::next, 0), at);
}

// A placed record is zero whole, also where freed records left their bytes
// (written through the store or filled in place), and is the store's own
// memory: what is filled in place is what a read and a view give.
TEST_F(ScratchStore, PlacedRecordIsZeroAndFilledInPlace) {
  const std::vector<double> ones(500, 1.0), zeros(800, 0.0);
  rec_write_as(rec::test::a, ones.data(), 500);
  rec_free(rec::test::a);
  double* p = rec_place_as(rec::test::b, 800);  // over the freed 500 and 300 never written
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<double>(p, p + 800), zeros);
  for (int i = 0; i < 800; ++i) p[i] = i + 0.5;
  EXPECT_EQ(rec_view_as(rec::test::b, 1, 10), p + 10);
  std::vector<double> back(800);
  rec_read_as(rec::test::b, back.data(), 800);
  EXPECT_EQ(back[799], 799.5);
  rec_free(rec::test::b);
  double* q = rec_place_as(rec::test::c, 1000);  // over the bytes filled in place
  ASSERT_EQ(q, p);
  EXPECT_EQ(std::vector<double>(q, q + 800), zeros);
  EXPECT_EQ(start_of(rec::test::after, 0), 8000);

  // In files nothing is made: the caller writes the record.
  rec_open(test::make_temp_dir().c_str(), 1);
  EXPECT_EQ(rec_place_as(rec::test::a, 10), nullptr);
  EXPECT_EQ(rec_view_as(rec::test::a, 0), nullptr);
  EXPECT_EQ(rec_exists(rec::test::a), 0);
}

// The stamp of a record changes with every write, resize and new making
// (also in place, and after a free under the same name), never with a read,
// and a stamp is never given twice.
TEST_F(ScratchStore, VersionChangesWithEveryChangeOfTheRecord) {
  EXPECT_EQ(rec_version(rec::test::a), 0u);
  std::vector<std::uint64_t> seen;
  const auto changed = [&](const char* name) {
    const std::uint64_t v = rec_version(name);
    for (std::uint64_t w : seen) EXPECT_NE(v, w);
    seen.push_back(v);
  };
  double x[4] = {1, 2, 3, 4};
  rec_alloc(rec::test::a, 32);
  changed(rec::test::a);
  rec_write(rec::test::a, 8, x, 8);
  changed(rec::test::a);
  const std::uint64_t v = rec_version(rec::test::a);
  rec_read(rec::test::a, 0, x, 32);
  rec_alloc(rec::test::b, 16);
  rec_write(rec::test::b, 0, x, 16);
  EXPECT_EQ(rec_version(rec::test::a), v);  // a read and another record's writes
  rec_alloc(rec::test::b, 24);               // the newest record resized
  changed(rec::test::b);
  rec_copy(rec::test::a, rec::test::b, 0, 0, 16);
  changed(rec::test::a);
  rec_free(rec::test::b);
  rec_alloc(rec::test::b, 24);
  changed(rec::test::b);
  rec_free(rec::test::b);
  if (rec_place_as(rec::test::b, 3) != nullptr) changed(rec::test::b);
}

TEST_F(ScratchStore, UsageCountersAndDiskReport) {
  auto r = run_in_child([] {
    rec_alloc(rec::test::a, 3000);
    static char buf[3000];
    rec_write(rec::test::a, 0, buf, 3000);
    rec_write(rec::test::a, 0, buf, 2000);
    rec_read(rec::test::a, 0, buf, 2500);
    rec_alloc(rec::test::b, 10000);
    rec_free(rec::test::b);  // the high-water top stays
    std::int64_t u[3] = {-1, -1, -1};
    rec_io(nullptr, 0, u, 0, 'u');
    std::printf("%lld %lld %lld\n", static_cast<long long>(u[0]), static_cast<long long>(u[1]),
                static_cast<long long>(u[2]));
    rec_report_disk();
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "13000 5000 2500\n"
                   "  Disk  used =       12 KB,             4 KB written,            2 KB read\n");
}

TEST_F(ScratchStore, CleanupMayRunTwice) {
  rec_alloc(rec::test::a, 10);
  rec_cleanup();
  rec_cleanup();
  EXPECT_EQ(rec_exists(rec::test::a), 0);
  expect_fatal({{"allocation after cleanup", [] { rec_alloc(rec::test::a, 10); },
                 "\n0: out of disk space (a), 10\n"
                 " scratch of process 0: 0 MiB in memory, at least 1 MiB needed: raise `$system disk=` (disk=-1 or more MiB, or files: disk > 0)\n"}});
  rec_open("/tmp", -1);
  EXPECT_EQ(start_of(rec::test::a, 10), 0);
}

TEST_F(ScratchStore, PathListGivesEachProcessItsEntry) {
  std::string a = test::make_temp_dir(), b = test::make_temp_dir();
  std::string list = a + ":" + b;
  struct Case {
    int rank;
    std::string dir;
  } cases[] = {{0, a}, {1, b}};
  for (const Case& c : cases) {
    run_state.rank = c.rank;
    rec_open(list.c_str(), 1);
    run_state.rank = 0;
    EXPECT_TRUE(file_exists(scratch_file(c.dir, c.rank, 0))) << c.rank;
    rec_cleanup();
    EXPECT_FALSE(file_exists(scratch_file(c.dir, c.rank, 0))) << c.rank;
  }
}

TEST_F(ScratchStore, ShortPathListStops) {
  expect_fatal({{"process 2 of /a:/b",
                 [] {
                   run_state.rank = 2;
                   rec_open("/nonexistent-a:/nonexistent-b", 1);
                 },
                 "2: path?\n `$system path=\"/nonexistent-a:/nonexistent-b\"` names fewer"
                 " directories than processes; give one directory per process, separated by"
                 " ':'\n"}});
}

TEST_F(ScratchStore, ScratchFileThatCannotBeOpenedStops) {
  // The name carries the process id of the child that tries to open it.
  auto r = run_in_child([] {
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    rec_open("/nonexistent-talvero-dir", 2);
  });
  EXPECT_EQ(r.status, 1);
  int pid = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "pid %d", &pid), 1);
  EXPECT_EQ(r.out, "pid " + std::to_string(pid) + "\n\n0: opening file /nonexistent-talvero-dir/tmp" +
                       std::to_string(pid) +
                       ".0.0000\n scratch directory '/nonexistent-talvero-dir' (`$system path=`): No"
                       " such file or directory\n");
}

TEST_F(ScratchStore, WriteAcrossTheFileBoundarySplitsIntoBothFiles) {
  std::string dir = test::make_temp_dir();
  rec_open(dir.c_str(), 2);
  const std::string f0 = scratch_file(dir, 0, 0), f1 = scratch_file(dir, 0, 1);
  for (const std::string& f : {f0, f1}) {
    struct stat st;
    ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  rec_alloc(rec::test::pad, kGiB - 4);
  Bytes data = pattern(16, 6);
  rec_write(rec::test::x, 0, data.data(), 16);
  EXPECT_EQ(pread_file(f0, kGiB - 4, 4), Bytes(data.begin(), data.begin() + 4));
  EXPECT_EQ(pread_file(f1, 0, 12), Bytes(data.begin() + 4, data.end()));
  EXPECT_EQ(read_back(rec::test::x, 0, 16), data);
  EXPECT_EQ(read_back(rec::test::x, 2, 6), Bytes(data.begin() + 2, data.begin() + 8));

  // The files are sparse: only the written bytes take disk.
  struct stat st;
  ASSERT_EQ(::stat(f0.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kGiB);
  EXPECT_LT(st.st_blocks * 512, 1 << 20);

  // The last byte of the store is reachable, one more is not.
  rec_free(rec::test::x);
  rec_alloc(rec::test::rest, kGiB + 4);
  unsigned char last = 0x5A;
  rec_write(rec::test::rest, kGiB + 3, &last, 1);
  EXPECT_EQ(pread_file(f1, kGiB - 1, 1), Bytes{0x5A});

  rec_cleanup();
  EXPECT_FALSE(file_exists(f0));
  EXPECT_FALSE(file_exists(f1));
  rec_cleanup();
}

// Files in a directory, polled for up to ten seconds until it is empty.
bool becomes_empty(const std::string& dir) {
  for (int k = 0; k < 500; ++k) {
    if (std::filesystem::is_empty(dir)) return true;
    usleep(20000);
  }
  return std::filesystem::is_empty(dir);
}

TEST_F(ScratchStore, FilesGoOnEveryEndOfTheProcess) {
  struct Case {
    const char* what;
    std::function<void()> end;  // how the process that opened the store ends
  } cases[] = {
      {"killed outright", [] { raise(SIGKILL); }},
      {"fatal stop", [] {
         run_abort();
       }},
      {"exit without clean-up", [] { _exit(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = test::make_temp_dir();
    const pid_t pid = fork();
    if (pid == 0) {
      rec_open(dir.c_str(), 2);
      char buf[64] = {};
      rec_write(rec::test::x, 0, buf, sizeof buf);
      c.end();
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(becomes_empty(dir)) << "files left in " << dir;
  }
  // Opening a new store ends the guard of the old one first: it cannot
  // remove the new files, which have the same names.
  const std::string dir = test::make_temp_dir();
  rec_open(dir.c_str(), 1);
  rec_open(dir.c_str(), 1);
  usleep(100000);
  EXPECT_TRUE(file_exists(scratch_file(dir, 0, 0)));
  rec_cleanup();
  EXPECT_FALSE(file_exists(scratch_file(dir, 0, 0)));
}

// A process killed the moment its first scratch file appears (watched with
// inotify, so the kill lands while the store is still being opened) leaves
// no file: whatever exists by then is already known to a guard.
TEST_F(ScratchStore, KillWhileTheFilesAreOpenedLeavesNothing) {
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE(trial);
    const std::string dir = test::make_temp_dir();
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      rec_open(dir.c_str(), 2);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    // A child that ends before it creates a file must not leave the wait
    // hanging: at most ten seconds.
    pollfd ready{watch, POLLIN, 0};
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    const ssize_t got = poll(&ready, 1, 10000) == 1 ? read(watch, event, sizeof event) : -1;
    kill(pid, SIGKILL);
    close(watch);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_GT(got, 0);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 0);
    EXPECT_TRUE(becomes_empty(dir)) << "files left in " << dir;
  }
}

TEST_F(ScratchStore, ReadPastTheEndOfAScratchFileStops) {
  // Allocated but never written bytes beyond the end of the file cannot be read.
  auto r = run_in_child([] {
    std::string dir = test::make_temp_dir();
    rec_open(dir.c_str(), 1);
    char buf[16] = {};
    rec_write(rec::test::x, 0, buf, 4);
    rec_alloc(rec::test::x, 16);
    rec_read(rec::test::x, 0, buf, 16);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\n0: read file /tmp/", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(".0.0000 (x): fd="), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" siz=16,4 lpos=0\n"), std::string::npos) << r.out;
}

// Random writes and reads over many records, checked against a plain
// in-memory copy; in file mode the records straddle the 1 GiB boundary.
void random_round_trip(std::int64_t pad) {
  std::mt19937 rng(12345);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  if (pad > 0) rec_alloc(rec::test::pad, pad);
  std::vector<std::string> names;
  std::map<std::string, Bytes> ref;
  std::map<std::string, std::int64_t> pos;
  auto add_record = [&](const std::string& name) {
    Bytes init = pattern(static_cast<std::size_t>(uniform(0, 40000)), static_cast<unsigned>(names.size()));
    rec_write(name.c_str(), 0, init.data(), static_cast<std::int64_t>(init.size()));
    names.push_back(name);
    ref[name] = init;
    pos[name] = static_cast<std::int64_t>(init.size());
  };
  for (int i = 0; i < 40; ++i) add_record("rec" + std::to_string(i));

  for (int step = 0; step < 4000; ++step) {
    const std::string& name = names[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(names.size()) - 1))];
    Bytes& r = ref[name];
    auto size = static_cast<std::int64_t>(r.size());
    bool stream = uniform(0, 3) == 0;
    std::int64_t offset = stream ? pos[name] : uniform(0, size);
    std::int64_t n = uniform(0, size - offset);
    std::int64_t arg = stream ? -1 : offset;
    int what = static_cast<int>(uniform(0, 9));
    if (what < 4) {
      Bytes data = pattern(static_cast<std::size_t>(n), static_cast<unsigned>(step));
      rec_write(name.c_str(), arg, data.data(), n);
      std::copy(data.begin(), data.end(), r.begin() + offset);
      pos[name] = offset + n;
    } else if (what < 9) {
      Bytes got = read_back(name.c_str(), arg, n);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), r.begin() + offset)) << step << " " << name;
      pos[name] = offset + n;
    } else {
      // Replace the newest record by one of another size.
      rec_free(names.back().c_str());
      ref.erase(names.back());
      pos.erase(names.back());
      std::string fresh = names.back() + "+";
      names.pop_back();
      add_record(fresh);
    }
  }
  for (const std::string& name : names) {
    const Bytes& r = ref[name];
    ASSERT_EQ(read_back(name.c_str(), 0, static_cast<std::int64_t>(r.size())), r) << name;
  }
}

TEST_F(ScratchStore, RandomRoundTripInMemory) { random_round_trip(0); }

TEST_F(ScratchStore, RandomRoundTripInFiles) {
  std::string dir = test::make_temp_dir();
  rec_open(dir.c_str(), 2);
  random_round_trip(kGiB - 500000);
}

}  // namespace
}  // namespace scratch_store_test
}  // namespace talvero
