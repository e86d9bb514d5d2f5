// Basis library look-up: the folder from the environment or the
// installation, names matched without regard to letter case, and the list
// of the library's files when a name is not there.
#include "input/basis_library.hpp"

#include "runtime/text_files.hpp"
#include "runtime/word_match.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

// Set by the build for this file: the library folder below the install
// prefix and the one of the source tree.
#ifndef TALVERO_INSTALLED_BASIS_DIR
#define TALVERO_INSTALLED_BASIS_DIR ""
#endif
#ifndef TALVERO_SOURCE_BASIS_DIR
#define TALVERO_SOURCE_BASIS_DIR ""
#endif

namespace talvero {

namespace {

namespace fs = std::filesystem;

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Names of the regular files of a folder, sorted.
std::vector<std::string> library_files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
    std::error_code ec2;
    if (e.is_regular_file(ec2)) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void print_library(const std::string& name, const std::string& folder) {
  std::printf("\n basis set '%s' not found in the library %s\n", name.c_str(), folder.c_str());
  if (!is_folder(folder)) {
    std::printf(" %s is not a folder: the environment variable basis names the library folder\n",
                folder.c_str());
    return;
  }
  const std::vector<std::string> names = library_files(folder);
  const std::string near = closest_word(name, names);
  if (!near.empty()) std::printf(" did you mean %s?\n", near.c_str());
  std::string line = " the library has:";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string item = names[i] + (i + 1 < names.size() ? "," : "");
    if (line.size() + 1 + item.size() > 78) {
      std::printf("%s\n", line.c_str());
      line = " ";
    }
    line += " " + item;
  }
  std::printf("%s\n", line.c_str());
}

// The file in the folder: the exact name, else the one name that differs
// only in letter case; "" when there is none.
std::string find_in_folder(const std::string& folder, const std::string& name) {
  const std::string exact = folder + "/" + name;
  if (is_file(exact)) return exact;
  if (name.find('/') != std::string::npos) return "";
  for (const std::string& file : library_files(folder))
    if (same_ignoring_case(file, name)) return folder + "/" + file;
  return "";
}

} // namespace

const char* const* inp_installed_basis_folders() {
  static const char* const folders[] = {TALVERO_INSTALLED_BASIS_DIR, TALVERO_SOURCE_BASIS_DIR,
                                        nullptr};
  return folders;
}

std::string inp_basis_library_path(const char* name, bool* found) {
  *found = true;
  const std::string given(name);
  if (given.empty() || given[0] == '.' || given[0] == '/') return given;
  if (given[0] == '~') {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/" + given.substr(1);
  }
  std::string folder;
  if (const char* env = std::getenv("basis")) {
    folder = env;
  } else {
    if (is_file(given)) return given;
    for (const char* const* f = inp_installed_basis_folders(); *f; ++f)
      if (is_folder(*f)) {
        folder = *f;
        break;
      }
    if (folder.empty()) {
      std::printf("\n basis set '%s' not found: the environment variable basis names the "
                  "library folder (data/basis of the sources)\n",
                  name);
      *found = false;
      return "";
    }
  }
  std::string path = find_in_folder(folder, given);
  if (path.empty()) {
    print_library(given, folder);
    *found = false;
  }
  return path;
}

int inp_library_file_usable(const std::string& path) {
  const char* why = path.empty() ? nullptr : run_text_path_refusal(path.c_str());
  if (!why) return 1;
  std::printf("\n basis library '%s'?\n `$control basis=` names a library file, a text file of"
              " at most %lld MiB:\n '%s' is %s\n",
              path.c_str(), RUN_TEXT_FILE_MAX_BYTES >> 20, path.c_str(), why);
  return 0;
}

} // namespace talvero
