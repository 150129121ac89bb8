/*
 * Converts the whole text in one std::from_chars pass, without exceptions.
 */
#include "common/net/content_length.hpp"

#include <charconv>

namespace wexo::net {

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  std::uint64_t length = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, length);
  // For "12x" from_chars reports success with `stop` at the x; empty input sets `error`.
  if (error != std::errc() || stop != end) return std::nullopt;
  return length;
}

}  // namespace wexo::net
