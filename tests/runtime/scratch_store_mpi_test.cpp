/*
 * Checks the scratch store when several processes run the same test body together, each with its
 * own store. Values that depend on the rank make a mix-up between processes visible. Both tests
 * replace the store that the test main opened, so each ends by putting it back for the tests that
 * follow.
 */
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace talvero {
namespace scratch_store_mpi_test {
namespace {

// The test main opens a 64 MiB memory store; tests that reopen it put that back.
void restore_store() { rec_open("/tmp", -64); }

TEST(ScratchStoreMpi, DiskReportListsEveryProcessInOrder) {
  // Sizes grow with the rank so that the report's order shows: rank 2 has k = 3, allocates 12288
  // bytes, writes 6144 and reads 3072, which gives 12, 6 and 3 KB.
  const int k = run_state.rank + 1;
  rec_open("/tmp", -1);
  std::vector<char> buf(static_cast<std::size_t>(4096 * k));
  rec_alloc(rec::test::a, 4096 * k);
  rec_write(rec::test::a, 0, buf.data(), 2048 * k);
  rec_read(rec::test::a, 0, buf.data(), 1024 * k);

  if (run_state.master) testing::internal::CaptureStdout();
  rec_report_disk();
  if (run_state.master) {
    std::string out = testing::internal::GetCapturedStdout();
    std::string expected;
    for (int p = 1; p <= run_state.nproc; ++p) {
      char line[160];
      std::snprintf(line, sizeof line, "  Disk  used = %8d KB,  %12d KB written, %12d KB read\n", 4 * p,
                    2 * p, p);
      expected += line;
    }
    EXPECT_EQ(out, expected);
  }
  restore_store();
}

TEST(ScratchStoreMpi, PathListGivesEachProcessItsOwnDirectory) {
  char base[256] = {};
  if (run_state.master) {
    std::snprintf(base, sizeof base, "/tmp/talvero-mpi-XXXXXX");
    EXPECT_NE(mkdtemp(base), nullptr);
    for (int p = 0; p < run_state.nproc; ++p)
      std::filesystem::create_directory(std::string(base) + "/d" + std::to_string(p));
  }
  // mkdtemp fills in the name on the master only, so the others must receive it before they can
  // build the same list.
  message(base, sizeof base, MSG_CHAR, 0, 'b');
  std::string list;
  for (int p = 0; p < run_state.nproc; ++p) list += (p ? ":" : "") + std::string(base) + "/d" + std::to_string(p);

  rec_open(list.c_str(), 1);
  const std::string own = std::string(base) + "/d" + std::to_string(run_state.rank) + "/tmp" +
                          std::to_string(getpid()) + "." + std::to_string(run_state.rank) + ".0000";
  struct stat st;
  EXPECT_EQ(::stat(own.c_str(), &st), 0) << own;
  std::vector<int> data(1000), back(1000, -1);
  // The factor differs per rank, so data from another process's file would not compare equal.
  for (int i = 0; i < 1000; ++i) data[static_cast<std::size_t>(i)] = i * (run_state.rank + 3);
  rec_write(rec::test::data, 0, data.data(), 4000);
  rec_read(rec::test::data, 0, back.data(), 4000);
  EXPECT_EQ(back, data);
  rec_cleanup();
  EXPECT_NE(::stat(own.c_str(), &st), 0) << own;

  // Without this wait the master could delete directories that other processes still use or check.
  run_barrier();
  if (run_state.master) std::filesystem::remove_all(base);
  restore_store();
}

}  // namespace
}  // namespace scratch_store_mpi_test
}  // namespace talvero
