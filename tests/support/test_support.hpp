// Helpers shared by the tests: running code or the program in a child
// process with its output captured, temporary files, and a small runtime.
// More in this folder: records.hpp (scratch-store records, standard input,
// tagged result lines), finite_difference.hpp, xc_derivatives.hpp,
// molecules.hpp (reference molecules, stored molecule and basis records),
// spherical_reference.hpp and random_data.hpp.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace talvero::test {

struct ChildResult {
  int status = -1;   // exit status; 128 + signal when killed by a signal
  std::string out;   // standard output and standard error, interleaved
};

// Runs fn in a forked child with stdout and stderr captured; the child exits
// with status 0 when fn returns.
ChildResult run_in_child(const std::function<void()>& fn);

// Runs fn in this process with stdout sent to a temporary file; returns what
// was printed.
std::string capture_stdout(const std::function<void()>& fn);

// Runs a shell command; captures stdout and stderr together.
ChildResult run_command(const std::string& command);

// Runs the commands at the same time (a test that reserves two cores runs
// two independent single-process jobs at once); the results in their order.
std::vector<ChildResult> run_commands_together(const std::vector<std::string>& commands);

// Single-process commands two at a time on the two cores a multi-process
// test reserves; the results in the order of the commands.
std::vector<ChildResult> run_commands_in_pairs(const std::vector<std::string>& commands);

// Writes text to a new file in a fresh temporary directory; returns its path.
std::string write_temp_file(const std::string& text, const std::string& name = "input.inp");
// A fresh temporary directory (removed at process exit).
std::string make_temp_dir();

// Sets up a memory stack of memory_mib MiB and an in-memory scratch store of
// store_mib MiB for the current (test) process, with no named timers yet.
void init_runtime(int memory_mib = 16, int store_mib = 16);

// Opens a FILE* over the given text (seekable).
std::FILE* text_file(const std::string& text);

// The whole content of a file (empty when it cannot be read).
std::string read_file(const std::string& path);

// How often what occurs in the text (overlapping occurrences count).
int count_of(const std::string& text, const std::string& what);

// Absolute paths of the program and of mpiexec.
std::string talvero_exe();
std::string mpiexec_exe();
std::string source_dir();

} // namespace talvero::test
