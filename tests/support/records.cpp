#include "records.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>

namespace talvero::test {

void write_text(const char* name, const char* s, int bytes) {
  std::vector<char> buf(static_cast<std::size_t>(bytes), '\0');
  std::strncpy(buf.data(), s, buf.size() - 1);
  rec_write(name, 0, buf.data(), bytes);
}

bool record_has_size(const char* name, std::int64_t bytes) {
  const auto fits = run_in_child([&] {
    std::vector<char> v(static_cast<std::size_t>(bytes) + 1);
    rec_read(name, 0, v.data(), bytes);
  });
  const auto over = run_in_child([&] {
    std::vector<char> v(static_cast<std::size_t>(bytes) + 1);
    rec_read(name, 0, v.data(), bytes + 1);
  });
  return fits.status == 0 && over.status == 1;
}

void set_input(const std::string& text) {
  const std::string path = write_temp_file(text);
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

} // namespace talvero::test
