/*
 * Converts bytes to hexadecimal text and back; decoding checks the whole text first and converts
 * it in a second pass.
 */
#include "common/encoding/hex.hpp"

#include <fmt/format.h>

namespace wexo {
namespace {

// Keeps error messages in printable ASCII: a newline is shown as '\x0a'. The unsigned cast stops
// bytes from 0x80 up from being negative where char is signed.
std::string describe_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", byte);
}

}  // namespace

std::string hex_encode(ByteView data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0f]);
  }
  return out;
}

Result<Bytes, std::string> hex_decode(std::string_view text) {
  // Characters are checked before the length, so a stray character is named even in odd-length text.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_digit_value(text[i]) < 0) {
      return unexpected(fmt::format("Invalid character {} at position {}", describe_byte(text[i]), i));
    }
  }
  if (text.size() % 2 != 0) return unexpected(std::string("Odd number of digits"));
  Bytes out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Neither value can be -1 after the first pass, and the even length keeps i + 1 in range. "4f"
    // gives 4 << 4 | 15, which is 79.
    out.push_back(static_cast<std::uint8_t>(hex_digit_value(text[i]) << 4 | hex_digit_value(text[i + 1])));
  }
  return out;
}

}  // namespace wexo
