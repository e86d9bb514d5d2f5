/*
 * Opens text files for reading after judging the open descriptor by kind and size, so the file
 * checked is the file read even if the path is replaced meanwhile. A refused file is closed and
 * its reason returned as fixed text. A null stream without a reason means that opening failed, and
 * errno tells why.
 */
#include "runtime/text_files.hpp"

#include "runtime/run.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvero {

namespace {

// Opened without waiting: a named pipe opened for reading would otherwise
// wait for its writer.
int open_for_check(const char* path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

} // namespace

const char* run_text_file_refusal(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return "not readable";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (!S_ISREG(st.st_mode)) return "not a regular file (a device or a pipe)";
  static_assert(RUN_TEXT_FILE_MAX_BYTES == 64LL << 20, "the text below gives the bound");
  // Exactly 67108864 bytes still pass; one byte more is refused.
  if (st.st_size > RUN_TEXT_FILE_MAX_BYTES) return "larger than 64 MiB";
  return nullptr;
}

const char* run_text_path_refusal(const char* path) {
  const int fd = open_for_check(path);
  if (fd < 0) return nullptr;
  const char* why = run_text_file_refusal(fd);
  close(fd);
  return why;
}

std::FILE* run_open_text_file(const char* path, const char** why) {
  *why = nullptr;
  const int fd = open_for_check(path);
  if (fd < 0) return nullptr;
  *why = run_text_file_refusal(fd);
  if (*why) {
    close(fd);
    // The open itself succeeded, so no stale error code is left beside the reason.
    errno = 0;
    return nullptr;
  }
  // A regular file: reads never wait, but the stream reads it in the plain
  // blocking mode.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = fdopen(fd, "r");
  if (!f) {
    // close may overwrite errno, which must still tell the caller why fdopen failed.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

std::FILE* run_open_text_file_or_stop(const char* path, const char* what) {
  const char* why = nullptr;
  std::FILE* f = run_open_text_file(path, &why);
  if (!why) return f;
  std::printf("\n %s '%s'?\n a %s is a text file of at most %lld MiB: '%s' is %s\n", what, path,
              what, RUN_TEXT_FILE_MAX_BYTES >> 20, path, why);
  run_abort();
}

} // namespace talvero
