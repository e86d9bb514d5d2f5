// Closest word of a list, for the unknown-word messages.
#include "runtime/word_match.hpp"

#include <algorithm>
#include <cctype>

namespace talvero {

namespace {

// Upper-case letters and digits only.
std::string folded(std::string_view w) {
  std::string f;
  for (char c : w)
    if (std::isalnum(static_cast<unsigned char>(c)))
      f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return f;
}

// Whether a and b are at most one edit apart (a swap of neighbours counts
// as one).
bool one_edit_apart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && a[i] == b[i]) ++i;
  if (i == a.size()) return true;  // equal, or b has one character more at the end
  if (a.size() == b.size()) {
    if (a.substr(i + 1) == b.substr(i + 1)) return true;  // one replaced
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
           a.substr(i + 2) == b.substr(i + 2);  // neighbours swapped
  }
  return a.substr(i) == b.substr(i + 1);  // one inserted
}

} // namespace

std::string closest_word(std::string_view typed, std::span<const std::string> words) {
  const std::string t = folded(typed);
  if (t.empty()) return "";
  for (const std::string& w : words)
    if (folded(w) == t) return w;
  if (t.size() < 4) return "";
  for (const std::string& w : words) {
    const std::string f = folded(w);
    if (f.size() >= 4 && one_edit_apart(t, f)) return w;
  }
  return "";
}

std::string word_lower(std::string_view w) {
  std::string s(w);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

} // namespace talvero
