// Throughput of the scratch-record store in memory and file mode: streaming
// writes and reads of one large record, and many small transfers spread
// over a few hundred records (lookup cache and relative seeks).
//
// usage: scratch_store_bench [MiB per pass, default 256] [directory, default $TMPDIR or /tmp]
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talvero;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* mode, const char* what, std::int64_t bytes, double s) {
  std::printf("  %-7s %-28s %10.1f MiB/s  (%.3f s)\n", mode, what, bytes / 1048576.0 / s, s);
}

void run(const char* mode, std::int64_t total) {
  constexpr std::int64_t chunk = 1 << 20;
  std::vector<char> buf(chunk);
  for (std::int64_t i = 0; i < chunk; ++i) buf[static_cast<std::size_t>(i)] = static_cast<char>(i * 13);

  // One large record, streamed in 1 MiB pieces.
  rec_alloc("big", total);
  // The first pass also pays for the first touch of the pages.
  std::chrono::steady_clock::time_point t0;
  for (const char* what : {"stream write (first touch)", "stream write, 1 MiB pieces"}) {
    rec_seek("big", 0, 0);
    t0 = std::chrono::steady_clock::now();
    for (std::int64_t done = 0; done < total; done += chunk) rec_write("big", -1, buf.data(), chunk);
    report(mode, what, total, seconds_since(t0));
  }
  rec_seek("big", 0, 0);
  t0 = std::chrono::steady_clock::now();
  for (std::int64_t done = 0; done < total; done += chunk) rec_read("big", -1, buf.data(), chunk);
  report(mode, "stream read, 1 MiB pieces", total, seconds_since(t0));
  rec_free("big");

  // 256 records of 64 KiB, random 4 KiB transfers.
  constexpr int nrec = 256;
  constexpr std::int64_t rec_bytes = 65536, piece = 4096;
  std::vector<std::string> names;
  for (int r = 0; r < nrec; ++r) {
    names.push_back("rec" + std::to_string(r));
    rec_write(names.back().c_str(), 0, buf.data(), rec_bytes);
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, nrec - 1);
  std::uniform_int_distribution<std::int64_t> where(0, rec_bytes / piece - 1);
  const std::int64_t count = total / piece;
  t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i)
    rec_write(names[static_cast<std::size_t>(pick(rng))].c_str(), where(rng) * piece, buf.data(), piece);
  report(mode, "random write, 4 KiB pieces", count * piece, seconds_since(t0));
  t0 = std::chrono::steady_clock::now();
  for (std::int64_t i = 0; i < count; ++i)
    rec_read(names[static_cast<std::size_t>(pick(rng))].c_str(), where(rng) * piece, buf.data(), piece);
  report(mode, "random read, 4 KiB pieces", count * piece, seconds_since(t0));
  for (int r = nrec - 1; r >= 0; --r) rec_free(names[static_cast<std::size_t>(r)].c_str());
}

} // namespace

int main(int argc, char** argv) {
  std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
  if (mib < 1) mib = 1;
  std::string dir = argc > 2 ? argv[2] : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  const std::int64_t total = mib << 20;
  mem_stack(nullptr, 64 << 20, 0);

  std::printf(" scratch store throughput, %lld MiB per pass\n", static_cast<long long>(mib));
  rec_open("", -static_cast<int>(mib + 64));
  run("memory", total);
  rec_cleanup();

  const int files = static_cast<int>((total + (64 << 20)) / REC_FILE_SIZE + 1);
  rec_open(dir.c_str(), files);
  run("file", total);
  rec_cleanup();
  return 0;
}
