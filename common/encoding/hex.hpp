#pragma once
// Hexadecimal text: written in lower case, read in either case.

#include <string>
#include <string_view>

#include "common/bytes.hpp"
#include "common/result.hpp"

namespace wexo {

// The value of one hexadecimal digit of either case, or -1.
constexpr int hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two lower-case digits per byte.
std::string hex_encode(ByteView data);
inline std::string hex_encode(std::string_view data) { return hex_encode(as_bytes(data)); }

// Reads pairs of hexadecimal digits of either case. Fails with "Odd number of digits" or
// "Invalid character 'c' at position N" (N counts bytes of the text from 0).
Result<Bytes, std::string> hex_decode(std::string_view text);

}  // namespace wexo
