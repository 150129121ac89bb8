/*
 * Turns arbitrary bytes into bounded, printable UTF-8 in a single pass, decoding one character at
 * a time and tracking whether anything visible was seen.
 */
#include "gateway/relay/display_text.hpp"

#include "common/text/unicode.hpp"

namespace wexo::gateway {

std::string sanitize_display_text(std::string_view text) {
  std::string out;
  // A UTF-8 character takes at most four bytes, so the reservation is capped at 2048 bytes however
  // long the input is.
  out.reserve(std::min(text.size(), MAX_DISPLAY_TEXT_CHARS * 4));
  bool blank = true;
  std::size_t pos = 0;
  for (std::size_t kept = 0; pos < text.size() && kept < MAX_DISPLAY_TEXT_CHARS; ++kept) {
    const std::size_t start = pos;
    char32_t c = 0xFFFD;
    if (auto decoded = decode_utf8(text, pos)) {
      c = *decoded;
    } else {
      // Stepping one byte from the start, wherever the failed decode left the position, guarantees
      // progress and lets a valid character right after the bad byte still be decoded.
      pos = start + 1;
    }
    if ((c <= 0x1F && c != U'\n') || (c >= 0x7F && c <= 0x9F)) c = U' ';
    if (!is_unicode_whitespace(c)) blank = false;
    // Only these two can differ from the input bytes, so they are encoded anew; other characters
    // are copied as they came.
    if (c == 0xFFFD || c == U' ') {
      append_utf8(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  if (blank) return "unknown error";
  return out;
}

}  // namespace wexo::gateway
