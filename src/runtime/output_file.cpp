// Checked output files: the stream's writes go through a descriptor of our
// own, so that the first failed write keeps its cause.
#include "runtime/output_file.hpp"

#include "runtime/run.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace talvero {

// Carries a stdio stream's output to a descriptor through ::write and stops the run when a step
// fails. The C library calls these two callbacks, which forward to write_bytes and
// close_descriptor; those record a failure in failed_ and error_ instead of stopping inside stdio.
// flush and close read that record afterwards and call fail, which ends in run_abort. The stream
// holds the object's address, so the object must outlive it.
struct OutputFileStreamEnd {
  static ssize_t write(void* file, const char* text, std::size_t n) {
    return static_cast<ssize_t>(static_cast<OutputFile*>(file)->write_bytes(text, n));
  }
  static int close(void* file) { return static_cast<OutputFile*>(file)->close_descriptor(); }
};

OutputFile::~OutputFile() noexcept(false) {
  if (!stream_) return;
  // A file opened while one exception unwinds has exceptions_ = 1 and still closes normally at 1;
  // a count of 2 means a newer stop.
  if (std::uncaught_exceptions() > exceptions_) {
    failed_ = true; // leaving by a stop: nothing more is written
    std::fclose(stream_);
    stream_ = nullptr;
    return;
  }
  close();
}

long OutputFile::write_bytes(const char* text, std::size_t n) {
  if (failed_) return -1;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, text + done, n - done);
    if (w > 0) {
      // After 4 of 10 bytes, the next call asks for 6 from text + 4.
      done += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    failed_ = true;
    // A return of 0 sets no errno, so 0 is stored and fail prints the cut-short text.
    error_ = w < 0 ? errno : 0;
    return -1;
  }
  return static_cast<long>(n);
}

int OutputFile::close_descriptor() {
  const int fd = fd_;
  fd_ = -1;
  if (fd < 0 || ::close(fd) == 0) return 0;
  // A file system that reports a lost write only at the close (NFS, a quota).
  if (!failed_) {
    failed_ = true;
    error_ = errno;
  }
  return -1;
}

void OutputFile::flush() {
  if (stream_) std::fflush(stream_);
  if (failed_) fail(error_);
}

void OutputFile::close() {
  if (!stream_) return;
  std::fflush(stream_);
  std::FILE* s = stream_;
  // Cleared before fclose so that neither fail nor the destructor closes the stream again.
  stream_ = nullptr;
  std::fclose(s);
  if (failed_) fail(error_);
}

void OutputFile::fail(int err) {
  // Set before fclose, so its flush of buffered bytes is refused by write_bytes.
  failed_ = true;
  if (stream_) {
    std::FILE* s = stream_;
    stream_ = nullptr;
    std::fclose(s);
  }
  if (before_stop_) before_stop_();
  std::string line = line_;
  if (const std::size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, path_);
  std::printf("\n%s\n cannot write it: %s\n", line.c_str(),
              err ? std::strerror(err) : "a write was cut short");
  std::fflush(stdout);
  run_abort();
}

OutputFile::OutputFile(std::string path, const char* line, Mode mode, unsigned permissions,
                       std::function<void()> before_stop)
    : path_(std::move(path)), line_(line), before_stop_(std::move(before_stop)),
      exceptions_(std::uncaught_exceptions()) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode == Mode::replace) flags |= O_TRUNC;
  if (mode == Mode::append) flags |= O_APPEND;
  if (mode == Mode::fresh) flags |= O_EXCL | O_NOFOLLOW;
  do {
    fd_ = ::open(path_.c_str(), flags, static_cast<mode_t>(permissions));
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fail(errno);
  stream_ = fopencookie(this, mode == Mode::append ? "a" : "w",
                        {nullptr, OutputFileStreamEnd::write, nullptr, OutputFileStreamEnd::close});
  if (!stream_) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    fail(err);
  }
}

} // namespace talvero
