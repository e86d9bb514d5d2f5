// The word of a list that a mistyped word most likely means, for the
// messages about words the reader does not know.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace talvero {

// The first word of `words` that equals `typed` once letter case and every
// character but letters and digits are dropped, else the first that is one
// edit (a character inserted, dropped, replaced, or two neighbours swapped)
// away from it; words of fewer than four characters only match the first
// way. Empty when no word is that close.
std::string closest_word(std::string_view typed, std::span<const std::string> words);

// The word in lower case, as the messages suggest it (`theory=ccsd`).
std::string word_lower(std::string_view w);

} // namespace talvero
