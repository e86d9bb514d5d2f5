// The checked output files: what is written arrives whole (replaced,
// appended, created new with its permissions), and every failure (a
// folder that is not there, a folder as the name, an existing file for a
// new one, a full disk, the file-size limit) stops the run with status 1
// and one line naming the file and the cause, at the flush or the close
// that meets it.
#include "runtime/output_file.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace output_file_test {

namespace {

using namespace talvero;

TEST(OutputFile, WritesReachTheFileWhole) {
  const std::string dir = test::make_temp_dir();
  const std::string path = dir + "/out.txt";
  const std::string line(5000, 'x'); // past the stream's buffer
  const test::ChildResult r = test::run_in_child([&] {
    {
      OutputFile f(path, " test file '%s'?", OutputFile::Mode::replace, 0600);
      std::fprintf(f.stream(), "%s\n", line.c_str());
      f.flush();
      std::fprintf(f.stream(), "two\n");
    } // closed by the destructor
    OutputFile a(path, " test file '%s'?", OutputFile::Mode::append);
    std::fputs("three\n", a.stream());
    a.close();
    OutputFile n(dir + "/new.txt", " test file '%s'?", OutputFile::Mode::fresh, 0640);
    std::fputs("new\n", n.stream());
    n.close();
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(test::read_file(path), line + "\ntwo\nthree\n");
  EXPECT_EQ(test::read_file(dir + "/new.txt"), "new\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replacing truncates.
  const test::ChildResult again = test::run_in_child([&] {
    OutputFile f(path, " test file '%s'?");
    std::fputs("short\n", f.stream());
  });
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(test::read_file(path), "short\n");
}

TEST(OutputFile, FailuresStopNamingTheFileAndTheCause) {
  const std::string dir = test::make_temp_dir();
  const std::string kept = test::write_temp_file("kept\n", "kept.txt");
  struct Case {
    const char* what;
    std::string path;
    OutputFile::Mode mode;
    std::string cause;
    long limit = -1; // a file-size limit in bytes for the child
  };
  const Case cases[] = {
      {"a folder that is not there", dir + "/no/such/out", OutputFile::Mode::replace,
       "No such file or directory"},
      {"a folder as the name", dir, OutputFile::Mode::append, "Is a directory"},
      {"an existing file for a new one", kept, OutputFile::Mode::fresh, "File exists"},
      {"a full disk", "/dev/full", OutputFile::Mode::replace, "No space left on device"},
      {"the file-size limit", dir + "/limited", OutputFile::Mode::replace, "File too large", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const test::ChildResult r = test::run_in_child([&] {
      if (c.limit >= 0) {
        std::signal(SIGXFSZ, SIG_IGN); // as the program does after its start
        const rlimit lim{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
      OutputFile f(c.path, " test file '%s'?", c.mode, 0666, [] { std::printf("\n cleaned up"); });
      std::fputs(std::string(1000, 'y').c_str(), f.stream());
      f.flush();
      std::printf("\n not stopped at the flush\n");
      f.close();
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "\n cleaned up\n test file '" + c.path + "'?\n cannot write it: " + c.cause +
                         "\n")
        << r.out;
  }
  EXPECT_EQ(test::read_file(kept), "kept\n");
  EXPECT_EQ(test::read_file(dir + "/limited"), std::string(100, 'y'));
}

} // namespace

} // namespace output_file_test
