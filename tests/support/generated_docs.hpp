// The generated tables of the docs: each stands between the lines
// "<!-- KIND ID: begin -->" and "<!-- KIND ID: end -->".
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace talvero::test {

// The text between the markers of one table, or nothing when a marker is
// missing or they stand in the wrong order.
inline std::optional<std::string> marked_block(const std::string& doc, const std::string& kind,
                                               const std::string& id) {
  const std::string begin = "<!-- " + kind + " " + id + ": begin -->\n";
  const std::string end = "<!-- " + kind + " " + id + ": end -->\n";
  const std::size_t a = doc.find(begin), b = doc.find(end);
  if (a == std::string::npos || b == std::string::npos || b < a) return std::nullopt;
  return doc.substr(a + begin.size(), b - a - begin.size());
}

// The ids of every table of a kind that the document marks.
inline std::vector<std::string> marked_ids(const std::string& doc, const std::string& kind) {
  const std::regex marker("<!-- " + kind + R"( ([\w-]+): begin -->)");
  std::vector<std::string> ids;
  for (std::sregex_iterator m(doc.begin(), doc.end(), marker), e; m != e; ++m) ids.push_back((*m)[1]);
  return ids;
}

} // namespace talvero::test
