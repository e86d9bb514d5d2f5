/*
 * Moves test data between raw byte records, text and standard input. Record access goes through
 * rec_read and rec_write at byte offsets, while the tag helpers work on strings line by line. The
 * size probe needs child processes because a refused read ends the process.
 */
#include "records.hpp"

#include "runtime/input_relations.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace talvero::test {

void write_text(const char* name, const char* s, int bytes) {
  std::vector<char> buf(static_cast<std::size_t>(bytes), '\0');
  // The last byte stays zero, so bytes must be at least 1: "abcdef" with bytes 4 stores "abc" and
  // a zero.
  std::strncpy(buf.data(), s, buf.size() - 1);
  rec_write(name, 0, buf.data(), bytes);
}

bool record_has_size(const char* name, std::int64_t bytes) {
  const auto fits = run_in_child([&] {
    std::vector<char> v(static_cast<std::size_t>(bytes) + 1);
    rec_read(name, 0, v.data(), bytes);
  });
  const auto over = run_in_child([&] {
    // The spare byte gives the longer read room, so only the store can stop it.
    std::vector<char> v(static_cast<std::size_t>(bytes) + 1);
    rec_read(name, 0, v.data(), bytes + 1);
  });
  return fits.status == 0 && over.status == 1;
}

void set_input(const std::string& text) {
  // A new input: the values and the job the reader kept from the last one
  // go with it.
  inp_reset_group_values();
  const std::string path = write_temp_file(text);
  // On failure ASSERT_NE leaves only this function; the caller runs on.
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
}

std::string untagged(const std::string& text, const std::string& tag) {
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line)) {
    EXPECT_EQ(line.compare(0, tag.size(), tag), 0) << line;
    out += line.substr(tag.size()) + "\n";
  }
  return out;
}

std::string tagged_lines(const std::string& text, const std::string& tag) {
  std::istringstream lines(text);
  std::string line, out;
  while (std::getline(lines, line))
    if (line.starts_with(tag)) out += line.substr(tag.size()) + "\n";
  return out;
}

std::vector<double> stored_integral_values(const char* name) {
  using i64 = std::int64_t;
  i64 head[2];
  int nsh = 0;
  rec_read(name, 0, head, 16);
  rec_read(name, 20, &nsh, 4);
  std::vector<int> first(nsh + 1);
  rec_read(name, 24, first.data(), 4 * i64(nsh + 1));
  std::vector<double> words(head[0] + head[1]), out;
  // The words follow the nsh + 1 offsets: 24 + 4 (nsh + 1) = 28 + 4 nsh.
  rec_read(name, 28 + 4 * i64(nsh), words.data(), 8 * i64(words.size()));
  for (i64 at = 0, k = 0; k < head[0]; ++k) {
    std::uint64_t w;
    std::memcpy(&w, &words[at], 8);
    const int lo = int(std::uint32_t(w)), hi = int(w >> 32);
    const int sh[4] = {hi >> 16, hi & 0xffff, lo >> 16, lo & 0xffff};
    i64 m = 1;
    // With first = {0, 1, 4}, label (1, 0, 1, 0) gives m = 3 * 1 * 3 * 1 = 9, so the next label is
    // 10 words on.
    for (int x : sh) m *= first[x + 1] - first[x];
    out.insert(out.end(), words.begin() + at + 1, words.begin() + at + 1 + m);
    at += 1 + m;
  }
  return out;
}

} // namespace talvero::test
