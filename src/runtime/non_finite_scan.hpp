// The numbers of a report that are not finite. The C library prints a
// double that is not finite as "inf", "-inf", "nan" or "-nan" in every
// fixed format of the report, so the report stream itself finds them: a
// token of an optional sign and one of those words, standing where a number
// stands (at the start of a line, or behind a blank, '=', '(' or ','), and
// not followed by a letter, digit, '_' or quote. A word of the input echoed
// in quotes or as part of a name is no such token.
#pragma once

#include <cstddef>

namespace talvero {

class NonFiniteScan {
public:
  // Takes the next bytes of the text (split anywhere).
  void feed(const char* text, std::size_t n);
  // The tokens found so far, the 1-based line of the first one and the
  // beginning of that line (up to its first kLineKept bytes), complete once
  // its line has ended.
  long count() const { return count_; }
  long first_line() const { return first_line_; }
  const char* first_text() const { return keep_first_ ? text_ : first_text_; }

  static constexpr std::size_t kLineKept = 120;

private:
  void take(char c);
  void end_token(char next);

  long count_ = 0;
  long line_ = 1;
  long first_line_ = 0;
  char before_ = '\n';      // the byte before the token being read
  char token_[6] = {};      // the token being read: sign and letters
  std::size_t length_ = 0;  // its bytes (0: none)
  bool dead_ = false;       // the word is longer than any token
  char text_[kLineKept + 1] = {};  // the current line's first bytes
  std::size_t kept_ = 0;
  bool keep_first_ = false;  // the first token's line is still being read
  char first_text_[kLineKept + 1] = {};
};

} // namespace talvero
