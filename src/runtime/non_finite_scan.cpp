/*
 * Scans text byte by byte for printed nan and inf values, counting them and keeping the line of
 * the first. feed hands each byte to take, which gathers a candidate word and passes it to
 * end_token once a byte other than a lowercase letter arrives. The state lives in the object, so a
 * word may span two feed calls.
 */
#include "runtime/non_finite_scan.hpp"

#include <cstring>

namespace talvero {

namespace {

// Where a number may start: at the start of a line or behind these.
bool number_may_follow(char c) {
  return c == '\n' || c == ' ' || c == '\t' || c == '=' || c == '(' || c == ',';
}

// What may stand right behind a number: no part of a word or a name.
bool ends_number(char c) {
  const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '\'' || c == '"' || c == '`';
  return !word;
}

bool is_token(const char* t) {
  static const char* const kTokens[] = {"nan", "inf", "-nan", "-inf", "+nan", "+inf"};
  for (const char* k : kTokens)
    if (std::strcmp(t, k) == 0) return true;
  return false;
}

} // namespace

void NonFiniteScan::feed(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) take(text[i]);
}

void NonFiniteScan::end_token(char next) {
  token_[length_] = '\0';
  if (!dead_ && is_token(token_) && ends_number(next)) {
    if (count_++ == 0) {
      first_line_ = line_;
      keep_first_ = true;
    }
  }
  length_ = 0;
  dead_ = false;
}

void NonFiniteScan::take(char c) {
  const bool lower = c >= 'a' && c <= 'z';
  if (length_ > 0) {
    if (lower) {
      // One byte stays free for the terminator: "infinity" stores "infin", then is marked dead.
      if (length_ + 1 < sizeof token_) token_[length_++] = c;
      else dead_ = true;
      before_ = c;
      if (kept_ < kLineKept) {
        text_[kept_++] = c;
        text_[kept_] = '\0';
      }
      return;
    }
    // Must precede the newline handling below, so that a word ended by '\n' is recorded with its
    // own line's number and text.
    end_token(c);
  } else if (number_may_follow(before_) && (lower || c == '-' || c == '+')) {
    token_[length_++] = c;
  }
  before_ = c;
  if (c == '\n') {
    if (keep_first_) {
      text_[kept_] = '\0';
      std::memcpy(first_text_, text_, kept_ + 1);
      keep_first_ = false;
    }
    ++line_;
    kept_ = 0;
    text_[0] = '\0';
    return;
  }
  if (kept_ < kLineKept) {
    text_[kept_++] = c;
    text_[kept_] = '\0';
  }
}

} // namespace talvero
