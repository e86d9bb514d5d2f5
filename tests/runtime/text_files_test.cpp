// Opening of the text files the program reads: regular files of at most
// 64 MiB open, devices, pipes, folders and larger files are refused with
// their reason, and a named pipe never makes the check wait.
#include "runtime/text_files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace text_files_test {

namespace {

using namespace talvero;

const char kDevice[] = "not a regular file (a device or a pipe)";

// A sparse file of the given size (no data blocks written).
std::string file_of_size(long long bytes) {
  const std::string path = test::write_temp_file("", "sized.txt");
  EXPECT_EQ(truncate(path.c_str(), bytes), 0);
  return path;
}

TEST(TextFiles, OnlyRegularFilesOfBoundedSizeOpen) {
  const std::string dir = test::make_temp_dir();
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;  // nullptr: opens
  };
  const Case cases[] = {
      {test::write_temp_file("$control task=energy $end\n"), nullptr},
      {test::write_temp_file(""), nullptr},
      {file_of_size(RUN_TEXT_FILE_MAX_BYTES), nullptr},
      {file_of_size(RUN_TEXT_FILE_MAX_BYTES + 1), "larger than 64 MiB"},
      {"/dev/zero", kDevice},
      {"/dev/urandom", kDevice},
      {"/dev/null", kDevice},
      {fifo, kDevice},  // no writer: opening must not wait for one
      {dir, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* path_why = run_text_path_refusal(c.path.c_str());
    const char* why = nullptr;
    std::FILE* f = run_open_text_file(c.path.c_str(), &why);
    if (!c.why) {
      EXPECT_EQ(path_why, nullptr);
      EXPECT_EQ(why, nullptr);
      ASSERT_NE(f, nullptr);
      // Read in the plain blocking mode (the start of the sparse 64 MiB file).
      for (int k = 0; k < 4096 && std::fgetc(f) != EOF; ++k) {
      }
      EXPECT_FALSE(std::ferror(f));
      std::fclose(f);
    } else {
      EXPECT_EQ(f, nullptr);
      ASSERT_NE(path_why, nullptr);
      ASSERT_NE(why, nullptr);
      EXPECT_STREQ(path_why, c.why);
      EXPECT_STREQ(why, c.why);
    }
  }
}

// A file that is not there is left to its reader, which names it.
TEST(TextFiles, AMissingFileIsLeftToTheReader) {
  const std::string path = test::make_temp_dir() + "/none.txt";
  EXPECT_EQ(run_text_path_refusal(path.c_str()), nullptr);
  const char* why = "unset";
  errno = 0;
  EXPECT_EQ(run_open_text_file(path.c_str(), &why), nullptr);
  EXPECT_EQ(why, nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(run_open_text_file_or_stop(path.c_str(), "reference file"), nullptr);
}

TEST(TextFiles, ADeviceStopsTheRunWithItsMessage) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime();
    run_open_text_file_or_stop("/dev/zero", "reference file");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n reference file '/dev/zero'?\n a reference file is a text file of at most 64"
                   " MiB: '/dev/zero' is not a regular file (a device or a pipe)\n");
}

} // namespace

} // namespace text_files_test
