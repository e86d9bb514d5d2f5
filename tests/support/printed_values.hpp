// Reading numbers back from printed check output: lines, the numbers of a
// line, the value in the last parentheses of a "label = x (d)" line and the
// value after a line's prefix.
#pragma once

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test {

// Whether the report prints a number that is not finite (nan, inf, -inf)
// where a number stands: at the start of a line or behind a blank, '=',
// '(' or ',', and not followed by a letter.
inline bool prints_non_finite(const std::string& report) {
  static const std::regex not_finite(R"((?:^|[\s=(,])[-+]?(?:nan|inf)(?![a-z]))",
                                     std::regex::icase);
  return std::regex_search(report, not_finite);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Every number of the line (reading stops at the first word that is not one).
inline std::vector<double> numbers_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

inline double parenthesised(const std::string& line) {
  const auto at = line.rfind('(');
  return at == std::string::npos ? 0.0 : std::strtod(line.c_str() + at + 1, nullptr);
}

// The number after the prefix of a line that starts with it.
inline double value_after(const std::string& line, const std::string& prefix) {
  return std::strtod(line.c_str() + prefix.size(), nullptr);
}

} // namespace talvero::test
