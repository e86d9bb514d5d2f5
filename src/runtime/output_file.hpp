// Output files of a job besides the report (orbital files, molecule,
// trajectory and structure files, plot and table files, fitted parameters,
// the exchange file of an external program): every step is checked. A file
// that cannot be opened or written completely (a folder that is not there,
// no permission, a full disk or quota, the file-size limit, an I/O error, a
// short write) stops the run with one message in the report: the file's
// line, which names it, and the cause:
//
//   " orbital file 'PATH'?"
//   " cannot write it: No space left on device"
//
// The stop is run_abort: the writers run on the master while the others
// wait for it (run_master_only), or on one process, so that every process
// ends normally with status 1.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace talvero {

class OutputFile {
public:
  enum class Mode {
    replace, // created or truncated
    append,  // created or continued at its end
    fresh,   // created; a file (or link) of the name already there stops the run
  };
  // Opens path for writing. `line` is the first line of the message, "%s"
  // standing for the path (" orbital file '%s'?"). The file is created with
  // `permissions` less the umask. `before_stop`, when given, runs before a
  // stop (to remove what the caller made alongside).
  OutputFile(std::string path, const char* line, Mode mode = Mode::replace,
             unsigned permissions = 0666, std::function<void()> before_stop = {});
  // Closes the file as close() does; while an exception leaves the scope
  // (a stop met in own work), only releases it.
  ~OutputFile() noexcept(false);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // The stream to write to (buffered; each write of it is checked).
  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  // Writes what is pending; a write that failed since the file was opened
  // stops the run.
  void flush();
  // Flushes and closes; a failure stops the run. Once closed, the stream is
  // gone.
  void close();

private:
  friend struct OutputFileStreamEnd; // the stream's callbacks
  long write_bytes(const char* text, std::size_t n);
  int close_descriptor();
  [[noreturn]] void fail(int err);

  std::string path_;
  const char* line_;
  std::function<void()> before_stop_;
  int fd_ = -1;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;  // a write failed: nothing more is written
  int error_ = 0;        // its errno (0: the write was cut short)
  int exceptions_ = 0;   // uncaught exceptions when the file was opened
};

} // namespace talvero
