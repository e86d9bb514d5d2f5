// Running the parametrisation tasks and reading their output: the program
// on an input file, on one or more processes, and the parameter group the
// fit writes last.
#pragma once

#include "test_support.hpp"

#include <string>

namespace talvero::test::e2e {

// The program on the input file at path, under mpiexec for processes > 1.
inline ChildResult run_fit_input(const std::string& path, int processes) {
  std::string cmd = talvero_exe() + " " + path;
  if (processes > 1) cmd = mpiexec_exe() + " -n " + std::to_string(processes) + " " + cmd;
  return run_command(cmd);
}

// The last group of a run that starts with word (e.g. "$imdata") up to its
// "$end", with a final newline; empty when the run wrote none.
inline std::string final_group(const std::string& out, const std::string& word) {
  const auto at = out.rfind("\n" + word);
  if (at == std::string::npos) return {};
  const auto end = out.find("$end", at);
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end + 4 - at - 1) + "\n";
}

} // namespace talvero::test::e2e
