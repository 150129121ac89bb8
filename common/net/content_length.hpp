#pragma once
// Reading a request's declared body length.

#include <cstdint>
#include <optional>
#include <string_view>

namespace wexo::net {

// A "content-length" value as a number: decimal digits only, within 64 bits; none otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace wexo::net
