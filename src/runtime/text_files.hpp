// Opening of the text files the program reads: the input, the library files
// and the reference files of the parametrisations. Only regular files of a
// bounded size are read: a device (/dev/zero, /dev/urandom) or a pipe has no
// end, and the readers scan a file once per group.
#pragma once

#include <cstdio>

namespace talvero {

// Largest text file read.
inline constexpr long long RUN_TEXT_FILE_MAX_BYTES = 64LL << 20;

// Why the file (described by its open descriptor) is not read as a text
// file: "a folder", "not a regular file (a device or a pipe)" or "larger
// than 64 MiB"; nullptr for a regular file of at most
// RUN_TEXT_FILE_MAX_BYTES.
const char* run_text_file_refusal(int fd);

// The same for a path; nullptr also when the path cannot be opened (its
// reader names that fault).
const char* run_text_path_refusal(const char* path);

// Opens the file for reading as text. nullptr with errno set when it cannot
// be opened; nullptr with *why set (see run_text_file_refusal) when it is not
// a regular file of at most RUN_TEXT_FILE_MAX_BYTES. Opening never waits for
// the writer of a named pipe.
std::FILE* run_open_text_file(const char* path, const char** why);

// Opens the file like run_open_text_file; a file that is no text file of at
// most 64 MiB stops the run with the message
// "\n <what> '<path>'?\n a <what> is a text file of at most 64 MiB: '<path>' is <why>\n".
// nullptr with errno set when the file cannot be opened (the caller names it).
std::FILE* run_open_text_file_or_stop(const char* path, const char* what);

} // namespace talvero
