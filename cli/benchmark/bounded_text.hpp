#pragma once
// Display texts of a comparison made safe and short: white space and control characters collapsed
// to single spaces, trimmed, and cut at a character boundary.
//
//   collapse_whitespace_bounded("  Support\n\tbot ", 128)   // "Support bot"
//   collapse_whitespace_bounded(" \n ", 128)                // none

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wexo::benchmark {

// Every run of white space (Unicode White_Space) or control characters (up to U+0020, U+007F to
// U+009F) becomes one space, never at the start or the end; the copy stops before the first
// character that, with the space before it, would pass `limit_bytes`. A byte that is not UTF-8
// counts as U+FFFD. None when nothing is left.
std::optional<std::string> collapse_whitespace_bounded(std::string_view text, std::size_t limit_bytes);

}  // namespace wexo::benchmark
