#pragma once
// Counting and cutting UTF-8 text by characters (Unicode scalar values).
//
// Both look only at where sequences begin (every byte that is not 10xxxxxx starts a character), so
// they are fast and never cut inside a well-formed sequence; on text that is not UTF-8 they stay
// within bounds but their counts are not meaningful.

#include <cstddef>
#include <string_view>

namespace wexo {

// The number of characters.
std::size_t utf8_length(std::string_view text);

// The first `count` characters (the whole text when it has fewer).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace wexo
