/*
 * Turns bytes into base64 text and back, in variants that differ in alphabet and padding. Encoding
 * maps three bytes at a time to four characters, then writes a short group for one or two bytes
 * left over. Decoding looks characters up in reverse tables built at compile time, handles the
 * last group apart from the others, and returns the bytes only once length, padding and unused
 * bits have passed.
 */
#include "common/encoding/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace wexo {
namespace {

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t invalid = 0xff;
constexpr char pad = '=';

using DecodeTable = std::array<std::uint8_t, 256>;

// Inverts an alphabet, so 'B' maps to 1. Bytes outside it keep 0xff, which no real value (0 to 63)
// can equal. '=' is one of them, so padding before the last group fails as an invalid symbol.
constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(invalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable standard_table = make_table(standard_alphabet);
constexpr DecodeTable url_safe_table = make_table(url_safe_alphabet);

std::string invalid_symbol(std::size_t offset, char c) {
  return fmt::format("Invalid symbol {}, offset {}.", static_cast<unsigned char>(c), offset);
}

}  // namespace

std::string base64_encode(ByteView data, Base64 variant) {
  std::string_view alphabet = variant == Base64::url_safe_no_pad ? url_safe_alphabet : standard_alphabet;
  bool padded = variant == Base64::standard;
  std::string out;
  // Exact for padded text, at most two characters too many without padding.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t n = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    out.push_back(alphabet[n >> 6 & 63]);
    out.push_back(alphabet[n & 63]);
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero: the single byte 0x4d gives 0x4d0000, whose top two sextets, 19
    // and 16, are written as TQ, followed by == when padded.
    std::uint32_t n = std::uint32_t{data[i]} << 16 | (rest == 2 ? std::uint32_t{data[i + 1]} << 8 : 0);
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    if (rest == 2) out.push_back(alphabet[n >> 6 & 63]);
    if (padded) out.append(3 - rest, pad);
  }
  return out;
}

Result<Bytes, std::string> base64_decode(std::string_view text, Base64 variant) {
  const DecodeTable& table = variant == Base64::url_safe_no_pad ? url_safe_table : standard_table;
  const bool padded = variant == Base64::standard;
  const std::size_t size = text.size();
  const std::size_t remainder = size % 4;

  // A stray last character (a newline, say) is named before anything else.
  if (remainder == 1) {
    char last = text[size - 1];
    if (last != pad && table[static_cast<unsigned char>(last)] == invalid) {
      return unexpected(invalid_symbol(size - 1, last));
    }
  }

  // Every group but the last is four alphabet characters; the last group may hold padding.
  std::size_t body = size - remainder;
  // A complete last group is held back too, since it may contain '=': 8 characters give body 4,
  // while 6 already leave 2 over.
  body = remainder == 0 && body >= 4 ? body - 4 : body;
  Bytes out;
  out.reserve(size / 4 * 3 + 3);
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t v = table[static_cast<unsigned char>(text[i + k])];
      if (v == invalid) return unexpected(invalid_symbol(i + k, text[i + k]));
      n = n << 6 | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
  }

  std::array<std::uint8_t, 4> values{};
  std::size_t symbols = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; body + k < size; ++k) {
    char c = text[body + k];
    if (c == pad) {
      // Padding can only follow the second or third character of the last group.
      if (k < 2) return unexpected(invalid_symbol(body + k, c));
      if (padding == 0) first_padding = k;
      ++padding;
      continue;
    }
    // The first '=' is blamed, not the character after it: TQ=A reports offset 2.
    if (padding > 0) return unexpected(invalid_symbol(body + first_padding, pad));
    std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == invalid) return unexpected(invalid_symbol(body + k, c));
    values[symbols++] = v;
    last_symbol = c;
  }
  // Only a lone trailing character gets here, because '=' in the first two places has already
  // returned.
  if (size > 0 && symbols < 2) {
    return unexpected(fmt::format("Invalid input length: {}", body + symbols));
  }
  if (padded ? (symbols + padding) % 4 != 0 : padding > 0) {
    return unexpected(std::string("Invalid padding"));
  }

  std::uint32_t n =
      std::uint32_t{values[0]} << 18 | std::uint32_t{values[1]} << 12 | std::uint32_t{values[2]} << 6 | values[3];
  std::size_t tail_bytes = symbols * 6 / 8;
  // Two symbols carry 12 bits but yield one byte, so the low 16 bits of n must be zero: TQ passes,
  // while TR gives 0x4d1000 and is refused. With four symbols the mask is 0.
  std::uint32_t unused = 0xffffffu >> (tail_bytes * 8);
  if ((n & unused) != 0) {
    return unexpected(
        fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(last_symbol), body + symbols - 1));
  }
  for (std::size_t k = 0; k < tail_bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(n >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace wexo
