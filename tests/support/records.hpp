// Records of the scratch store read and written whole, standard input set
// from text, and the tagged lines of result sections. Master process only.
#pragma once

#include "runtime/scratch_store.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace talvero::test {

// n values of type T from the record, from byte offset on.
template <class T>
std::vector<T> values(const char* name, std::size_t n, std::int64_t offset = 0) {
  std::vector<T> v(n);
  rec_read(name, offset, v.data(), static_cast<std::int64_t>(n * sizeof(T)));
  return v;
}

// The first value of type T of the record.
template <class T>
T value(const char* name) {
  return values<T>(name, 1)[0];
}

// Writes the vector as the whole record.
template <class T>
void write_values(const char* name, const std::vector<T>& v) {
  rec_write(name, 0, v.data(), static_cast<std::int64_t>(v.size() * sizeof(T)));
}

inline std::vector<double> read_doubles(const char* name, std::int64_t n) {
  return values<double>(name, static_cast<std::size_t>(n));
}
inline std::vector<int> read_ints(const char* name, std::int64_t n) {
  return values<int>(name, static_cast<std::size_t>(n));
}
inline void write_doubles(const char* name, const std::vector<double>& v) { write_values(name, v); }
inline void write_ints(const char* name, const std::vector<int>& v) { write_values(name, v); }
inline void write_int(const char* name, int v) { rec_write(name, 0, &v, 4); }

// The value stream of this process's part of a stored shell-quartet
// integral (or pair-density) record, labels skipped.
std::vector<double> stored_integral_values(const char* name);

// A text record of the given size: s, cut to bytes - 1 characters, then
// zeros.
void write_text(const char* name, const char* s, int bytes);

// True when the record holds exactly that many bytes: reading them works
// and reading one more stops the run (both tried in child processes).
bool record_has_size(const char* name, std::int64_t bytes);

// Puts the text on standard input, where the readers look for groups.
void set_input(const std::string& text);

// Every line of the text with the tag removed from its front; a line
// without the tag fails the test.
std::string untagged(const std::string& text, const std::string& tag);

// Only the lines of the text that begin with the tag, the tag removed.
std::string tagged_lines(const std::string& text, const std::string& tag);

} // namespace talvero::test
