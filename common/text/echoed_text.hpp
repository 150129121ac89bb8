#pragma once
// A text that came from a peer or a file, as an error message repeats it: unchanged up to
// kMaxEchoedBytes, else cut there (never inside a character) and marked with "...". So a message
// stays short whatever the input held.

#include <cstddef>
#include <string>
#include <string_view>

namespace wexo {

inline constexpr std::size_t kMaxEchoedBytes = 128;

std::string echoed_text(std::string_view text, std::size_t max_bytes = kMaxEchoedBytes);

}  // namespace wexo
