/*
 * Decodes UTF-8 strictly, one code point per call, and builds validation and white-space trimming
 * on that decoder. Callers walk a text by handing the same position back in; it moves only on
 * success, so a loop has to stop at a failure or it would never advance. Trimming yields a view
 * into the caller's bytes, while trim_optional_text returns a string of its own.
 */
#include "common/text/unicode.hpp"

#include <cstdint>
#include <cstring>

namespace wexo {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The smallest value that needs this length; anything below it is an overlong form. C0 80
  // decodes to 0, which is under 0x80, and is refused.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += length;
  return value;
}

bool is_valid_utf8(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // ASCII is passed over eight bytes at a time without decoding.
    if (text.size() - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & kHighBits) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    // Reached when the next eight bytes are not all ASCII or fewer than eight remain; one
    // character is decoded, then the word test is tried again.
    if (!decode_utf8(text, pos)) return false;
  }
  return true;
}

// Expects a Unicode scalar value: the comparisons only choose the byte count and do not reject
// surrogates or larger values.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_whitespace(std::string_view text) {
  // Leading: decode forward.
  // An ASCII byte is its own character: it is looked at without decoding, and nearly every text
  // starts and ends with one that is not white space.
  std::size_t start = 0;
  while (start < text.size()) {
    if (const auto byte = static_cast<unsigned char>(text[start]); byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      ++start;
      continue;
    }
    std::size_t next = start;
    const auto c = decode_utf8(text, next);
    if (!c || !is_unicode_whitespace(*c)) break;
    start = next;
  }
  // Trailing: step back over continuation bytes to the start of the last sequence.
  std::size_t end = text.size();
  while (end > start) {
    if (const auto byte = static_cast<unsigned char>(text[end - 1]); byte < 0x80) {
      if (!is_unicode_whitespace(byte)) break;
      --end;
      continue;
    }
    std::size_t begin = end - 1;
    // Looks back over at most four bytes, the longest sequence, and not past start, so the leading
    // part already trimmed is left alone.
    while (begin > start && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) {
      --begin;
    }
    std::size_t next = begin;
    const auto c = decode_utf8(text, next);
    // The character has to finish exactly at end. In E2 80 A9 80 the first three bytes are white
    // space, but the stray last byte stops the trimming.
    if (!c || next != end || !is_unicode_whitespace(*c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::optional<std::string> trim_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_whitespace(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace wexo
